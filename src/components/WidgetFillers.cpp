#include "components/WidgetFillers.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/LogGate.h"
#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "platform/files/SafeName.h"
#include "platform/registry/AssetError.h"
#include "platform/ui/Widgets.h"
#include "resources/HotResManager.h"

namespace qorvale {

namespace {

// What a request for a built-in file ends with: its bytes, or the request's error text.
struct BuiltinRead {
  std::vector<std::uint8_t> bytes;
  std::string error;
};

// The built-in folder is a local folder here, so the file is read at once instead of being
// requested and waited for: a request completes only when a frame polls it, and this read
// blocks the frame. Names from templates are outside input and may not leave the folder.
BuiltinRead ReadBuiltin(const std::string& relativeName, const std::filesystem::path& path) {
  if (const auto fault = platform::CheckRelativeName(relativeName)) {
    return {{},
            std::string("refused built-in file name (") + platform::NameFaultText(*fault) +
                "): " + relativeName};
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return {{}, "file not found: " + path.string()};
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    return {{}, "cannot read " + path.string()};
  }
  return {std::move(bytes), {}};
}

}  // namespace

void RawImageAssist::Start() {
  const std::string& objectName = gameObject()->name();
  auto* image = gameObject()->GetComponent<platform::RawImage>();
  if (image == nullptr) {
    core::LogWarning("ImageAssist 找不到RawImage组件 " + objectName);
    return;
  }
  if (!image->texture().empty()) {
    return;
  }
  if (const auto texture = HotResManager::ReadImage(imageName)) {
    image->set_texture(texture->name());
  } else {
    core::LogWarning("ImageAssist 找不到目标图片 " + objectName + "  " + imageName);
  }
}

void RawHotTexture::Start() {
  const std::string path = HotResManager::WWW_STREAM_ASSET_PATH() + "/" + texture_name;
  const BuiltinRead read = ReadBuiltin(texture_name, path);
  if (!read.error.empty()) {
    core::LogError("RawHotTexture www error " + read.error);
    return;
  }
  if (read.bytes.empty()) {
    core::LogError("RawHotTexture file not exist " + path);
    return;
  }
  try {
    texture_ = platform::Texture2D::Decode(texture_name, read.bytes);
  } catch (const platform::AssetError&) {
    engine().console().LogError("RawHotTexture tex.LoadImage failed  " + path);
    return;
  }
  if (auto* image = gameObject()->GetComponent<platform::RawImage>()) {
    image->set_texture(texture_->name());
  }
}

void TextAssist::Reflush() {
  const std::string& objectName = gameObject()->name();
  auto* text = gameObject()->GetComponent<platform::Text>();
  if (text == nullptr) {
    core::LogWarning("TextAssist 找不到Text组件 " + objectName);
    return;
  }
  if (!text->font().empty()) {
    return;
  }
  if (const auto font = HotResManager::ReadResource<platform::Font>("Font/" + fontName)) {
    text->set_font(font->name());
  } else {
    core::LogWarning("TextAssist 找不到目标字体 " + objectName + "  " + fontName);
  }
}

}  // namespace qorvale
