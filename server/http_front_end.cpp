#include "server/http_front_end.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/console.h"

namespace qorv {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a reply to reach a client that still sends, short enough
// that a closed connection does not linger.
constexpr auto kDrainTime = std::chrono::seconds(1);
// One receive call.
constexpr size_t kPollerReadSize = 16 << 10;
// Read from one connection by the poller before it looks at the others.
constexpr size_t kPollerReadBudget = 256 << 10;
// Reads at least this large go straight into the library's buffer.
constexpr size_t kDirectReadSize = 4 << 10;
// How long a stop lets requests in progress finish before it cuts them off.
constexpr auto kShutdownGrace = std::chrono::milliseconds(500);
// The nice value of the workers that send whole images.
constexpr int kBulkNice = 10;

struct Connection {
  Connection(int socket, std::atomic<size_t>& openCount) : fd(socket), open(&openCount) { ++*open; }
  ~Connection() {
    if (fd >= 0) ::close(fd);
    --*open;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  size_t unread() const { return buffer.size() - consumed; }
  std::string_view pending() const { return std::string_view(buffer).substr(consumed); }
  void compact() {
    buffer.erase(0, consumed);
    consumed = 0;
  }

  // Returns the socket, which the connection then no longer closes.
  int release() { return std::exchange(fd, -1); }

  int fd;
  std::atomic<size_t>* const open;  // the front end's count of open connections
  std::string buffer;               // received, from `consumed` on not yet parsed
  size_t consumed = 0;              //
  Clock::time_point idleSince = Clock::now();
  std::optional<Clock::time_point> headStarted;
  size_t served = 0;
  bool peerClosed = false;  // the client will send nothing more
  bool draining = false;    // our side is shut; input is discarded until EOF
  Clock::time_point drainUntil;
};

// What a connection's pending bytes hold.
struct HeadCheck {
  enum class Kind { incomplete, complete, refused } kind = Kind::incomplete;
  size_t length = 0;  // of a complete head
  int status = 0;     // of a refusal
  const char* reason = "";
  bool bodyPending = false;  // incomplete: the head is whole, its small body not yet
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

std::optional<uint64_t> contentLengthOf(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (!startsWithNoCase(line, kName)) return std::nullopt;
  line.remove_prefix(kName.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  uint64_t length = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), length);
  if (error == std::errc::result_out_of_range) return UINT64_MAX;
  if (error != std::errc()) return std::nullopt;
  return length;
}

// Looks at the head lines seen so far, whole or not: the request line is left
// to the library (which answers 414 above its own bound), header lines are
// bounded here. A whole head with a small body of known length is complete
// once that body is there too.
HeadCheck checkHead(std::string_view pending, const HttpBounds& bounds) {
  const size_t end = pending.find("\r\n\r\n");
  const std::string_view head =
      end == std::string_view::npos ? pending : pending.substr(0, end + 2);
  if (head.size() > bounds.maxHeadBytes)
    return {HeadCheck::Kind::refused, 0, 431, "request head above its bound"};
  size_t lineStart = head.find("\r\n");
  if (lineStart == std::string_view::npos) return {};
  lineStart += 2;
  size_t headers = 0;
  std::optional<uint64_t> contentLength;
  // The library reads such bodies itself: chunked ones, and those whose client
  // waits for a "100 Continue" before it sends them.
  bool bodyForTheLibrary = false;
  while (lineStart < head.size()) {
    const size_t lineEnd = head.find("\r\n", lineStart);
    const std::string_view line =
        head.substr(lineStart, lineEnd == std::string_view::npos ? lineEnd : lineEnd - lineStart);
    if (line.size() > bounds.maxHeaderLine || ++headers > bounds.maxHeaderCount)
      return {HeadCheck::Kind::refused, 0, 431, "header line or count above its bound"};
    if (lineEnd == std::string_view::npos) break;
    if (const auto length = contentLengthOf(line)) contentLength = length;
    if (startsWithNoCase(line, "transfer-encoding:") || startsWithNoCase(line, "expect:"))
      bodyForTheLibrary = true;
    lineStart = lineEnd + 2;
  }
  if (end == std::string_view::npos) return {};
  if (contentLength && *contentLength > bounds.maxBody)
    return {HeadCheck::Kind::refused, 0, 413, "Content-Length above the body bound"};
  const size_t headLength = end + 4;
  if (contentLength && !bodyForTheLibrary && *contentLength <= bounds.pollerBody &&
      pending.size() - headLength < *contentLength)
    return {HeadCheck::Kind::incomplete, headLength, 0, "", true};
  return {HeadCheck::Kind::complete, headLength};
}

// "5 s", or "300 ms" for a time that is no whole number of seconds.
std::string durationText(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

const char* reasonPhrase(int status) {
  return status == 413 ? "Payload Too Large" : "Request Header Fields Too Large";
}

bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

void endpointOf(int fd, bool remote, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  const int result = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (result != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// One request of a connection as the library sees it: the head and whatever
// followed it in the connection's buffer first, then the socket, within the
// body bound and the transfer time-out. Writes never look whether the client
// still reads: a half-closed client gets its reply.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, size_t headLength, const HttpBounds& bounds)
      : connection_(connection), limit_(headLength + bounds.maxBody), bounds_(bounds) {}

  bool overflowed() const { return overflowed_; }
  bool failed() const { return failed_; }
  // Why the body was not read whole in time, if that was the failure: a
  // pause longer than the transfer time-out, or a body slower than its time.
  const std::string& tooSlow() const { return tooSlow_; }
  size_t bytesRead() const { return read_; }

  bool is_readable() const override {
    return connection_.unread() != 0 || waitFor(connection_.fd, POLLIN, bounds_.transferTimeout);
  }
  bool is_writable() const override { return true; }

  ssize_t read(char* destination, size_t size) override {
    if (read_ == limit_) {
      overflowed_ = failed_ = true;
      return -1;
    }
    size = std::min(size, limit_ - read_);
    if (connection_.unread() == 0 && !receive(destination, size)) return failed_ ? -1 : 0;
    if (direct_ != 0) return take(std::exchange(direct_, 0));
    const size_t count = std::min(size, connection_.unread());
    std::memcpy(destination, connection_.buffer.data() + connection_.consumed, count);
    connection_.consumed += count;
    return take(count);
  }

  // Once a handler took the connection over, its reply is not sent.
  void discardWrites() { discardWrites_ = true; }

  ssize_t write(const char* source, size_t size) override {
    if (discardWrites_) return static_cast<ssize_t>(size);
    size_t written = 0;
    while (written < size) {
      const ssize_t sent = ::send(connection_.fd, source + written, size - written, MSG_NOSIGNAL);
      if (sent > 0) {
        written += static_cast<size_t>(sent);
      } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!waitFor(connection_.fd, POLLOUT, bounds_.transferTimeout)) return fail();
      } else {
        return fail();
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    endpointOf(connection_.fd, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    endpointOf(connection_.fd, false, ip, port);
  }
  socket_t socket() const override { return connection_.fd; }

 private:
  ssize_t fail() {
    failed_ = true;
    return -1;
  }
  ssize_t take(size_t count) {
    read_ += count;
    return static_cast<ssize_t>(count);
  }

  // Fills the connection's buffer (or, for a large read, `destination`
  // directly, noted in direct_); false at the end of the input or on failure.
  bool receive(char* destination, size_t size) {
    for (;;) {
      ssize_t received = 0;
      if (size >= kDirectReadSize) {
        received = ::recv(connection_.fd, destination, size, 0);
        if (received > 0) direct_ = static_cast<size_t>(received);
      } else {
        connection_.compact();
        connection_.buffer.resize(kPollerReadSize);
        received = ::recv(connection_.fd, connection_.buffer.data(), kPollerReadSize, 0);
        connection_.buffer.resize(received > 0 ? static_cast<size_t>(received) : 0);
      }
      if (received > 0) return true;
      if (received == 0) {
        connection_.peerClosed = true;
        return false;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN && waitForBody()) continue;
      failed_ = true;
      return false;
    }
  }

  // Waits for the next bytes of the body within the pause and the body's
  // time; false, with the reason in tooSlow_, when either passed.
  bool waitForBody() {
    using std::chrono::milliseconds;
    const Clock::time_point deadline =
        started_ + bounds_.bodyTime + milliseconds(read_ * 1000 / bounds_.minBodyRate);
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= bounds_.transferTimeout) {
      if (left.count() > 0 && waitFor(connection_.fd, POLLIN, left)) return true;
      tooSlow_ = "body not whole within " + durationText(bounds_.bodyTime) + " and 1 s per " +
                 std::to_string(bounds_.minBodyRate >> 10) + " KiB";
      return false;
    }
    if (waitFor(connection_.fd, POLLIN, bounds_.transferTimeout)) return true;
    tooSlow_ = "no byte of its body for " + durationText(bounds_.transferTimeout);
    return false;
  }

  Connection& connection_;
  const size_t limit_;  // of the bytes read, head included
  const HttpBounds& bounds_;
  const Clock::time_point started_ = Clock::now();
  size_t read_ = 0;
  size_t direct_ = 0;
  bool overflowed_ = false;
  bool failed_ = false;
  bool discardWrites_ = false;
  std::string tooSlow_;
};

// The connection and stream this worker thread is serving, for clientGone()
// and the error handler.
thread_local Connection* tConnection = nullptr;
// Bytes of a request after which its worker hands freed memory back.
constexpr size_t kTrimAfterBytes = size_t{64} * 1024;

thread_local ConnectionStream* tStream = nullptr;
// The taker of this worker's connection, once its handler took it over.
thread_local HttpFrontEnd::Taker* tTaker = nullptr;
thread_local const std::string* tLogLabel = nullptr;
thread_local const std::atomic<bool>* tStopping = nullptr;
// When this worker took the request it serves.
thread_local Clock::time_point tRequestTaken;

}  // namespace

// The poller and the workers of one listen call. The library creates it as its
// task queue, and runs each accepted connection through it inline on the
// accept thread (HttpLibrarySeam::adopt), so the library's own pool never
// exists.
class HttpFrontEnd::Engine : public httplib::TaskQueue {
 public:
  explicit Engine(HttpFrontEnd& front) : front_(front), wake_(::eventfd(0, EFD_NONBLOCK)) {
    poller_ = std::thread([this] { pollLoop(); });
    for (size_t i = 0; i < front_.bounds_.workers; ++i)
      workers_.emplace_back([this] { workLoop(kGeneral); });
    for (size_t i = 0; i < front_.bounds_.priorityWorkers; ++i)
      workers_.emplace_back([this] { workLoop(kPriority); });
    for (size_t i = 0; i < front_.bounds_.bulkWorkers; ++i)
      workers_.emplace_back([this] {
        yieldToSmallRequests();
        workLoop(kBulk);
      });
  }
  ~Engine() override { ::close(wake_); }

  void enqueue(std::function<void()> task) override { task(); }

  // Ends every connection and joins the threads. Requests in progress get a
  // moment to write their replies (the camera's waits are ended before);
  // whatever still runs then is cut off.
  void shutdown() override {
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
      for (std::condition_variable& ready : jobReady_) ready.notify_all();
      workerDone_.wait_for(lock, kShutdownGrace, [this] { return busy_.empty(); });
      for (int fd : busy_) ::shutdown(fd, SHUT_RDWR);
    }
    wakePoller();
    poller_.join();
    for (std::thread& worker : workers_) worker.join();
  }

  void adopt(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Without it every small reply on a kept-alive connection waits for the
    // client's delayed acknowledgement (tens of milliseconds).
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    handBack(std::make_unique<Connection>(fd, front_.openConnections_));
  }

 private:
  using Owned = std::unique_ptr<Connection>;
  // Lanes of jobs, each with workers of its own.
  static constexpr size_t kGeneral = 0;
  static constexpr size_t kPriority = 1;
  static constexpr size_t kBulk = 2;
  static constexpr size_t kLanes = 3;

  // A bulk worker spends its time copying an image into the socket; on a
  // loaded machine the scheduler would share the cores evenly between it and
  // a worker with a small request, which then waits for several time slices.
  // The lower priority is for good: an unprivileged thread cannot raise it
  // again, which is why bulk requests have workers of their own.
  static void yieldToSmallRequests() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBulkNice);
  }

