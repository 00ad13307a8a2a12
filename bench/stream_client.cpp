// One subscriber of the raw frame stream that reads every message as fast as
// the socket gives it: the C++ side of bench/stream_bench.py, whose Python
// reader (websockets) cannot take 8 MiB messages at the sensor's rate and
// would measure itself. Connects to ws://127.0.0.1:PORT/v1/stream with the
// codec, skips the first frame (its "dropped" counts the images before the
// subscription), then reads for SECONDS and prints
//
//   share=S frames=N dropped=D bytes_per_frame=B
//
// where share is N / (N + D), the recorded images it got. Fails (exit 1,
// saying why) on a broken stream, a malformed frame, fewer than two frames, or
// no frame for 10 s.
//
//   qorv-bench-stream-client PORT CODEC SECONDS

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

constexpr auto kStall = std::chrono::seconds(10);

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "stream client: %s\n", why.c_str());
  std::_Exit(1);
}

// A frame is a little-endian header length, the JSON header, the payload.
struct Frame {
  uint64_t dropped = 0;
  size_t payloadBytes = 0;
};

Frame parseFrame(const boost::beast::flat_buffer& message) {
  const auto* bytes = static_cast<const unsigned char*>(message.data().data());
  const size_t size = message.size();
  if (size < 4) fail("a frame of " + std::to_string(size) + " bytes");
  const uint32_t headerBytes =
      bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  if (headerBytes > size - 4) fail("a header longer than its frame");
  const auto header = nlohmann::json::parse(bytes + 4, bytes + 4 + headerBytes, nullptr, false);
  if (header.is_discarded() || !header.contains("dropped")) fail("a frame without its header");
  return {header["dropped"].get<uint64_t>(), size - 4 - headerBytes};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: qorv-bench-stream-client PORT CODEC SECONDS");
  const std::string port = argv[1];
  const std::string codec = argv[2];
  const auto duration = std::chrono::duration<double>(std::atof(argv[3]));

  // A read that never returns would hang the benchmark: a watchdog ends the
  // run when no frame came for a while.
  std::atomic<int64_t> lastFrame{Clock::now().time_since_epoch().count()};
  std::thread([&lastFrame] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (Clock::now() - Clock::time_point(Clock::duration(lastFrame.load())) > kStall)
        fail("no frame for 10 s");
    }
  }).detach();

  try {
    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> ws(io);
    asio::connect(ws.next_layer(), asio::ip::tcp::resolver(io).resolve("127.0.0.1", port));
    ws.read_message_max(0);
    ws.handshake("127.0.0.1:" + port, "/v1/stream?codec=%22" + codec + "%22");

    boost::beast::flat_buffer message;
    ws.read(message);  // the first frame's "dropped" counts images before the subscription
    uint64_t frames = 0;
    uint64_t dropped = 0;
    uint64_t payloadBytes = 0;
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      message.clear();
      ws.read(message);
      if (ws.got_text())
        fail("the stream ended: " + boost::beast::buffers_to_string(message.data()));
      const Frame frame = parseFrame(message);
      ++frames;
      dropped += frame.dropped;
      payloadBytes += frame.payloadBytes;
      lastFrame = Clock::now().time_since_epoch().count();
    }
    ws.close(websocket::close_code::normal);
    if (frames < 2) fail(std::to_string(frames) + " frames");
    std::printf("share=%.4f frames=%llu dropped=%llu bytes_per_frame=%.0f\n",
                static_cast<double>(frames) / static_cast<double>(frames + dropped),
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(dropped),
                static_cast<double>(payloadBytes) / static_cast<double>(frames));
  } catch (const std::exception& error) {
    fail(error.what());
  }
  return 0;
}
