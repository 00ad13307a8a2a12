/*
 * Passes each socket the library accepts to adopt(), and lets the front end run the library's
 * one-request routine on its own stream.
 */
#include "server/http_library_seam.h"

namespace qorv {

bool HttpLibrarySeam::serveRequest(httplib::Stream& stream, bool closeConnection,
                                   bool& connectionClosed) {
  return process_request(stream, closeConnection, connectionClosed, nullptr);
}

bool HttpLibrarySeam::process_and_close_socket(socket_t socket) {
  adopt(socket);
  return true;
}

}  // namespace qorv
