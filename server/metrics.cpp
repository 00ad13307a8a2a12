/*
 * Builds one registry of request, image and recorder figures and turns it into the text served for
 * a scrape. The constructor registers every family and keeps raw pointers into them, which stay
 * valid because the registry it holds owns them. countRequest adds to the per-request families as
 * replies go out. scrape first calls sample to set the gauges from the sources, the camera and the
 * disk, then serializes everything the registry holds, including the stream gauge set from
 * outside.
 */
#include "server/metrics.h"

#include <prometheus/text_serializer.h>
#include <sys/statvfs.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "control/camera_control.h"
#include "server/request_conventions.h"

namespace qorv {

namespace {

// From a small JSON reply to a long wait or a full frame on a slow link.
const prometheus::Histogram::BucketBoundaries kLatencyBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

// Where client-named files land: the record root when one is set, otherwise
// the working directory that relative names resolve against.
std::string recordRoot() {
  // Read on each scrape, so a change to the variable shows in the next one; an empty value counts
  // as unset, as in resolveRecordPath.
  const char* root = std::getenv("QORV_RECORD_ROOT");  // NOLINT(concurrency-mt-unsafe)
  return root != nullptr && *root != '\0' ? root : ".";
}

// Bytes an unprivileged process may still use: f_bavail counts the blocks free to non-root users
// and f_frsize gives their size. Empty when the file system cannot be queried.
std::optional<double> freeBytes(const std::string& path) {
  struct statvfs figures {};
  if (::statvfs(path.c_str(), &figures) != 0) return {};
  return static_cast<double>(figures.f_bavail) * static_cast<double>(figures.f_frsize);
}

}  // namespace

ServerMetrics::ServerMetrics(CameraControl& camera, std::set<std::string> routes, Sources sources)
    : camera_(&camera),
      routes_(std::move(routes)),
      sources_(std::move(sources)),
      registry_(std::make_shared<prometheus::Registry>()) {
  using prometheus::BuildCounter, prometheus::BuildGauge, prometheus::BuildHistogram;
  requests_ = &BuildCounter()
                   .Name("qorv_http_requests_total")
                   .Help("Requests answered, by method, route and status")
                   .Register(*registry_);
  latency_ = &BuildHistogram()
                  .Name("qorv_http_request_duration_seconds")
                  .Help("Time from a worker taking a request to its reply written, by route")
                  .Register(*registry_);
  // These families have no labels, so the one child added with an empty label set is the whole
  // metric.
  auto counter = [this](const char* name, const char* help) {
    return &BuildCounter().Name(name).Help(help).Register(*registry_).Add({});
  };
  auto gauge = [this](const char* name, const char* help) {
    return &BuildGauge().Name(name).Help(help).Register(*registry_).Add({});
  };
  imagesSent_ = counter("qorv_images_sent_total", "Replies that sent an image's samples");
  imageBytesSent_ =
      counter("qorv_image_bytes_sent_total", "Bytes of image replies, headers not included");
  openConnections_ = gauge("qorv_http_open_connections", "HTTP connections open");
  waits_ = gauge("qorv_waits_in_progress", "Waits for an image that hold a worker now");
  streamSubscribers_ = gauge("qorv_stream_subscribers", "Clients of a live stream");
  recorded_ =
      gauge("qorv_record_images", "Images the recorder holds from its current or last record");
  dropped_ = gauge("qorv_record_images_dropped",
                   "Images of the current or last record not stored (a full queue) or lost on "
                   "the way from the camera");
  capacity_ = gauge("qorv_recorder_capacity_images", "Images the recorder can hold");
  fill_ = gauge("qorv_recorder_fill_ratio", "Images held over the recorder's capacity");
  freeBytes_ = gauge("qorv_record_root_free_bytes",
                     "Free bytes for the service on the file system of the record root");
}

void ServerMetrics::countRequest(const httplib::Request& request, const httplib::Response& response,
                                 std::chrono::steady_clock::duration time) {
  // A path outside the set becomes "other", so a client probing /x, /y and /z adds one series, not
  // three.
  const std::string route = routes_.contains(request.path) ? request.path : "other";
  requests_
      ->Add({{"method", request.method},
             {"route", route},
             {"status", std::to_string(response.status)}})
      .Increment();
  latency_->Add({{"route", route}}, kLatencyBuckets)
      .Observe(std::chrono::duration<double>(time).count());
  // Every reply with an image's samples names its recorder image number.
  const bool image = response.has_header("recorderImageNumber");
  // Only a 200 that carries samples counts. The byte count adds the in-memory body to
  // content_length_, so the sum covers both a body held in memory and a length given for provided
  // content.
  if (image && response.status == kStatusOk) {
    imagesSent_->Increment();
    imageBytesSent_->Increment(
        static_cast<double>(response.body.size() + response.content_length_));
  }
}

void ServerMetrics::sample() {
  openConnections_->Set(static_cast<double>(sources_.openConnections()));
  waits_->Set(sources_.waits());
  // A camera that returns no counts reads as all zeros instead of failing the scrape.
  const RecorderCounts counts = camera_->recorderCounts().value_or(RecorderCounts{});
  recorded_->Set(counts.recorded);
  dropped_->Set(counts.dropped);
  capacity_->Set(counts.capacity);
  // Zero capacity gives 0 instead of a division by zero; 250 of 1000 images gives 0.25.
  fill_->Set(counts.capacity == 0 ? 0.0 : static_cast<double>(counts.recorded) / counts.capacity);
  // A failed statvfs exports NaN, so the figure reads as unknown rather than as a full disk at 0.
  freeBytes_->Set(freeBytes(recordRoot()).value_or(std::nan("")));
}

std::string ServerMetrics::scrape() {
  // The gauges are set here rather than kept current, so their values are those of the moment of
  // the scrape.
  sample();
  return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace qorv
