#pragma once
// The routes of a camera server and their handlers, registered in the order of
// the table. Every path is plain (no pattern), so it matches exactly its own
// request path; another path or another method gets the HTTP library's 404.

#include <httplib.h>

#include <span>

namespace qorv {

class CameraServer;

enum class Method { kGet, kPost, kPut };

// A handler parses its inputs, calls the server's camera control and answers
// (server/request_conventions.h).
using Handler = void (*)(CameraServer& server, const httplib::Request& request,
                         httplib::Response& response);

struct Route {
  Method method;
  const char* path;
  Handler handler;
};

// Every route, in registration order.
std::span<const Route> routeTable();

// Registers the table on `http`, each handler bound to `server`.
void registerRoutes(httplib::Server& http, CameraServer& server);

}  // namespace qorv
