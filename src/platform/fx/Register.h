#pragma once

namespace qorvale::platform {
class ComponentRegistry;
}

namespace qorvale::platform::fx {

// ParticleSystem, CurveAnimation, Animator, AudioSource, MeshRenderer, SkinnedMeshRenderer
// and SpriteRenderer for templates and scenes. Fields:
//   ParticleSystem   "duration", "loop", "startDelay", "startLifetime", "rateOverTime",
//                    "bursts" ([{"time": 0.5, "count": 10}]), "maxParticles", "playOnAwake"
//   CurveAnimation   "duration", "loop", "position" and "scale" ([{"time": 0, "value":
//                    [x, y, z]}, ...], times as fractions of the duration)
//   Animator         "controller" (described as an animator controller asset), "speed"
//   AudioSource      "clip" ({"name": "hit", "length": 1.5}: a silent clip of that length),
//                    "volume", "loop", "playOnAwake", "spread", "rolloffMode"
//                    ("Logarithmic", "Linear", "Custom"), "minDistance", "maxDistance"
//   the renderers    "materials" ([{"name", "shader", "color", "renderQueue"}]),
//                    "sortingLayerName", "sortingOrder", "bounds" ({"center", "size"});
//                    a SpriteRenderer also "sprite" and "color"
void Register(ComponentRegistry& registry);

}  // namespace qorvale::platform::fx
