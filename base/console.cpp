#include "base/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qorv::console {

namespace {

// True when `fd` takes a write now. For a pipe that means a free page, which
// holds any write of up to PIPE_BUF bytes without blocking.
bool writable(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// One stream. Lives until the process ends, and so does its writer thread,
// which may be blocked in a write that never returns.
class Channel {
 public:
  Channel(int fd, const char* streamName) : fd_(fd), streamName_(streamName) {
    std::thread(&Channel::writeQueued, this).detach();
  }

  void write(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (queue_.empty() && !writing_ && dropped_ == 0 && text.size() <= PIPE_BUF && writable(fd_)) {
      if (!writeAll(fd_, text)) ++dropped_;
      return;
    }
    if (queuedBytes_ + text.size() > kQueueBytes) {
      ++dropped_;
      return;
    }
    queueDropCount();
    queue(std::string(text), 0);
  }

  bool drain(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return queue_.empty() && !writing_; });
  }

 private:
  struct Entry {
    std::string text;
    uint64_t dropCount = 0;  // nonzero for the line that reports dropped lines
  };

  void writeQueued() {
    while (true) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty(); });
      lock.unlock();
      // Only this thread waits for the stream; everyone else queues behind it.
      pollfd ready{fd_, POLLOUT, 0};
      while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
      }
      lock.lock();
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lock.unlock();

      const bool written = writeAll(fd_, entry.text);

      lock.lock();
      writing_ = false;
      queuedBytes_ -= entry.text.size();
      if (!written) dropped_ += entry.dropCount > 0 ? entry.dropCount : 1;
      // Reported at once when the stream took the last line; after a failed
      // write only before the next line, so that a closed stream costs nothing.
      if (written && queue_.empty()) queueDropCount();
      changed_.notify_all();
    }
  }

  // Expects mutex_ held.
  void queueDropCount() {
    if (dropped_ == 0) return;
    const uint64_t count = std::exchange(dropped_, 0);
    queue("[Console] " + std::to_string(count) + " lines dropped: " + streamName_ +
              " could not take them\n",
          count);
  }

  // Expects mutex_ held.
  void queue(std::string text, uint64_t dropCount) {
    queuedBytes_ += text.size();
    queue_.push_back({std::move(text), dropCount});
    changed_.notify_all();
  }

  const int fd_;
  const char* const streamName_;
  std::mutex mutex_;
  std::condition_variable changed_;  // signalled with mutex_
  std::deque<Entry> queue_;          // guarded by mutex_
  size_t queuedBytes_ = 0;           // guarded by mutex_
  uint64_t dropped_ = 0;             // guarded by mutex_; lines lost after the last queued one
  bool writing_ = false;             // guarded by mutex_; the writer holds a line off the queue
};

// Never destroyed: lines may still be written while static objects go.
Channel& outChannel() {
  static Channel* const channel = new Channel(STDOUT_FILENO, "standard output");
  return *channel;
}

Channel& errChannel() {
  static Channel* const channel = new Channel(STDERR_FILENO, "standard error");
  return *channel;
}

}  // namespace

void out(std::string_view text) noexcept {
  try {
    outChannel().write(text);
  } catch (...) {
    // Out of memory or threads: the line is lost, the caller carries on.
  }
}

void err(std::string_view text) noexcept {
  try {
    errChannel().write(text);
  } catch (...) {
    // As above.
  }
}

std::string clientText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    } else {
      shown += c;
    }
  }
  return shown;
}

bool drain(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const bool outDone = outChannel().drain(deadline);
  return errChannel().drain(deadline) && outDone;
}

}  // namespace qorv::console
