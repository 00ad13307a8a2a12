#include "server/frame_streams.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "base/console.h"
#include "camera/camera_exception.h"
#include "json/configuration_json.h"
#include "json/enums_json.h"
#include "json/raw_json.h"

namespace qorv {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A frame the client does not take within this time ends its stream: it
// stopped reading, or its connection is gone.
constexpr auto kSendTimeout = std::chrono::seconds(5);
// A WebSocket client that sends nothing, not even the answer to a ping, for
// this long is gone (half-open); the handshake has as long to finish.
constexpr auto kQuietTimeout = std::chrono::seconds(5);
// What a stop leaves the streams to close before it cuts them off.
constexpr auto kStopGrace = std::chrono::seconds(1);
// How often a subscriber looks for a newer image while a record runs, and
// for a record while none runs.
constexpr auto kRecordPoll = std::chrono::milliseconds(1);
constexpr auto kIdlePoll = std::chrono::milliseconds(20);
// Clients only answer pings and close; nothing they send need be larger.
constexpr size_t kMaxIncoming = 64 << 10;

constexpr std::string_view kMjpegHead =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=frame\r\n"
    "Cache-Control: no-cache, no-store\r\n"
    "Connection: close\r\n\r\n";

tcp protocolOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
}

// The handed-over connection as a socket of `context`; closed when it cannot
// be adopted.
std::optional<tcp::socket> adopt(asio::io_context& context, int fd) {
  tcp::socket adopted(context);
  beast::error_code error;
  adopted.assign(protocolOf(fd), fd, error);
  if (error) {
    ::close(fd);
    return std::nullopt;
  }
  return adopted;
}

std::string errorMessage(const std::string& text, int64_t code) {
  return nlohmann::json{{"error", text}, {"code", code}}.dump();
}

const char* kindName(StreamRequest::Kind kind) {
  return kind == StreamRequest::Kind::kRaw ? "raw" : "preview";
}

}  // namespace

struct FrameStreams::Io {
  Io() : thread([this] { context.run(); }) {}
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  std::thread thread;
};

// One subscriber: its producer thread (follows the record, fetches, encodes)
// and, on the I/O thread, its connection (a subclass). The producer sends
// only while no write is in flight (busy_), so every send and the stream's
// end are one at a time.
class FrameStreams::Subscriber : public std::enable_shared_from_this<Subscriber> {
 public:
  Subscriber(FrameStreams& hub, Place place, const StreamRequest& request)
      : hub_(hub),
        place_(std::move(place)),
        request_(request),
        sendTimer_(hub.io_->context),
        encoder_(std::make_unique<FrameEncoder>()) {}
  virtual ~Subscriber() = default;
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  void start() {
    asio::post(hub_.io_->context, [self = shared_from_this()] { self->open(); });
    producer_ = std::thread([this] { produce(); });
  }

  // Ends the stream with `message` as its last message.
  void end(std::string message) {
    std::lock_guard lock(mutex_);
    if (!endMessage_) endMessage_ = std::move(message);
    wake_.notify_all();
  }

