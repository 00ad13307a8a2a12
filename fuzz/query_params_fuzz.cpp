// A query parameter's text, as the HTTP library hands it to a handler after
// percent-decoding, through every conversion the handlers apply to JSON query
// parameters. A text that is refused must throw (the handlers answer 500); no
// text may crash or reach undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/request_conventions.h"

namespace {

template <typename T>
void convert(const httplib::Request& request) {
  try {
    [[maybe_unused]] const T value = qorv::queryParam<T>(request, "value");
  } catch (const std::exception&) {
    // Refused: 500 in every handler.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  httplib::Request request;
  request.params.emplace("value", std::string(reinterpret_cast<const char*>(data), size));
  convert<uint32_t>(request);     // index, start_index, imgCount
  convert<uint16_t>(request);     // segment, flags
  convert<double>(request);       // timeout
  convert<bool>(request);         // delay
  convert<std::string>(request);  // lutFile
  convert<qorv::DataFormat>(request);
  convert<qorv::RecordMode>(request);
  convert<qorv::Roi>(request);              // crop
  convert<CompressionParameters>(request);  // comp_params
  return 0;
}
