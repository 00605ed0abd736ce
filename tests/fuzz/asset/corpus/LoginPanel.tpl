{
  "name": "LoginPanel",
  "components": [{"type": "Image", "fields": {"color": [0.1, 0.1, 0.2, 0.9]}}],
  "children": [
    {
      "name": "Title",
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
    }
  ]
}
