// The anchor of the HTTP benchmarks: cpp-httplib with nothing of ours in it.
// GET /frame answers a body prepared once (copied into each reply, as
// set_content does), GET /small a 20-byte JSON body. Like the service, it
// sets TCP_NODELAY and keeps the library's other defaults. Runs until killed.
//
//   qorv-bench-bare-http PORT FRAME_BYTES

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT FRAME_BYTES\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string frame(std::strtoull(argv[2], nullptr, 10), '\x5a');
  static const std::string kSmall = R"({"value":1234567890})";
  static_assert(sizeof(R"({"value":1234567890})") - 1 == 20);

  httplib::Server http;
  http.set_tcp_nodelay(true);
  http.Get("/frame", [&frame](const httplib::Request&, httplib::Response& response) {
    response.set_content(frame, "application/octet-stream");
  });
  http.Get("/small", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kSmall, "application/json");
  });

  if (!http.listen("127.0.0.1", port)) {
    std::fprintf(stderr, "cannot listen on port %d\n", port);
    return 1;
  }
  return 0;
}