  // The server stops: a close frame.
  void close() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    asio::post(hub_.io_->context, [self = shared_from_this()] { self->closeNow(); });
  }

  void cutOff() {
    asio::post(hub_.io_->context, [self = shared_from_this()] { self->shutSocket(); });
  }

  StreamRequest::Kind kind() const { return request_.kind; }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  bool finished() const {
    std::lock_guard lock(mutex_);
    return closed_ && producerDone_;
  }
  void join() {
    if (producer_.joinable()) producer_.join();
  }

 protected:
  // On the I/O thread: begin the connection (handshake, head) and call
  // ready() once frames may go.
  virtual void open() = 0;
  virtual void write(const nlohmann::json& header, std::span<const uint8_t> payload) = 0;
  // Writes `message` if the connection has a place for it, then closes.
  virtual void writeEnd(const std::string& message) = 0;
  virtual void closeNow() = 0;
  virtual void shutSocket() = 0;

  // For the I/O side.
  void ready() {
    std::lock_guard lock(mutex_);
    busy_ = false;
    wake_.notify_all();
  }
  void gone() {
    sendTimer_.cancel();
    shutSocket();
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      wake_.notify_all();
    }
    hub_.subscriberEnded();
  }
  // A write that does not end within kSendTimeout cuts the connection off.
  void armSendTimer() {
    sendTimer_.expires_after(kSendTimeout);
    sendTimer_.async_wait([weak = weak_from_this()](beast::error_code error) {
      if (error) return;
      if (const auto self = weak.lock()) self->gone();
    });
  }
  void sent(beast::error_code error) {
    sendTimer_.cancel();
    if (error) return gone();
    ready();
  }
  bool isClosing() const { return closing_; }
  void setClosing() { closing_ = true; }
  asio::io_context& io() { return hub_.io_->context; }
  const StreamRequest& request() const { return request_; }

 private:
  enum class Turn { kSend, kEnd, kStop };

  Turn waitForTurn() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (closed_ || stopping_) return Turn::kStop;
      if (busy_) {
        wake_.wait(lock);
        continue;
      }
      if (endMessage_) return Turn::kEnd;
      if (Clock::now() >= nextSend_) return Turn::kSend;
      wake_.wait_until(lock, nextSend_);
    }
  }

  // Waits `time`, or less when the stream is to end.
  void pause(Clock::duration time) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, time, [this] { return closed_ || stopping_ || endMessage_; });
  }

  void produce() {
    uint32_t last = 0;
    // A record that failed before this subscriber saw it run is no failure of
    // its stream: it waits for the next record.
    bool followed = false;
    if (const auto progress = hub_.camera_.recordProgress(); progress && progress->running) {
      last = progress->newestImage;
      followed = true;
    }
    for (;;) {
      const Turn turn = waitForTurn();
      if (turn == Turn::kStop) break;
      if (turn == Turn::kEnd) {
        sendEnd(*endMessage_);
        break;
      }
      const std::optional<Camera::RecordProgress> progress = hub_.camera_.recordProgress();
      if (!progress) {
        sendEnd(cameraError());
        break;
      }
      if (progress->failure != 0 && followed) {
        sendEnd(recordError(progress->failure));
        break;
      }
      followed = followed || progress->running;
      if (!progress->running || progress->newestImage == last) {
        pause(progress->running ? kRecordPoll : kIdlePoll);
        continue;
      }
      if (!sendNewest(last)) break;
    }
    std::lock_guard lock(mutex_);
    producerDone_ = true;
  }

  // Fetches the newest image and sends it when it is newer than `last`;
  // false when the stream ended instead.
  bool sendNewest(uint32_t& last) {
    lent_ = {};
    nlohmann::json header;
    std::span<const uint8_t> payload;
    try {
      if (!(request_.kind == StreamRequest::Kind::kRaw ? fetchRaw(header, payload)
                                                       : fetchPreview(header, payload))) {
        sendEnd(cameraError());
        return false;
      }
    } catch (const std::exception& error) {
      sendEnd(errorMessage(std::string("The frame could not be encoded: ") + error.what(), -1));
      return false;
    }
    const uint32_t number = image_.recorderImageNumber();
    if (number == last) return true;
    // A smaller number is a new record's: every image of it before this one
    // was skipped.
    header["recorderImageNumber"] = number;
    header["dropped"] = number > last ? number - last - 1 : number - 1;
    header["crop"] = image_.roi();
    if (image_.timestamp() != nullptr) header["timestamp"] = *image_.timestamp();
    if (image_.metadata() != nullptr) header["metadata"] = *image_.metadata();
    last = number;
    {
      std::lock_guard lock(mutex_);
      busy_ = true;
      if (request_.maxFps)
        nextSend_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(1.0 / *request_.maxFps));
    }
    asio::post(io(), [self = shared_from_this(), header = std::move(header), payload] {
      self->write(header, payload);
    });
    return true;
  }

  bool fetchRaw(nlohmann::json& header, std::span<const uint8_t>& payload) {
    if (!hub_.camera_.peekLatestImage(image_, request_.crop, DataFormat::Undefined,
                                      Conversion::Pixels, &lent_))
      return false;
    const std::span<const uint8_t> samples = lent_.owner ? lent_.bytes : image_.outputView();
    const size_t bytesPerSample = image_.rawFormat() == RawFormat::Byte ? 1 : 2;
    payload = request_.codec == Codec::kNone
                  ? samples
                  : encoder_->compress(request_.codec, samples, bytesPerSample);
    const std::optional<int32_t> colorMode = hub_.camera_.calculateColorMode(image_.roi());
    if (!colorMode) return false;
    header = {{"width", image_.width()},
              {"height", image_.height()},
              {"format", image_.dataFormat()},
              {"codec", codecName(request_.codec)},
              {"colorMode", *colorMode}};
    return true;
  }

  bool fetchPreview(nlohmann::json& header, std::span<const uint8_t>& payload) {
    const std::optional<bool> colored = hub_.camera_.isColored();
    const std::optional<RawFormat> rawFormat = hub_.camera_.getRawFormat();
    if (!colored || !rawFormat) return false;
    const DataFormat format =
        *colored && *rawFormat == RawFormat::Word ? DataFormat::BGR8 : DataFormat::Mono8;
    const std::optional<ConvertControl> control = hub_.camera_.getConvertControl(format);
    if (!control) return false;
    if (!hub_.camera_.peekLatestImage(image_, std::nullopt, format, Conversion::Pixels, &lent_))
      return false;
    DisplayPixels pixels;
    pixels.width = image_.width();
    pixels.height = image_.height();
    // Converted rows are padded to a multiple of 4 pixels; raw 8-bit ones
    // are not.
    const size_t padded = (pixels.width + 3) / 4 * 4;
    if (lent_.owner) {
      pixels.bytes = lent_.bytes;
      pixels.stride = pixels.width;
    } else if (image_.rawFormat() == RawFormat::Byte) {
      pixels.bytes = image_.raw8View();
      pixels.stride = pixels.width;
    } else {
      pixels.bytes = image_.data8();
      pixels.channels = format == DataFormat::BGR8 ? 3 : 1;
      pixels.stride = padded * static_cast<size_t>(pixels.channels);
    }
    const size_t step = previewStep(pixels.width, pixels.height, request_.maxWidth);
    payload = encoder_->previewJpeg(pixels, step, request_.quality);
    header = {
        {"width", pixels.width / step},
        {"height", pixels.height / step},
        {"format", format},
        {"codec", "jpeg"},
        {"step", step},
        {"flipVertical", std::visit([](const auto& c) { return c.flip_vertical; }, *control)}};
    return true;
  }

  std::string cameraError() const {
    const std::optional<LastError> error = hub_.camera_.getLastError();
    if (!error) return errorMessage("No camera is open", -1);
    const CameraException described(static_cast<uint32_t>(error->code));
    return errorMessage(std::string(described.what()) + " (" + error->where + ")", error->code);
  }

  static std::string recordError(uint32_t code) {
    return errorMessage(std::string("Record failed: ") + CameraException(code).what(), code);
  }

  void sendEnd(const std::string& message) {
    {
      std::lock_guard lock(mutex_);
      busy_ = true;
    }
    asio::post(io(), [self = shared_from_this(), message] { self->writeEnd(message); });
  }

  FrameStreams& hub_;
  const Place place_;
  const StreamRequest request_;
  asio::steady_timer sendTimer_;  // I/O thread only
  bool closing_ = false;          // I/O thread only
  std::thread producer_;
  // The producer's; what a write in flight points into stays until it ends.
  std::unique_ptr<FrameEncoder> encoder_;
  Image image_;
  LentPixels lent_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool busy_ = true;  // a write, or the opening, is in flight
  bool closed_ = false;
  bool stopping_ = false;
  bool producerDone_ = false;
  std::optional<std::string> endMessage_;
  Clock::time_point nextSend_;
};

