// The access checks in front of every route: requests a page of another
// origin or a rebound host name could send, and requests without the token,
// are refused before any handler runs and change nothing, while the same
// requests from the service's own origin, or from a program, go through.

#include "server/access_policy.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/route_table.h"
#include "support/http_query.h"
#include "support/served_camera.h"
#include "support/temporary_directory.h"

namespace qorv {
namespace {

using nlohmann::json;
using test::withQuery;
namespace fs = std::filesystem;

// The full token and the view token share a length and differ in their prefix. kImage asks for
// image 0 in the Mono16 format, with the format as a quoted string encoded in the query.
constexpr const char* kToken = "full-0123456789abcdef";
constexpr const char* kViewToken = "view-0123456789abcdef";
constexpr const char* kImage = "/v1/image?index=0&format=%22Mono16%22";

// The body defaults to empty and the content type to text/plain, so a POST or PUT without a body
// still sends a type.
struct Call {
  Call(std::string method, std::string path, std::string body = "",
       std::string contentType = "text/plain")
      : method(std::move(method)),
        path(std::move(path)),
        body(std::move(body)),
        contentType(std::move(contentType)) {}
  std::string method;
  std::string path;  // with its query
  std::string body;
  std::string contentType;
  httplib::Headers headers;
};

// Any method other than GET, OPTIONS or PUT is sent as POST.
httplib::Result send(httplib::Client& client, const Call& call) {
  if (call.method == "GET") return client.Get(call.path, call.headers);
  if (call.method == "OPTIONS") return client.Options(call.path, call.headers);
  if (call.method == "PUT") return client.Put(call.path, call.headers, call.body, call.contentType);
  return client.Post(call.path, call.headers, call.body, call.contentType);
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// httplib::Headers is a multimap, so the added headers are kept next to existing ones of the same
// name instead of replacing them.
httplib::Headers with(httplib::Headers headers, const httplib::Headers& more) {
  headers.insert(more.begin(), more.end());
  return headers;
}

// Settings with both tokens. Tests that call serve({}) have neither, and then requests carry no
// Authorization header at all.
AccessSettings tokens() {
  AccessSettings settings;
  settings.token = kToken;
  settings.viewToken = kViewToken;
  return settings;
}

class AccessPolicyTest : public ::testing::Test {
 protected:
  // What a successful request would have changed: a record, its file, the
  // exposure, the reservation.
  void expectNothingChanged() {
    // Reads with the token the fixture served with, so these checks pass the token check
    // themselves.
    httplib::Client client = served_->client();
    const httplib::Headers auth = token_.empty() ? httplib::Headers{} : bearer(token_);
    // Each check matches one of changes(): the record and its file in records_, the exposure set
    // to 0.0123, the reservation taken by a heartbeat, and the uploaded planted.lt1 under the
    // relative lut directory.
    EXPECT_EQ(client.Get("/v1/isRecording", auth)->body, "false");
    EXPECT_TRUE(fs::is_empty(records_.path())) << "a record wrote a file";
    EXPECT_EQ(json::parse(client.Get("/v1/getExposureTime", auth)->body).at("exposure_s"),
              exposure_);
    EXPECT_EQ(json::parse(client.Get("/v1/info", auth)->body).at("free"), true);
    EXPECT_FALSE(fs::exists(fs::path("lut") / "planted.lt1"));
  }

  // The token is saved before the settings are moved. The exposure read here is the baseline that
  // expectNothingChanged compares against.
  void serve(AccessSettings settings) {
    token_ = settings.token;
    served_ = std::make_unique<test::ServedCamera>(std::vector<std::string>{"mono16"},
                                                   std::move(settings));
    httplib::Client client = served_->client();
    const httplib::Headers auth = token_.empty() ? httplib::Headers{} : bearer(token_);
    exposure_ = json::parse(client.Get("/v1/getExposureTime", auth)->body).at("exposure_s");
  }

  std::string own() const { return "127.0.0.1:" + std::to_string(served_->port()); }

  // Requests that would each change something if they went through.
  std::vector<Call> changes() const {
    // The record writes to a name inside records_, so any file it writes shows up there. The
    // upload is multipart with boundary b and sends a file named planted.lt1.
    const std::string planted = (records_.path() / "planted").string();
    return {
        {"POST",
         withQuery("/v1/record", {{"imgCount", "1"}, {"recMode", R"("tif")"}, {"file", planted}})},
        {"PUT", "/v1/setExposureTime", R"({"exposure_s":0.0123})"},
        {"POST", "/v1/heartbeat"},
        {"POST", "/v1/setFree"},
        {"POST", "/v1/uploadLut",
         "--b\r\nContent-Disposition: form-data; name=\"lut\"; filename=\"planted.lt1\"\r\n\r\n"
         "x\r\n--b--\r\n",
         "multipart/form-data; boundary=b"},
    };
  }

  // Every route that changes state, and every image route, as some request.
  static std::vector<Call> everyChangeAndImage() {
    // POST routes get an empty body, PUT routes get "{}", and bulk-lane routes get a GET. A
    // refusal has to come before any handler looks at these minimal requests.
    std::vector<Call> calls;
    for (const Route& route : routeTable()) {
      const std::string path = route.path;
      if (route.method == Method::kPost) calls.push_back({"POST", path});
      if (route.method == Method::kPut) calls.push_back({"PUT", path, "{}"});
      if (route.lane == Lane::kBulk) calls.push_back({"GET", path});
    }
    return calls;
  }

  test::TemporaryDirectory records_{"qorv_access_records"};
  std::unique_ptr<test::ServedCamera> served_;
  std::string token_;
  json exposure_;
};

TEST_F(AccessPolicyTest, BrowserBorneRequestsAreRefusedBeforeAnyHandler) {
  serve({});
  // Each header set is sent alone: a foreign origin; the same host on the next port; the "null"
  // origin; cross-site fetch metadata, even for navigation to an API route; and Host names that
  // are not the service's own, with or without the port.
  const std::vector<httplib::Headers> hostile = {
      {{"Origin", "http://evil.example"}},
      // Another camera of the same host is another origin.
      {{"Origin", "http://127.0.0.1:" + std::to_string(served_->port() + 1)}},
      {{"Origin", "null"}},
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}},
      {{"Host", "evil.example"}},
      {{"Host", "evil.example:" + std::to_string(served_->port())}},
  };
  std::vector<Call> calls = everyChangeAndImage();
  const std::vector<Call> more = changes();
  calls.insert(calls.end(), more.begin(), more.end());
  httplib::Client client = served_->client();
  // Every hostile header set goes on every call. Each reply must be a 403 with a JSON error string
  // and no CORS allow header.
  for (const httplib::Headers& headers : hostile) {
    for (const Call& plain : calls) {
      Call call = plain;
      call.headers = headers;
      const httplib::Result reply = send(client, call);
      SCOPED_TRACE(call.method + " " + call.path + " " + headers.begin()->first + ": " +
                   headers.begin()->second);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 403);
      EXPECT_TRUE(json::parse(reply->body).at("error").is_string()) << reply->body;
      EXPECT_FALSE(reply->has_header("Access-Control-Allow-Origin"));
    }
  }
  // After all the refusals, state still matches the baseline.
  expectNothingChanged();

