/*
 * Checks every request before it reaches a route: host, then origin and fetch-site, then the CORS
 * preflight, then the bearer token or stream ticket. `install` hooks `check` into the HTTP server
 * and sets the headers sent with every reply. `check` calls `hostAllowed`, then `originAllowed`,
 * then `grantOf`, and `grantOf` may call `redeemTicket`. Tickets are made by `issueTicket` and
 * held in a vector shared by both calls. That vector is guarded by `ticketMutex_`, since handlers
 * may run on several threads.
 */
#include "server/access_policy.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/console.h"

namespace qorv {

namespace {

constexpr int kStatusNoContent = 204;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusForbidden = 403;
constexpr std::string_view kApiPrefix = "/v1/";
constexpr std::string_view kTicketPath = "/v1/streamTicket";
// Seconds a browser may cache the preflight answer before asking again.
constexpr std::string_view kPreflightMaxAge = "600";

// The page holds no inline script or style, loads nothing from elsewhere and
// may not be framed; a JSON or image reply opened on its own runs nothing.
// data: images: the page's empty icon, which spares the browser a request.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'self'; object-src 'none'";

// Each char is cast to unsigned char before `tolower`, because passing a negative char to
// `tolower` is undefined behaviour.
std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Lowers both sides fully before comparing, so "LocalHost" and "localhost" match. Only ASCII
// letters change case.
bool equalNoCase(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

// The host of a Host header value: without the port, an IPv6 literal without
// its brackets.
std::string_view hostPart(std::string_view authority) {
  // "[::1]:8080" gives "::1", and "cam.lab:8080" gives "cam.lab". A bracket with no closing ']'
  // gives an empty host, which no IP literal or "localhost" matches.
  if (authority.starts_with('[')) {
    const size_t end = authority.find(']');
    return end == std::string_view::npos ? std::string_view() : authority.substr(1, end - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool isIpLiteral(std::string_view host) {
  const std::string text(host);
  // A buffer sized for an IPv6 address also holds an IPv4 one, so both parses can share it.
  std::array<unsigned char, sizeof(in6_addr)> address{};
  return ::inet_pton(AF_INET, text.c_str(), address.data()) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

// Names are compared without case, since host names and origins are case-insensitive.
bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [name](const std::string& listedName) {
    return equalNoCase(listedName, name);
  });
}

// The body is always {"error": reason} as JSON, which the 403 replies of the table rely on.
void refuse(httplib::Response& response, int status, const std::string& reason) {
  response.status = status;
  response.set_content(nlohmann::json{{"error", reason}}.dump(), "application/json");
}

// Each byte becomes two hex digits, so 16 bytes give a 32-character ticket. A byte 0xA7 becomes
// "a7". A short read from getrandom throws rather than hand out a shorter, weaker value.
std::string randomHex(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
    throw std::runtime_error("getrandom failed");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : random) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// A browser following a link of another site to the page: the page holds no
// data, and what it then asks for goes out from its own origin.
bool isPageNavigation(const httplib::Request& request) {
  // A /v1/ path never counts as navigation, so a cross-site request to the API is refused even
  // when it claims to navigate.
  return request.method == "GET" && !request.path.starts_with(kApiPrefix) &&
         request.get_header_value("Sec-Fetch-Mode") == "navigate";
}

bool onlyReads(const httplib::Request& request) {
  // The ticket path counts as a read whatever its method, so the view-only token may still fetch a
  // stream ticket.
  return request.method == "GET" || request.method == "HEAD" || request.path == kTicketPath;
}

}  // namespace

bool sameSecret(std::string_view given, std::string_view secret) {
  // An empty secret matches nothing, so an unset `viewToken` never grants view access.
  if (secret.empty()) return false;
  // A length mismatch presets the difference, yet the loop still runs over all of `given`,
  // wrapping the index into `secret`. For "abcd" against "abc" it runs four times and returns
  // false.
  unsigned char difference = given.size() == secret.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
  return difference == 0;
}

AccessPolicy::AccessPolicy(AccessSettings settings, std::string logLabel)
    : settings_(std::move(settings)), logLabel_(std::move(logLabel)) {}

void AccessPolicy::install(httplib::Server& http) {
  http.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"},
                            {"Content-Security-Policy", kContentSecurityPolicy}});
  // The handler keeps `this`, so the policy must live as long as the server can call it.
  http.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        return check(request, response);
      });
}

bool AccessPolicy::isStreamPath(std::string_view path) {
  return path == "/v1/stream" || path == "/v1/preview.mjpeg";
}

bool AccessPolicy::hostAllowed(const httplib::Request& request) const {
  // Every browser sends a Host; a program that sends none cannot be a page.
  if (!request.has_header("Host")) return true;
  const std::string value = request.get_header_value("Host");
  const std::string_view host = hostPart(value);
  // The first check that matches decides, so any IP literal passes with no list lookup.
  return isIpLiteral(host) || equalNoCase(host, "localhost") ||
         listed(settings_.ownHostNames, host) || listed(settings_.allowedHosts, host);
}

bool AccessPolicy::originAllowed(std::string_view origin) const {
  return listed(settings_.allowedOrigins, origin);
}

