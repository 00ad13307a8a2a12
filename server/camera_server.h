#pragma once
// One camera served over HTTP on its own port: the HTTP server's lifetime, the
// camera's row in discovery with its reservation (server/reservation.h), and
// the images kept between requests. Every change of the reservation is
// published to the discovery dispatcher.
//
// Lock order: the reservation's mutex before the dispatcher's registry mutex;
// the image-list mutex before the camera control's mutex.

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/image.h"
#include "control/camera_control.h"
#include "discovery/dispatcher.h"
#include "server/access_policy.h"
#include "server/frame_streams.h"
#include "server/http_front_end.h"
#include "server/metrics.h"
#include "server/reservation.h"

namespace qorv {

class CameraServer {
 public:
  // The images kept between requests by the image endpoints, held under their
  // lock for as long as this object lives.
  struct LockedImageList {
    std::unique_lock<std::mutex> lock;
    std::vector<Image>& images;
    // What the next batch takes over from the last (spares: a batch of full
    // frames then neither allocates nor clears) and the budget the list holds.
    ImageBatch& batch;
  };

  // One of the few waits for the camera that may block a worker at a time;
  // empty when they are all taken. Frees its place when destroyed.
  class WaitSlot {
   public:
    explicit WaitSlot(std::atomic<int>* count) : count_(count) {}
    ~WaitSlot() {
      if (count_ != nullptr) --*count_;
    }
    WaitSlot(const WaitSlot&) = delete;
    WaitSlot& operator=(const WaitSlot&) = delete;
    explicit operator bool() const { return count_ != nullptr; }

   private:
    std::atomic<int>* const count_;
  };

  // Registers the route table behind the access checks of `access`; serves
  // and announces nothing before start(). `camera` and `dispatcher` must
  // outlive the server.
  CameraServer(CameraControl& camera, Dispatcher& dispatcher, std::string hostAddress,
               std::string bindAddress, uint16_t port, AccessSettings access);
  // Stops the reservation's heartbeat thread, then the HTTP server, each with a
  // console line (none for a server that never started).
  ~CameraServer();
  // Ends the camera's waits and lets the HTTP server begin to stop, without
  // waiting for it: the destructor waits. Servers stopped together this way
  // give their requests in progress their last moment side by side, not one
  // server after another.
  void beginStop();
  CameraServer(const CameraServer&) = delete;
  CameraServer& operator=(const CameraServer&) = delete;

  // Binds the bind address and the port, publishes the camera to the dispatcher as
  // free, and starts the reservation's heartbeat thread and the listen thread.
  // False, with nothing started or published, when the port cannot be bound.
  bool start();

  uint16_t port() const { return port_; }
  // Connections the server keeps open at most (HttpFrontEnd::setMaxConnections).
  void setMaxConnections(size_t count) { http_.setMaxConnections(count); }
  CameraControl& camera() const { return *camera_; }
  FrameStreams& streams() { return streams_; }
  LockedImageList lockImageList();
  // A place for a wait, or an empty slot (written to the console) when
  // kMaxWaits waits already run: each holds a worker of the HTTP front end,
  // which must keep some for the other requests.
  WaitSlot takeWaitSlot();
  static constexpr int kMaxWaits = 4;

  // The server's own routes.
  void info(httplib::Response& response);
  void heartbeat(httplib::Response& response);
  void setFree(httplib::Response& response);
  // A ticket for one stream request, for a browser that cannot send the
  // token on a WebSocket.
  void streamTicket(httplib::Response& response);
  // GET /metrics.
  void metrics(httplib::Response& response);
  // The figures of /metrics, for whoever counts what they show.
  ServerMetrics& serverMetrics() { return metrics_; }

 private:
  // The discovery row with the reservation's state.
  DiscoveryRow currentRow() const;
  // Stops the HTTP server, also when its listen call has not begun yet.
  void stopListening();

  const std::string hostAddress_;
  const std::string bindAddress_;
  const uint16_t port_;
  CameraControl* const camera_;
  Dispatcher* const dispatcher_;
  // The camera's row in discovery; its `free` is the reservation's, the rest
  // is fixed.
  const DiscoveryRow discoveryRow_;
  Reservation reservation_;
  AccessPolicy access_;
  // Before the HTTP server, whose handlers start streams: it stops after it.
  FrameStreams streams_;
  HttpFrontEnd http_;
  ServerMetrics metrics_;
  std::thread listenThread_;
  std::atomic<bool> listenEnded_{false};
  bool stopBegun_ = false;
  std::vector<Image> imageList_;  // guarded by imageListMutex_
  ImageBatch imageBatch_;         // guarded by imageListMutex_
  std::mutex imageListMutex_;
  std::atomic<int> waits_{0};
};

}  // namespace qorv