  // The same requests from the service's own page, and from a program.
  const Call record = more.front();
  // These are accepted: the own origin with same-origin metadata, localhost with the port, the
  // IPv6 loopback without a port, and no headers at all, as a program would send.
  for (const httplib::Headers& headers :
       {httplib::Headers{{"Origin", "http://" + own()}, {"Sec-Fetch-Site", "same-origin"}},
        httplib::Headers{{"Host", "localhost:" + std::to_string(served_->port())}},
        httplib::Headers{{"Host", "[::1]"}}, httplib::Headers{}}) {
    Call call("PUT", "/v1/setExposureTime", R"({"exposure_s":0.0123})");
    call.headers = headers;
    const httplib::Result reply = send(client, call);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_FALSE(reply->has_header("Access-Control-Allow-Origin"));
  }
  // The same record that was refused above now runs from the own origin and writes a file. Its
  // arguments were therefore valid, and the policy alone refused them.
  Call ownRecord = record;
  ownRecord.headers = {{"Origin", "http://" + own()}};
  EXPECT_EQ(send(client, ownRecord)->status, 200);
  EXPECT_EQ(client.Post("/v1/waitForFirstImage?timeout=10")->status, 200);
  EXPECT_EQ(client.Post("/v1/stop")->status, 200);
  EXPECT_FALSE(fs::is_empty(records_.path()));
}

