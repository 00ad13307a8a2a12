#include "server/static_assets.h"

#include "server/request_conventions.h"

namespace qorv {

const StaticAsset* findAsset(std::string_view path) {
  for (const StaticAsset& asset : embeddedAssets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

namespace endpoints {

void staticAsset(CameraServer&, const httplib::Request& request, httplib::Response& response) {
  const StaticAsset* asset = findAsset(request.path);
  if (asset == nullptr) return replyStatus(response, kStatusNotFound);
  // A browser revalidates, so that the page of a newly built service is the
  // one it shows.
  response.set_header("Cache-Control", "no-cache");
  response.set_content(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size(),
                       std::string(asset->contentType));
}

}  // namespace endpoints

}  // namespace qorv