  void log(const std::string& text) const { console::out(front_.logLabel_ + " " + text + "\n"); }

  void wakePoller() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof(one));
  }

  void handBack(Owned connection) {
    {
      std::lock_guard lock(mutex_);
      arrivals_.push_back(std::move(connection));
    }
    wakePoller();
  }

  // Shuts our side and keeps reading (and discarding) for a moment, so that a
  // client still sending sees the reply rather than a reset.
  static void startDrain(Connection& connection) {
    ::shutdown(connection.fd, SHUT_WR);
    connection.draining = true;
    connection.drainUntil = Clock::now() + kDrainTime;
  }

  void refuse(Connection& connection, const HeadCheck& check) {
    log("request refused (" + std::to_string(check.status) + "): " + check.reason);
    const std::string reply = "HTTP/1.1 " + std::to_string(check.status) + " " +
                              reasonPhrase(check.status) +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] const ssize_t sent =
        ::send(connection.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    connection.buffer.clear();
    connection.consumed = 0;
    startDrain(connection);
  }

  // Makes room for one more connection: closes the longest idle one, if any.
  bool makeRoom(std::map<int, Owned>& polled) {
    {
      std::lock_guard lock(mutex_);
      if (polled.size() + inWork_ < front_.maxConnections_) return true;
    }
    auto oldest = polled.end();
    for (auto it = polled.begin(); it != polled.end(); ++it) {
      const Connection& c = *it->second;
      if (c.unread() != 0 || c.draining) continue;
      if (oldest == polled.end() || c.idleSince < oldest->second->idleSince) oldest = it;
    }
    if (oldest == polled.end()) return false;
    log("connection closed: " + std::to_string(front_.maxConnections_) +
        " connections open, it was idle the longest");
    polled.erase(oldest);
    return true;
  }

  void receive(Connection& connection) {
    char scratch[kPollerReadSize];
    // A client sending without pause gets no more of the poller's time than
    // the others.
    for (size_t budget = kPollerReadBudget;; budget -= std::min(budget, sizeof(scratch))) {
      if (budget == 0) return;
      const ssize_t received = ::recv(connection.fd, scratch, sizeof(scratch), 0);
      if (received > 0) {
        if (connection.draining) continue;
        if (!connection.headStarted) connection.headStarted = Clock::now();
        connection.buffer.append(scratch, static_cast<size_t>(received));
        // One request head and its small body at most, and what may follow
        // them; the rest waits in the socket.
        if (connection.unread() > front_.bounds_.maxHeadBytes + front_.bounds_.pollerBody) return;
        continue;
      }
      if (received < 0 && errno == EINTR) continue;
      if (received == 0 || errno != EAGAIN) connection.peerClosed = true;
      return;
    }
  }

  // Decides what becomes of a polled connection; false when it is to close.
  // Moves a connection with a whole head to the workers.
  bool advance(Owned& connection, Clock::time_point now) {
    Connection& c = *connection;
    if (c.draining) return !c.peerClosed && now < c.drainUntil;
    const HeadCheck check = checkHead(c.pending(), front_.bounds_);
    switch (check.kind) {
      case HeadCheck::Kind::complete: {
        const size_t lane = names(c.pending(), front_.priorityPaths_) ? kPriority
                            : names(c.pending(), front_.bulkPaths_)   ? kBulk
                                                                      : kGeneral;
        std::lock_guard lock(mutex_);
        jobs_[lane].push_back({std::move(connection), check.length});
        ++inWork_;
        jobReady_[lane].notify_one();
        return true;
      }
      case HeadCheck::Kind::refused:
        refuse(c, check);
        return true;
      case HeadCheck::Kind::incomplete:
        break;
    }
    if (c.peerClosed) return false;
    if (c.unread() == 0) return now < c.idleSince + front_.bounds_.idleTimeout;
    if (now < *c.headStarted + front_.bounds_.headDeadline) return true;
    log(std::string(check.bodyPending ? "request body" : "request head") + " not whole within " +
        durationText(front_.bounds_.headDeadline) + ": connection closed");
    return false;
  }

  Clock::time_point deadlineOf(const Connection& c) const {
    if (c.draining) return c.drainUntil;
    if (c.unread() == 0) return c.idleSince + front_.bounds_.idleTimeout;
    return *c.headStarted + front_.bounds_.headDeadline;
  }

  void pollLoop() {
    std::map<int, Owned> polled;
    std::vector<pollfd> entries;
    for (;;) {
      std::vector<Owned> arrived;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        arrived.swap(arrivals_);
      }
      const Clock::time_point now = Clock::now();
      for (Owned& connection : arrived) {
        if (connection->served == 0 && !makeRoom(polled)) {
          log("connection refused: " + std::to_string(front_.maxConnections_) +
              " connections open");
          continue;
        }
        const int fd = connection->fd;
        polled[fd] = std::move(connection);
      }
      entries.assign(1, pollfd{wake_, POLLIN, 0});
      auto earliest = Clock::time_point::max();
      for (auto it = polled.begin(); it != polled.end();) {
        if (!advance(it->second, now)) {
          it = polled.erase(it);
          continue;
        }
        if (!it->second) {  // handed to a worker
          it = polled.erase(it);
          continue;
        }
        earliest = std::min(earliest, deadlineOf(*it->second));
        entries.push_back(pollfd{it->first, POLLIN, 0});
        ++it;
      }
      int timeout = -1;
      if (earliest != Clock::time_point::max()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(earliest - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(left.count() + 1, 0));
      }
      if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR) return;
      if (entries[0].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof(count));
      }
      for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].revents != 0) receive(*polled.at(entries[i].fd));
      }
    }
  }

  struct Job {
    Owned connection;
    size_t headLength;
  };

  void workLoop(size_t lane) {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        std::deque<Job>& jobs = jobs_[lane];
        jobReady_[lane].wait(lock, [&] { return stopping_ || !jobs.empty(); });
        if (stopping_) return;
        job = std::move(jobs.front());
        jobs.pop_front();
        busy_.insert(job.connection->fd);
      }
      const int fd = job.connection->fd;
      const Outcome outcome = serveRequest(job);
      {
        std::lock_guard lock(mutex_);
        busy_.erase(fd);
        --inWork_;
        workerDone_.notify_all();
        if (stopping_ || outcome == Outcome::kTakenOver) continue;
      }
      if (outcome == Outcome::kClose) startDrain(*job.connection);
      handBack(std::move(job.connection));
    }
  }

  enum class Outcome { kKeep, kClose, kTakenOver };

  Outcome serveRequest(Job& job) {
    Connection& connection = *job.connection;
    const size_t requestStart = connection.consumed;
    ConnectionStream stream(connection, job.headLength, front_.bounds_);
    const bool last = ++connection.served >= front_.bounds_.maxRequestsPerConnection;
    bool closed = false;
    HttpFrontEnd::Taker taker;
    tConnection = &connection;
    tStream = &stream;
    tStopping = &stopping_;
    tLogLabel = &front_.logLabel_;
    tTaker = &taker;
    tRequestTaken = Clock::now();
    const bool ok = front_.serveRequest(stream, last, closed);
    tConnection = nullptr;
    tStream = nullptr;
    tLogLabel = nullptr;
    tTaker = nullptr;
    if (taker && !stopping_) {
      std::string received = connection.buffer.substr(requestStart);
      taker(std::exchange(job.connection, nullptr)->release(), std::move(received));
      return Outcome::kTakenOver;
    }
    // A large body (up to the 64 MiB bound, when refused past it) and what was
    // parsed from it are freed into this worker's arena, where the allocator
    // would keep them: the memory would stay with the service after the
    // request. Bodies that large are rare (the routes take small JSON and LUT
    // files), so handing the memory back costs nothing on the image paths.
    if (stream.bytesRead() >= kTrimAfterBytes) malloc_trim(0);
    connection.compact();
    connection.idleSince = Clock::now();
    connection.headStarted.reset();
    if (connection.unread() != 0) connection.headStarted = connection.idleSince;
    return ok && !closed && !last && !stream.failed() && !taker ? Outcome::kKeep : Outcome::kClose;
  }

  HttpFrontEnd& front_;
  const int wake_;
  std::thread poller_;
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  // By lane: one job wakes one worker that can take it, not all of them.
  std::condition_variable jobReady_[kLanes];
  std::condition_variable workerDone_;
  // Written under mutex_; read without it by clientGone().
  std::atomic<bool> stopping_ = false;
  std::vector<Owned> arrivals_;  // guarded by mutex_: new or served connections
  // Guarded by mutex_: whole heads waiting for a worker, by lane.
  std::deque<Job> jobs_[kLanes];
  std::set<int> busy_;  // guarded by mutex_: sockets a worker is serving
  size_t inWork_ = 0;   // guarded by mutex_: connections queued or served
};