TEST_F(AccessPolicyTest, NamesAndOriginsCanBeAllowed) {
  AccessSettings settings;
  settings.allowedOrigins = {"https://lab.example.org"};
  settings.allowedHosts = {"camera.lab.example.org"};
  settings.ownHostNames = {"bench-pc"};
  serve(settings);
  httplib::Client client = served_->client();
  // Host names match without regard to case or port. A name that merely begins with an allowed one
  // is refused.
  for (const char* host : {"camera.lab.example.org", "BENCH-PC", "bench-pc:8080"}) {
    const httplib::Result reply = client.Get("/v1/getName", {{"Host", host}});
    EXPECT_EQ(reply->status, 200) << host;
  }
  EXPECT_EQ(client.Get("/v1/getName", {{"Host", "bench-pc.evil.example"}})->status, 403);

  // An allowed origin passes even with cross-site fetch metadata.
  const httplib::Headers lab = {{"Origin", "https://lab.example.org"},
                                {"Sec-Fetch-Site", "cross-site"}};
  // The preflight answers 204, echoes the origin, and lists PUT and Authorization among what it
  // allows.
  const httplib::Result preflight =
      client.Options("/v1/setExposureTime",
                     with(lab, {{"Access-Control-Request-Method", "PUT"},
                                {"Access-Control-Request-Headers", "authorization,content-type"}}));
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "https://lab.example.org");
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("PUT"),
            std::string::npos);
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Headers").find("Authorization"),
            std::string::npos);

  // The actual PUT is also marked with the allowed origin. A preflight from an origin that is not
  // listed gets 403.
  const httplib::Result put =
      client.Put("/v1/setExposureTime", lab, R"({"exposure_s":0.0123})", "application/json");
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(put->get_header_value("Access-Control-Allow-Origin"), "https://lab.example.org");
  EXPECT_EQ(
      client.Options("/v1/setExposureTime", {{"Origin", "https://other.example.org"}})->status,
      403);
}

TEST_F(AccessPolicyTest, EveryReplyIsMarkedAndThePageCannotBeFramed) {
  serve({});
  httplib::Client client = served_->client();
  // The one-image record gives kImage something to serve, so the headers are checked on an image
  // reply too.
  ASSERT_EQ(client.Post(withQuery("/v1/record", {{"imgCount", "1"}}))->status, 200);
  // Covers the page, a script, an API route, an image and an unknown path.
  for (const char* path : {"/", "/ui/app.js", "/v1/getName", kImage, "/nowhere"}) {
    const httplib::Result reply = client.Get(path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(reply->get_header_value("Referrer-Policy"), "no-referrer") << path;
    const std::string policy = reply->get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << path;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << path;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << path;
  }
  // A link of another site opens the page; what it then asks for is checked.
  const httplib::Headers navigation = {{"Sec-Fetch-Site", "cross-site"},
                                       {"Sec-Fetch-Mode", "navigate"}};
  // A cross-site navigation may open the page, but the same metadata on an API route is refused.
  EXPECT_EQ(client.Get("/", navigation)->status, 200);
  EXPECT_EQ(client.Get("/v1/getName", navigation)->status, 403);
}

TEST_F(AccessPolicyTest, TokenIsNeededOnEveryRouteAndTheViewTokenOnlyReads) {
  serve(tokens());
  httplib::Client client = served_->client();
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string query;
    bool tokenGiven;
  };
  // Only an exact token, after the Bearer scheme and one space, counts. Tokens in the query are
  // never read.
  const std::vector<Case> unauthorised = {
      {"no token", {}, "", false},
      {"wrong token", bearer("full-0123456789abcdeX"), "", true},
      {"token prefix", bearer("full-0123"), "", true},
      {"other scheme", {{"Authorization", std::string("Basic ") + kToken}}, "", true},
      {"no scheme", {{"Authorization", kToken}}, "", true},
      {"two spaces", {{"Authorization", std::string("Bearer  ") + kToken}}, "", true},
      {"token in the query", {}, std::string("token=") + kToken, false},
      {"bearer in the query", {}, std::string("access_token=") + kToken, false},
  };
  std::vector<Call> calls = everyChangeAndImage();
  calls.push_back({"GET", "/v1/getName"});
  calls.push_back({"GET", "/v1/info"});
  for (const Case& c : unauthorised) {
    for (const Call& plain : calls) {
      Call call = plain;
      call.headers = c.headers;
      // The query is appended with "?" or "&", depending on whether the path already has one.
      if (!c.query.empty())
        call.path += (call.path.find('?') == std::string::npos ? "?" : "&") + c.query;
      const httplib::Result reply = send(client, call);
      SCOPED_TRACE(std::string(c.what) + ": " + call.method + " " + call.path);
      ASSERT_TRUE(reply);
      // Each reply asks for Bearer and never echoes the full token.
      EXPECT_EQ(reply->status, 401);
      EXPECT_EQ(reply->get_header_value("WWW-Authenticate").rfind("Bearer", 0), 0u);
      EXPECT_EQ(reply->body.find(kToken), std::string::npos);
    }
  }
  // The view token is known, so changing calls with it get 403 rather than 401.
  for (Call call : changes()) {
    call.headers = bearer(kViewToken);
    const httplib::Result reply = send(client, call);
    EXPECT_EQ(reply->status, 403) << call.method << " " << call.path;
  }
  // Origin first: the right token does not help a page of another site.
  for (Call call : changes()) {
    call.headers = with(bearer(kToken), {{"Origin", "http://evil.example"}});
    EXPECT_EQ(send(client, call)->status, 403) << call.method << " " << call.path;
  }
  expectNothingChanged();

  // The page needs none; the view token reads; the scheme's case is free.
  EXPECT_EQ(client.Get("/")->status, 200);
  EXPECT_EQ(client.Get("/v1/getName", bearer(kViewToken))->status, 200);
  // The scheme matches without regard to case.
  EXPECT_EQ(client.Get("/v1/getName", {{"Authorization", std::string("bEARER ") + kToken}})->status,
            200);
  Call record = changes().front();
  record.headers = bearer(kToken);
  EXPECT_EQ(send(client, record)->status, 200);
  // waitForFirstImage is a POST, so the view token is refused there, while the image GET at the
  // end is allowed.
  EXPECT_EQ(
      client.Post("/v1/waitForFirstImage?timeout=10", bearer(kViewToken), "", "text/plain")->status,
      403);
  EXPECT_EQ(
      client.Post("/v1/waitForFirstImage?timeout=10", bearer(kToken), "", "text/plain")->status,
      200);
  EXPECT_EQ(client.Post("/v1/stop", bearer(kToken), "", "text/plain")->status, 200);
  EXPECT_EQ(client.Get(kImage, bearer(kViewToken))->status, 200);
}

