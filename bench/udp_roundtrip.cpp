// Discovery round trips: sends {"action":"discover","type":"camera"} to
// 127.0.0.1:PORT and waits for the reply, one request at a time, for SECONDS
// after a warm-up (which also waits up to 5 s for the responder to answer at
// all). Prints
//
//   count=N median_us=M p99_us=P lost=L reply_bytes=B
//
//   qorv-bench-udp-roundtrip PORT SECONDS

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRequest[] = R"({"action":"discover","type":"camera"})";
constexpr int kWarmUp = 200;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT SECONDS\n", argv[0]);
    return 2;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  timeval timeout{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connected, so that only the server's replies are received.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
    std::perror("connect");
    return 1;
  }
  char buffer[65536];
  auto roundTrip = [&] {
    ::send(fd, kRequest, sizeof(kRequest) - 1, 0);
    return ::recv(fd, buffer, sizeof(buffer), 0);
  };
  const auto warmUpEnd = Clock::now() + std::chrono::seconds(5);
  int answered = 0;
  while (answered < kWarmUp && Clock::now() < warmUpEnd) {
    if (roundTrip() > 0)
      ++answered;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(std::atof(argv[2])));
  std::vector<double> micros;
  unsigned lost = 0;
  ssize_t replyBytes = 0;
  while (Clock::now() < end) {
    const auto start = Clock::now();
    ssize_t got = roundTrip();
    const auto stop = Clock::now();
    if (got <= 0) {
      ++lost;
      continue;
    }
    replyBytes = got;
    micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
  }
  if (micros.empty()) {
    std::fprintf(stderr, "no reply\n");
    return 1;
  }
  std::sort(micros.begin(), micros.end());
  std::printf("count=%zu median_us=%.1f p99_us=%.1f lost=%u reply_bytes=%zd\n", micros.size(),
              micros[micros.size() / 2], micros[micros.size() * 99 / 100], lost, replyBytes);
  return lost == 0 ? 0 : 1;
}
