/*
 * Packs the sample game twice from a working copy of its sources, first turned back to generation
 * 1 and then as it stands. Both requests name the same server folder, so the order of the two
 * packs matters: generation 2 goes over generation 1. Only the first has a built-in target, and
 * only the second is signed, with a key made in between.
 */
#include "app/demo/DemoSets.h"

#include <fstream>

#include "app/SigningKey.h"
#include "core/ShellSettings.h"

namespace qorvale::app::demo {

namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open is noticed here too, because writing to an unopened stream sets its fail state.
  if (!out) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

// The sources as generation 2 has them: a fresh copy of the sample game.
fs::path CopySources(const DemoFolders& folders) {
  const fs::path sources = folders.work / "sources";
  // Without the removal, the second copy would meet files of the first, and fs::copy reports an
  // error for a file that already exists.
  fs::remove_all(sources);
  fs::create_directories(sources);
  fs::copy(folders.content, sources, fs::copy_options::recursive);
  return sources;
}

// Generation 1: the older scripts and notice, no news yet.
void MakeOlder(const fs::path& sources) {
  WriteText(sources / "bundles/lua/Version.lua", "return { generation = 1 }\n");
  WriteText(sources / "update/notice.txt", "Welcome to the sample game, generation 1.\n");
  fs::remove(sources / "update" / kServerOnlyFile);
}

pack::PackRequest Request(const DemoFolders& folders, const fs::path& sources) {
  pack::PackRequest request;
  request.source = sources / "update";
  request.rules = pack::PackRules::Load(sources / "pack.toml");
  // The addresses of this demo replace whatever pack.toml gives for them.
  request.rules.root.url = folders.manifestUrl;
  request.rules.root.url2 = folders.manifestUrl2;
  request.serverFolder = folders.serverSet;
  return request;
}

}  // namespace

DemoSets PackDemoSets(const DemoFolders& folders) {
  DemoSets sets;
  fs::path sources = CopySources(folders);
  MakeOlder(sources);
  pack::PackRequest older = Request(folders, sources);
  const auto build = core::BuildConfiguration::Load(folders.configFile);
  older.builtin = pack::BuiltinTarget{build.config.builtinPath, build.settings.needMix,
                                      build.settings.scrambleKey};
  sets.older = pack::PackContent(older);

  sources = CopySources(folders);
  fs::create_directories(folders.work / "keys");
  const GeneratedKey key = GenerateKeyFiles(folders.work / "keys" / "demo.key");
  sets.keyId = manifest::KeyId(key.publicKey);
  sets.trustedKey = manifest::TrustedKeyEntry(key.publicKey);
  pack::PackRequest newer = Request(folders, sources);
  // The clock is rounded down to whole seconds, so 12:00:05.750 becomes 12:00:05.
  newer.signing = pack::Signing{
      LoadSigningKey(key.privateFile),
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), std::nullopt};
  sets.newer = pack::PackContent(newer);
  return sets;
}

}  // namespace qorvale::app::demo
