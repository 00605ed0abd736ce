/*
 * Serves a line protocol on a background thread that waits on a wake pipe, the listening socket
 * and the open connections. Received bytes gather per client until a newline, then the line is
 * parsed, queued through ObjectMessages and answered. The client list belongs to the serving
 * thread alone, so it needs no lock. The message queue is used from that thread and must outlive
 * the port.
 */
#include "platform/android/SdkControlPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/android/SdkSimulator.h"
#include "platform/engine/ObjectMessages.h"

namespace qorvale::platform::android {

namespace {

struct Client {
  int fd = -1;
  std::string pending;    // bytes of the line being received
  bool overlong = false;  // the current line passed the limit: dropped up to its end
};

// Repeats because send may accept only part of the text; what was sent is cut from the front.
void SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which ends the
    // process by default.
    const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away; its reads will tell
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

ControlLine ParseControlLine(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  ControlLine parsed;
  // Only the first space separates, so later ones stay in the argument. A callback name followed
  // by one space is valid with an empty argument; the name alone is an error.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) {
    parsed.error =
        "expected CALLBACK ARGUMENT, e.g. OnSdkCallback {\"type\":\"logout\",\"code\":0}";
    return parsed;
  }
  const std::string_view callback = line.substr(0, space);
  if (!IsSdkCallback(callback)) {
    // The quoted name is cut to 64 bytes, as a line may be up to a mebibyte long.
    parsed.error = "no SDK callback is named '" + std::string(callback.substr(0, 64)) + "'";
    return parsed;
  }
  parsed.ok = true;
  parsed.callback = callback;
  parsed.argument = line.substr(space + 1);
  return parsed;
}

SdkControlPort::SdkControlPort(ObjectMessages& messages, std::string objectName, std::uint16_t port)
    : messages_(messages), objectName_(std::move(objectName)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int yes = 1;
  socklen_t size = sizeof(address);
  // The chain stops at the first failure, leaving errno from that step. getsockname overwrites the
  // address with the bound one, which reveals the port chosen when 0 was requested.
  if (listener_ < 0 || setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    // Taken before the cleanup, since close may change errno.
    const std::string reason = std::strerror(errno);
    for (int fd : {listener_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
    throw ControlPortError("SDK control port 127.0.0.1:" + std::to_string(port) + ": " + reason);
  }
  port_ = ntohs(address.sin_port);
  // Started last, because Serve uses the listener and the pipe at once.
  thread_ = std::thread([this] { Serve(); });
}

// The byte wakes poll, and the descriptors are closed only after the join, while no thread can
// still be using them.
SdkControlPort::~SdkControlPort() {
  const char stop = 0;
  while (write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void SdkControlPort::Serve() {
  std::vector<Client> clients;
  std::vector<pollfd> watched;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    // Rebuilt on each pass: entry 0 is the pipe, entry 1 the listener, and entry i from 2 on
    // belongs to clients[i - 2].
    watched.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
    for (const Client& client : clients) watched.push_back({client.fd, POLLIN, 0});
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0) break;
    if (watched[1].revents & POLLIN) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && clients.size() >= kMostConnections) {
        SendAll(fd, "error: too many connections\n");
        close(fd);
      } else if (fd >= 0) {
        // Appended at the end, so the existing indices still match; the new client is first read
        // on the next pass.
        clients.push_back({fd, {}, false});
      }
    }
    for (std::size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      Client& client = clients[i - 2];
      const ssize_t n = read(client.fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      // End of stream or a read error drops the client together with any unfinished line.
      if (n <= 0) {
        close(client.fd);
        client.fd = -1;
        continue;
      }
      for (ssize_t k = 0; k < n; ++k) {
        const char c = buffer[static_cast<std::size_t>(k)];
        if (c != '\n') {
          // The limit counts a carriage return too. Byte 1048577 is not stored but marks the line,
          // which is refused when its newline arrives, so the client still gets one answer per
          // line.
          if (client.pending.size() < kMostLineBytes) {
            client.pending.push_back(c);
          } else {
            client.overlong = true;
          }
          continue;
        }
        if (client.overlong) {
          SendAll(client.fd,
                  "error: the line is longer than " + std::to_string(kMostLineBytes) + " bytes\n");
        } else if (ControlLine line = ParseControlLine(client.pending); !line.ok) {
          SendAll(client.fd, "error: " + line.error + "\n");
        } else {
          messages_.Send(objectName_, std::move(line.callback), std::move(line.argument));
          SendAll(client.fd, "ok\n");
        }
        client.pending.clear();
        client.overlong = false;
      }
    }
    // Closed clients are removed only after the loop, since erasing earlier would shift the
    // indices shared with `watched`.
    std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
  }
  for (const Client& client : clients) close(client.fd);
}

}  // namespace qorvale::platform::android
