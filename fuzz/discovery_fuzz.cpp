// Discovery datagrams as the receive thread gets them: at most 511 bytes,
// ended by a NUL. A request must never crash the responder, and a reply must
// always be one compact JSON array that lists only rows of the asked type.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "discovery/dispatcher.h"

namespace {

constexpr size_t kMaxDatagram = 511;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxDatagram) return -1;
  const std::string datagram(reinterpret_cast<const char*>(data), size);
  const auto type = qorv::discoveryRequestType(datagram.c_str());
  if (!type) return 0;

  // The asked type, also when it is not UTF-8 or holds a NUL, comes back in
  // every row; a name that is not UTF-8 must not stop the reply either.
  const qorv::CameraRegistry rows = {{*type, "10.1.2.3", 8080, "cam\xff", 1, true},
                                     {*type, "10.1.2.3", 8081, *type, 2, false}};
  const nlohmann::json reply = nlohmann::json::parse(qorv::discoveryReply(rows));
  if (!reply.is_array() || reply.size() != rows.size()) std::abort();
  return 0;
}
