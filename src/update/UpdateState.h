#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>

#include "core/LogGate.h"
#include "platform/lua/FunctionRef.h"
#include "resources/HotResManager.h"
#include "update/ManifestWriter.h"

namespace qorvale::update {

// What this start fetched, for the run's summary: files and bytes as sent, by update host.
struct FetchTally {
  std::int32_t files = 0;
  std::int64_t bytes = 0;
  std::map<std::string, std::int32_t> filesByHost;  // "host:port" -> files it served
};

// What the version check, the downloads, the unpacking and the packs all read or write:
// the counts of the download, the versions this device already holds, and the
// persistent manifest that records every copy in place.
struct UpdateState {
  std::int32_t files_total = 0;
  std::int64_t files_totalSize = 0;
  std::int32_t files_updated = 0;
  std::int64_t files_updatedSize = 0;
  // Set once the scripts run; downloads then go one at a time and notify the scripts.
  bool loading_over = false;
  bool isLateZipping = false;
  // The server manifest came signed: every download must match its sha256 too.
  bool signedManifest = false;
  FetchTally fetched;
  lua::FunctionRef luafunc_downloadFinish;
  std::unordered_map<std::string, std::int32_t> items_streamingassets_;
  std::unordered_map<std::string, std::int32_t> items_persistantdatapath_;
  std::unordered_map<std::string, std::int32_t> items_persistantdatapath_ziptype;
  std::unique_ptr<pugi::xml_document> doc_;
  std::map<std::string, pugi::xml_node> docMap;

  // Writes the persistent manifest's files on a thread of its own; declared after doc_ so
  // that it finishes the last save before the state goes.
  ManifestWriter manifestWriter{[](const std::string& line) { core::LogError(line); }};

  void SaveVersion(const std::string& name, const HotResManager::Item& it);
  // Writes doc_, when it exists, as "version.xml" in the persistent data folder,
  // replacing the previous file only once the new one is complete and on the device.
  // Returns once it is, and once every earlier save in the background is.
  void SavePersistentManifest();
  // The same save, returning at once: the text is taken now, the writing and the device's
  // flush happen on the writer's thread. A later save of either kind lands after it.
  void SavePersistentManifestInBackground();
};

}  // namespace qorvale::update
