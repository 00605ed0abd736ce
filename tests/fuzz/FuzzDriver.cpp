// Runs a fuzz target once over each input file, without libFuzzer: the normal build's way to
// replay a corpus, so that an input that once broke a reader keeps failing CI until it is
// fixed, whatever compiler is installed.
//
//   qorvale_fuzz_NAME PATH...    files, or folders whose files are taken in name order
//
// Each input runs in a child process of its own, so one crash does not hide the inputs after
// it and every input starts from the same state. In the child the target runs on a thread
// with a small stack: recursion that grows with the input then fails on inputs small enough
// to keep in the repository, as it would on a device's worker threads. The exit code is 0
// when every input passed, 1 when one failed, 2 when no input was found or an argument is
// no file or folder.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStackBytes = 512 * 1024;

struct Job {
  qorvale::fuzz::Bytes bytes;
};

void* RunOne(void* argument) {
  const auto& job = *static_cast<const Job*>(argument);
  LLVMFuzzerTestOneInput(job.bytes.data(), job.bytes.size());
  return nullptr;
}

[[noreturn]] void RunChild(const fs::path& file) {
  Job job{qorvale::fuzz::ReadFile(file)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, RunOne, &job) != 0) {
    std::cerr << "cannot start the input's thread: " << std::strerror(errno) << '\n';
    std::_Exit(3);
  }
  pthread_join(thread, nullptr);
  std::exit(0);  // static destructors run: the targets' scratch folders go
}

// Empty when the input passed, else how it failed.
std::string Run(const fs::path& file) {
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  if (child < 0) {
    return std::string("cannot fork: ") + std::strerror(errno);
  }
  if (child == 0) {
    RunChild(file);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::string("cannot wait for the input's process: ") + std::strerror(errno);
    }
  }
  if (WIFSIGNALED(status)) {
    return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  if (WEXITSTATUS(status) != 0) {
    return "exit code " + std::to_string(WEXITSTATUS(status));
  }
  return {};
}

bool Collect(const fs::path& path, std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    inputs.push_back(path);
    return true;
  }
  if (!fs::is_directory(path, ec)) {
    std::cerr << path.string() << ": no such file or folder\n";
    return false;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  inputs.insert(inputs.end(), files.begin(), files.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!Collect(argv[i], inputs)) {
      return 2;
    }
  }
  if (inputs.empty()) {
    std::cerr << "usage: " << argv[0] << " PATH...  (no input files found)\n";
    return 2;
  }
  std::vector<std::string> failures;
  for (const fs::path& input : inputs) {
    if (const std::string failure = Run(input); !failure.empty()) {
      failures.push_back(input.string() + ": " + failure);
      std::cerr << "FAILED " << failures.back() << '\n';
    }
  }
  std::cout << inputs.size() - failures.size() << " passed, " << failures.size() << " failed\n";
  for (const std::string& failure : failures) {
    std::cout << "  " << failure << '\n';
  }
  return failures.empty() ? 0 : 1;
}
