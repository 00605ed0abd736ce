// Decoding and encoding speed of the LZMA archive codec against the reference tools, measured
// in the same run on the same files, and the peak memory of a file-to-file decode.
//
// The corpus is 64 MiB of generated mixed data (text, number tables, incompressible blocks,
// long-distance repeats). The 64 MiB archive is encoded once by us; since the encoders run near
// 1-3 MB/s, the encoder comparison with lzma_alone uses the first 8 MiB of the corpus.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codec/CodecTestSupport.h"
#include "codec/LzmaArchive.h"

namespace {

namespace fs = std::filesystem;
using qorvale::codec::CompressFile;
using qorvale::codec::DecompressFile;

constexpr std::size_t kCorpusSize = 64u << 20;
constexpr std::size_t kEncodeSampleSize = 8u << 20;
constexpr std::uint64_t kMemoryLimit = 512u << 20;
constexpr int kDecodeRuns = 3;
constexpr const char* kXz = "/usr/bin/xz";
constexpr const char* kLzmaAlone = "/usr/bin/lzma_alone";

struct ChildRun {
  bool ok = false;
  double seconds = 0;
};

// Runs `argv` (stdout to `stdoutFile` when given) and reports its wall time and peak memory.
// A real fork, not posix_spawn: a vfork-style child would carry our own peak into its ru_maxrss.
ChildRun Spawn(const std::vector<std::string>& argv,
               const std::optional<fs::path>& stdoutFile = std::nullopt) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string out = stdoutFile ? stdoutFile->string() : "/dev/null";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nullFd = open("/dev/null", O_WRONLY);
    if (outFd < 0 || nullFd < 0 || dup2(outFd, 1) < 0 || dup2(nullFd, 2) < 0) _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  ChildRun run;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

template <typename Operation>
double Seconds(Operation&& operation) {
  const auto start = std::chrono::steady_clock::now();
  operation();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double MBps(std::size_t bytes, double seconds) {
  return static_cast<double>(bytes) / seconds / 1e6;
}

bool SameContent(const fs::path& a, const fs::path& b) {
  return qorvale::testing::ReadBytes(a) == qorvale::testing::ReadBytes(b);
}

// Best of kDecodeRuns of a tool run that writes `output`; 0 if a run fails or decodes wrongly.
double BestToolDecode(const std::vector<std::string>& argv,
                      const std::optional<fs::path>& stdoutFile, const fs::path& output,
                      const fs::path& expected) {
  double best = 1e9;
  for (int i = 0; i < kDecodeRuns; ++i) {
    const ChildRun run = Spawn(argv, stdoutFile);
    if (!run.ok) return 0;
    best = std::min(best, run.seconds);
  }
  return SameContent(output, expected) ? best : 0;
}

void PrintSpeed(const char* what, std::size_t bytes, double seconds) {
  if (seconds > 0) {
    std::printf("  %-28s %8.1f MB/s\n", what, MBps(bytes, seconds));
  } else {
    std::printf("  %-28s %8s (failed or not installed)\n", what, "-");
  }
}

// `--peak-rss REPORT CMD ARGS...`: runs CMD as the child of this fresh, small process, so that
// the child's ru_maxrss is CMD's own peak rather than ours, and writes it (KiB) to REPORT.
int PeakRssChild(char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  FILE* report = std::fopen(argv[2], "w");
  if (report == nullptr) return 1;
  std::fprintf(report, "%ld\n", usage.ru_maxrss);
  std::fclose(report);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Peak resident memory of `argv` in MiB; negative if it failed.
double PeakRssMiB(const fs::path& self, const fs::path& report, std::vector<std::string> argv,
                  const std::optional<fs::path>& stdoutFile = std::nullopt) {
  argv.insert(argv.begin(), {self.string(), "--peak-rss", report.string()});
  if (!Spawn(argv, stdoutFile).ok) return -1;
  long kib = -1;
  if (FILE* in = std::fopen(report.c_str(), "r")) {
    if (std::fscanf(in, "%ld", &kib) != 1) kib = -1;
    std::fclose(in);
  }
  return static_cast<double>(kib) / 1024;
}

int DecodeChild(const char* in, const char* out) {
  try {
    DecompressFile(in, out, kMemoryLimit);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}

int Run(const fs::path& self) {
  const fs::path dir =
      fs::temp_directory_path() / ("qorvale-lzma-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path corpus = dir / "corpus", archive = dir / "corpus.lzma", out = dir / "out";
  const fs::path sample = dir / "sample", sampleArchive = dir / "sample.lzma";
  {
    const qorvale::testing::Bytes data = qorvale::testing::MixedData(kCorpusSize, 1);
    qorvale::testing::WriteBytes(corpus, data);
    qorvale::testing::WriteBytes(sample, {data.begin(), data.begin() + kEncodeSampleSize});
  }

  std::printf("LZMA codec, 64 MiB generated mixed corpus\n");
  std::fflush(stdout);
  const double encodeFull = Seconds([&] { CompressFile(corpus, archive); });
  std::printf("  archive: %.1f MiB (%.2f : 1)\n",
              static_cast<double>(fs::file_size(archive)) / (1 << 20),
              static_cast<double>(kCorpusSize) / static_cast<double>(fs::file_size(archive)));

  std::printf("decode, file to file, best of %d:\n", kDecodeRuns);
  double ours = 1e9;
  for (int i = 0; i < kDecodeRuns; ++i) {
    ours = std::min(ours, Seconds([&] { DecompressFile(archive, out, kMemoryLimit); }));
  }
  if (!SameContent(out, corpus)) ours = 0;
  const double xz =
      BestToolDecode({kXz, "--format=lzma", "-dc", archive.string()}, out, out, corpus);
  const double alone =
      BestToolDecode({kLzmaAlone, "d", archive.string(), out.string()}, std::nullopt, out, corpus);
  PrintSpeed("ours", kCorpusSize, ours);
  PrintSpeed("xz --format=lzma -dc", kCorpusSize, xz);
  PrintSpeed("lzma_alone d", kCorpusSize, alone);
  if (ours > 0 && xz > 0) std::printf("  ratio ours/xz: %.3f (target >= 0.95)\n", xz / ours);

  const fs::path report = dir / "rss";
  const double oursRss =
      PeakRssMiB(self, report, {self.string(), "--decode-child", archive.string(), out.string()});
  const double xzRss =
      PeakRssMiB(self, report, {kXz, "--format=lzma", "-dc", archive.string()}, out);
  std::printf("peak resident memory while decoding:\n");
  std::printf("  ours: %.1f MiB (target <= 4 MiB dictionary + 32 MiB)\n", oursRss);
  std::printf("  xz:   %.1f MiB\n", xzRss);

  std::printf("encode:\n");
  PrintSpeed("ours, 64 MiB corpus", kCorpusSize, encodeFull);
  const double oursSample = Seconds([&] { CompressFile(sample, sampleArchive); });
  const ChildRun aloneSample =
      Spawn({kLzmaAlone, "e", sample.string(), sampleArchive.string(), "-d22", "-fb32"});
  PrintSpeed("ours, first 8 MiB", kEncodeSampleSize, oursSample);
  PrintSpeed("lzma_alone e -d22 -fb32, 8 MiB", kEncodeSampleSize,
             aloneSample.ok ? aloneSample.seconds : 0);
  if (aloneSample.ok)
    std::printf("  ratio ours/lzma_alone: %.3f\n", aloneSample.seconds / oursSample);

  fs::remove_all(dir);
  return ours > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--decode-child") == 0) {
    return DecodeChild(argv[2], argv[3]);
  }
  if (argc >= 4 && std::strcmp(argv[1], "--peak-rss") == 0) return PeakRssChild(argv);
  return Run(fs::read_symlink("/proc/self/exe"));
}
