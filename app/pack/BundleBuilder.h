#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/pack/BundleTree.h"

namespace qorvale::app::pack {

// Bundles built into a temporary folder of their own, removed with this object.
class BuiltBundles {
 public:
  struct Bundle {
    std::string name;
    std::filesystem::path file;
    std::uint64_t size = 0;
  };

  // Makes the folder in the system's temporary folder; throws PackError when it cannot.
  BuiltBundles();
  BuiltBundles(BuiltBundles&& other) noexcept;
  BuiltBundles& operator=(BuiltBundles&&) = delete;
  BuiltBundles(const BuiltBundles&) = delete;
  BuiltBundles& operator=(const BuiltBundles&) = delete;
  ~BuiltBundles();

  const std::filesystem::path& folder() const { return folder_; }

  std::vector<Bundle> bundles;  // in the order of the plans

 private:
  std::filesystem::path folder_;
};

// Builds every planned bundle, on up to `threads` workers, the largest first. Each asset is
// checked before it goes in: decoded as its type; templates and scenes also made into objects
// with the component types the shell registers, so that an unknown component type or field,
// or a field value its setter refuses, fails here and not on a device; scripts compiled;
// descriptor sets built into one descriptor pool, which also finds sets that contradict each
// other. .proto files are compiled with the `protoc` found on the PATH.
//
// A bundle's bytes depend on its files only (entries in name order, nothing of the time, the
// machine or the thread that built it), so an unchanged tree gives unchanged bundles.
// `progress(done, total)` is called from the workers, one call at a time, after each bundle.
// Throws PackError naming the bundle and the file at fault; the first failure stops the
// others. `cancel`, when set, abandons the run.
BuiltBundles BuildBundles(const std::vector<PlannedBundle>& plans, unsigned threads,
                          const std::function<void(std::size_t, std::size_t)>& progress,
                          const std::atomic<bool>* cancel);

}  // namespace qorvale::app::pack
