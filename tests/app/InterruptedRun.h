#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/ChildProcess.h"

namespace qorvale::testing {

struct InterruptedRun {
  bool markerSeen = false;
  int status = 0;  // as waitpid gives it
  std::string output;
};

// Runs the qorvale binary with `args`, sends `signals` one after the other once its output
// (stdout and stderr together) shows `marker`, and reads on until it ends. A child that shows
// nothing new for `patience`, or does not end after the signals, is killed, so a lost interrupt
// fails the test instead of hanging it.
inline InterruptedRun SignalOnceShown(const std::vector<std::string>& args, std::string_view marker,
                                      const std::vector<int>& signals,
                                      std::chrono::seconds patience = std::chrono::seconds(60)) {
  InterruptedRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    return run;
  }
  std::vector<char*> argv{const_cast<char*>(QORVALE_BINARY)};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  ChildEnvironment environment;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execve(QORVALE_BINARY, argv.data(), environment.envp());
    _exit(127);
  }
  close(pipeFds[1]);
  std::array<char, 4096> buffer{};
  pollfd readable{pipeFds[0], POLLIN, 0};
  const auto timeout = static_cast<int>(std::chrono::milliseconds(patience).count());
  bool ended = false;  // the child closed its end: it is exiting
  while (poll(&readable, 1, timeout) > 0) {
    const ssize_t n = read(pipeFds[0], buffer.data(), buffer.size());
    if (n <= 0) {
      ended = true;
      break;
    }
    run.output.append(buffer.data(), static_cast<std::size_t>(n));
    if (!run.markerSeen && run.output.find(marker) != std::string::npos) {
      run.markerSeen = true;
      for (const int signal : signals) {
        kill(child, signal);
      }
    }
  }
  close(pipeFds[0]);
  if (!ended) {
    kill(child, SIGKILL);
  }
  waitpid(child, &run.status, 0);
  return run;
}

// SIGINT once the marker shows.
inline InterruptedRun InterruptOnceShown(const std::vector<std::string>& args,
                                         std::string_view marker,
                                         std::chrono::seconds patience = std::chrono::seconds(60)) {
  return SignalOnceShown(args, marker, {SIGINT}, patience);
}

}  // namespace qorvale::testing
