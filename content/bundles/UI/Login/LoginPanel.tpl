{
  "name": "LoginPanel",
  "components": [{"type": "Image", "fields": {"color": [0.1, 0.1, 0.2, 0.9]}}],
  "children": [
    {
      "name": "Txt_Title",
      "position": [0, 120, 0],
      "components": [{"type": "Text", "fields": {"text": "Qorvale", "color": [1, 1, 1]}}]
    },
    {
      "name": "Btn_Login",
      "position": [0, -80, 0],
      "components": [{"type": "Image"}, {"type": "Button"}],
      "children": [
        {"name": "Label", "components": [{"type": "Text", "fields": {"text": "Log in"}}]}
      ]
    },
    {
      "name": "Sld_Volume",
      "position": [0, -160, 0],
      "components": [{"type": "Slider", "fields": {"minValue": 0, "maxValue": 1, "value": 0.5}}]
    },
    {
      "name": "Txt_Volume",
      "position": [160, -160, 0],
      "components": [{"type": "Text", "fields": {"text": "50 %"}}]
    }
  ]
}