HttpFrontEnd::HttpFrontEnd(std::string logLabel, HttpBounds bounds)
    : logLabel_(std::move(logLabel)), bounds_(bounds), maxConnections_(bounds.maxConnections) {
  set_payload_max_length(bounds_.maxBody);
  set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(bounds_.idleTimeout).count());
  set_keep_alive_max_count(bounds_.maxRequestsPerConnection);
  new_task_queue = [this] {
    auto* engine = new Engine(*this);
    engine_ = engine;
    return engine;
  };
  // The library answers a body it could not read whole with 400; one that
  // passed the bound is 413, and the client may still be sending it.
  set_error_handler(
      HandlerWithResponse([this](const httplib::Request&, httplib::Response& response) {
        if (tStream != nullptr && tStream->overflowed()) {
          response.status = 413;
          response.set_header("Connection", "close");
          console::out(logLabel_ + " request refused (413): body above its bound\n");
        } else if (tStream != nullptr && !tStream->tooSlow().empty()) {
          console::out(logLabel_ + " request refused (400): " + tStream->tooSlow() + "\n");
        }
        return HandlerResponse::Unhandled;
      }));
}

HttpFrontEnd::~HttpFrontEnd() = default;

void HttpFrontEnd::adopt(socket_t socket) { engine_.load()->adopt(socket); }

bool HttpFrontEnd::names(std::string_view requestLine, const std::vector<std::string>& paths) {
  const size_t start = requestLine.find(' ');
  if (start == std::string_view::npos) return false;
  const size_t end = requestLine.find_first_of(" ?\r", start + 1);
  const std::string_view path = requestLine.substr(start + 1, end - start - 1);
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

void HttpFrontEnd::log(const std::string& text) {
  console::out((tLogLabel != nullptr ? *tLogLabel + " " : std::string()) + text + "\n");
}

void HttpFrontEnd::takeOver(Taker taker) {
  if (tTaker == nullptr || tStream == nullptr) return;
  *tTaker = std::move(taker);
  tStream->discardWrites();
}

std::chrono::steady_clock::duration HttpFrontEnd::requestTime() {
  return Clock::now() - tRequestTaken;
}

bool HttpFrontEnd::clientGone() {
  if (tConnection == nullptr) return false;
  if (*tStopping) return true;
  pollfd entry{tConnection->fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) != 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace qorv