class FrameStreams::WebSocketSubscriber final : public Subscriber {
 public:
  WebSocketSubscriber(FrameStreams& hub, Place place, const StreamRequest& request,
                      tcp::socket socket, std::string received)
      : Subscriber(hub, std::move(place), request),
        ws_(std::move(socket)),
        received_(std::move(received)) {}

 private:
  void open() override {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kQuietTimeout;
    timeouts.idle_timeout = kQuietTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxIncoming);
    // Whole messages: fragmenting would split a full frame into thousands of
    // 4 KiB frames, each a write of its own.
    ws_.auto_fragment(false);
    ws_.async_accept(asio::buffer(received_), [self = shared(), this](beast::error_code error) {
      received_.clear();
      if (error) return gone();
      open_ = true;
      readLoop();
      ready();
    });
  }

  // Keeps a read pending: it answers pings and close frames, and fails on
  // garbage and on a client quiet for too long.
  void readLoop() {
    ws_.async_read(incoming_, [self = shared(), this](beast::error_code error, size_t) {
      if (error) return gone();
      incoming_.clear();
      readLoop();
    });
  }

  void write(const nlohmann::json& header, std::span<const uint8_t> payload) override {
    if (isClosing()) return;
    const std::string json = header.dump();
    const auto length = static_cast<uint32_t>(json.size());
    head_.assign({static_cast<char>(length & 0xff), static_cast<char>(length >> 8 & 0xff),
                  static_cast<char>(length >> 16 & 0xff), static_cast<char>(length >> 24)});
    head_ += json;
    ws_.binary(true);
    armSendTimer();
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_),
                                                    asio::buffer(payload.data(), payload.size())};
    ws_.async_write(buffers,
                    [self = shared(), this](beast::error_code error, size_t) { sent(error); });
  }

  void writeEnd(const std::string& message) override {
    if (isClosing() || !open_) return shutSocket();
    head_ = message;
    ws_.text(true);
    armSendTimer();
    ws_.async_write(asio::buffer(head_), [self = shared(), this](beast::error_code error, size_t) {
      if (error) return gone();
      closeWith(websocket::close_code::internal_error);
    });
  }

  void closeNow() override {
    if (!open_) return gone();
    closeWith(websocket::close_code::going_away);
  }

  void closeWith(websocket::close_code code) {
    if (isClosing()) return;
    setClosing();
    ws_.async_close(code, [self = shared(), this](beast::error_code) { gone(); });
  }

  void shutSocket() override {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
  }

  std::shared_ptr<WebSocketSubscriber> shared() {
    return std::static_pointer_cast<WebSocketSubscriber>(shared_from_this());
  }

  websocket::stream<tcp::socket> ws_;
  std::string received_;
  beast::flat_buffer incoming_;
  std::string head_;
  bool open_ = false;
};

