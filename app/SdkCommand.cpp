/*
 * Sends one line to the SDK control port on the loopback address and waits for a one-line answer.
 * The answer "ok" goes to `out` with exit code 0; any other outcome ends as a message on `err` and
 * code 1.
 */
#include "app/SdkCommand.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qorvale::app {

namespace {

// Bounds an answer that has no newline. It is tested before each read of up to 512 bytes, so at
// most 4607 bytes are gathered.
constexpr std::size_t kMostAnswerBytes = 4096;

class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// send may take just part of the text, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// closed connection into an error return; without it SIGPIPE would by default end the process.
bool SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int RunSdkSend(std::uint16_t port, const std::string& line, std::ostream& out, std::ostream& err,
               double timeoutSeconds) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  // The newline added below marks the end of the message, so one inside the line would split it in
  // two.
  if (line.find('\n') != std::string::npos) {
    err << "qorvale sdk send: the line holds a line break; send one callback at a time\n";
    return 1;
  }
  const Socket socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket.fd() < 0 ||
      connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    err << "qorvale sdk send: cannot reach the SDK control port " << where << ": "
        << std::strerror(errno) << "\n";
    return 1;
  }
  if (!SendAll(socket.fd(), line + "\n")) {
    err << "qorvale sdk send: " << where << " closed before the line was sent\n";
    return 1;
  }
  // The time starts after the line is sent; connecting and sending do not count against it.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  std::string answer;
  char buffer[512];
  while (answer.find('\n') == std::string::npos && answer.size() < kMostAnswerBytes) {
    // Worked out anew each round, so interrupted polls and partial answers do not lengthen the
    // wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{socket.fd(), POLLIN, 0};
    const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      err << "qorvale sdk send: no answer from " << where << "\n";
      return 1;
    }
    const ssize_t n = read(socket.fd(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // The end of the stream or a read error. What has arrived is still judged below, so "ok"
    // without a newline counts.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  answer = answer.substr(0, answer.find('\n'));
  if (answer == "ok") {
    out << answer << "\n";
    return 0;
  }
  err << "qorvale sdk send: " << (answer.empty() ? where + " closed without an answer" : answer)
      << "\n";
  return 1;
}

}  // namespace qorvale::app
