#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stop_token>

namespace qorvale::app {

// Exit codes of `qorvale lzma`.
enum LzmaExitCode : int {
  kLzmaOk = 0,
  kLzmaFailed = 1,
  kLzmaInterrupted = 130,
};

// `qorvale lzma compress IN OUT` and `qorvale lzma decompress IN OUT`. A failure prints one
// line on `err` naming the files and the reason; warnings and the progress of long runs go
// there too. OUT is replaced only once it is complete: a failed or stopped run leaves it as
// it was and removes its temporary file.
int RunLzmaCompress(const std::filesystem::path& in, const std::filesystem::path& out,
                    std::ostream& err, std::stop_token stop = {});
int RunLzmaDecompress(const std::filesystem::path& in, const std::filesystem::path& out,
                      std::uint64_t memoryLimit, std::ostream& err, std::stop_token stop = {});

}  // namespace qorvale::app
