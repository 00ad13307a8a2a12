// The route table as it is served: every row answers on its method and on no
// other, and a row built from a camera control operation answers as its kind.
// That the rows are exactly the documented routes is openapi_routes_test's.

#include "server/route_table.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/served_camera.h"

namespace qorv {
namespace {

class RouteTableTest : public test::ServedCameraTest {
 protected:
  // The model with camera memory answers every getter.
  std::vector<std::string> models() const override { return {"camram"}; }

  // Without a body: a PUT route gets input that is no JSON document.
  httplib::Result send(const std::string& method, const std::string& path) {
    httplib::Request request;
    request.method = method;
    // Bounds the waits for an image; every other route ignores it.
    request.path = path + (path.find('?') == std::string::npos ? "?" : "&") + "timeout=1";
    return served().client().send(request);
  }
};

void expectAnswerOfItsKind(const Route& route, const httplib::Response& reply) {
  switch (route.kind) {
    case RouteKind::kGetter:
      EXPECT_EQ(reply.status, 200) << route.path;
      EXPECT_EQ(reply.get_header_value("Content-Type"), "application/json") << route.path;
      EXPECT_TRUE(nlohmann::json::accept(reply.body)) << route.path << ": " << reply.body;
      return;
    case RouteKind::kAction:
      EXPECT_EQ(reply.status, 200) << route.path;
      EXPECT_EQ(reply.body, "") << route.path;
      return;
    case RouteKind::kSetter:
      EXPECT_EQ(reply.status, 500) << route.path;
      EXPECT_EQ(reply.body, "") << route.path;
      return;
    case RouteKind::kHandWritten:
      EXPECT_NE(reply.status, 404) << route.path;
      return;
    case RouteKind::kStream:
      // Asked with a rate it refuses: the answer comes before any upgrade.
      EXPECT_EQ(reply.status, 400) << route.path;
      EXPECT_TRUE(nlohmann::json::parse(reply.body).contains("reason")) << route.path;
      return;
  }
}

// A stream's row is asked with a parameter it refuses, so that the answer is
// a plain reply rather than a stream.
std::string targetOf(const Route& route) {
  return route.kind == RouteKind::kStream ? std::string(route.path) + "?maxFps=0" : route.path;
}

TEST_F(RouteTableTest, EveryRowAnswersOnItsMethodOnly) {
  ASSERT_FALSE(routeTable().empty());
  for (const Route& route : routeTable()) {
    for (const std::string method : {"GET", "POST", "PUT", "DELETE"}) {
      const httplib::Result reply = send(method, targetOf(route));
      ASSERT_TRUE(reply) << method << " " << route.path;
      if (method == methodName(route.method)) {
        expectAnswerOfItsKind(route, *reply);
      } else {
        EXPECT_EQ(reply->status, 404) << method << " " << route.path;
        EXPECT_EQ(reply->body, "") << method << " " << route.path;
      }
    }
  }
}

}  // namespace
}  // namespace qorv
