#pragma once
// The two places where the front end (server/http_front_end.h) reaches below
// the HTTP library's public API, kept together so that they stay two and are
// pinned: http_library_seam_test checks the library behaviour each relies on,
// so that a library version that changes it fails that test rather than the
// service. A version that renames or drops either hook fails the build.
//
//  1. The library hands each connection it accepts to adopt(), on its accept
//     thread, through the task queue that new_task_queue made, and then
//     neither reads, writes nor closes it: the subclass owns it.
//  2. serveRequest() reads exactly one request from a stream (its head and
//     a body of the length it announces, nothing beyond, so that pipelined
//     requests stay in the stream), runs the handler registered for it (or
//     the error handler with status 400, after a body it could not read),
//     writes the reply, which says "Connection: close" when told to, and
//     reports a request that asked for the connection to close.

#include <httplib.h>

namespace qorv {

class HttpLibrarySeam : public httplib::Server {
 protected:
  // Owns `socket` from now on.
  virtual void adopt(socket_t socket) = 0;

  // One request of a connection; false when the stream failed. Sets
  // `connectionClosed` when the request asked to close the connection.
  bool serveRequest(httplib::Stream& stream, bool closeConnection, bool& connectionClosed);

 private:
  bool process_and_close_socket(socket_t socket) final;
};

}  // namespace qorv
