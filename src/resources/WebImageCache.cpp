// The web image cache of HotResManager: images fetched once into the data folder, decoded
// into textures shared by reference count.
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <system_error>

#include "core/LogGate.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/SafeName.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/Redact.h"
#include "platform/web/WebClient.h"
#include "resources/HotResManager.h"
#include "resources/LoaderHost.h"

namespace qorvale {

namespace {

namespace fs = std::filesystem;
using platform::Texture2D;
using Image = std::shared_ptr<const Texture2D>;

HotResManagerState& S() {
  return Runtime::Current().State<HotResManagerState>();
}

// Folder and file names come from scripts, which often pass server data: each is a plain
// relative path that stays below its folder (no empty, "." or ".." part, not absolute).
bool StaysInside(const std::string& name) {
  return !platform::CheckRelativeName(name).has_value();
}

// data-folder/hotDownload/folderName/fileName, for names that StaysInside accepted.
fs::path ImagePath(const std::string& folderName, const std::string& fileName) {
  return Runtime::Current().config().persistentDataPath / "hotDownload" / folderName / fileName;
}

// A crash leaves either no file or the whole image. Returns the reason of a failure, empty on
// success.
std::string WriteReplacing(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const auto failure = platform::WriteFileAtomically(path, bytes, ".download");
  return failure ? failure->Describe() : std::string{};
}

// Image addresses often carry an access token: every line shows them redacted.
std::string Shown(const std::string& url) {
  return platform::RedactAddress(url);
}

std::string DownloadFailed(const fs::path& path, const std::string& url) {
  return "AsyncReadImageWWW download failed  " + path.string() + "  " + Shown(url);
}

// The fetched image, stored under `path`; null (logged) when no image came: no response, an
// error status, or a body that is not an image (never stored, so it is not used later).
Image TakeFetched(const platform::WebRequest& request, const fs::path& path,
                  const std::string& fileName, const std::string& url) {
  if (request.state() != platform::WebRequestState::Finished) {
    core::LogError(DownloadFailed(path, url) + "  request.Response = null  " +
                   platform::WebRequestStateName(request.state()));
    return nullptr;
  }
  if (!request.isSuccess()) {
    core::LogError(DownloadFailed(path, url) + "  error = " + std::to_string(request.statusCode()) +
                   "  msg = " + request.statusMessage());
    return nullptr;
  }
  Image image;
  try {
    image = Texture2D::Decode(fileName, request.bytes());
  } catch (const platform::AssetError& error) {
    core::LogError(DownloadFailed(path, url) + "  not an image: " + error.what());
    return nullptr;
  }
  // The texture is good without its file: a failed write only costs a fetch next run.
  if (const std::string failure = WriteReplacing(path, request.bytes()); !failure.empty()) {
    core::LogError("AsyncReadImageWWW cannot store  " + path.string() + "  " + Shown(url) + "  " +
                   failure);
  }
  return image;
}

// The image of the file on disk; null (logged) when it cannot be read or decoded. A damaged
// file stays: nothing the cache writes is damaged, so it came from elsewhere.
Image LoadFile(const fs::path& path, const std::string& fileName, const std::string& url) {
  std::error_code ec;
  std::ifstream in;
  if (fs::is_regular_file(path, ec)) {
    in.open(path, std::ios::binary);
  }
  if (!in.is_open()) {
    core::LogError("AsyncReadImageWWW bs == null  " + path.string() + "  " + Shown(url));
    return nullptr;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  try {
    return Texture2D::Decode(fileName, bytes);
  } catch (const platform::AssetError&) {
    core::LogError("AsyncReadImageWWW tex.LoadImage failed  " + path.string() + "  " + Shown(url));
    return nullptr;
  }
}

// Reads that overlap both load the image; the first to finish caches its texture and the
// later ones take a reference to that one, so every caller gets the cached texture.
std::shared_ptr<HotResManager::WebTexture> AddToCache(const std::string& url, Image image) {
  auto [it, added] = S().wwwImageCache.try_emplace(url);
  if (added) {
    it->second.tex = std::make_shared<HotResManager::WebTexture>(std::move(image));
  }
  ++it->second.refCount;
  return it->second.tex;
}

platform::Component& TaskOwner() {
  resources::LoaderHost* boot = resources::FindLoaderHost();
  if (boot == nullptr) {
    throw std::runtime_error("no boot controller on Helper.mainLogicObj");
  }
  return boot->TaskOwner();
}

}  // namespace

HotResManager::WebTexture::WebTexture(std::shared_ptr<const platform::Texture2D> image)
    : Object(image->name()), image_(std::move(image)) {}

int HotResManager::WebTexture::width() const {
  return image_ ? image_->width() : 0;
}

int HotResManager::WebTexture::height() const {
  return image_ ? image_->height() : 0;
}

void HotResManager::WebTexture::Destroy() {
  image_.reset();
  MarkDestroyed();
}

std::map<std::string, HotResManager::TexWithRefCount>& HotResManager::wwwImageCache() {
  return S().wwwImageCache;
}

bool HotResManager::ReadImageWWW(const std::optional<std::string>& url,
                                 const std::optional<std::string>& folderName,
                                 const std::optional<std::string>& fileName,
                                 lua::FunctionRef callback, ScriptValue param) {
  if (!url || url->empty()) {
    core::LogError("ReadImageWWW url == null");
    return false;
  }
  if (!folderName || folderName->empty()) {
    core::LogError("ReadImageWWW folderName == null");
    return false;
  }
  if (!fileName || fileName->empty()) {
    core::LogError("ReadImageWWW fileName == null");
    return false;
  }
  if (!StaysInside(*folderName)) {
    core::LogError("ReadImageWWW folderName refused  " + *folderName);
    return false;
  }
  if (!StaysInside(*fileName)) {
    core::LogError("ReadImageWWW fileName refused  " + *fileName);
    return false;
  }
  TaskOwner().StartTask(
      AsyncReadImageWWW(*url, *folderName, *fileName, std::move(callback), std::move(param)));
  return true;
}

platform::Task<> HotResManager::AsyncReadImageWWW(std::string url, std::string folderName,
                                                  std::string fileName, lua::FunctionRef callback,
                                                  ScriptValue param) {
  co_await platform::NextFrame();
  std::shared_ptr<WebTexture> tex;
  auto& cache = S().wwwImageCache;
  if (const auto cached = cache.find(url); cached != cache.end()) {
    ++cached->second.refCount;
    tex = cached->second.tex;
  } else if (!StaysInside(folderName) || !StaysInside(fileName)) {
    core::LogError("AsyncReadImageWWW name refused  " + folderName + "  " + fileName);
  } else {
    const fs::path path = ImagePath(folderName, fileName);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      core::LogError("AsyncReadImageWWW cannot create folder  " + path.parent_path().string() +
                     "  " + ec.message());
    } else {
      Image image;
      if (!fs::exists(path, ec)) {
        std::shared_ptr<platform::WebRequest> request;
        try {
          request = std::make_shared<platform::WebRequest>(platform::WebMethod::Get, url);
        } catch (const std::invalid_argument&) {
          core::LogError(DownloadFailed(path, url) + "  request.Response = null  " +
                         platform::WebRequestStateName(platform::WebRequestState::Error));
        }
        if (request) {
          Runtime::Current().web().Send(request);
          co_await platform::WaitFor(request);
          image = TakeFetched(*request, path, fileName, url);
        }
      }
      if (!image) {
        image = LoadFile(path, fileName, url);
      }
      if (image) {
        tex = AddToCache(url, std::move(image));
      }
    }
  }
  if (callback) {
    callback.Call(tex.get(), folderName, fileName, param);
  }
}

bool HotResManager::ReleaseImageWWW(const std::optional<std::string>& url) {
  auto& cache = S().wwwImageCache;
  const auto it = url ? cache.find(*url) : cache.end();
  if (it == cache.end()) {
    return false;
  }
  if (--it->second.refCount < 0) {
    core::LogError("ReleaseImageWWW texCount.refCount < 0  " + Shown(*url));
    it->second.refCount = 0;
  }
  return true;
}

void HotResManager::CheckReleaseImageWWW() {
  auto& cache = S().wwwImageCache;
  std::vector<std::string> unused;
  for (const auto& [url, entry] : cache) {
    if (entry.refCount <= 0) {
      unused.push_back(url);
    }
  }
  for (const std::string& url : unused) {
    const auto it = cache.find(url);
    it->second.tex->Destroy();
    cache.erase(it);
  }
}

}  // namespace qorvale