// The preview as an HTTP reply of JPEG parts (multipart/x-mixed-replace),
// which browsers, ffmpeg and OpenCV open as a video.
class FrameStreams::MjpegSubscriber final : public Subscriber {
 public:
  MjpegSubscriber(FrameStreams& hub, Place place, const StreamRequest& request, tcp::socket socket)
      : Subscriber(hub, std::move(place), request), socket_(std::move(socket)) {}

 private:
  void open() override {
    armSendTimer();
    asio::async_write(socket_, asio::buffer(kMjpegHead),
                      [self = shared(), this](beast::error_code error, size_t) { sent(error); });
    readLoop();
  }

  // Whatever the client sends is read and dropped; its end ends the stream.
  void readLoop() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared(), this](beast::error_code error, size_t) {
                              if (error) return gone();
                              readLoop();
                            });
  }

  void write(const nlohmann::json&, std::span<const uint8_t> payload) override {
    if (isClosing()) return;
    head_ =
        "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(payload.size()) +
        "\r\n\r\n";
    armSendTimer();
    const std::array<asio::const_buffer, 3> buffers{
        asio::buffer(head_), asio::buffer(payload.data(), payload.size()), asio::buffer("\r\n", 2)};
    asio::async_write(socket_, buffers,
                      [self = shared(), this](beast::error_code error, size_t) { sent(error); });
  }

  // An MJPEG reply has no place for a message: it just ends.
  void writeEnd(const std::string&) override { closeNow(); }

  void closeNow() override {
    setClosing();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  void shutSocket() override {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  std::shared_ptr<MjpegSubscriber> shared() {
    return std::static_pointer_cast<MjpegSubscriber>(shared_from_this());
  }

  tcp::socket socket_;
  std::array<char, 1024> scratch_{};
  std::string head_;
};

FrameStreams::FrameStreams(CameraControl& camera, std::string logLabel)
    : camera_(camera), logLabel_(std::move(logLabel)), io_(std::make_unique<Io>()) {}

FrameStreams::~FrameStreams() { stop(); }

FrameStreams::Place FrameStreams::admit() {
  std::lock_guard lock(mutex_);
  reap();
  if (stopping_) return nullptr;
  if (++*places_ > kMaxSubscribers) {
    --*places_;
    console::out(logLabel_ + " stream refused (429): " + std::to_string(kMaxSubscribers) +
                 " streams open\n");
    return nullptr;
  }
  return Place(places_.get(), [places = places_](void*) { --*places; });
}

void FrameStreams::startWebSocket(Place place, const StreamRequest& request, int socket,
                                  std::string received) {
  std::optional<tcp::socket> adopted = adopt(io_->context, socket);
  if (!adopted) return;
  add(std::make_shared<WebSocketSubscriber>(*this, std::move(place), request, std::move(*adopted),
                                            std::move(received)));
}

void FrameStreams::startMjpeg(Place place, const StreamRequest& request, int socket) {
  std::optional<tcp::socket> adopted = adopt(io_->context, socket);
  if (!adopted) return;
  add(std::make_shared<MjpegSubscriber>(*this, std::move(place), request, std::move(*adopted)));
}

void FrameStreams::add(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  if (stopping_) return subscriber->cutOff();
  console::out(logLabel_ + " stream opened (" + kindName(subscriber->kind()) + ")\n");
  subscribers_.push_back(subscriber);
  subscriber->start();
}

void FrameStreams::endAll(const std::string& error) {
  std::lock_guard lock(mutex_);
  for (const std::shared_ptr<Subscriber>& subscriber : subscribers_)
    subscriber->end(errorMessage(error, -1));
}

void FrameStreams::subscriberEnded() {
  std::lock_guard lock(mutex_);
  ended_.notify_all();
}

void FrameStreams::beginStop() {
  std::lock_guard lock(mutex_);
  if (std::exchange(stopping_, true)) return;
  stopDeadline_ = Clock::now() + kStopGrace;
  for (const std::shared_ptr<Subscriber>& subscriber : subscribers_) subscriber->close();
}

void FrameStreams::stop() {
  beginStop();
  std::unique_lock lock(mutex_);
  if (!io_->thread.joinable()) return;
  ended_.wait_until(lock, stopDeadline_, [this] {
    return std::all_of(subscribers_.begin(), subscribers_.end(),
                       [](const auto& subscriber) { return subscriber->ended(); });
  });
  for (const std::shared_ptr<Subscriber>& subscriber : subscribers_) subscriber->cutOff();
  // After the cut-offs, which run first on the one I/O thread.
  asio::post(io_->context, [this] { io_->context.stop(); });
  lock.unlock();
  io_->thread.join();
  lock.lock();
  for (const std::shared_ptr<Subscriber>& subscriber : subscribers_) subscriber->join();
  subscribers_.clear();
}

void FrameStreams::reap() {
  std::erase_if(subscribers_, [](const std::shared_ptr<Subscriber>& subscriber) {
    if (!subscriber->finished()) return false;
    subscriber->join();
    return true;
  });
}

}  // namespace qorv
