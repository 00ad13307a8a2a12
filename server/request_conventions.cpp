#include "server/request_conventions.h"

#include "server/http_front_end.h"

namespace qorv {

namespace {

constexpr double kTwoTo32 = 4294967296.0;

}  // namespace

namespace {

// Checked before parsing, so that a deep document is refused before its nodes
// are built. Brackets inside strings do not count; a malformed document is
// left to the parser.
void requireDepthWithinBound(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        HttpFrontEnd::log("request refused (500): JSON nested deeper than " +
                          std::to_string(kMaxJsonDepth) + " levels");
        throw std::invalid_argument("JSON nested too deep");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

}  // namespace

nlohmann::json parseJson(std::string_view text) {
  requireDepthWithinBound(text);
  return nlohmann::json::parse(text, /*cb=*/nullptr, /*allow_exceptions=*/true,
                               /*ignore_comments=*/false);
}

nlohmann::json parseBody(const httplib::Request& request) { return parseJson(request.body); }

bool hasQueryParams(const httplib::Request& request,
                    std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (request.params.find(std::string(name)) == request.params.end()) return false;
  }
  return true;
}

bool requireQueryParams(const httplib::Request& request, httplib::Response& response,
                        std::initializer_list<std::string_view> names) {
  if (hasQueryParams(request, names)) return true;
  replyStatus(response, kStatusBadRequest);
  return false;
}

std::string queryText(const httplib::Request& request, std::string_view name) {
  // Values of one name keep the order of the query: the first is the first
  // of its range.
  const auto [first, last] = request.params.equal_range(std::string(name));
  return first == last ? std::string() : first->second;
}

uint32_t unsigned32(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::number_unsigned:
      return static_cast<uint32_t>(value.get<uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return static_cast<uint32_t>(value.get<int64_t>());
    case nlohmann::json::value_t::number_float: {
      // Parsed JSON numbers are finite. Reduced in floating point, where the
      // remainder is exact, so that no value is cast out of range.
      double wrapped = std::fmod(std::trunc(value.get<double>()), kTwoTo32);
      if (wrapped < 0) wrapped += kTwoTo32;
      return static_cast<uint32_t>(wrapped);
    }
    default:
      throw std::invalid_argument("not a number or boolean: " + std::string(value.type_name()));
  }
}

bool hasMembers(const nlohmann::json& value, std::initializer_list<const char*> keys) {
  if (!value.is_object()) return false;
  for (const char* key : keys) {
    if (!value.contains(key)) return false;
  }
  return true;
}

void replyJson(httplib::Response& response, const nlohmann::json& value) {
  response.status = 200;
  response.set_content(value.dump(), "application/json");
}

void replyStatus(httplib::Response& response, int status) {
  response.status = status;
  response.body.clear();
}

void replyCameraError(CameraControl& camera, httplib::Response& response) {
  const std::optional<LastError> error = camera.takeLastError();
  const nlohmann::json body = error ? nlohmann::json{{"code", error->code}, {"where", error->where}}
                                    : nlohmann::json{{"code", -1}, {"where", "Unknown Error!"}};
  response.set_content(body.dump(), "application/json");
  response.status = kStatusCameraError;
}

void replyDone(CameraControl& camera, httplib::Response& response, bool succeeded) {
  if (!succeeded) replyCameraError(camera, response);
}

}  // namespace qorv
