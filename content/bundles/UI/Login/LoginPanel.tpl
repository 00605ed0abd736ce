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
        {"type": "RectTransform", "fields": {"sizeDelta": [560, 380]}},
        {"type": "Image", "fields": {"color": [0.16, 0.18, 0.3, 1]}}
      ],
      "children": [
        {
          "name": "Title",
          "position": [0, 120, 0],
          "components": [
            {"type": "RectTransform", "fields": {"sizeDelta": [520, 80]}},
            {"type": "Text", "fields": {"text": "Qorvale", "color": [1, 1, 1], "fontSize": 56,
                                        "alignment": "MiddleCenter"}}
          ]
        },
        {
          "name": "Txt_Welcome",
          "position": [0, 30, 0],
          "components": [
            {"type": "RectTransform", "fields": {"sizeDelta": [520, 60]}},
            {"type": "Text", "fields": {"text": "欢迎回来, [FFCC33]hero[-]", "fontSize": 26,
                                        "color": [0.85, 0.88, 0.95], "alignment": "MiddleCenter"}}
          ]
        },
        {
          "name": "Btn_Login",
          "position": [0, -80, 0],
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
        }
      ]
    }
  ]
}
