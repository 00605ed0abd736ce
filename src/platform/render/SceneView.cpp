/*
 * Paints the scene with cairo and no depth buffer, so what covers what depends on the order of
 * painting alone. DrawSceneView gathers the renderers' boxes, sorts them and hands them to
 * DrawBox, then goes through the scene objects for DrawParticles; particles therefore lie over all
 * boxes, even nearer ones. Both drawing helpers place their points through Project, and when it
 * gives none they leave out the whole box or particle system.
 */
#include "platform/render/SceneView.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/engine/SceneObject.h"
#include "platform/engine/Transform.h"
#include "platform/fx/FxWorld.h"
#include "platform/fx/ParticleSystem.h"
#include "platform/fx/Renderers.h"

namespace qorvale::platform::render {

namespace {

// From above, a little from the front left.
const Vector3 kLight =
    Vector3{-0.35f, 0.8f, -0.45f} * (1.0f / std::sqrt(0.35f * 0.35f + 0.64f + 0.2025f));
constexpr Color kParticle{1, 0.85f, 0.4f, 0.9f};

// One side of a box. Neighbouring corners in the list differ in a single bit, so the outline
// follows the edges; another order could make the polygon cross itself.
struct Face {
  Vector3 normal;
  std::array<int, 4> corners;  // into the box's corners, going round
};

// Corner i has the maximum on x for bit 0, y for bit 1, z for bit 2.
constexpr std::array<Face, 6> kFaces{{
    {{-1, 0, 0}, {0, 2, 6, 4}},
    {{1, 0, 0}, {1, 5, 7, 3}},
    {{0, -1, 0}, {0, 4, 5, 1}},
    {{0, 1, 0}, {2, 3, 7, 6}},
    {{0, 0, -1}, {0, 1, 3, 2}},
    {{0, 0, 1}, {4, 6, 7, 5}},
}};

struct Box {
  const Renderer* renderer;
  Bounds bounds;
  // Squared distance from the eye to the box's centre; sorting needs only the order, so no root is
  // taken.
  float distance;
};

// Gives cairo pixels, or none for a point nearer than the near plane. The camera's y grows upwards
// and cairo's downwards, hence the flip: with a height of 720, y = 700 becomes 20.
std::optional<std::array<double, 2>> Project(const Camera& camera, const Vector3& world,
                                             int screenHeight) {
  const Vector3 p = camera.WorldToScreenPoint(world);
  if (p.z < camera.nearClipPlane) {
    return std::nullopt;
  }
  return std::array<double, 2>{p.x, screenHeight - p.y};
}

void DrawBox(cairo_t* cr, const Camera& camera, const Box& box, int screenHeight) {
  const Vector3 lo = box.bounds.min();
  const Vector3 hi = box.bounds.max();
  std::array<std::array<double, 2>, 8> screen;
  for (int i = 0; i < 8; ++i) {
    // The bits pick the maximum or minimum on each axis: corner 5 has bits 0 and 2 set and becomes
    // (hi.x, lo.y, hi.z).
    const Vector3 corner{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    const auto projected = Project(camera, corner, screenHeight);
    if (!projected) {
      return;  // partly behind the camera: left out rather than drawn wrong
    }
    screen[i] = *projected;
  }
  const std::shared_ptr<Material> material = box.renderer->sharedMaterial();
  const Color color = material ? material->color() : Color::white();
  const Vector3 eye = camera.transform()->position();
  for (const Face& face : kFaces) {
    // The face's centre lies half the box's size along its normal: with size 4 on x, the +x face
    // is 2 from the box's centre.
    const Vector3 centre = box.bounds.center + Vector3{face.normal.x * box.bounds.size.x,
                                                       face.normal.y * box.bounds.size.y,
                                                       face.normal.z * box.bounds.size.z} *
                                                   0.5f;
    if (Vector3::Dot(face.normal, eye - centre) <= 0) {
      continue;  // faces away: the near faces of a convex box never overlap
    }
    // A face turned from the light keeps 0.35 of its colour and one straight towards it gets all.
    // The top face has a dot product of about 0.81, so 0.35 + 0.65 * 0.81 gives about 0.88.
    const float shade = 0.35f + 0.65f * std::max(0.0f, Vector3::Dot(face.normal, kLight));
    cairo_set_source_rgba(cr, color.r * shade, color.g * shade, color.b * shade, color.a);
    cairo_move_to(cr, screen[face.corners[0]][0], screen[face.corners[0]][1]);
    for (int k = 1; k < 4; ++k) {
      cairo_line_to(cr, screen[face.corners[k]][0], screen[face.corners[k]][1]);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
  }
}

void DrawParticles(cairo_t* cr, const Camera& camera, const ParticleSystem& system,
                   int screenHeight) {
  const auto at = Project(camera, system.transform()->position(), screenHeight);
  if (!at) {
    return;
  }
  // About 137.5 degrees in radians. Turning by it from one index to the next spreads the points
  // round the centre instead of lining them up in spokes.
  constexpr double kGoldenAngle = 2.39996322972865332;
  const std::vector<float>& ages = system.particleAges();
  cairo_set_source_rgba(cr, kParticle.r, kParticle.g, kParticle.b, kParticle.a);
  for (std::size_t i = 0; i < ages.size(); ++i) {
    // In pixels, whatever the distance to the camera: age 0 lies 3 from the centre, age 1 lies 27.
    const double radius = 3 + 24.0 * ages[i];
    const double angle = kGoldenAngle * static_cast<double>(i);
    cairo_arc(cr, (*at)[0] + radius * std::cos(angle), (*at)[1] + radius * std::sin(angle), 1.5, 0,
              2 * M_PI);
    cairo_fill(cr);
  }
}

}  // namespace

void DrawSceneView(cairo_t* cr, Engine& engine, int screenHeight) {
  const Camera* camera = engine.mainCamera();
  if (camera == nullptr) {
    return;
  }
  const Vector3 eye = camera->transform()->position();
  std::vector<Box> boxes;
  // The boxes hold plain pointers to the renderers, used only within this call.
  for (const Renderer* renderer : FxWorld::Of(engine).enabledRenderers()) {
    const Bounds bounds = renderer->bounds();
    const Vector3 d = bounds.center - eye;
    boxes.push_back({renderer, bounds, Vector3::Dot(d, d)});
  }
  // Farthest first, so that nearer boxes are painted over the ones behind them.
  std::sort(boxes.begin(), boxes.end(),
            [](const Box& a, const Box& b) { return a.distance > b.distance; });
  for (const Box& box : boxes) {
    DrawBox(cr, *camera, box, screenHeight);
  }
  for (const auto& object : engine.objects()) {
    if (object->destroyed() || !object->activeInHierarchy()) {
      continue;
    }
    if (const auto* system = object->GetComponent<ParticleSystem>();
        system != nullptr && system->enabled()) {
      DrawParticles(cr, *camera, *system, screenHeight);
    }
  }
}

}  // namespace qorvale::platform::render
