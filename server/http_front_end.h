#pragma once
// The HTTP server of one camera, built so that no client can take it away
// from the others. cpp-httplib still parses every request and writes every
// reply, but it no longer owns the connections: one poller thread holds each
// connection while it is idle or while its request head trickles in, and
// hands it to a worker only once the head is complete, and with it a small
// body of known length (every JSON body of the camera's routes). A worker
// therefore never waits for a client to begin or finish a request head or a
// small body, an idle
// keep-alive connection costs a file descriptor and no thread, and every bound
// is checked while reading, before the bytes are kept.
//
//   bound (HttpBounds)                        outcome
//   request head: 64 KiB, a header line       431, connection closed
//     8 KiB, 100 header lines
//   Content-Length above 64 MiB               413 before any body byte is read
//   body as sent (chunk framing included)     413 once the 64 MiB are passed
//     above 64 MiB
//   request head, and a body of up to 64 KiB  connection closed
//     with a Content-Length, not whole 10 s
//     after the first byte
//   keep-alive connection idle 5 s            connection closed
//   no byte of a body for 5 s, a reply not    400 / connection closed
//     taken for 5 s
//   a larger or chunked body not whole 10 s   400
//     after the head, plus 1 s per 64 KiB
//   512 connections (or the share of the      the longest idle one is closed
//     descriptors set by setMaxConnections)
//                                             for a new one (else the new one)
//
// Two workers serve only the priority routes (the camera's control routes),
// so those answer even while every other worker is held. Six serve only the
// bulk routes (those that send whole images), at a lower CPU priority, so
// that a small request finds one of the eight general workers, and a core
// soon, while clients pull images.
//
// A handler may take its connection over (takeOver): the request has passed
// every bound above and the routing like any other, and the connection then
// leaves the front end, which writes nothing more on it; the taker answers
// the request itself (a WebSocket handshake, a stream of its own).
//
// The library's public API registers the routes, binds, listens and stops;
// taking each accepted connection and serving one request of it go through
// the seam of server/http_library_seam.h, which a test pins.
//
// Replies keep their order on a connection: requests sent ahead of their reply
// (pipelined) wait in the connection's buffer until the worker is done with
// the one before. A client that shut down its sending side still gets the
// reply of every whole request it sent.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_library_seam.h"

namespace qorv {

struct HttpBounds {
  size_t maxHeadBytes = 64 << 10;
  size_t maxHeaderLine = 8 << 10;
  size_t maxHeaderCount = 100;
  size_t maxBody = 64 << 20;
  // A body of up to this length with a Content-Length (and without an
  // "Expect: 100-continue") arrives whole in the poller, under the request
  // head's deadline, before a worker takes the request.
  size_t pollerBody = 64 << 10;
  std::chrono::milliseconds headDeadline{10'000};
  std::chrono::milliseconds idleTimeout{5'000};
  // Longest pause of a client while a worker reads its body or writes its
  // reply.
  std::chrono::milliseconds transferTimeout{5'000};
  // A body must be whole within bodyTime of the worker taking its request,
  // plus a second for every minBodyRate bytes read: a client that sends a
  // byte now and then holds a worker for that long at most.
  std::chrono::milliseconds bodyTime{10'000};
  size_t minBodyRate = 64 << 10;  // bytes per second
  size_t maxConnections = 512;
  // Requests served on one connection before it is closed, as the keep-alive
  // header announces.
  size_t maxRequestsPerConnection = 100;
  // Workers for the routes that are neither priority nor bulk.
  size_t workers = 8;
  // Workers that serve only the priority routes (setPriorityPaths), so that
  // those answer while every other worker is held, for instance by requests
  // queued behind a camera lock.
  size_t priorityWorkers = 2;
  // Workers that serve only the bulk routes (setBulkPaths), at nice 10.
  size_t bulkWorkers = 6;
};

class HttpFrontEnd : public HttpLibrarySeam {
 public:
  // `logLabel` starts every console line of the front end, as "[Cam port 8080]".
  explicit HttpFrontEnd(std::string logLabel, HttpBounds bounds = {});
  ~HttpFrontEnd() override;

  // Requests for these paths (the query aside, any method) go to the priority
  // workers. Set before listening.
  void setPriorityPaths(std::vector<std::string> paths) { priorityPaths_ = std::move(paths); }
  // Requests for these paths go to the bulk workers. Set before listening.
  void setBulkPaths(std::vector<std::string> paths) { bulkPaths_ = std::move(paths); }
  // Replaces the bounds' connection count, also while listening (the share
  // of the process's descriptors once every camera's server is known).
  void setMaxConnections(size_t count) { maxConnections_ = count; }

  // For a handler: true once the client of the request this thread serves
  // has closed its sending side or the connection, or the server is stopping.
  // A client that half-closes after its request is thereby taken as gone: a
  // long wait for it ends early, its reply still goes out.
  static bool clientGone();
  // Gets a connection taken over: its socket (non-blocking; the taker closes
  // it) and the bytes received on it from the request's first byte on (its
  // head, and whatever the client sent after it).
  using Taker = std::function<void(int socket, std::string received)>;
  // For a handler: once it returns, its connection is handed to `taker` on
  // this thread instead of answered; the response it set is not sent. A
  // handler that refuses the request answers as usual instead. Ignored
  // outside a request, and while the server stops (the connection is then
  // closed).
  static void takeOver(Taker taker);

  // For a handler: writes `text` as a console line of the front end whose
  // request this thread serves, after its label (no label outside a request).
  static void log(const std::string& text);
  // For a handler or the logger: how long since a worker took the request
  // this thread serves (its head whole by then).
  static std::chrono::steady_clock::duration requestTime();

  // Connections open now, idle, arriving or served.
  size_t openConnections() const { return openConnections_; }

 private:
  class Engine;

  // Runs on the library's accept thread: hands the connection to the poller.
  void adopt(socket_t socket) override;

  // True when the request line names one of `paths`.
  static bool names(std::string_view requestLine, const std::vector<std::string>& paths);

  const std::string logLabel_;
  const HttpBounds bounds_;
  std::atomic<size_t> maxConnections_;
  std::vector<std::string> priorityPaths_;
  std::vector<std::string> bulkPaths_;
  std::atomic<Engine*> engine_{nullptr};  // set while listening
  std::atomic<size_t> openConnections_{0};
};

}  // namespace qorv
