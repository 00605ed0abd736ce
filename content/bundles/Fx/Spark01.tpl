{
  "name": "Spark01",
  "children": [
    {
      "name": "Glow",
      "components": [
        {"type": "ParticleSystem", "fields": {
          "duration": 1, "loop": true, "startLifetime": 0.4, "rateOverTime": 30,
          "bursts": [{"time": 0, "count": 6}], "maxParticles": 40, "playOnAwake": true}}
      ]
    }
  ]
}
