// Latency of the control routes (/v1/info, /v1/heartbeat) of the camera at
// 127.0.0.1:PORT, each request on a new connection as a script sends it. With
// "abused", first opens against the same camera what a careless or hostile
// client could: 64 idle keep-alive connections, 16 request heads that gain a
// byte every 200 ms, and 16 waits without a time-out on a record in software
// trigger mode. Prints
//
//   requests=N p50_us=A p99_us=B errors=E
//
// and exits with 1 when a request failed or the abuse could not be set up.
//
//   qorv-bench-control-latency PORT REQUESTS idle|abused

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

uint16_t gPort = 0;

int connectToService() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(gPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string request(const char* method, const std::string& target) {
  return std::string(method) + " " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
}

// The reply's head and as much of its body as came with it; the status code.
int exchange(int fd, const std::string& bytes, std::string* body = nullptr) {
  if (!sendAll(fd, bytes)) return -1;
  std::string reply;
  char buffer[4096];
  size_t end = std::string::npos;
  while ((end = reply.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return -1;
    reply.append(buffer, static_cast<size_t>(n));
  }
  if (body != nullptr) *body = reply.substr(end + 4);
  return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : -1;
}

int exchangeOnce(const char* method, const std::string& target, std::string* body = nullptr) {
  const int fd = connectToService();
  if (fd < 0) return -1;
  const int status = exchange(fd, request(method, target), body);
  ::close(fd);
  return status;
}

// Software trigger mode and a record that no image will ever end.
bool startEndlessRecord() {
  std::string config;
  if (exchangeOnce("GET", "/v1/getConfiguration", &config) != 200) return false;
  const size_t at = config.find("\"trigger_mode\":");
  if (at == std::string::npos) return false;
  const size_t valueEnd = config.find_first_of(",}", at);
  config.replace(at, valueEnd - at, "\"trigger_mode\":1");
  const int fd = connectToService();
  const std::string put =
      "PUT /v1/setConfiguration HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(config.size()) + "\r\n\r\n" + config;
  const int status = exchange(fd, put);
  ::close(fd);
  return status == 200 &&
         exchangeOnce("POST", "/v1/record?imgCount=100&recMode=%22sequence_non_blocking%22") == 200;
}

class Abuse {
 public:
  bool start() {
    if (!startEndlessRecord()) return false;
    for (int i = 0; i < 64; ++i) {
      const int fd = connectToService();
      if (fd < 0 || exchange(fd, request("GET", "/v1/info")) != 200) return false;
      sockets_.push_back(fd);
    }
    for (int i = 0; i < 16; ++i) {
      const int fd = connectToService();
      if (fd < 0 || !sendAll(fd, "GET /v1/info HTTP/1.1\r\nX-Slow: ")) return false;
      slow_.push_back(fd);
    }
    for (int i = 0; i < 16; ++i) {
      const int fd = connectToService();
      if (fd < 0 || !sendAll(fd, request("POST", "/v1/waitForNewImage"))) return false;
      sockets_.push_back(fd);
    }
    dripper_ = std::thread([this] {
      while (!stopped_) {
        for (int fd : slow_) sendAll(fd, "a");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    return true;
  }

  ~Abuse() {
    stopped_ = true;
    if (dripper_.joinable()) dripper_.join();
    for (int fd : sockets_) ::close(fd);
    for (int fd : slow_) ::close(fd);
  }

 private:
  std::vector<int> sockets_;
  std::vector<int> slow_;
  std::atomic<bool> stopped_ = false;
  std::thread dripper_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT REQUESTS idle|abused\n", argv[0]);
    return 2;
  }
  gPort = static_cast<uint16_t>(std::atoi(argv[1]));
  const int requests = std::atoi(argv[2]);
  const bool abused = std::string(argv[3]) == "abused";
  if (requests <= 0) {
    std::fprintf(stderr, "REQUESTS must be positive\n");
    return 2;
  }

  Abuse abuse;
  if (abused && !abuse.start()) {
    std::fprintf(stderr, "could not set up the abuse\n");
    return 1;
  }
  std::vector<double> micros;
  int errors = 0;
  for (int i = 0; i < requests; ++i) {
    const bool info = i % 2 == 0;
    const auto start = Clock::now();
    const int status = exchangeOnce(info ? "GET" : "POST", info ? "/v1/info" : "/v1/heartbeat");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    errors += status != 200;
  }
  std::sort(micros.begin(), micros.end());
  auto percentile = [&](double p) {
    return micros[std::min(micros.size() - 1, static_cast<size_t>(p * micros.size()))];
  };
  std::printf("requests=%d p50_us=%.0f p99_us=%.0f errors=%d\n", requests, percentile(0.5),
              percentile(0.99), errors);
  return errors == 0 ? 0 : 1;
}
