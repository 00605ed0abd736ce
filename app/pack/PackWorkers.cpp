/*
 * Turns a list of files to ship into staged outputs on several threads. The workers of PackAll
 * draw files from one shared counter and pass each to PackOne, which stages a server copy and
 * derives the archive and the built-in copy from it. A worker stores its outcome in the slot of
 * its file, so results follow the input order whatever order the work ran in. Nothing is committed
 * here: the staged files move out to the caller inside the outcomes, and a throw removes their
 * temporary files.
 */
#include "app/pack/PackWorkers.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/pack/BuiltinSet.h"
#include "codec/LzmaArchive.h"

namespace qorvale::app::pack {

namespace {

// The archive written by an earlier run for the same content, if it is still there intact.
std::optional<Copied> ReusableArchive(const Context& ctx, const ShippedFile& file,
                                      const std::string& md5, const fs::path& archive) {
  const auto it = ctx.previous.entries.find(file.name);
  std::error_code ec;
  // The name alone proves nothing: the MD5 of the bytes just copied must match the one recorded
  // beside the archive, and the entry must hold an archive digest.
  if (it == ctx.previous.entries.end() || it->second.md5 != md5 || it->second.zip <= 0 ||
      it->second.md5zip.empty() || !fs::is_regular_file(archive, ec)) {
    return std::nullopt;
  }
  Copied existing = HashFile(archive, ctx.request.signing.has_value());
  // ReadPrevious turns a missing zipsize into -1, which no byte count equals, so such an archive
  // is compressed again.
  if (existing.md5 != it->second.md5zip ||
      static_cast<std::int64_t>(existing.bytes) != it->second.zipsize) {
    return std::nullopt;
  }
  return existing;
}

FileOutcome PackOne(const Context& ctx, const ShippedFile& file) {
  const PackRequest& request = ctx.request;
  FileOutcome outcome;
  outcome.server.reserve(2);  // the references below stay valid
  // The server copy is what everything else is made from: the digest, the archive and the
  // built-in copy all describe the same bytes even if the source changes meanwhile.
  StagedFile& plain = outcome.server.emplace_back(request.serverFolder / file.name);
  const bool withSha256 = request.signing.has_value();
  outcome.plain = CopyInto(file.file, plain, {}, request.cancel, withSha256);
  // The listing checked the size too, but the file may have grown since.
  if (outcome.plain.bytes > kMaxManifestSize) {
    throw PackError("grew to " + std::to_string(outcome.plain.bytes) +
                    " bytes; manifest sizes end at 2147483647");
  }
  std::uint64_t reported = 0;
  fs::path archive;
  if (file.rule->zip > 0) {
    archive = request.serverFolder / (file.name + ".zip");
    if (auto existing = ReusableArchive(ctx, file, outcome.plain.md5, archive)) {
      outcome.archive = std::move(*existing);
      outcome.archiveReused = true;
    } else {
      StagedFile& staged = outcome.server.emplace_back(archive);
      codec::CompressFile(plain.temp(), staged.temp(),
                          [&](std::uint64_t done, std::uint64_t /*total*/) {
                            if (Cancelled(request.cancel)) {
                              ThrowCancelled();
                            }
                            // `done` is a running total while the meter wants increments: with 300
                            // reported, a `done` of 500 adds 200. The cap keeps a file that has
                            // grown from adding more than its listed size.
                            const std::uint64_t step = std::min(done, file.size) - reported;
                            reported += step;
                            ctx.meter.Add(step, false);
                          });
      outcome.archive = HashFile(staged.temp(), withSha256);
      // The archive gets its final name only at the commit, so the built-in copy below must read
      // the temporary one.
      archive = staged.temp();
      if (outcome.archive.bytes > kMaxManifestSize) {
        throw PackError("its archive is " + std::to_string(outcome.archive.bytes) +
                        " bytes; manifest sizes end at 2147483647");
      }
    }
  }
  if (request.builtin && file.rule->builtin) {
    const BuiltinTarget& target = *request.builtin;
    const bool zipped = file.rule->zip > 0;
    const std::string logical = zipped ? file.name + ".zip" : file.name;
    StagedFile& staged = outcome.builtin.emplace_back(target.folder / CodedName(logical));
    const std::span<const std::uint8_t> key =
        target.needMix ? std::span(target.key) : std::span<const std::uint8_t>();
    outcome.builtinBytes =
        CopyInto(zipped ? archive : plain.temp(), staged, key, request.cancel).bytes;
  }
  // Adds what compression has not reported: 1000 bytes listed and 700 reported leave 300. Without
  // compression the whole listed size is added here.
  ctx.meter.Add(file.size - std::min(reported, file.size), true);
  return outcome;
}

}  // namespace

// Runs PackOne for every file on `threads` workers, the costliest first. The first failure
// stops the others (their files in hand are abandoned) and is rethrown here.
std::vector<FileOutcome> PackAll(const Context& ctx, const std::vector<ShippedFile>& files,
                                 unsigned threads) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // Compressing runs near 2 MB/s, copying hundreds of times faster.
  const auto cost = [&](std::size_t i) {
    // A zipped file of 1 MB thus ranks level with a plain one of 256 MB.
    return files[i].size * (files[i].rule->zip > 0 ? 256 : 1) + 1;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cost(a) > cost(b); });

  std::vector<std::optional<FileOutcome>> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::string error;
  const auto work = [&] {
    // A failure elsewhere is noticed only here, between files, so a PackOne already running goes
    // on; cancel is also polled inside it.
    while (!failed.load() && !Cancelled(ctx.request.cancel)) {
      const std::size_t k = next.fetch_add(1);
      if (k >= order.size()) {
        return;
      }
      const ShippedFile& file = files[order[k]];
      try {
        outcomes[order[k]] = PackOne(ctx, file);
      } catch (const std::exception& e) {
        const std::lock_guard lock(errorMutex);
        if (!failed.exchange(true)) {
          error = Cancelled(ctx.request.cancel)
                      ? "interrupted; nothing was replaced"
                      : "cannot pack " + ShownName(file.name) + ": " + e.what();
        }
      }
    }
  };
  {
    // Leaving this block joins the threads, so the code below reads the shared state alone. With
    // files to pack, `threads` must be at least 1.
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back(work);
    }
  }
  // Workers that stop for a cancel leave slots empty without setting `failed`, so this check must
  // come before the outcomes are unwrapped.
  if (Cancelled(ctx.request.cancel)) {
    ThrowCancelled();
  }
  if (failed) {
    throw PackError(error);
  }
  std::vector<FileOutcome> result;
  result.reserve(files.size());
  for (auto& outcome : outcomes) {
    result.push_back(std::move(*outcome));
  }
  return result;
}

}  // namespace qorvale::app::pack
