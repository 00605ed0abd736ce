#pragma once

// What the end-to-end tests and the hot-update benchmark share: nginx serving a folder on a
// loopback port, the real `qorvale` binary run in a child process (with a kill switch and its
// peak memory), a game set packed by `qorvale pack` under the shell's fixed manifest address
// with the device that runs it, and readers for digests and manifests. Failures throw E2eError
// with a message that says what to do; nothing here depends on a test framework.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"

namespace qorvale::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class E2eError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the shell asks for the server manifest, below the server's root.
constexpr const char* kServerSetPath = "vindle/android/Marrowfen_zuzar/ceshi";

// Pack rules that put the game's scripts, messages and resources into one downloaded core
// archive.
constexpr const char* kCoreArchiveRules = R"(
[package]
ver = 1

[[files]]
match = ["pb", "lua", "res"]
zip = 1
type = "core"
builtin = false
)";

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) {
    throw E2eError("cannot write " + file.string());
  }
}

// MD5 of a whole file as 32 lower-case hex digits; empty when it cannot be read.
inline std::string Md5OfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return {};
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr);
  std::array<char, 1 << 16> buffer{};
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

namespace detail {

inline std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// In a forked child: dies with the process that started it, so that nothing outlives a test
// run that was itself killed.
inline void DieWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) {
    _exit(127);
  }
}

inline void StdinFromDevNull() {
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    close(null);
  }
}

// Starts `args` (searched on the PATH when `searchPath`) with stdin from /dev/null, its
// stdout and stderr into the returned pipe and the tests' fixed environment; the child dies
// with this process.
struct Spawned {
  pid_t pid = -1;
  int output = -1;
};

inline Spawned SpawnCapturing(const std::vector<std::string>& args, bool searchPath,
                              const std::vector<std::string>& environmentExtra = {}) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw E2eError(std::string("pipe: ") + std::strerror(errno));
  }
  std::vector<char*> argv = Argv(args);
  testing::ChildEnvironment environment("xterm-256color", environmentExtra);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    DieWithParent(parent);
    StdinFromDevNull();
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    if (searchPath) {
      execvpe(argv[0], argv.data(), environment.envp());
    } else {
      execve(argv[0], argv.data(), environment.envp());
    }
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    throw E2eError(std::string("fork: ") + std::strerror(errno));
  }
  return {pid, fds[0]};
}

}  // namespace detail

// A command run to its end with stdout and stderr captured together; `exitCode` is 128 plus
// the signal number when it was killed, 127 when it could not be started.
struct ToolRun {
  int exitCode = -1;
  std::string output;
  double seconds = 0;
};

inline ToolRun RunTool(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  const detail::Spawned spawned = detail::SpawnCapturing(args, true);
  const pid_t pid = spawned.pid;
  const int output = spawned.output;
  ToolRun run;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = read(output, buffer.data(), buffer.size())) != 0;) {
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      break;
    }
    run.output.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(output);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = testing::ExitCodeOf(status);
  run.seconds = SecondsSince(start);
  return run;
}

// The nginx binary: $QORVALE_NGINX, else nginx on PATH or in /usr/sbin. Missing, it is an
// error that says how to install it; the end-to-end tests fail on it rather than skip.
inline fs::path FindNginx() {
  if (const char* chosen = std::getenv("QORVALE_NGINX"); chosen != nullptr && *chosen != '\0') {
    if (access(chosen, X_OK) != 0) {
      throw E2eError(std::string("QORVALE_NGINX=") + chosen + " is not an executable");
    }
    return chosen;
  }
  std::vector<fs::path> candidates;
  if (const char* path = std::getenv("PATH")) {
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      if (!folder.empty()) {
        candidates.push_back(fs::path(folder) / "nginx");
      }
    }
  }
  candidates.emplace_back("/usr/sbin/nginx");
  for (const fs::path& candidate : candidates) {
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  throw E2eError(
      "nginx not found (looked on PATH, in /usr/sbin and at $QORVALE_NGINX): the end-to-end "
      "tests serve the update set with it; install it with scripts/install-deps.sh "
      "(Debian package nginx-light)");
}

