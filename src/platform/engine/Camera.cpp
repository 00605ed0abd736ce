#include <algorithm>
#include <numbers>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace qorvale::platform {

Ray Camera::ScreenPointToRay(const Vector3& screenPoint) const {
  const Screen& screen = engine().screen();
  const float width = static_cast<float>(std::max(screen.width(), 1));
  const float height = static_cast<float>(std::max(screen.height(), 1));
  // Normalised device coordinates, -1 to 1 across the screen.
  const float ndcX = 2 * screenPoint.x / width - 1;
  const float ndcY = 2 * screenPoint.y / height - 1;
  const float tanHalf = std::tan(fieldOfView * std::numbers::pi_v<float> / 360);
  const Vector3 local{ndcX * tanHalf * width / height, ndcY * tanHalf, 1};
  const Quaternion rotation = transform()->rotation();
  const Vector3 onNearPlane = transform()->position() + rotation * (local * nearClipPlane);
  return Ray(onNearPlane, rotation * local);
}

}  // namespace qorvale::platform
