#pragma once
// Who may use a camera server, checked for every request before any handler
// runs (installed as the HTTP library's pre-routing handler), in this order:
//
//   Host not an IP literal, "localhost", this host's    403 {"error": ...}
//     name or an allowed host (DNS rebinding)
//   Origin not the server's own (scheme aside: the      403 {"error": ...}
//     host and port the request was sent to) nor an
//     allowed origin; "Sec-Fetch-Site: cross-site"
//     without an allowed Origin, but for a browser's
//     navigation to the page
//   OPTIONS from an allowed origin (a preflight)         204 with the CORS answer
//   with a token configured, a /v1/ route without        401, WWW-Authenticate: Bearer
//     "Authorization: Bearer <token>" (a stream route:
//     or a ticket from /v1/streamTicket)
//   the view-only token on a route that changes state    403 {"error": ...}
//
// Programs that send no Origin (curl, the Python client) pass the origin
// checks; a browser page of another site cannot make the service act, nor
// read its replies through a rebound name. A reply to an allowed origin
// carries its CORS headers; no other reply carries any.
//
// A browser cannot set headers on a WebSocket, so a stream's request may hold
// a ticket instead of the token: handed out by an authorised request, good
// for one stream request within kTicketLifetime, and for nothing else.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qorv {

struct AccessSettings {
  // Origins a page may use the service from, as a browser sends them:
  // "https://lab.example.org:8443".
  std::vector<std::string> allowedOrigins;
  // Host names clients reach the service by, besides IP literals, localhost
  // and `ownHostNames`.
  std::vector<std::string> allowedHosts;
  // This machine's names (its host name, its fully qualified name).
  std::vector<std::string> ownHostNames;
  // The token every /v1/ route needs; empty: none needed.
  std::string token;
  // A token that allows only the routes that read; empty: none.
  std::string viewToken;
};

class AccessPolicy {
 public:
  static constexpr auto kTicketLifetime = std::chrono::seconds(30);
  // Tickets handed out and not used yet; the oldest goes for a new one.
  static constexpr size_t kMaxTickets = 64;

  // `logLabel` starts the console line of a malformed Authorization header.
  AccessPolicy(AccessSettings settings, std::string logLabel);

  // Installs the checks on `http` as its pre-routing handler, and the headers
  // every reply carries as its default headers.
  void install(httplib::Server& http);

  // Answers a request that may not go on (see the table above); kUnhandled
  // lets it reach its route.
  httplib::Server::HandlerResponse check(const httplib::Request& request,
                                         httplib::Response& response);

  // A fresh single-use ticket for a stream route.
  std::string issueTicket();

  // The routes a ticket opens.
  static bool isStreamPath(std::string_view path);

 private:
  enum class Grant { kNone, kView, kFull };

  bool hostAllowed(const httplib::Request& request) const;
  bool originAllowed(std::string_view origin) const;
  Grant grantOf(const httplib::Request& request);
  bool redeemTicket(std::string_view ticket);

  const AccessSettings settings_;
  const std::string logLabel_;

  struct Ticket {
    std::string value;
    std::chrono::steady_clock::time_point expiry;
  };
  std::mutex ticketMutex_;
  std::vector<Ticket> tickets_;  // guarded by ticketMutex_, oldest first
};

// True when `given` equals `secret`, in a time that depends on the length of
// `given` only, never on where the two differ.
bool sameSecret(std::string_view given, std::string_view secret);

}  // namespace qorv
