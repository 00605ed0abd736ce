/*
 * Wraps the codec's file compression and decompression as commands. Each passes its work as a
 * lambda to Report(), which turns the codec's exceptions into messages and exit codes, while
 * TenthsProgress() makes the callback that prints progress.
 */
#include "app/LzmaCommand.h"

#include <algorithm>
#include <string>

#include "codec/LzmaArchive.h"

namespace qorvale::app {

namespace {

// Inputs smaller than this finish too quickly for progress lines to help.
constexpr std::uint64_t kProgressThreshold = 16u << 20;

// Prints "<verb> <file>: N%" each time another tenth of the input is done.
codec::LzmaProgress TenthsProgress(const std::string& verb, const std::filesystem::path& in,
                                   std::ostream& err) {
  // `err` is held by reference and must outlive the callback. `printed` is kept in the closure
  // between calls, hence `mutable`.
  return [&err, verb, in, printed = 0u](std::uint64_t done, std::uint64_t total) mutable {
    if (total < kProgressThreshold) return;
    // 20 MiB done of 64 gives 200 / 64 = 3, printed as 30%. The threshold test above also keeps a
    // zero total away from this division.
    const auto tenths = static_cast<unsigned>(std::min<std::uint64_t>(done * 10 / total, 10));
    if (tenths <= printed) return;
    printed = tenths;
    err << verb << ' ' << in.string() << ": " << tenths * 10 << "%\n" << std::flush;
  };
}

// Exceptions of other types pass through to the caller.
template <typename Operation>
int Report(const char* command, const std::filesystem::path& out, std::ostream& err,
           Operation&& operation) {
  try {
    operation();
    return kLzmaOk;
  } catch (const codec::LzmaCancelled&) {
    err << "qorvale lzma " << command << ": interrupted; " << out.string()
        << " was left as it was\n";
    return kLzmaInterrupted;
  } catch (const codec::LzmaError& error) {
    err << "qorvale lzma " << command << ": " << error.what() << '\n';
    return kLzmaFailed;
  }
}

}  // namespace

int RunLzmaCompress(const std::filesystem::path& in, const std::filesystem::path& out,
                    std::ostream& err, std::stop_token stop) {
  return Report("compress", out, err, [&] {
    codec::CompressFile(in, out, TenthsProgress("compressing", in, err), stop);
  });
}

int RunLzmaDecompress(const std::filesystem::path& in, const std::filesystem::path& out,
                      std::uint64_t memoryLimit, std::ostream& err, std::stop_token stop) {
  return Report("decompress", out, err, [&] {
    const codec::LzmaDecodeReport report =
        codec::DecompressFile(in, out, memoryLimit, TenthsProgress("decompressing", in, err), stop);
    // Warnings leave the exit code alone: the run still returns kLzmaOk.
    for (const std::string& warning : report.Warnings()) {
      err << "qorvale lzma decompress: warning: " << in.string() << ": " << warning << '\n';
    }
  });
}

}  // namespace qorvale::app
