// Load client for large HTTP bodies: CONNECTIONS keep-alive connections to
// 127.0.0.1:PORT, each on its own thread, fetch PATH back to back for SECONDS
// and read every body whole into a 1 MiB buffer (wrk reads 8 KiB at a time,
// which on two cores would make the client the bottleneck of an 8 MiB
// transfer). A connection the server closes is opened again. Prints
//
//   frames=N bytes=B seconds=S errors=E
//
// where an error is a status other than 200, a body of another length than
// EXPECTED_BYTES (when given) or a broken connection.
//
//   qorv-bench-http-load PORT PATH CONNECTIONS SECONDS [EXPECTED_BYTES]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBufferBytes = 1 << 20;

struct Totals {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> errors{0};
};

struct Target {
  uint16_t port = 0;
  std::string request;
  std::optional<uint64_t> expectedBytes;
  Clock::time_point deadline;
};

int openConnection(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  // A server that stops answering ends the run instead of hanging it.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Case-insensitive search of a header's value in the header block.
std::optional<std::string_view> headerValue(std::string_view headers, std::string_view name) {
  size_t pos = 0;
  while ((pos = headers.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    if (headers.size() - pos > name.size() && headers[pos + name.size()] == ':' &&
        ::strncasecmp(headers.data() + pos, name.data(), name.size()) == 0) {
      size_t start = headers.find_first_not_of(' ', pos + name.size() + 1);
      size_t end = headers.find("\r\n", start);
      return headers.substr(start, end - start);
    }
  }
  return std::nullopt;
}

enum class Outcome { kOk, kBadReply, kClosed };

struct Reply {
  Outcome outcome = Outcome::kClosed;
  uint64_t bodyBytes = 0;
  bool keepAlive = false;
  bool gotAnything = false;
};

// One response on fd, its body read and dropped.
Reply readReply(int fd, std::vector<char>& buffer) {
  Reply reply;
  size_t filled = 0;
  size_t headerEnd = std::string_view::npos;
  while (headerEnd == std::string_view::npos) {
    if (filled == buffer.size()) return reply;
    ssize_t got = ::recv(fd, buffer.data() + filled, buffer.size() - filled, 0);
    if (got <= 0) return reply;
    reply.gotAnything = true;
    filled += static_cast<size_t>(got);
    headerEnd = std::string_view(buffer.data(), filled).find("\r\n\r\n");
  }
  const std::string_view headers(buffer.data(), headerEnd + 2);
  const bool ok = headers.substr(0, 12) == "HTTP/1.1 200";
  const auto length = headerValue(headers, "Content-Length");
  const auto connection = headerValue(headers, "Connection");
  reply.keepAlive = !(connection && ::strncasecmp(connection->data(), "close", 5) == 0);
  const uint64_t total = length ? std::strtoull(std::string(*length).c_str(), nullptr, 10) : 0;
  uint64_t have = filled - (headerEnd + 4);
  while (have < total) {
    ssize_t got = ::recv(fd, buffer.data(), std::min<uint64_t>(buffer.size(), total - have), 0);
    if (got <= 0) return reply;
    have += static_cast<uint64_t>(got);
  }
  reply.bodyBytes = total;
  reply.outcome = ok && length ? Outcome::kOk : Outcome::kBadReply;
  return reply;
}

void runConnection(const Target& target, Totals& totals) {
  std::vector<char> buffer(kBufferBytes);
  int fd = -1;
  bool fresh = false;
  while (Clock::now() < target.deadline) {
    if (fd < 0) {
      fd = openConnection(target.port);
      if (fd < 0) {
        ++totals.errors;
        return;
      }
      fresh = true;
    }
    Reply reply;
    if (sendAll(fd, target.request)) reply = readReply(fd, buffer);
    if (reply.outcome == Outcome::kClosed) {
      ::close(fd);
      fd = -1;
      // A kept-alive connection that the server closed meanwhile is no error.
      if (fresh || reply.gotAnything) ++totals.errors;
      continue;
    }
    fresh = false;
    if (reply.outcome == Outcome::kBadReply ||
        (target.expectedBytes && reply.bodyBytes != *target.expectedBytes)) {
      ++totals.errors;
    } else {
      ++totals.frames;
      totals.bytes += reply.bodyBytes;
    }
    if (!reply.keepAlive) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s PORT PATH CONNECTIONS SECONDS [EXPECTED_BYTES]\n", argv[0]);
    return 2;
  }
  Target target;
  target.port = static_cast<uint16_t>(std::atoi(argv[1]));
  target.request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const int connections = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  if (argc == 6) target.expectedBytes = std::strtoull(argv[5], nullptr, 10);

  Totals totals;
  const auto start = Clock::now();
  target.deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i)
    threads.emplace_back([&] { runConnection(target, totals); });
  for (auto& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("frames=%llu bytes=%llu seconds=%.3f errors=%llu\n",
              static_cast<unsigned long long>(totals.frames.load()),
              static_cast<unsigned long long>(totals.bytes.load()), elapsed,
              static_cast<unsigned long long>(totals.errors.load()));
  return totals.errors.load() == 0 ? 0 : 1;
}