// One line of the access log.
struct NginxRequest {
  double endTime = 0;   // seconds since the epoch when the response was sent
  double duration = 0;  // from the request's first byte to the response's last
  int status = 0;
  std::uint64_t bytes = 0;
  std::string uri;  // without the query
};

// nginx serving `root` on a free port of 127.0.0.1, unprivileged and in the foreground, with
// its prefix, configuration, pid file, logs and temporary folders under `workDir`. Files below
// `slowPath` (a path below the root, "" for none) are sent at 128 KiB/s after a first burst of
// that size, so that a transfer of a larger file takes a while. It dies with the process that
// started it and is stopped (then killed) when this object goes.
class NginxServer {
 public:
  NginxServer(fs::path root, const fs::path& workDir, std::string slowPath = {})
      : root_(std::move(root)),
        prefix_(workDir / "nginx"),
        binary_(FindNginx()),
        slowPath_(std::move(slowPath)) {
    fs::create_directories(root_);
    fs::create_directories(prefix_ / "logs");
    fs::create_directories(prefix_ / "temp");
    // The port is free when chosen but may be taken before nginx binds it: choose again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreeLoopbackPort();
      WriteConfig();
      if (Start()) {
        return;
      }
      const std::string log = ReadText(ErrorLog());
      if (log.find("Address already in use") == std::string::npos) {
        throw E2eError("nginx did not start: " + log);
      }
    }
    throw E2eError("nginx found no free port on 127.0.0.1");
  }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;
  ~NginxServer() { Stop(); }

  int port() const { return port_; }
  // http://127.0.0.1:PORT/ followed by `path`.
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
  }
  const fs::path& root() const { return root_; }

  // Every request served so far, in the order nginx logged them.
  std::vector<NginxRequest> Requests() const {
    std::vector<NginxRequest> requests;
    std::istringstream lines(ReadText(prefix_ / "logs" / "access.log"));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      NginxRequest request;
      if (fields >> request.endTime >> request.duration >> request.status >> request.bytes >>
          request.uri) {
        requests.push_back(std::move(request));
      }
    }
    return requests;
  }

 private:
  fs::path ErrorLog() const { return prefix_ / "logs" / "error.log"; }

  static int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      const std::string reason = std::strerror(errno);
      if (fd >= 0) {
        close(fd);
      }
      throw E2eError("no free port on 127.0.0.1: " + reason);
    }
    close(fd);
    return ntohs(address.sin_port);
  }

  void WriteConfig() const {
    const auto quoted = [](const fs::path& path) { return "\"" + path.string() + "\""; };
    const fs::path temp = prefix_ / "temp";
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << quoted(prefix_ / "nginx.pid") << ";\n"
         << "error_log " << quoted(ErrorLog()) << " warn;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n"
         << "  log_format e2e '$msec $request_time $status $body_bytes_sent $uri';\n"
         << "  access_log " << quoted(prefix_ / "logs" / "access.log") << " e2e;\n"
         << "  client_body_temp_path " << quoted(temp / "body") << ";\n"
         << "  proxy_temp_path " << quoted(temp / "proxy") << ";\n"
         << "  fastcgi_temp_path " << quoted(temp / "fastcgi") << ";\n"
         << "  uwsgi_temp_path " << quoted(temp / "uwsgi") << ";\n"
         << "  scgi_temp_path " << quoted(temp / "scgi") << ";\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
         << "    root " << quoted(root_) << ";\n";
    if (!slowPath_.empty()) {
      conf << "    location /" << slowPath_ << "/ { limit_rate 128k; }\n";
    }
    conf << "  }\n}\n";
    WriteText(prefix_ / "nginx.conf", conf.str());
  }

  // True once nginx accepts connections; false when it exited (its error log says why).
  bool Start() {
    fs::remove(ErrorLog());
    const std::string prefix = prefix_.string() + "/";
    std::vector<std::string> args = {
        binary_.string(),   "-p", prefix, "-c", (prefix_ / "nginx.conf").string(), "-e",
        ErrorLog().string()};
    std::vector<char*> argv = detail::Argv(args);
    testing::ChildEnvironment environment;
    const std::string stderrLog = (prefix_ / "logs" / "stderr.log").string();
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      detail::DieWithParent(parent);
      detail::StdinFromDevNull();
      const int out = open(stderrLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
      }
      execve(argv[0], argv.data(), environment.envp());
      _exit(127);
    }
    if (pid_ < 0) {
      throw E2eError(std::string("fork: ") + std::strerror(errno));
    }
    const auto start = Clock::now();
    while (SecondsSince(start) < 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        std::ofstream(ErrorLog(), std::ios::app) << ReadText(stderrLog);
        return false;
      }
      if (Accepts()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Stop();
    throw E2eError("nginx did not accept connections within 10 s: " + ReadText(ErrorLog()));
  }

  bool Accepts() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
      close(fd);
    }
    return connected;
  }

  // Fast shutdown, then a kill if it does not go within five seconds.
  void Stop() {
    if (pid_ <= 0) {
      return;
    }
    kill(pid_, SIGTERM);
    const auto start = Clock::now();
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (SecondsSince(start) > 5) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
  }

  fs::path root_;
  fs::path prefix_;
  fs::path binary_;
  std::string slowPath_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// One run of the shell binary.
