// Helper's digests, bit fields, string routines and scene-tree routines.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "core/Utf.h"
#include "platform/engine/SceneObject.h"
#include "platform/runtime/Runtime.h"
#include "script/Helper.h"

namespace qorvale {

namespace {

using platform::Quaternion;
using platform::Transform;
using platform::Vector3;

constexpr float kFloatTolerance = 0.001f;
constexpr float kRadToDeg = 57.29577951308232f;
constexpr Vector3 kUp{0, 1, 0};
constexpr Vector3 kForward{0, 0, 1};

// Two lower-case digits per byte, high half first, so byte 0x0a becomes "0a" and leading zeros are
// kept.
std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

// The mask wraps n into 0 to 3, with byte 0 the lowest, which keeps the shift under 32, where
// shifting would be undefined. An n of 5 gives 8 and -1 gives 24.
std::uint32_t ByteShift(std::int32_t n) {
  return 8u * (static_cast<std::uint32_t>(n) & 3u);
}
// Even n selects the low half and odd n the high half.
std::uint32_t WordShift(std::int32_t n) {
  return 16u * (static_cast<std::uint32_t>(n) & 1u);
}
// Clears the field, then puts the masked `s` in its place. Masking first keeps excess bits of `s`
// out of the neighbouring fields: v 0x11223344, mask 0xFF, shift 8 and s 0x1AB give 0x1122AB44.
std::int32_t Replace(std::int32_t v, std::uint32_t mask, std::uint32_t shift, std::int32_t s) {
  const auto bits = static_cast<std::uint32_t>(v);
  const auto part = (static_cast<std::uint32_t>(s) & mask) << shift;
  return static_cast<std::int32_t>((bits & ~(mask << shift)) | part);
}

// A position in a text of `length` units, as the editing routines accept it.
std::size_t CheckedPosition(std::int32_t index, std::size_t length, const char* what) {
  // An index equal to the length is accepted: it is the end of the text, where an insert appends
  // and a removal drops nothing. The sign is tested first because a negative index would turn into
  // a huge size.
  if (index < 0 || static_cast<std::size_t>(index) > length) {
    throw std::out_of_range(std::string(what) + " " + std::to_string(index) +
                            " is outside the string of length " + std::to_string(length));
  }
  return static_cast<std::size_t>(index);
}

// The heading of a direction about the vertical axis, in degrees; none when it is vertical.
std::optional<float> Yaw(const Vector3& direction) {
  // The limit is on the squared length, so a horizontal part shorter than about 0.000001 counts as
  // vertical.
  if (direction.x * direction.x + direction.z * direction.z < 1e-12f) {
    return std::nullopt;
  }
  // With x as the first argument, +z is heading 0 and +x is heading 90.
  return std::atan2(direction.x, direction.z) * kRadToDeg;
}

// Inactive children get the layer too, unlike the renderer walk below.
void SetLayerDeep(Transform* trans, std::int32_t layer) {
  trans->gameObject()->set_layer(layer);
  for (Transform* child : trans->children()) {
    SetLayerDeep(child, layer);
  }
}

// The active check applies to children only: the starting object is visited even when inactive,
// while an inactive child hides its whole subtree.
void VisitRenderers(Transform* trans, const std::function<void(platform::Renderer&)>& visit) {
  for (const auto& component : trans->gameObject()->components()) {
    if (auto* renderer = dynamic_cast<platform::Renderer*>(component.get());
        renderer != nullptr && !renderer->destroyed()) {
      visit(*renderer);
    }
  }
  for (Transform* child : trans->children()) {
    if (child->gameObject()->activeSelf()) {
      VisitRenderers(child, visit);
    }
  }
}

// Mesh and skinned mesh renderers only: sprites keep their own tint.
std::function<void(platform::Renderer&)> MeshRenderersOnly(
    std::function<void(platform::Renderer&)> visit) {
  // The wrapper owns the moved visitor, so it outlives the argument it was built from. What that
  // visitor captured by reference must still last until the walk ends.
  return [visit = std::move(visit)](platform::Renderer& renderer) {
    if (dynamic_cast<platform::MeshRenderer*>(&renderer) != nullptr ||
        dynamic_cast<platform::SkinnedMeshRenderer*>(&renderer) != nullptr) {
      visit(renderer);
    }
  };
}

void DestroyChildren(Transform* trans) {
  platform::Engine& engine = trans->gameObject()->engine();
  // Counting down keeps the remaining indices valid even if a destroyed child leaves the list at
  // once.
  for (int i = trans->childCount() - 1; i >= 0; --i) {
    engine.Destroy(trans->GetChild(i)->gameObject());
  }
}

}  // namespace

// Hashes the bytes as given, without any text conversion, and returns 32 lower-case hex digits.
std::string Helper::getMD5Str(std::string_view str) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(str.data(), str.size(), digest, &size, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
  return Hex(digest, size);
}

std::string Helper::HmacSha1Sign(std::string_view text, std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
           &size) == nullptr) {
    throw std::runtime_error("HMAC-SHA1 is not available");
  }
  // Base64 writes four characters for each started group of three bytes: the 20-byte digest makes
  // 7 groups, so 28 characters. EVP_EncodeBlock also writes a closing zero, which lands on the
  // string's own terminator.
  std::string base64(4 * ((size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(size));
  return base64;
}

bool Helper::IsFloatEqual(float a, float b) {
  // The tolerance is absolute and exclusive, whatever the size of the operands. A NaN on either
  // side compares unequal.
  return std::fabs(a - b) < kFloatTolerance;
}

std::string Helper::GetAssetBundleName(std::string_view fn) {
  // A name without a slash is returned whole, and one that ends in a slash gives an empty string.
  const auto slash = fn.rfind('/');
  return std::string(slash == std::string_view::npos ? fn : fn.substr(slash + 1));
}

std::int32_t Helper::GetDivideInt(std::int32_t v, std::int32_t n) {
  // The shift is done unsigned so that the sign bit is not copied down; the result is 0 to 255,
  // and v -1 gives 255 for any n.
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(v) >> ByteShift(n)) & 0xFFu);
}
std::int32_t Helper::SetDivideInt(std::int32_t v, std::int32_t n, std::int32_t s) {
  return Replace(v, 0xFFu, ByteShift(n), s);
}
std::int32_t Helper::GetDivideWord(std::int32_t v, std::int32_t n) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(v) >> WordShift(n)) & 0xFFFFu);
}
std::int32_t Helper::SetDivideWord(std::int32_t v, std::int32_t n, std::int32_t s) {
  return Replace(v, 0xFFFFu, WordShift(n), s);
}
std::int32_t Helper::SetBit(std::int32_t v, std::int32_t n) {
  // A bit is handled as a field one bit wide, so setting and resetting differ only in the value
  // written.
  return Replace(v, 1u, BitIndex(n), 1);
}
std::int32_t Helper::ResetBit(std::int32_t v, std::int32_t n) {
  return Replace(v, 1u, BitIndex(n), 0);
}

