// Writes the documents made from the route table (server/api_document.h)
// into a source tree:
//   openapi-documents <source dir>
// openapi_routes_test fails while a checked-in copy differs from them.

#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "server/api_document.h"
#include "server/route_table.h"

namespace {

bool write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::cerr << "cannot write " << path << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: openapi-documents <source dir>\n";
    return 2;
  }
  const std::string root = argv[1];
  try {
    const auto routes = qorv::routeTable();
    const bool written = write(root + "/docs/openapi.yaml", qorv::openApiDocument(routes)) &&
                         write(root + "/docs/routes.md", qorv::routeReference(routes)) &&
                         write(root + "/clients/python/camera_service_client/plain_routes.py",
                               qorv::clientPlainRoutes(routes));
    return written ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