struct ShellOptions {
  std::vector<std::string> args;  // after the binary: {"run", "--config", FILE}
  // The time this text first appears in the output is recorded.
  std::string marker;
  // Polled every millisecond while the shell runs; true kills it with SIGKILL.
  std::function<bool()> killWhen;
  double timeoutSeconds = 60;            // then it is killed and the run counts as timed out
  std::vector<std::string> environment;  // "NAME=value" entries added to the shell's own
};

struct ShellResult {
  int exitCode = -1;  // 128 + signal when it was killed
  bool killed = false;
  bool timedOut = false;
  std::string output;  // stdout and stderr together
  double seconds = 0;
  std::optional<double> markerSeconds;
  long maxRssKiB = 0;  // of the shell itself, from wait4

  bool markerSeen() const { return markerSeconds.has_value(); }
  std::string Describe() const {
    std::ostringstream text;
    text << "exit code " << exitCode << (killed ? " (killed on purpose)" : "")
         << (timedOut ? " (timed out)" : "") << " after " << seconds << " s; output:\n"
         << output;
    return text.str();
  }
};

// Runs `binary` with the options' arguments, stdin from /dev/null. The shell is this process's
// own child, so wait4 reports its peak resident memory; a forked child starts with its
// parent's resident pages, so a caller that measures it keeps its own memory small.
inline ShellResult RunShell(const fs::path& binary, const ShellOptions& options) {
  std::vector<std::string> args = {binary.string()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  const auto start = Clock::now();
  const detail::Spawned spawned = detail::SpawnCapturing(args, false, options.environment);
  const pid_t pid = spawned.pid;
  const int output = spawned.output;
  ShellResult result;
  std::array<char, 8192> buffer{};
  const int pollMs = options.killWhen ? 1 : 20;
  for (bool open = true; open;) {
    pollfd ready{output, POLLIN, 0};
    if (poll(&ready, 1, pollMs) > 0) {
      const ssize_t n = read(output, buffer.data(), buffer.size());
      if (n == 0 || (n < 0 && errno != EINTR)) {
        open = false;
      } else if (n > 0) {
        const std::size_t searchFrom = result.output.size() > options.marker.size()
                                           ? result.output.size() - options.marker.size()
                                           : 0;
        result.output.append(buffer.data(), static_cast<std::size_t>(n));
        if (!result.markerSeconds && !options.marker.empty() &&
            result.output.find(options.marker, searchFrom) != std::string::npos) {
          result.markerSeconds = SecondsSince(start);
        }
      }
    }
    if (result.killed || result.timedOut) {
      continue;  // read what is left until the pipe closes
    }
    if (options.killWhen && options.killWhen()) {
      kill(pid, SIGKILL);
      result.killed = true;
    } else if (SecondsSince(start) > options.timeoutSeconds) {
      kill(pid, SIGKILL);
      result.timedOut = true;
    }
  }
  close(output);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.seconds = SecondsSince(start);
  result.exitCode = testing::ExitCodeOf(status);
  result.maxRssKiB = usage.ru_maxrss;
  return result;
}

// A file entry of a server manifest.
struct ServerEntry {
  std::string md5;  // of the file itself, also for archives
  std::string md5zip;
  std::int32_t zip = 0;
  std::int32_t pack = 0;
  std::int32_t ver = 0;
};

inline pugi::xml_node LoadManifest(pugi::xml_document& doc, const fs::path& file) {
  const pugi::xml_parse_result parsed = doc.load_file(file.c_str());
  if (!parsed || !doc.child("root")) {
    throw E2eError(file.string() + " is not a manifest: " + parsed.description());
  }
  return doc.child("root");
}

// The file entries of a server manifest (the package entry left out).
inline std::map<std::string, ServerEntry> ReadServerManifest(const fs::path& file) {
  pugi::xml_document doc;
  std::map<std::string, ServerEntry> entries;
  for (const pugi::xml_node& node : LoadManifest(doc, file).children()) {
    if (std::string_view(node.attribute("type").value()) == "channel") {
      continue;
    }
    entries[node.attribute("name").value()] = {
        node.attribute("md5").value(), node.attribute("md5zip").value(),
        node.attribute("zip").as_int(), node.attribute("pack").as_int(),
        node.attribute("ver").as_int()};
  }
  return entries;
}

// An entry of the device's persistent manifest.
struct PersistentEntry {
  std::string md5;
  std::int32_t ver = 0;
  bool zipDone = false;
};

// The persistent manifest; empty when the device has none yet. A file that does not parse
// throws: the shell writes it under a temporary name and renames it, so it never should.
inline std::map<std::string, PersistentEntry> ReadPersistentManifest(const fs::path& file) {
  std::map<std::string, PersistentEntry> entries;
  if (!fs::exists(file)) {
    return entries;
  }
  pugi::xml_document doc;
  for (const pugi::xml_node& node : LoadManifest(doc, file).children()) {
    entries[node.attribute("name").value()] = {node.attribute("md5").value(),
                                               node.attribute("ver").as_int(),
                                               node.attribute("zipDone").as_int() != 0};
  }
  return entries;
}

// The main script of the end-to-end runs: it prints the marker and ends the run.
constexpr const char* kStartedMarker = "e2e: Main_OnGameStart";
constexpr const char* kQuittingMain = R"(
function Main_OnGameStart()
  Helper.Log("e2e: Main_OnGameStart")
  GameLuaAPI.QuitGame()
end
)";