// Counts UTF-16 units, not bytes or characters: "é" counts 1, and an emoji outside the basic plane
// counts 2. The indices of the routines below use the same units.
std::int32_t Helper::GetStringLength(std::string_view str) {
  return static_cast<std::int32_t>(Utf8ToUtf16(str).size());
}

std::string Helper::GetStringChar(const std::optional<std::string>& str, std::int32_t nIndex) {
  if (!str || nIndex < 0) {
    return {};
  }
  const std::u16string units = Utf8ToUtf16(*str);
  // Reading outside the text gives an empty string, whereas the editing routines below throw.
  if (static_cast<std::size_t>(nIndex) >= units.size()) {
    return {};
  }
  return Utf16ToUtf8(std::u16string_view(units).substr(static_cast<std::size_t>(nIndex), 1));
}

std::string Helper::StringInsert(std::string_view srcStr, std::string_view addStr,
                                 std::int32_t nIndex) {
  std::u16string units = Utf8ToUtf16(srcStr);
  units.insert(CheckedPosition(nIndex, units.size(), "index"), Utf8ToUtf16(addStr));
  return Utf16ToUtf8(units);
}

std::string Helper::StringRemove(std::string_view srcStr, std::int32_t nIndex) {
  std::u16string units = Utf8ToUtf16(srcStr);
  // Keeps the units before nIndex and drops all the rest: "hello" at 2 becomes "he".
  units.resize(CheckedPosition(nIndex, units.size(), "index"));
  return Utf16ToUtf8(units);
}

std::string Helper::StringRemoveCount(std::string_view srcStr, std::int32_t nIndex,
                                      std::int32_t nCount) {
  std::u16string units = Utf8ToUtf16(srcStr);
  const std::size_t start = CheckedPosition(nIndex, units.size(), "index");
  // The subtraction cannot wrap, since CheckedPosition has limited start to the length. Comparing
  // with the remainder also avoids an overflowing sum: for "hello" from 3, a count of 2 passes and
  // 3 throws.
  if (nCount < 0 || static_cast<std::size_t>(nCount) > units.size() - start) {
    throw std::out_of_range("count " + std::to_string(nCount) + " from index " +
                            std::to_string(nIndex) + " runs past the string of length " +
                            std::to_string(units.size()));
  }
  units.erase(start, static_cast<std::size_t>(nCount));
  return Utf16ToUtf8(units);
}

