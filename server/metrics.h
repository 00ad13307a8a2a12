#pragma once
// The monitoring figures of one camera server, served as GET /metrics in the
// Prometheus text format. Request counts and latencies are taken as each
// reply goes out (the HTTP library's logger); the state of the recorder, the
// connections, the waits and the record root's disk are read when scraped.
// Nothing here takes the camera mutex: a scrape answers during a record and
// does not slow it.

#include <httplib.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace qorv {

class CameraControl;

class ServerMetrics {
 public:
  // What a scrape reads from the server besides the camera.
  struct Sources {
    std::function<size_t()> openConnections;
    std::function<int()> waits;
  };

  // `routes` are the paths counted by name; any other path counts as "other",
  // so that clients cannot make up label values. `camera` must outlive this.
  ServerMetrics(CameraControl& camera, std::set<std::string> routes, Sources sources);

  // Counts one answered request; `time` from the worker taking it to its
  // reply written.
  void countRequest(const httplib::Request& request, const httplib::Response& response,
                    std::chrono::steady_clock::duration time);

  // Clients of a live stream now; whoever serves streams sets it.
  prometheus::Gauge& streamSubscribers() { return *streamSubscribers_; }

  // The text of GET /metrics.
  std::string scrape();
  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  void sample();

  CameraControl* const camera_;
  const std::set<std::string> routes_;
  const Sources sources_;
  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>* requests_;
  prometheus::Family<prometheus::Histogram>* latency_;
  prometheus::Counter* imagesSent_;
  prometheus::Counter* imageBytesSent_;
  prometheus::Gauge* openConnections_;
  prometheus::Gauge* waits_;
  prometheus::Gauge* streamSubscribers_;
  prometheus::Gauge* recorded_;
  prometheus::Gauge* dropped_;
  prometheus::Gauge* capacity_;
  prometheus::Gauge* fill_;
  prometheus::Gauge* freeBytes_;
};

}  // namespace qorv