// A game set served by nginx and one device that runs it. The content source is packed by
// `qorvale pack` into the server set under the manifest address the shell asks for; the
// device has its configuration, a built-in folder (the packer's built-in set) and a persistent
// folder. The core bundles (pb, lua, res), which the launch loads, are made with
// `qorvale bundle make` and shipped as archives unpacked before the scripts start.
class GameSet {
 public:
  struct Options {
    fs::path binary;  // the qorvale command
    fs::path workDir;
    int frameRate = 30;
    // A folder of the source whose files the server sends slowly (NginxServer's slow path).
    std::string slowFolder;
  };

  explicit GameSet(Options options)
      : options_(std::move(options)),
        source_(options_.workDir / "source"),
        scripts_(options_.workDir / "scripts"),
        server_(options_.workDir / "www", options_.workDir,
                options_.slowFolder.empty()
                    ? std::string()
                    : std::string(kServerSetPath) + "/" + options_.slowFolder),
        device_(options_.workDir / "device") {
    fs::create_directories(source_);
    WriteText(Config(),
              "[folders]\npersistent = \"data\"\nbuiltin = \"builtin\"\n"
              "[engine]\nfade_logo = false\nframe_rate = " +
                  std::to_string(options_.frameRate) +
                  "\n[update]\nhot_update = true\nservers = [\"127.0.0.1:" +
                  std::to_string(server_.port()) + "\"]\nstep_report = false\n");
  }