void Helper::ResetTransform(Transform* trans) {
  if (trans == nullptr) {
    return;
  }
  // These are local values, so the object lands on its parent's origin and still follows the
  // parent's own rotation and scale.
  trans->set_localPosition(Vector3::zero());
  trans->set_localRotation(Quaternion::identity());
  trans->set_localScale(Vector3::one());
}

void Helper::FlatLookat(Transform* src, Transform* tar) {
  if (src == nullptr || tar == nullptr) {
    return;
  }
  // The direction is taken into the parent's space because the result is set as a local rotation.
  // With no parent, world space serves.
  const Quaternion parent =
      src->parent() != nullptr ? src->parent()->rotation() : Quaternion::identity();
  const Vector3 local = parent.Inverse() * (tar->position() - src->position());
  // A target straight above or below gives no heading: keep the one src has.
  const float yaw = Yaw(local).value_or(Yaw(src->localRotation() * kForward).value_or(0.0f));
  // Pitch and roll become zero, so src turns only about its parent's up axis. Under an unrotated
  // parent, a target along +x gives yaw 90.
  src->set_localRotation(Quaternion::Euler(0, yaw, 0));
}

// Gives the main camera's view direction with its roll removed, or the identity when there is no
// main camera.
Quaternion Helper::CalcCamearRotation() {
  platform::Camera* camera = Runtime::Current().engine().mainCamera();
  if (camera == nullptr) {
    return Quaternion::identity();
  }
  const Quaternion rotation = camera->transform()->rotation();
  const Vector3 forward = rotation * kForward;
  // Looking straight down the world's up gives no roll to keep: the camera's own up does.
  const bool vertical = !Yaw(forward).has_value();
  return Quaternion::LookRotation(forward, vertical ? rotation * kUp : kUp);
}

// Only the descendants go; the object itself stays.
void Helper::DestroyObjAllChild(platform::SceneObject* obj) {
  if (obj != nullptr) {
    DestroyChildren(obj->transform());
  }
}

void Helper::DestroyTransAllChild(Transform* trans) {
  if (trans != nullptr) {
    DestroyChildren(trans);
  }
}

void Helper::SetLayer(platform::SceneObject* go, std::int32_t layer) {
  if (go != nullptr) {
    SetLayerDeep(go->transform(), layer);
  }
}

void Helper::SetModelColor(platform::SceneObject* obj, float r, float g, float b, float a) {
  // Capturing the colour by reference works because the walk finishes before this method returns.
  ForEachRenderer(obj, MeshRenderersOnly([&](platform::Renderer& renderer) {
                    for (const auto& material : renderer.materials()) {
                      if (material != nullptr) {
                        material->set_color({r, g, b, a});
                      }
                    }
                  }));
}

void Helper::SetModelColorEx(platform::SceneObject* obj, float r, float g, float b, float a) {
  ForEachRenderer(obj, MeshRenderersOnly([&](platform::Renderer& renderer) {
                    const auto& materials = renderer.materials();
                    // Only the last material of each renderer is tinted here, while SetModelColor
                    // tints them all.
                    if (!materials.empty() && materials.back() != nullptr) {
                      materials.back()->set_color({r, g, b, a});
                    }
                  }));
}

void Helper::SetObjectRenderQueue(platform::SceneObject* obj, std::int32_t nRenderQueue) {
  // No mesh filter here, so sprites and other renderers are changed too.
  ForEachRenderer(obj, [&](platform::Renderer& renderer) {
    for (const auto& material : renderer.materials()) {
      if (material != nullptr) {
        material->set_renderQueue(nRenderQueue);
      }
    }
  });
}

float Helper::GetCurAnimationClipLength(platform::Animator* ani) {
  if (ani == nullptr) {
    return 0;
  }
  // Only the first clip of animation layer 0 is measured; with no clip playing there the length is
  // 0.
  const auto clips = ani->GetCurrentAnimatorClipInfo(0);
  return clips.empty() || clips.front().clip == nullptr ? 0 : clips.front().clip->length();
}

// Accepts a null object and does nothing, so callers can pass a lookup result unchecked. The
// visitor runs inside this call and is not kept.
void Helper::ForEachRenderer(platform::SceneObject* obj,
                             const std::function<void(platform::Renderer&)>& visit) {
  if (obj != nullptr) {
    VisitRenderers(obj->transform(), visit);
  }
}

float Helper::GetTextPreferredWidth(platform::Text* text) {
  // The renderer's layout measures it, as the text is drawn.
  return text != nullptr ? text->preferredWidth() : 0;
}

}  // namespace qorvale
