#pragma once
// The frame streams of one camera: subscribers that each get the newest image
// of a running record whenever there is one newer than they last got, over a
// WebSocket (RFC 6455, Boost.Beast) or as an MJPEG preview.
//
// A subscriber's connection comes from the HTTP front end once its request
// passed the front end's bounds and its handler's checks (HttpFrontEnd::
// takeOver). From then on:
//   - one thread of its own follows the record, fetches the newest image
//     (unlocked: no camera mutex, and not the client's fetch), encodes it
//     and hands it to the I/O thread; it fetches the next only once the
//     write of the one before has ended, so a slow subscriber skips images
//     (counted in the next header's "dropped") and never has more than one
//     frame queued, and no subscriber waits for another;
//   - one I/O thread per camera (an asio io_context) does every socket
//     operation of the camera's subscribers.
//
//   bound                                      outcome
//   kMaxSubscribers per camera                 429 before the upgrade
//   a frame not taken by the client in 5 s     connection closed
//   nothing received (no pong) for 5 s         connection closed
//   a handshake not done in 5 s, a protocol    connection closed
//     violation, a message above 64 KiB
//   the camera fails, setFree reopens it       an {"error", "code"} text
//                                              message, then a close frame
//   the server stops                           a close frame (going away);
//                                              whatever is not closed within
//                                              1 s is cut off

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera/configuration.h"
#include "control/camera_control.h"
#include "server/frame_encoding.h"

namespace qorv {

struct StreamRequest {
  enum class Kind { kRaw, kPreview };
  Kind kind = Kind::kRaw;
  // Raw: the samples' codec and crop (the full frame without one).
  Codec codec = Codec::kNone;
  std::optional<Roi> crop;
  // Preview: the JPEG's widest width and quality.
  size_t maxWidth = 1024;
  int quality = 80;
  // The highest rate the subscriber wants; none: as fast as it takes them.
  std::optional<double> maxFps;
};

class FrameStreams {
 public:
  static constexpr size_t kMaxSubscribers = 8;

  // One subscriber's place among the kMaxSubscribers; freed when the last
  // copy goes.
  using Place = std::shared_ptr<void>;

  // `camera` must outlive the streams. `logLabel` starts every console line.
  FrameStreams(CameraControl& camera, std::string logLabel);
  // Stops the streams (see stop()).
  ~FrameStreams();
  FrameStreams(const FrameStreams&) = delete;
  FrameStreams& operator=(const FrameStreams&) = delete;

  // A place for one more subscriber, or null (written to the console) when
  // every place is taken or the streams stop.
  Place admit();
  // Serves a taken-over connection (see HttpFrontEnd::Taker) as a WebSocket
  // whose handshake is `received`, or as an MJPEG preview.
  void startWebSocket(Place place, const StreamRequest& request, int socket, std::string received);
  void startMjpeg(Place place, const StreamRequest& request, int socket);

  // Ends every stream with `error` as its last message; new ones may come.
  void endAll(const std::string& error);
  // Closes every stream with a close frame, without waiting for them.
  void beginStop();
  // Closes every stream and waits for them: what is not closed within 1 s
  // of beginStop is cut off. No stream starts afterwards.
  void stop();

 private:
  class Subscriber;
  class WebSocketSubscriber;
  class MjpegSubscriber;
  struct Io;

  void add(const std::shared_ptr<Subscriber>& subscriber);
  // A subscriber's connection ended (for stop(), which waits for them).
  void subscriberEnded();
  // Joins and forgets the subscribers that have ended. Expects mutex_ held.
  void reap();

  CameraControl& camera_;
  const std::string logLabel_;
  std::unique_ptr<Io> io_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;  // guarded by mutex_
  bool stopping_ = false;                                 // guarded by mutex_
  std::chrono::steady_clock::time_point stopDeadline_;    // guarded by mutex_
  std::condition_variable ended_;
  std::shared_ptr<std::atomic<size_t>> places_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace qorv
