#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>

namespace qorvale::app {

// `qorvale lzma compress IN OUT` and `qorvale lzma decompress IN OUT`. Both return 0 on success
// and 1 on failure, with one line on `err` naming the files and the reason; long runs also print
// their progress there. OUT is replaced only once it is complete.
int RunLzmaCompress(const std::filesystem::path& in, const std::filesystem::path& out,
                    std::ostream& err);
int RunLzmaDecompress(const std::filesystem::path& in, const std::filesystem::path& out,
                      std::uint64_t memoryLimit, std::ostream& err);

}  // namespace qorvale::app
