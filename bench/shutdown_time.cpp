// Shutdown time of the service: starts SERVICE with QORV_SIM_CAMERAS=CAMERAS,
// waits until every camera's port (8080 upward) accepts a connection, sends
// SIGINT and measures the time until the process has exited. RUNS times;
// prints
//
//   runs=R median_ms=M max_ms=X failures=F
//
// where a failure is a start that did not come up within 30 s or an exit
// status other than 0.
//
//   qorv-bench-shutdown SERVICE CAMERAS RUNS

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool portAccepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// Readiness is polled: the service prints its lines before its listen calls run.
bool waitUntilServing(int cameras) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < cameras; ++i) {
    while (!portAccepts(static_cast<uint16_t>(8080 + i))) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

// Milliseconds from SIGINT to exit, or a negative value on failure.
double measureOnce(const char* service, int cameras) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The service's console is not what is measured.
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl(service, service, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (!waitUntilServing(cameras)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  const auto start = Clock::now();
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SERVICE CAMERAS RUNS\n", argv[0]);
    return 2;
  }
  const std::string cameras = argv[2];
  ::setenv("QORV_SIM_CAMERAS", cameras.c_str(), 1);
  const int count = static_cast<int>(std::count(cameras.begin(), cameras.end(), ',')) + 1;
  std::vector<double> times;
  int failures = 0;
  for (int run = 0; run < std::atoi(argv[3]); ++run) {
    double ms = measureOnce(argv[1], count);
    if (ms < 0)
      ++failures;
    else
      times.push_back(ms);
  }
  if (times.empty()) {
    std::printf("runs=0 median_ms=nan max_ms=nan failures=%d\n", failures);
    return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("runs=%zu median_ms=%.1f max_ms=%.1f failures=%d\n", times.size(),
              times[times.size() / 2], times.back(), failures);
  return failures == 0 ? 0 : 1;
}
