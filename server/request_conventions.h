#pragma once
// What every endpoint handler shares: reading its inputs (JSON query
// parameters, a JSON body), converting them, and the few shapes of reply.
//
//   missing input       400, empty body      requireQueryParams, hasMembers
//   unparsable input    500, empty body      any exception inside catchAll
//   camera refusal      503 {"code","where"} replyCameraError (and replyValue,
//                                            replyMember, replyDone)
//   wait beyond bound   429, empty body      CameraServer::WaitSlot
//   body above bound    413, empty body      HttpFrontEnd, before any handler
//   head above bound    431, empty body      HttpFrontEnd, before any handler
//
// Getters, body setters and actions that only pass JSON to a camera control
// operation and back are rows of the route table (server/route_table.cpp),
// built on these helpers. A hand-written handler reads like this:
//   if (!requireQueryParams(request, response, {"format"})) return;
//   catchAll(response, [&] {
//     const auto format = queryParam<DataFormat>(request, "format");
//     replyValue(camera, response, camera.getConvertControl(format));
//   });

#include <httplib.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "control/camera_control.h"
#include "json/configuration_json.h"
#include "json/convert_control_json.h"
#include "json/enums_json.h"
#include "json/raw_json.h"

namespace qorv {

inline constexpr int kStatusOk = 200;
inline constexpr int kStatusBadRequest = 400;
inline constexpr int kStatusNotFound = 404;
inline constexpr int kStatusConflict = 409;
inline constexpr int kStatusTooManyRequests = 429;
inline constexpr int kStatusInternalError = 500;
inline constexpr int kStatusCameraError = 503;

// Far deeper than any document the routes take; a deeper one would only cost
// memory (every level is a node of its own).
inline constexpr size_t kMaxJsonDepth = 64;

// Parses one complete JSON document: no comments, nothing but white space
// after the value, arrays and objects nested at most kMaxJsonDepth deep.
// Throws nlohmann::json::parse_error (or std::invalid_argument for the depth).
nlohmann::json parseJson(std::string_view text);

// The whole body as one JSON document.
nlohmann::json parseBody(const httplib::Request& request);

// True when every name occurs among the query parameters.
bool hasQueryParams(const httplib::Request& request, std::initializer_list<std::string_view> names);

// As hasQueryParams; when one is missing, also answers 400 with an empty body.
bool requireQueryParams(const httplib::Request& request, httplib::Response& response,
                        std::initializer_list<std::string_view> names);

// The text of a query parameter's first occurrence; empty when absent.
std::string queryText(const httplib::Request& request, std::string_view name);

// Integers modulo 2^32, floating numbers truncated toward zero (then modulo
// 2^32), false/true as 0/1; any other type throws.
uint32_t unsigned32(const nlohmann::json& value);

// A parsed JSON value as the type a handler passes on:
//   uint32_t, uint16_t   any number or boolean, by unsigned32 (then modulo 2^16)
//   std::vector<uint32_t>
//                        an array, each element as a uint32_t
//   double               any number, not a boolean
//   bool                 a JSON boolean only
//   std::string          a JSON string only
//   enumerations         the enumerator named by the string; anything else
//                        (another name, another type) the first enumerator
//   Roi, CompressionParameters, Configuration, ConvertControl, ...
//                        their JSON forms; every member required
// Throws on a value it does not accept.
template <typename T>
T convertJson(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, uint32_t>) {
    return unsigned32(value);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return static_cast<uint16_t>(unsigned32(value));
  } else if constexpr (std::is_same_v<T, std::vector<uint32_t>>) {
    if (!value.is_array()) throw std::invalid_argument("not an array");
    std::vector<uint32_t> values;
    for (const nlohmann::json& element : value) values.push_back(unsigned32(element));
    return values;
  } else {
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, bool> || !std::is_arithmetic_v<T>,
                  "no conversion rule for this type");
    // The JSON library already refuses a boolean as a double, and anything but
    // a boolean or a string as one; its enumeration tables fall back to their
    // first row.
    return value.get<T>();
  }
}

// A query parameter's first value, parsed and converted. Throws when it is
// absent, malformed or of a type the conversion refuses.
template <typename T>
T queryParam(const httplib::Request& request, std::string_view name) {
  return convertJson<T>(parseJson(queryText(request, name)));
}

// As queryParam, or nothing when the parameter is absent.
template <typename T>
std::optional<T> optionalQueryParam(const httplib::Request& request, std::string_view name) {
  if (!hasQueryParams(request, {name})) return std::nullopt;
  return queryParam<T>(request, name);
}

// A member of a JSON object, looked up strictly (a missing member or a value
// that is not an object throws) and converted.
template <typename T>
T member(const nlohmann::json& object, const char* key) {
  return convertJson<T>(object.at(key));
}

// True when `value` is an object holding every key.
bool hasMembers(const nlohmann::json& value, std::initializer_list<const char*> keys);

// Status 200, content type "application/json", the value serialised compactly
// (keys in byte order, non-ASCII as is, non-finite numbers as null).
void replyJson(httplib::Response& response, const nlohmann::json& value);

// A plain failure: the status and an empty body.
void replyStatus(httplib::Response& response, int status);

// 503 with {"code","where"} of the last error of this request's thread on the
// camera (its own failure: see CameraControl), taken so that it is reported
// once; {"code":-1,"where":"Unknown Error!"} when there is none.
void replyCameraError(CameraControl& camera, httplib::Response& response);

// Getter: the value as a bare JSON value, or the camera error.
template <typename T>
void replyValue(CameraControl& camera, httplib::Response& response, const std::optional<T>& value) {
  if (value) {
    replyJson(response, nlohmann::json(*value));
  } else {
    replyCameraError(camera, response);
  }
}

// Getter: the value as the one member `key` of an object, or the camera error.
template <typename T>
void replyMember(CameraControl& camera, httplib::Response& response, const char* key,
                 const std::optional<T>& value) {
  if (value) {
    replyJson(response, nlohmann::json{{key, *value}});
  } else {
    replyCameraError(camera, response);
  }
}

// Action: an empty 200 on success, else the camera error.
void replyDone(CameraControl& camera, httplib::Response& response, bool succeeded);

// Runs a handler's parsing and camera calls; any exception that escapes them
// becomes 500 with an empty body (headers already set stay).
template <typename Body>
void catchAll(httplib::Response& response, Body&& body) {
  try {
    body();
  } catch (...) {
    response.status = kStatusInternalError;
    response.body.clear();
  }
}

}  // namespace qorv