httplib::Server::HandlerResponse AccessPolicy::check(const httplib::Request& request,
                                                     httplib::Response& response) {
  using Outcome = httplib::Server::HandlerResponse;
  if (!hostAllowed(request)) {
    console::out(logLabel_ + " refused (403): foreign Host\n");
    refuse(response, kStatusForbidden, "this service is not reached by that host name");
    return Outcome::Handled;
  }
  const bool hasOrigin = request.has_header("Origin");
  const std::string origin = request.get_header_value("Origin");
  const std::string host = request.get_header_value("Host");
  const bool sameOrigin =
      hasOrigin && !host.empty() &&
      (equalNoCase(origin, "http://" + host) || equalNoCase(origin, "https://" + host));
  // A same-origin request is never `allowed`, so its reply carries no CORS headers.
  const bool allowed = hasOrigin && !sameOrigin && originAllowed(origin);
  const bool crossSite = request.get_header_value("Sec-Fetch-Site") == "cross-site";
  // The first clause refuses a foreign Origin that is not listed. The second refuses a browser's
  // cross-site fetch that carries no Origin, unless it is a page navigation.
  if ((hasOrigin && !sameOrigin && !allowed) ||
      (crossSite && !allowed && !isPageNavigation(request))) {
    console::out(logLabel_ + " refused (403): request of another origin\n");
    refuse(response, kStatusForbidden, "requests from pages of other origins are refused");
    return Outcome::Handled;
  }
  if (allowed) {
    response.set_header("Access-Control-Allow-Origin", origin);
    // Vary: Origin keeps caches from serving one origin's CORS answer to another.
    response.set_header("Vary", "Origin");
    // The preflight is answered before the token check, because browsers send it without
    // Authorization.
    if (request.method == "OPTIONS") {
      response.status = kStatusNoContent;
      response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT");
      response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
      response.set_header("Access-Control-Max-Age", std::string(kPreflightMaxAge));
      return Outcome::Handled;
    }
    response.set_header("Access-Control-Expose-Headers", "*");
  }
  // With no token configured, or off the /v1/ routes, the origin checks are the only gate.
  if (settings_.token.empty() || !request.path.starts_with(kApiPrefix)) return Outcome::Unhandled;
  const Grant grant = grantOf(request);
  if (grant == Grant::kNone) {
    // Sending `invalid_token` only when a header was given tells clients a wrong token apart from
    // a missing one.
    response.set_header("WWW-Authenticate", request.has_header("Authorization")
                                                ? R"(Bearer error="invalid_token")"
                                                : "Bearer");
    refuse(response, kStatusUnauthorized, "a valid access token is needed");
    return Outcome::Handled;
  }
  // A view grant passes only reads. Every POST or PUT except the ticket request gets 403.
  if (grant == Grant::kView && !onlyReads(request)) {
    refuse(response, kStatusForbidden, "the view-only token allows no change");
    return Outcome::Handled;
  }
  return Outcome::Unhandled;
}

AccessPolicy::Grant AccessPolicy::grantOf(const httplib::Request& request) {
  if (!request.has_header("Authorization")) {
    // A stream's ticket reads and is used up.
    if (isStreamPath(request.path) && request.has_param("ticket") &&
        redeemTicket(request.get_param_value("ticket")))
      return Grant::kView;
    return Grant::kNone;
  }
  const std::string value = request.get_header_value("Authorization");
  // "Bearer abc" yields token "abc". The scheme is matched without case, so "bearer abc" passes
  // too. A second space anywhere, as in "Bearer  abc" or "Bearer a b", is refused.
  const size_t space = value.find(' ');
  const std::string_view token =
      space == std::string::npos ? std::string_view() : std::string_view(value).substr(space + 1);
  if (space == std::string::npos || !equalNoCase(value.substr(0, space), "Bearer") ||
      token.empty() || token.find(' ') != std::string_view::npos) {
    console::out(logLabel_ + " refused (401): Authorization header is not \"Bearer <token>\"\n");
    return Grant::kNone;
  }
  // The full token is tried first, so a token equal to both grants full access.
  if (sameSecret(token, settings_.token)) return Grant::kFull;
  if (sameSecret(token, settings_.viewToken)) return Grant::kView;
  return Grant::kNone;
}

std::string AccessPolicy::issueTicket() {
  // The random value is drawn before taking the lock, so a slow getrandom does not block
  // redeemers.
  Ticket ticket{randomHex(16), std::chrono::steady_clock::now() + kTicketLifetime};
  std::lock_guard lock(ticketMutex_);
  // The vector is kept oldest first, so dropping its front evicts the oldest unused ticket once 64
  // are held.
  if (tickets_.size() >= kMaxTickets) tickets_.erase(tickets_.begin());
  tickets_.push_back(ticket);
  return ticket.value;
}

bool AccessPolicy::redeemTicket(std::string_view ticket) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(ticketMutex_);
  // Expired tickets are purged before the search, so a ticket whose expiry equals now is already
  // refused.
  std::erase_if(tickets_, [now](const Ticket& held) { return held.expiry <= now; });
  const auto found = std::find_if(tickets_.begin(), tickets_.end(), [ticket](const Ticket& held) {
    return sameSecret(ticket, held.value);
  });
  if (found == tickets_.end()) return false;
  // Erasing the match makes each ticket good for exactly one stream request.
  tickets_.erase(found);
  return true;
}

}  // namespace qorv
