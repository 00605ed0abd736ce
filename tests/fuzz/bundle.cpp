// Resource bundles as they arrive from an update server: the input is a whole bundle file. It
// is opened from memory and from a file, which must agree, and every entry is loaded as its
// type, so the container and every asset decoder behind it see hostile data.
#include <functional>

#include "fuzz/FuzzSupport.h"
#include "platform/assets/BundleArchive.h"

namespace {

namespace fs = std::filesystem;
using qorvale::fuzz::Check;
using qorvale::platform::BundleArchive;
using qorvale::platform::BundleError;

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) {
        return false;
      }
      code = (code << 6) | (next & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::shared_ptr<const BundleArchive> Open(
    const std::function<std::shared_ptr<const BundleArchive>()>& open) {
  try {
    return open();
  } catch (const BundleError& error) {
    Check(*error.what() != '\0', "a BundleError without a message");
    return nullptr;
  }
}

// Whether the entry loads, checked that a failure is a BundleError and a success an asset of
// the entry's type.
bool Loads(const BundleArchive& archive, const qorvale::platform::BundleEntry& entry) {
  try {
    const auto asset = archive.Load(entry);
    Check(asset != nullptr && asset->type() == entry.type,
          "a loaded asset is missing or of another type than its entry");
    return true;
  } catch (const BundleError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qorvale::fuzz::Bytes bytes(data, data + size);
  const fs::path file = qorvale::fuzz::Scratch::Folder() / "bundle";
  qorvale::fuzz::WriteFile(file, bytes);

  const auto memory = Open([&] { return BundleArchive::OpenMemory(bytes, "fuzz input"); });
  const auto onDisk = Open([&] { return BundleArchive::OpenFile(file); });
  Check((memory == nullptr) == (onDisk == nullptr),
        "the bundle opens from memory but not from a file, or the other way round");
  if (memory == nullptr) {
    return 0;
  }
  Check(memory->entries().size() == onDisk->entries().size(),
        "the bundle lists other entries from a file than from memory");
  for (std::size_t i = 0; i < memory->entries().size(); ++i) {
    const auto& entry = memory->entries()[i];
    Check(entry.name == onDisk->entries()[i].name, "an entry is named differently from a file");
    Check(IsUtf8(entry.name), "an entry name is not valid UTF-8");
    Check(memory->Find(entry.name) != nullptr, "an entry cannot be found by its name");
    Check(Loads(*memory, entry) == Loads(*onDisk, onDisk->entries()[i]),
          "an entry loads from memory but not from a file, or the other way round");
  }
  return 0;
}
