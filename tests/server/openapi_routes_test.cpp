// docs/openapi.yaml describes exactly the /v1 routes and /metrics the server registers,
// each with its one method. The document is generated in a fixed layout
// (tools/openapi/generate.py): a path at two spaces, its method at four.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "server/route_table.h"

namespace qorv {
namespace {

using Operation = std::pair<std::string, std::string>;  // method, path

std::set<Operation> documentedOperations(const std::string& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  const std::regex pathLine(R"(^  (/\S*):\s*$)");
  const std::regex methodLine(R"(^    (get|put|post|delete|patch|head|options|trace):\s*$)");
  std::set<Operation> operations;
  std::string line, path;
  bool inPaths = false;
  std::smatch match;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ' && line[0] != '#') inPaths = line == "paths:";
    if (!inPaths) continue;
    if (std::regex_match(line, match, pathLine)) {
      path = match[1];
    } else if (std::regex_match(line, match, methodLine)) {
      EXPECT_FALSE(path.empty()) << line;
      operations.emplace(match[1], path);
    }
  }
  return operations;
}

TEST(OpenApiRoutesTest, DocumentListsExactlyTheRegisteredV1Routes) {
  std::set<Operation> registered;
  for (const Route& route : routeTable()) {
    const std::string path = route.path;
    std::string method = methodName(route.method);
    std::transform(method.begin(), method.end(), method.begin(), ::tolower);
    if (path.starts_with("/v1/") || path == "/metrics") registered.emplace(method, path);
  }
  ASSERT_FALSE(registered.empty());
  const std::set<Operation> documented =
      documentedOperations(std::string(QORV_SOURCE_DIR) + "/docs/openapi.yaml");
  for (const auto& [method, path] : registered)
    EXPECT_TRUE(documented.contains({method, path})) << "not documented: " << method << " " << path;
  for (const auto& [method, path] : documented)
    EXPECT_TRUE(registered.contains({method, path})) << "not registered: " << method << " " << path;
}

}  // namespace
}  // namespace qorv
