{
  "name": "Hero01",
  "components": [
    {"type": "BoxCollider", "fields": {"center": [0, 1, 0], "size": [1, 2, 1]}}
  ],
  "children": [
    {
      "name": "Body",
      "components": [
        {"type": "Animator", "fields": {"speed": 1, "controller": {"layers": [
          {"defaultState": "Idle", "states": [
            {"name": "Idle", "clip": "hero01_idle", "length": 2, "loop": true},
            {"name": "Attack", "clip": "hero01_attack", "length": 0.75}]}]}}},
        {"type": "SkinnedMeshRenderer", "fields": {
          "materials": [{"name": "Hero01Skin", "shader": "Mobile/Diffuse",
                         "color": [0.95, 0.75, 0.3, 1]}],
          "bounds": {"center": [0, 1, 0], "size": [1, 2, 1]}}}
      ]
    }
  ]
}
