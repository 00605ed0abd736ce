{
  "name": "Hero",
  "tag": "Player",
  "position": [1, 2, 3],
  "rotation": [0, 0.7071068, 0, 0.7071068],
  "scale": [2, 2, 2],
  "components": [
    {"type": "Camera"},
    {"type": "Slider", "enabled": false, "fields": {"value": 0.5}}
  ],
  "children": [
    {
      "name": "Body",
      "active": false,
      "euler": [0, 90, 0],
      "components": [{"type": "RawImage", "fields": {"texture": "hero_body"}}],
      "children": [
        {"name": "Name", "components": [{"type": "Text", "fields": {"text": "Ada", "color": [1, 0, 0, 1]}}]}
      ]
    },
    {"name": "Shadow", "components": [{"type": "Image", "fields": {"color": [0, 0, 0, 0.5]}}]}
  ]
}
