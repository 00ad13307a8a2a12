#pragma once
// The routes of a camera server and their handlers, registered in the order of
// the table. Every path is plain (no pattern), so it matches exactly its own
// request path; another path or another method gets the HTTP library's 404.
//
// A route that only passes JSON to a camera control operation and back is one
// row of the table, built from the operation (server/route_table.cpp); only
// routes with logic of their own have a handler in an endpoint file.

#include <httplib.h>

#include <span>
#include <string>
#include <vector>

namespace qorv {

class CameraServer;

enum class Method { kGet, kPost, kPut };

// "GET", "POST" or "PUT".
const char* methodName(Method method);

// How a row answers:
//   kGetter       GET, the operation's value as JSON (bare, or as the one
//                 member of an object), or the camera error
//   kSetter       PUT, JSON body members as the operation's arguments; an
//                 empty 200, or the operation's value as {"result": value}
//   kAction       POST, no input; an empty 200, or the camera error
//   kHandWritten  a handler of its own (server/*_endpoints.h, the server's
//                 reservation routes, the browser page)
//   kStream       a handler of its own that takes the connection over once
//                 the request passed its checks (server/stream_endpoints.h);
//                 a refused request is answered as any other
enum class RouteKind { kGetter, kSetter, kAction, kHandWritten, kStream };

// A handler parses its inputs, calls the server's camera control and answers
// (server/request_conventions.h).
using Handler = void (*)(CameraServer& server, const httplib::Request& request,
                         httplib::Response& response);

// Which workers of the HTTP front end may serve a route:
//   kGeneral  any general worker
//   kControl  also the workers kept for it, so that what frees or steers the
//             camera answers while requests queue behind a record
//   kBulk     a whole image: only some of the general workers at once, so
//             that clients pulling images leave workers for everyone else
enum class Lane { kGeneral, kControl, kBulk };

// What a successful reply carries, beyond a JSON value or an empty body.
enum class ReplyShape {
  kJson,            // the reply schema's JSON value, or nothing
  kImage,           // raw samples with the image headers
  kBatch,           // an empty body with the batch's headers
  kMultipart,       // a JSON reply to a multipart upload (part "lut")
  kWebSocket,       // 101 and a WebSocket
  kMjpeg,           // JPEG parts of one multipart/x-mixed-replace reply
  kPrometheusText,  // monitoring figures in the Prometheus text format
};

// What the API documents (docs/openapi.yaml, docs/routes.md and the Python
// client's plain methods, server/api_document.h) say of a route. Schemas are
// JSON texts.
struct RouteDoc {
  // Null: the route is left out of the documents (the browser page's files).
  const char* summary = nullptr;
  // Query parameters in order, by name (server/api_document.cpp describes
  // each); a trailing '!' marks one as required: "index! format! crop".
  const char* query = "";
  // Statuses besides 200 and those of the front end and access checks, e.g.
  // "400 500 503"; "400stream" and "429stream" are a stream's refusals.
  const char* statuses = "";
  // The reply's schema; a getter's or a setter's defaults to its value's type.
  const char* reply = nullptr;
  // The reply as the route reference shows it, e.g. `{"gain":2.0}`.
  const char* replyText = nullptr;
  // The JSON body's schema; a setter's defaults to its members' types.
  const char* body = nullptr;
  // A JSON object of member schemas that replace those of the default body.
  const char* members = nullptr;
  ReplyShape shape = ReplyShape::kJson;
  // Defaults to the path's last segment.
  const char* operationId = nullptr;
};

struct Route {
  Method method;
  const char* path;
  Handler handler;
  RouteKind kind = RouteKind::kHandWritten;
  Lane lane = Lane::kGeneral;
  RouteDoc doc = {};
  // The default schemas of the reply and the body, from the operation's C++
  // types (JSON texts); null where the row is not built from an operation.
  std::string (*replyType)() = nullptr;
  std::string (*bodyType)() = nullptr;
  // The member a getter's value is wrapped in, or null.
  const char* replyMember = nullptr;
};

// Every route, in registration order.
std::span<const Route> routeTable();

// The paths of the routes in `lane`.
std::vector<std::string> routePaths(Lane lane);

// Registers the table on `http`, each handler bound to `server`.
void registerRoutes(httplib::Server& http, CameraServer& server);

}  // namespace qorv
