#pragma once

// Programs started by tests (the qorvale binary, and the tools run beside it) get one fixed
// environment, whoever runs the tests and from where.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace qorvale::testing {

// The environment of a started program. The shell reads TERM, NO_COLOR and COLORTERM to
// choose its terminal output and LuaJIT takes package.path from LUA_PATH, so a caller's
// values (an editor's build buffer sets TERM=dumb) would change what a test sees. The child
// gets TERM as given and, from the caller, only PATH (the tools: protoc, nginx, curl), HOME,
// TMPDIR, TZ (so that both sides agree on the local day), LD_LIBRARY_PATH and the sanitizers'
// options.
class ChildEnvironment {
 public:
  // `extra` entries ("NAME=value") come after the inherited ones.
  explicit ChildEnvironment(const std::string& term = "xterm-256color",
                            const std::vector<std::string>& extra = {}) {
    entries_.push_back("TERM=" + term);
    for (const char* name : {"PATH", "HOME", "TMPDIR", "TZ", "LD_LIBRARY_PATH", "ASAN_OPTIONS",
                             "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) {
        entries_.push_back(std::string(name) + "=" + value);
      }
    }
    entries_.insert(entries_.end(), extra.begin(), extra.end());
    for (std::string& entry : entries_) {
      pointers_.push_back(entry.data());
    }
    pointers_.push_back(nullptr);
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  // For execve and posix_spawn. Made before a fork: the child must not allocate.
  char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// The exit code, or 128 plus the signal number for a program that was killed.
inline int ExitCodeOf(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

struct ChildRun {
  int exitCode = -1;  // see ExitCodeOf; 127 when it could not be started
  std::string out;
  std::string err;
};

// Runs `args` to its end (args[0] a path, or a name looked up on the PATH) with stdin from
// /dev/null and its standard output and error captured apart.
inline ChildRun RunChild(const std::vector<std::string>& args) {
  ChildRun run;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    return run;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  ChildEnvironment environment;
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.envp());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  std::array<pollfd, 2> pipes{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&run.out, &run.err};
  std::array<char, 4096> buffer{};
  while (pipes[0].fd >= 0 || pipes[1].fd >= 0) {
    if (poll(pipes.data(), pipes.size(), -1) < 0 && errno != EINTR) {
      break;
    }
    for (std::size_t i = 0; i < pipes.size(); ++i) {
      if (pipes[i].fd < 0 || pipes[i].revents == 0) {
        continue;
      }
      const ssize_t n = read(pipes[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(pipes[i].fd);
        pipes[i].fd = -1;  // poll skips it
      }
    }
  }
  for (const pollfd& fd : pipes) {
    if (fd.fd >= 0) {
      close(fd.fd);
    }
  }
  if (spawned != 0) {
    run.exitCode = 127;
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = ExitCodeOf(status);
  return run;
}

}  // namespace qorvale::testing
