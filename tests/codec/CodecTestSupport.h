#pragma once

// Helpers shared by the codec tests and the codec benchmark: deterministic mixed data, whole-file
// reads and writes, other writers' archives made with liblzma, and running the reference tools.

#include <fcntl.h>
#include <lzma.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace qorvale::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Something like a game's resources: text, tables of numbers, runs, incompressible blocks, and
// repeats of earlier content at long distances so that the dictionary matters.
inline Bytes MixedData(std::size_t size, std::uint32_t seed) {
  static constexpr const char* kWords[] = {
      "local ", "function ", "end\n",  "return ", "self.", "if ",  "then ",  "else\n",
      "player", "item_",     "quest",  "= ",      "nil",   "true", "false",  "(\"",
      "\")",    "{ ",        " }",     ", ",      "for ",  "in ",  "pairs(", "hp ",
      "mp ",    "level",     "skill_", "--",      "\t",    "0.5",  "100",    "npc"};
  std::mt19937 random(seed);
  Bytes data;
  data.reserve(size);
  while (data.size() < size) {
    const std::size_t block = 512 + random() % 8192;
    switch (random() % 5) {
      case 0:
      case 1:
        for (const std::size_t end = data.size() + block; data.size() < end;) {
          for (const char* c = kWords[random() % std::size(kWords)]; *c; ++c) data.push_back(*c);
        }
        break;
      case 2:
        for (std::uint32_t i = 0, v = random(); i < block / 4; ++i, v += random() % 16) {
          for (int b = 0; b < 4; ++b) data.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
        }
        break;
      case 3:
        for (std::size_t i = 0; i < block / 4; ++i)
          data.push_back(static_cast<std::uint8_t>(random()));
        break;
      default:
        if (data.size() > block) {
          const std::size_t from = random() % (data.size() - block);
          for (std::size_t i = 0; i < block; ++i) data.push_back(data[from + i]);
        }
        break;
    }
  }
  data.resize(size);
  return data;
}

// Encodes with a raw LZMA1 coder and puts our own 13-byte header in front: `sizeField` is the
// header's size field (UINT64_MAX for "unknown"), `endMarker` whether the stream ends with one.
inline Bytes EncodeWith(const Bytes& data, std::uint32_t dictionary, std::uint64_t sizeField,
                        bool endMarker) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 1);
  options.dict_size = dictionary;
  options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("encoder init");
  Bytes out(13 + data.size() + data.size() / 2 + 4096);
  out[0] = 0x5D;
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(dictionary >> (8 * i));
  for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<std::uint8_t>(sizeField >> (8 * i));
  stream.next_in = data.data();
  stream.avail_in = data.size();
  stream.next_out = out.data() + 13;
  stream.avail_out = out.size() - 13;
  const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  out.resize(13 + stream.total_out);
  lzma_end(&stream);
  if (result != LZMA_STREAM_END) throw std::runtime_error("encode failed");
  return out;
}

inline bool ToolExists(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

// Runs `argv` (argv[0] a full path) with stdout sent to `stdoutFile` when given; returns the exit
// status, or -1 when it did not exit normally.
inline int RunTool(const std::vector<std::string>& argv,
                   const std::optional<std::filesystem::path>& stdoutFile = std::nullopt) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (stdoutFile) {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // xz reads XZ_DEFAULTS and XZ_OPT: the tools get the tests' fixed environment.
  ChildEnvironment environment;
  const int spawned =
      posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environment.envp());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qorvale::testing