  fs::path ServerSet() const { return server_.root() / kServerSetPath; }
  fs::path Config() const { return device_ / "qorvale.toml"; }
  fs::path Persistent() const { return device_ / "data"; }
  fs::path Builtin() const { return device_ / "builtin"; }
  const NginxServer& server() const { return server_; }

  // The device trusts these keys ([update] trusted_keys, the configuration's last section).
  void TrustKeys(const std::vector<std::string>& keys) const {
    std::string line = "trusted_keys = [";
    for (const std::string& key : keys) {
      line += (line.back() == '[' ? "\"" : ", \"") + key + "\"";
    }
    WriteText(Config(), ReadText(Config()) + line + "]\n");
  }

  void WriteSource(const std::string& name, std::string_view bytes) const {
    WriteText(source_ / name, bytes);
  }

  // The main script. It runs from the built-in Lua folder; the copy in the lua bundle is the
  // one a device gets by hot update, and dropping the built-in copy makes that one run.
  void SetMainScript(const std::string& lua) const {
    WriteText(scripts_ / "Main.lua", lua);
    WriteText(Builtin() / "Lua" / "Main.lua", lua);
  }

  // Makes the core bundles in the source (the lua bundle from the main script, pb and res with
  // one text asset each) and packs the source by `rules`, which is a rules file without its
  // [manifest] url: that is this server's set. `packArgs` follow the packer's own.
  void Pack(const std::string& rules, const std::vector<std::string>& packArgs = {}) const {
    const fs::path note = scripts_ / "note.txt";
    WriteText(note, "e2e");
    MakeBundle(source_ / "lua", "Main=" + (scripts_ / "Main.lua").string());
    MakeBundle(source_ / "pb", "note=" + note.string());
    MakeBundle(source_ / "res", "note=" + note.string());
    const fs::path rulesFile = options_.workDir / "rules.toml";
    WriteText(rulesFile, "[manifest]\nurl = \"" + server_.Url(std::string(kServerSetPath) + "/") +
                             "\"\n" + rules);
    std::vector<std::string> args = {
        options_.binary.string(), "pack",     source_.string(),     "--rules",
        rulesFile.string(),       "--server", ServerSet().string(), "--config",
        Config().string()};
    args.insert(args.end(), packArgs.begin(), packArgs.end());
    const ToolRun run = RunTool(args);
    if (run.exitCode != 0) {
      throw E2eError("qorvale pack failed (exit " + std::to_string(run.exitCode) + "):\n" +
                     run.output);
    }
  }

  // Runs the shell on the device, noting when the main script printed kStartedMarker.
  ShellResult Start(std::function<bool()> killWhen = {},
                    std::vector<std::string> environment = {}) const {
    ShellOptions options;
    options.args = {"run", "--config", Config().string()};
    options.marker = kStartedMarker;
    options.killWhen = std::move(killWhen);
    options.environment = std::move(environment);
    return RunShell(options_.binary, options);
  }

  // The paths below the server set that were asked for since the request count `mark`
  // (version.xml included), in the order served.
  std::vector<std::string> RequestedSince(std::size_t mark) const {
    const std::string prefix = std::string("/") + kServerSetPath + "/";
    const std::vector<NginxRequest> requests = server_.Requests();
    std::vector<std::string> paths;
    for (std::size_t i = mark; i < requests.size(); ++i) {
      const std::string& uri = requests[i].uri;
      paths.push_back(uri.starts_with(prefix) ? uri.substr(prefix.size()) : uri);
    }
    return paths;
  }

 private:
  void MakeBundle(const fs::path& out, const std::string& asset) const {
    const ToolRun run =
        RunTool({options_.binary.string(), "bundle", "make", out.string(), "--asset", asset});
    if (run.exitCode != 0) {
      throw E2eError("qorvale bundle make " + out.string() + " failed:\n" + run.output);
    }
  }

  Options options_;
  fs::path source_;
  fs::path scripts_;
  NginxServer server_;
  fs::path device_;
};

}  // namespace qorvale::e2e
