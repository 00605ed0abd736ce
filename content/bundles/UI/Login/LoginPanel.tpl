{
  "name": "LoginPanel",
  "components": [
    {"type": "RectTransform"},
    {"type": "Canvas"},
    {"type": "Image", "fields": {"color": [0.1, 0.1, 0.2, 0.9]}}
  ],
  "children": [
    {
      "name": "Card",
      "components": [
        {"type": "RectTransform", "fields": {"sizeDelta": [560, 440]}},
        {"type": "Image", "fields": {"color": [0.16, 0.18, 0.3, 1]}}
      ],
      "children": [
        {
          "name": "Txt_Title",
          "position": [0, 150, 0],
          "components": [
            {"type": "RectTransform", "fields": {"sizeDelta": [520, 80]}},
            {"type": "Text", "fields": {"text": "Qorvale", "color": [1, 1, 1], "fontSize": 56,
                                        "alignment": "MiddleCenter"}}
          ]
        },
        {
          "name": "Txt_Welcome",
          "position": [0, 60, 0],
          "components": [
            {"type": "RectTransform", "fields": {"sizeDelta": [520, 60]}},
            {"type": "Text", "fields": {"text": "欢迎回来, [FFCC33]hero[-]", "fontSize": 26,
                                        "color": [0.85, 0.88, 0.95], "alignment": "MiddleCenter"}}
          ]
        },
        {
          "name": "Btn_Login",
          "position": [0, -40, 0],
          "components": [
            {"type": "RectTransform", "fields": {"sizeDelta": [260, 70]}},
            {"type": "Image", "fields": {"color": [0.22, 0.52, 0.88, 1]}},
            {"type": "Button"}
          ],
          "children": [
            {
              "name": "Label",
              "components": [
                {"type": "RectTransform", "fields": {"anchorMin": [0, 0], "anchorMax": [1, 1],
                                                     "sizeDelta": [0, 0]}},
                {"type": "Text", "fields": {"text": "Log in", "fontSize": 30,
                                            "alignment": "MiddleCenter"}}
              ]
            }
          ]
        },
        {
          "name": "Sld_Volume",
          "position": [-40, -140, 0],
          "components": [
            {"type": "RectTransform", "fields": {"sizeDelta": [360, 24]}},
            {"type": "Slider", "fields": {"minValue": 0, "maxValue": 1, "value": 0.5}}
          ]
        },
        {
          "name": "Txt_Volume",
          "position": [190, -140, 0],
          "components": [
            {"type": "RectTransform", "fields": {"sizeDelta": [100, 40]}},
            {"type": "Text", "fields": {"text": "50 %", "fontSize": 24,
                                        "alignment": "MiddleLeft"}}
          ]
        }
      ]
    }
  ]
}
