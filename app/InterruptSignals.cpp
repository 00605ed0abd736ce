/*
 * Turns SIGINT and SIGTERM into callbacks on a dedicated thread. The constructor opens a signalfd
 * for the signals and an eventfd for shutdown, then starts Watch(), which polls both and leaves
 * each signal to Take(). The destructor writes to the eventfd and joins the thread before it
 * closes either descriptor.
 */
#include "app/InterruptSignals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

namespace qorvale::app {

namespace {

constexpr int kInterruptedExitCode = 130;

int CheckedFd(int fd, const char* what) {
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), what);
  }
  return fd;
}

}  // namespace

InterruptWatcher::InterruptWatcher(Action onInterrupt, Action onSecond, Clock clock)
    : onInterrupt_(std::move(onInterrupt)),
      onSecond_(std::move(onSecond)),
      clock_(std::move(clock)) {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  signalFd_ = CheckedFd(signalfd(-1, &interrupts, SFD_CLOEXEC), "signalfd");
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  // A throwing constructor skips the destructor, so the signalfd must be closed here.
  if (wakeFd_ < 0) {
    close(signalFd_);
    CheckedFd(wakeFd_, "eventfd");
  }
  thread_ = std::thread([this] { Watch(); });
}

InterruptWatcher::~InterruptWatcher() {
  const std::uint64_t one = 1;
  while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(wakeFd_);
  close(signalFd_);
}

void InterruptWatcher::EndAtOnce() {
  constexpr std::string_view kLine = "\nqorvale: interrupted again; ending at once\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kLine.data(), kLine.size());
  _exit(kInterruptedExitCode);
}

void InterruptWatcher::Watch() {
  std::array<pollfd, 2> ready{pollfd{signalFd_, POLLIN, 0}, pollfd{wakeFd_, POLLIN, 0}};
  for (;;) {
    if (poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // Shutdown wins over a signal that is ready at the same time; ~InterruptSignals takes what
    // stays pending.
    if ((ready[1].revents & POLLIN) != 0) {
      return;
    }
    if ((ready[0].revents & POLLIN) != 0) {
      Take();
    }
  }
}

void InterruptWatcher::Take() {
  signalfd_siginfo info{};
  if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
    return;
  }
  const auto now = clock_();
  // Interrupts at 0 s, 4 s and 8 s make both later ones a second interrupt (if `onSecond_`
  // returns), because `last_` moves each time. A gap of exactly 5 s counts as a first one.
  const bool second = last_ && now - *last_ < kSecondWindow;
  last_ = now;
  if (second) {
    onSecond_();
    return;
  }
  interrupted_ = true;
  onInterrupt_();
}

}  // namespace qorvale::app