TEST_F(AccessPolicyTest, StreamTicketOpensOneStreamRequestOnly) {
  serve(tokens());
  httplib::Client client = served_->client();
  // A ticket itself needs a token.
  EXPECT_EQ(client.Post("/v1/streamTicket", "", "text/plain")->status, 401);
  const auto ticket = [&client] {
    const httplib::Result reply =
        client.Post("/v1/streamTicket", bearer(kViewToken), "", "text/plain");
    EXPECT_EQ(reply->status, 200);
    return json::parse(reply->body).at("ticket").get<std::string>();
  };
  // Past the checks, a stream route answers for itself.
  const std::string first = ticket();
  // An admitted stream request may answer with any status except 401 and 403.
  const int admitted = client.Get("/v1/stream?ticket=" + first)->status;
  EXPECT_NE(admitted, 401);
  EXPECT_NE(admitted, 403);
  // A ticket works only once.
  EXPECT_EQ(client.Get("/v1/stream?ticket=" + first)->status, 401) << "used twice";
  EXPECT_EQ(client.Get("/v1/stream?ticket=not-a-ticket")->status, 401);
  // Each ticket() call issues a fresh ticket, so these refusals come from the route, not from
  // reuse.
  EXPECT_EQ(client.Get("/v1/getName?ticket=" + ticket())->status, 401) << "not a stream route";
  EXPECT_EQ(client.Post("/v1/record?ticket=" + ticket(), "", "text/plain")->status, 401);
}

// Only equal contents of equal length match, and two empty strings do not.
TEST(SameSecretTest, ComparesWholeSecrets) {
  EXPECT_TRUE(sameSecret("abc", "abc"));
  EXPECT_FALSE(sameSecret("abd", "abc"));
  EXPECT_FALSE(sameSecret("ab", "abc"));
  EXPECT_FALSE(sameSecret("abcabc", "abc"));
  EXPECT_FALSE(sameSecret("", "abc"));
  EXPECT_FALSE(sameSecret("", ""));
}

}  // namespace
}  // namespace qorv
