// Times requests one after the other on one keep-alive connection to
// 127.0.0.1:PORT: COUNT GETs of PATH, each timed from sending to the last
// byte of the body. Prints
//
//   count=N p50_ms=A p99_ms=B max_ms=C
//
// and exits with 1 when any request fails (no reply, or a status other than
// 200), so that a failed round fails the benchmark instead of shortening it.
//
//   qorv-bench-http-latency PORT PATH COUNT

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT PATH COUNT\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string path = argv[2];
  const int count = std::atoi(argv[3]);
  if (count < 1) return 2;

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  // A server that stops answering ends the run instead of hanging it.
  client.set_read_timeout(30, 0);
  std::vector<double> milliseconds;
  milliseconds.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const httplib::Result result = client.Get(path);
    const auto end = std::chrono::steady_clock::now();
    if (!result || result->status != 200) {
      std::fprintf(stderr, "request %d of %s failed: %s\n", i, path.c_str(),
                   result ? std::to_string(result->status).c_str()
                          : httplib::to_string(result.error()).c_str());
      return 1;
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::printf("count=%d p50_ms=%.3f p99_ms=%.3f max_ms=%.3f\n", count, quantile(milliseconds, 0.5),
              quantile(milliseconds, 0.99),
              *std::max_element(milliseconds.begin(), milliseconds.end()));
  return 0;
}
