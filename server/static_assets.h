#pragma once
// The browser page: its files, embedded in the binary when it is built (from
// server/web/, by cmake/embed_web_assets.cmake), and the handler that serves
// them. index.html is served at "/", the other files at "/ui/<name>"; each
// path is a row of the route table.

#include <httplib.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace qorv {

class CameraServer;

struct StaticAsset {
  std::string_view path;
  std::string_view contentType;
  std::span<const uint8_t> bytes;
};

// Every embedded file, in byte order of the file names. Defined in the
// generated source.
std::span<const StaticAsset> embeddedAssets();

// The asset served at exactly `path`, or nullptr.
const StaticAsset* findAsset(std::string_view path);

namespace endpoints {

// The asset at the request's path with its content type, or 404. The route
// table registers paths as patterns, in which a dot matches any character:
// looking the path up again keeps "/ui/appXjs" from serving "/ui/app.js".
void staticAsset(CameraServer& server, const httplib::Request& request,
                 httplib::Response& response);

}  // namespace endpoints

}  // namespace qorv
