/*
 * Builds the constant table of every HTTP route of a camera server and registers it with
 * cpp-httplib. Row builders take a pointer to a CameraControl member function as a template
 * argument and turn it into a Route. Each instantiates a handler template of its own for that
 * operation. Each also points at functions that render JSON Schema text of the reply and body from
 * the operation's C++ types. control and bulk move a finished row to another lane. routeTable,
 * routePaths and registerRoutes all walk kRoutes in its order, and registerRoutes binds each row's
 * handler to one CameraServer.
 */
#include "server/route_table.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/description_json.h"
#include "json/feature_json.h"
#include "json/statistics_json.h"
#include "server/camera_server.h"
#include "server/configuration_endpoints.h"
#include "server/conversion_endpoints.h"
#include "server/hardware_endpoints.h"
#include "server/image_endpoints.h"
#include "server/recording_endpoints.h"
#include "server/request_conventions.h"
#include "server/static_assets.h"
#include "server/stream_endpoints.h"

namespace qorv {

namespace {

// A JSON member name as a template argument, so that the handler of a row is
// a plain function of its own.
template <size_t N>
struct JsonKey {
  // Implicit: rows name their keys as string literals.
  constexpr JsonKey(const char (&text)[N]) { std::copy_n(text, N, name); }
  // Copies the literal together with its terminating NUL, so N counts it: "delay_s" gives N = 8,
  // and name is a C string that replyMember and member can use directly as a JSON key. Being a
  // structural literal type, each distinct text makes a distinct template argument.
  char name[N];
};

// Getters and actions have no catch-all: a value that cannot be serialised (a
// name that is not UTF-8) escapes to the HTTP library, which answers 500.

template <auto get>
void answerValue(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  // The getter is called through its member pointer with no arguments. A filled optional is
  // replied as the bare JSON value; an empty one makes replyValue report the camera's last error
  // as 503. The request is ignored, so query parameters have no effect on these rows.
  CameraControl& camera = server.camera();
  replyValue(camera, response, (camera.*get)());
}

// Each key text yields its own instance of this handler, so no row needs a runtime key:
// getDelayTime with "delay_s" replies {"delay_s":0.0} on success and the camera error on an empty
// optional.
template <auto get, JsonKey key>
void answerMember(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  CameraControl& camera = server.camera();
  replyMember(camera, response, key.name, (camera.*get)());
}

// The operation takes no arguments, and its bool picks the reply: true gives an empty 200, false
// the camera error from replyDone.
template <auto act>
void answerAction(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  CameraControl& camera = server.camera();
  replyDone(camera, response, (camera.*act)());
}

// Calls the operation with the body members `keys`, converted to its parameter
// types in order; without keys, with the whole body as its one argument.
template <JsonKey... keys, typename Result, typename... Params>
Result callWithBody(CameraControl& camera, Result (CameraControl::*operation)(Params...),
                    const nlohmann::json& body) {
  // Without keys the operation must take exactly one parameter, converted from the entire body
  // after reference and const are stripped: setConfiguration receives a Configuration read from
  // the body, so every member of its JSON form must be present.
  if constexpr (sizeof...(keys) == 0) {
    static_assert(sizeof...(Params) == 1, "a setter without keys takes the whole body");
    // Only that single parameter is converted; a body the conversion refuses throws, and the
    // enclosing catchAll answers 500.
    return (camera.*operation)(convertJson<std::remove_cvref_t<Params>>(body)...);
  } else {
    // The two packs expand side by side, pairing the n-th key with the n-th parameter. setFeature
    // with "name","value" passes body.at("name") and body.at("value"), each converted to its
    // parameter's type. A missing member or a non-object body throws from member, and the
    // enclosing catchAll answers that with 500.
    static_assert(sizeof...(keys) == sizeof...(Params), "one key per parameter");
    return (camera.*operation)(member<std::remove_cvref_t<Params>>(body, keys.name)...);
  }
}

// A setter's operation either succeeds or answers a value, replied as
// {"result": value}.
void replySet(CameraControl& camera, httplib::Response& response, bool succeeded) {
  // Chosen by overload resolution when the operation returns bool: an empty 200 on success, else
  // the camera error, so such setters never reply a body on success.
  replyDone(camera, response, succeeded);
}

template <typename T>
void replySet(CameraControl& camera, httplib::Response& response, const std::optional<T>& result) {
  // Chosen for operations returning an optional: a filled one gives {"result": value}, e.g.
  // {"result":true} for the status output lines, and an empty one gives the camera error.
  replyMember(camera, response, "result", result);
}

// Malformed JSON and failed conversions give 500. `checked`: 400 without a
// camera call unless the body is an object holding every key; unchecked, a
// missing member is malformed input.
template <bool checked, auto set, JsonKey... keys>
void answerSetter(CameraServer& server, const httplib::Request& request,
                  httplib::Response& response) {
  // The camera reference is taken before catchAll. Only parsing, the key check, the conversions
  // and the camera call run under its catch-all, which turns any exception into 500 with an empty
  // body.
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    // Malformed JSON, trailing text or nesting deeper than kMaxJsonDepth throws here, before the
    // camera is touched.
    const nlohmann::json body = parseBody(request);
    if constexpr (checked) {
      // hasMembers is also false for any body that is not an object, so an array or a number
      // answers 400 too; returning the void call leaves the lambda before the camera call.
      if (!hasMembers(body, {keys.name...})) return replyStatus(response, kStatusBadRequest);
    }
    // The operation's return type picks the replySet overload, so a setter's reply shape follows
    // from its signature alone.
    replySet(camera, response, callWithBody<keys...>(camera, set, body));
  });
}

// Used by the info, heartbeat, setFree, streamTicket and metrics rows, whose handlers are
// CameraServer members; they take only the response, and the request is dropped here.
template <void (CameraServer::*own)(httplib::Response&)>
void answerServer(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  (server.*own)(response);
}

// Default schemas from C++ types: what the JSON forms (json/) make of them.
// A record is an object; a row whose value deserves more says so itself.
constexpr const char* kFeatureSchema =
    R"({"type":"object","required":["name","type","access","value","unit","description"],)"
    R"("properties":{"name":{"type":"string"},"type":{"enum":["integer","float","boolean",)"
    R"("enumeration","string","command"]},"access":{"enum":["rw","ro","wo","none"]},)"
    R"("value":{"type":["number","boolean","string","null"]},"min":{"type":"number"},)"
    R"("max":{"type":"number"},"increment":{"type":"number"},"entries":{"type":"array",)"
    R"("items":{"type":"string"}},"unit":{"type":"string"},"description":{"type":"string"}}})";

// Matches std::vector and std::array of any element type, so typeSchema can describe them as
// arrays; every other type, including std::string, stays a non-sequence.
template <typename T>
struct IsSequence : std::false_type {};
template <typename T>
struct IsSequence<std::vector<T>> : std::true_type {};
template <typename T, size_t N>
struct IsSequence<std::array<T, N>> : std::true_type {};

// Enumerations map to strings because their JSON forms are enumerator names. A record such as Roi
// has no branch of its own and is only {"type":"object"}. ordered_json keeps "type" first in the
// output.
template <typename T>
nlohmann::ordered_json typeSchema() {
  if constexpr (std::is_same_v<T, bool>) {
    // Must precede the integral branch: std::is_integral_v<bool> is true, so bool would otherwise
    // be described as an integer.
    return {{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<T>) {
    return {{"type", "integer"}};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {{"type", "number"}};
  } else if constexpr (std::is_same_v<T, std::string> || std::is_enum_v<T>) {
    return {{"type", "string"}};
  } else if constexpr (IsSequence<T>::value) {
    // Recurses into the element type, so std::vector<uint32_t> gives
    // {"type":"array","items":{"type":"integer"}} and nested sequences nest their schemas.
    return {{"type", "array"}, {"items", typeSchema<typename T::value_type>()}};
  } else if constexpr (std::is_same_v<T, FeatureInfo>) {
    // FeatureInfo gets the full schema, reparsed from the constant text on every call;
    // getFeature's row uses the same text as its reply schema, so the two stay the same.
    return nlohmann::ordered_json::parse(kFeatureSchema);
  } else {
    return {{"type", "object"}};
  }
}

// An object whose members `keys`, of `Types` in order, are all required.
template <typename... Types>
struct Members {
  // A fold over the keys fills the properties in key order, each with its type's schema:
  // Members<bool, double>::schema<"a","b">() yields
  // {"type":"object","required":["a","b"],"properties":{"a":{"type":"boolean"},"b":{"type":"number"}}}.
  // The static_assert rejects a count mismatch at compile time.
  template <JsonKey... keys>
  static nlohmann::ordered_json schema() {
    static_assert(sizeof...(keys) == sizeof...(Types), "one key per type");
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    ((properties[keys.name] = typeSchema<Types>()), ...);
    // ordered_json keeps the members in the order written (type, required, properties), and
    // required lists the keys as given.
    return {{"type", "object"},
            {"required", nlohmann::ordered_json::array({keys.name...})},
            {"properties", properties}};
  }
};

// Rows hold the address of an instance of this template, so schema text is produced only when
// someone calls it. With no key it returns the value's own schema. With one key it returns an
// object requiring that member: getDelayTime with "delay_s" gives an object whose one required
// property is delay_s, described by its value type.
template <typename Value, JsonKey... keys>
std::string valueSchema() {
  if constexpr (sizeof...(keys) == 0) {
    return typeSchema<Value>().dump();
  } else {
    // Members<Value> has exactly one type, so its static_assert also rejects more than one key
    // here.
    return Members<Value>::template schema<keys...>().dump();
  }
}

// Maps std::optional<T> to T, and any other result, such as the bool of an action or setter, to
// void.
template <typename Result>
struct ValueOf {
  using type = void;
};
template <typename T>
struct ValueOf<std::optional<T>> {
  using type = T;
};

// The types of a camera control operation.
template <auto operation>
struct Operation;
// Matches only pointers to non-const member functions of CameraControl. Any other template
// argument meets the undefined primary template, so the row fails to compile instead of producing
// a schema.
template <typename R, typename... Params, R (CameraControl::*operation)(Params...)>
struct Operation<operation> {
  using Result = R;
  using Value = typename ValueOf<R>::type;

  template <JsonKey... keys>
  static std::string bodySchema() {
    // The parameters, stripped of reference and const, supply the member types in order, so a
    // keyed setter's body schema follows from the operation's signature: configureAutoExposure
    // with "region", "min_exposure_s" and "max_exposure_s" yields an object requiring those three.
    return Members<std::remove_cvref_t<Params>...>::template schema<keys...>().dump();
  }
};

// The rows built from a camera control operation (see RouteKind):
//   getter<&CameraControl::getName>(path, doc)                  "sim-color"
//   getter<&CameraControl::getDelayTime, "delay_s">(path, doc)  {"delay_s":0.0}
//   setter<&CameraControl::setDelayTime, "delay_s">(path, doc)  body {"delay_s":0}
//   setter<&CameraControl::setConfiguration>(path, doc)         the body is the argument
//   checkedSetter<...>(path, doc)                               as setter, but 400 unless
//                                                               the body has every key
//   action<&CameraControl::stop>(path, doc)

template <auto get>
constexpr Route getter(const char* path, RouteDoc doc) {
  // Getters answer GET in the general lane. The reply schema is valueSchema instantiated for the
  // optional's value type and is passed as a function, not as computed text, so the row stays a
  // constant expression.
  return {Method::kGet,
          path,
          answerValue<get>,
          RouteKind::kGetter,
          Lane::kGeneral,
          doc,
          valueSchema<typename Operation<get>::Value>};
}

// The value as the one member `key` of an object.
template <auto get, JsonKey key>
constexpr Route getter(const char* path, RouteDoc doc) {
  // As the bare getter but with the keyed handler and schema; the slot that setters fill with a
  // body schema is null, and the key's text follows it.
  return {Method::kGet,
          path,
          answerMember<get, key>,
          RouteKind::kGetter,
          Lane::kGeneral,
          doc,
          valueSchema<typename Operation<get>::Value, key>,
          nullptr,
          key.name};
}

// A setter whose operation answers a value replies {"result": value}.
template <auto set>
constexpr auto setterReply() -> std::string (*)() {
  // A bool operation replies an empty 200 on success, so it has no reply schema; anything else
  // replies {"result": value}, described with the key "result" around the optional's value type.
  if constexpr (std::is_same_v<typename Operation<set>::Result, bool>) {
    return nullptr;
  } else {
    return valueSchema<typename Operation<set>::Value, "result">;
  }
}

// A setter that takes the whole body as its argument describes the body in
// its row.
template <auto set, JsonKey... keys>
constexpr auto setterBody() -> std::string (*)() {
  // Keyed setters get their body schema from the parameter types: setDelayTime with "delay_s"
  // gives an object requiring delay_s. A whole-body setter gets none from here.
  if constexpr (sizeof...(keys) == 0) {
    return nullptr;
  } else {
    return &Operation<set>::template bodySchema<keys...>;
  }
}

template <bool checked, auto set, JsonKey... keys>
constexpr Route setterRow(const char* path, RouteDoc doc) {
  // Setters answer PUT in the general lane; checked changes only the handler, so both kinds share
  // the same reply and body schemas.
  return {Method::kPut,
          path,
          answerSetter<checked, set, keys...>,
          RouteKind::kSetter,
          Lane::kGeneral,
          doc,
          setterReply<set>(),
          setterBody<set, keys...>()};
}

template <auto set, JsonKey... keys>
constexpr Route setter(const char* path, RouteDoc doc) {
  // Unchecked: the body's members are looked up only when converted, so a missing one surfaces as
  // 500, not 400.
  return setterRow<false, set, keys...>(path, doc);
}

template <auto set, JsonKey... keys>
constexpr Route checkedSetter(const char* path, RouteDoc doc) {
  // Checked: the key check runs before any conversion, giving 400 for a missing member, while
  // malformed values still give 500.
  return setterRow<true, set, keys...>(path, doc);
}

template <auto act>
constexpr Route action(const char* path, RouteDoc doc) {
  // Actions answer POST with an empty 200 or the camera error, so they carry no reply or body
  // schema.
  return {Method::kPost, path, answerAction<act>, RouteKind::kAction, Lane::kGeneral, doc};
}

// A row with a handler of its own.
constexpr Route route(Method method, const char* path, Handler handler, RouteDoc doc) {
  // Hand-written handlers get no generated schema; what they take and answer is described only by
  // the RouteDoc passed in.
  return {method, path, handler, RouteKind::kHandWritten, Lane::kGeneral, doc};
}

constexpr Route stream(const char* path, Handler handler, RouteDoc doc) {
  // Streams answer GET and differ from a hand-written GET row only in their kind; the caller
  // supplies the handler.
  return {Method::kGet, path, handler, RouteKind::kStream, Lane::kGeneral, doc};
}

// Takes and returns the row by value, so it can wrap any builder's result inside the constant
// initialiser of kRoutes; routePaths(Lane::kControl) lists the rows wrapped here.
constexpr Route control(Route route) {
  route.lane = Lane::kControl;
  return route;
}

// As control, for the image rows: routePaths(Lane::kBulk) lists /v1/image, /v1/images,
// /v1/getImageFromImages and /v1/imageAverage.
constexpr Route bulk(Route route) {
  route.lane = Lane::kBulk;
  return route;
}

// One row per route, in registration order. A new endpoint adds its row at
// its place in this order.
constexpr Route kRoutes[] = {
    control(route(Method::kGet, "/v1/info", answerServer<&CameraServer::info>,
                  {.summary = "This camera's discovery row.",
                   .reply = R"({"type":"object","required":["free","ip","name","port","serial",)"
                            R"("type"],"properties":{"free":{"type":"boolean"},)"
                            R"("ip":{"type":"string"},"name":{"type":"string"},)"
                            R"("port":{"type":"integer"},"serial":{"type":"integer"},)"
                            R"("type":{"type":"string"}}})",
                   .replyText = "`{\"free\":true,\"ip\":\"0.0.0.0\",\"name\":\"sim-color\","
                                "\"port\":8080,...}`"})),
    control(route(Method::kPost, "/v1/heartbeat", answerServer<&CameraServer::heartbeat>,
                  {.summary = "Reserves the camera until 5 s pass without a heartbeat.",
                   .reply = R"({"type":"object","required":["ok"],)"
                            R"("properties":{"ok":{"const":"ok"}}})",
                   .replyText = "`{\"ok\":\"ok\"}`"})),
    control(route(Method::kPost, "/v1/setFree", answerServer<&CameraServer::setFree>,
                  {.summary = "Frees the camera at once; closes and reopens it, which "
                              "resets every setting.",
                   .statuses = "503"})),
    route(Method::kPost, "/v1/streamTicket", answerServer<&CameraServer::streamTicket>,
          {.summary = "A ticket for one stream request within 30 s, for a browser that cannot "
                      "send the token on a WebSocket (query `ticket`).",
           .reply = R"({"type":"object","required":["ticket","expires_s"],)"
                    R"("properties":{"ticket":{"type":"string"},)"
                    R"("expires_s":{"type":"integer"}}})",
           .replyText = "`{\"ticket\":\"9f...\",\"expires_s\":30}`"}),
    // Monitoring: cheap and lock-free, so it may take the workers kept for control.
    control(route(Method::kGet, "/metrics", answerServer<&CameraServer::metrics>,
                  {.summary = "Monitoring figures of this camera's server in the Prometheus text "
                              "format: requests by route and status, their latency, images and "
                              "bytes sent, open connections, waits, stream subscribers, the "
                              "recorder's images, drops and fill, free bytes of the record root. "
                              "Takes no camera lock.",
                   .replyText = "Prometheus text",
                   .shape = ReplyShape::kPrometheusText})),
    route(Method::kPost, "/v1/uploadLut", endpoints::uploadLut,
          {.summary = "Stores the multipart part `lut` in ./lut under its file name's last "
                      "component, "
                      "within a quota of 16 MiB for ./lut and the disk's free-space reserve.",
           .statuses = "400 500 507",
           .reply = R"({"type":"object","required":["saved"],)"
                    R"("properties":{"saved":{"type":"string"}}})",
           .replyText = "`{\"saved\":\"rainbow.lt1\"}`",
           .shape = ReplyShape::kMultipart}),
    getter<&CameraControl::getName>(
        "/v1/getName",
        {.summary = "Camera name.", .statuses = "500 503", .replyText = "`\"sim-color\"`"}),
    getter<&CameraControl::getRawFormat>("/v1/getRawFormat",
                                         {.summary = "Sample width of the bodies.",
                                          .statuses = "503",
                                          .reply = R"({"enum":["word","byte"]})",
                                          .replyText = "`\"word\"` or `\"byte\"`"}),
    getter<&CameraControl::getSerial>(
        "/v1/getSerial",
        {.summary = "Serial number.", .statuses = "503", .replyText = "`2000001`"}),
    getter<&CameraControl::getInterface>(
        "/v1/getInterface",
        {.summary = "Interface name.", .statuses = "503", .replyText = "`\"GigE\"`"}),
    control(
        getter<&CameraControl::isRecording>("/v1/isRecording", {.summary = "Whether a record runs.",
                                                                .statuses = "503",
                                                                .replyText = "`true` or `false`"})),
    getter<&CameraControl::isColored>("/v1/isColored",
                                      {.summary = "Whether the sensor is colour (Bayer).",
                                       .statuses = "503",
                                       .replyText = "`true` or `false`"}),
    getter<&CameraControl::getDescription>(
        "/v1/getDescription", {.summary = "What the camera can do: sizes, steps, ranges.",
                               .statuses = "503",
                               .replyText = "object"}),
    route(Method::kPut, "/v1/defaultConfiguration", endpoints::defaultConfiguration,
          {.summary = "Restores the default configuration.",
           .statuses = "500 503",
           .reply = R"({"type":"object"})",
           .replyText = "the configuration now in force"}),
    getter<&CameraControl::getConfiguration>(
        "/v1/getConfiguration",
        {.summary = "The configuration.", .statuses = "503", .replyText = "object"}),
    setter<&CameraControl::setConfiguration>(
        "/v1/setConfiguration",
        {.summary = "Sets a whole configuration: every key required (start from "
                    "getConfiguration).",
         .statuses = "500 503",
         .body = R"({"type":"object","required":["exposure_time_s","delay_time_s",)"
                 R"("roi","timestamp_mode","pixelrate","conversion_factor",)"
                 R"("trigger_mode","acquire_mode","acquire_sequence_number",)"
                 R"("metadata_mode","noise_filter_mode","pixel_format","binning",)"
                 R"("auto_exposure"],)"
                 R"("properties":{"exposure_time_s":{"type":"number"},)"
                 R"("delay_time_s":{"type":"number"},"roi":{"type":"object"},)"
                 R"("timestamp_mode":{"type":"integer"},)"
                 R"("pixelrate":{"type":"integer"},)"
                 R"("conversion_factor":{"type":"number"},)"
                 R"("trigger_mode":{"type":"integer"},)"
                 R"("acquire_mode":{"type":"integer"},)"
                 R"("acquire_sequence_number":{"type":"integer"},)"
                 R"("metadata_mode":{"type":"integer"},)"
                 R"("noise_filter_mode":{"type":"integer"},)"
                 R"("pixel_format":{"type":"integer"},"binning":{"type":"object"},)"
                 R"("auto_exposure":{"type":"object"}}})"}),
    getter<&CameraControl::getExposureTime, "exposure_s">(
        "/v1/getExposureTime",
        {.summary = "Exposure time.", .statuses = "503", .replyText = "`{\"exposure_s\":0.01}`"}),
    setter<&CameraControl::setExposureTime, "exposure_s">(
        "/v1/setExposureTime",
        {.summary = "Sets the exposure time in seconds.", .statuses = "500 503"}),
    getter<&CameraControl::getDelayTime, "delay_s">(
        "/v1/getDelayTime",
        {.summary = "Delay time.", .statuses = "503", .replyText = "`{\"delay_s\":0.0}`"}),
    setter<&CameraControl::setDelayTime, "delay_s">(
        "/v1/setDelayTime", {.summary = "Sets the delay time in seconds.", .statuses = "500 503"}),
    getter<&CameraControl::getGain, "gain">("/v1/getGain",
                                            {.summary = "Analogue gain in the device's unit: a "
                                                        "factor on the simulated cameras, "
                                                        "Gain (or GainRaw where a device has only "
                                                        "that) on GenICam cameras.",
                                             .statuses = "503",
                                             .replyText = "`{\"gain\":2.0}`"}),
    setter<&CameraControl::setGain, "gain">("/v1/setGain",
                                            {.summary = "Sets the analogue gain; allowed while "
                                                        "recording where the device allows it.",
                                             .statuses = "500 503"}),
    getter<&CameraControl::getFeatures>("/v1/getFeatures",
                                        {.summary = "Every named feature of the device (on "
                                                    "GenICam cameras every value node of "
                                                    "the node map): name, type, access, value, "
                                                    "range or entries, unit, "
                                                    "description.",
                                         .statuses = "503",
                                         .replyText = "`[{\"name\":\"GainRaw\",\"type\":"
                                                      "\"integer\",\"access\":\"rw\","
                                                      "\"value\":0,...}]`"}),
    route(Method::kGet, "/v1/getFeature", endpoints::getFeature,
          {.summary = "One named feature.",
           .query = "name!",
           .statuses = "400 500 503",
           .reply = kFeatureSchema,
           .replyText = "`{\"name\":\"GainRaw\",\"type\":\"integer\",\"access\":\"rw\","
                        "\"value\":0,\"min\":0,...}`"}),
    checkedSetter<&CameraControl::setFeature, "name", "value">(
        "/v1/setFeature",
        {.summary = "Writes one named feature with the device's checks (bounds, entries, "
                    "access mode now); a command runs for any value.",
         .statuses = "400 500 503",
         .members = R"({"value":{"type":["number","boolean","string"]}})"}),
    route(Method::kPost, "/v1/record", endpoints::record,
          {.summary = "Starts a record; the sequence mode answers when it has ended.",
           .query = "imgCount recMode file flags compression",
           .statuses = "400 403 409 500 503"}),
    control(action<&CameraControl::stop>("/v1/stop",
                                         {.summary = "Stops the record.", .statuses = "503"})),
    route(Method::kPost, "/v1/waitForFirstImage", endpoints::waitForFirstImage,
          {.summary = "Waits until the record holds an image; 503 on timeout.",
           .query = "timeout delay",
           .statuses = "429 500 503"}),
    route(Method::kPost, "/v1/waitForNewImage", endpoints::waitForNewImage,
          {.summary = "Waits for an image newer than the one fetched last, or the record's "
                      "end; 503 on timeout.",
           .query = "timeout delay",
           .statuses = "429 500 503"}),
    getter<&CameraControl::getRecordedImageCount, "recorded">(
        "/v1/getRecordedImageCount",
        {.summary = "Images recorded.", .statuses = "503", .replyText = "`{\"recorded\":10}`"}),
    getter<&CameraControl::getRecorderBufferSize, "buffSize">(
        "/v1/getRecorderBufferSize", {.summary = "Images the current record holds at most.",
                                      .statuses = "503",
                                      .replyText = "`{\"buffSize\":10}`"}),
    getter<&CameraControl::getStatistics>(
        "/v1/getStatistics",
        {.summary = "Frames of the current or last record: stored whole, arrived incomplete, "
                    "never arrived (gaps in the device's frame ids), both together, and "
                    "packets the camera resent; zeros before any record.",
         .statuses = "503",
         .reply = R"({"type":"object","required":["completed","incomplete","missing",)"
                  R"("lost","resent_packets"],)"
                  R"("properties":{"completed":{"type":"integer"},)"
                  R"("incomplete":{"type":"integer"},"missing":{"type":"integer"},)"
                  R"("lost":{"type":"integer"},"resent_packets":{"type":"integer"}}})",
         .replyText = "`{\"completed\":250,\"incomplete\":2,\"missing\":0,\"lost\":2,\"resent_"
                      "packets\":0}`"}),
    control(route(Method::kPost, "/v1/trigger", endpoints::trigger,
                  {.summary = "Triggers one exposure of a running record.", .statuses = "503"})),
    action<&CameraControl::autoExposureOn>(
        "/v1/autoExposureOn", {.summary = "Switches auto exposure on.", .statuses = "503"}),
    action<&CameraControl::autoExposureOff>(
        "/v1/autoExposureOff", {.summary = "Switches auto exposure off.", .statuses = "503"}),
    setter<&CameraControl::configureAutoExposure, "region", "min_exposure_s", "max_exposure_s">(
        "/v1/configureAutoExposure",
        {.summary = "Region and limits of auto exposure.",
         .statuses = "500 503",
         .members = R"({"region":{"enum":["balanced","center_based","corner_based",)"
                    R"("full"]}})"}),
    route(Method::kGet, "/v1/getConvertControl", endpoints::getConvertControl,
          {.summary = "Conversion settings of a format.",
           .query = "format!",
           .statuses = "400 500 503",
           .reply = R"({"type":"object","required":["kind","value"],)"
                    R"("properties":{"kind":{"enum":["mono","color","pseudocolor"]},)"
                    R"("value":{"type":"object"}}})",
           .replyText = "`{\"kind\":\"color\",\"value\":{...}}`"}),
    route(Method::kPut, "/v1/setConvertControl", endpoints::setConvertControl,
          {.summary = "Sets a format's conversion settings.",
           .statuses = "400 404 500 503",
           .body = R"({"type":"object","required":["format","convert"],)"
                   R"("properties":{"format":{"enum":["Undefined","Mono8","Mono16",)"
                   R"("BGR8","BGRA8","BGR16","RGB8","RGBA8","RGB16",)"
                   R"("CompressedMono8"]},"convert":{"type":"object",)"
                   R"("required":["kind","value"],)"
                   R"("properties":{"kind":{"enum":["mono","color","pseudocolor"]},)"
                   R"("value":{"type":"object"}}}}})"}),
    checkedSetter<&CameraControl::configureHWIO_1_exposureTrigger, "on", "polarity">(
        "/v1/configureHWIO_1_exposureTrigger",
        {.summary = "Exposure trigger input line.",
         .statuses = "400 500 503",
         .members = R"({"polarity":{"enum":["rising_edge","falling_edge"]}})"}),
    checkedSetter<&CameraControl::configureHWIO_2_acquireEnable, "on", "polarity">(
        "/v1/configureHWIO_2_acquireEnable",
        {.summary = "Acquire enable input line.",
         .statuses = "400 500 503",
         .members = R"({"polarity":{"enum":["high_level","low_level"]}})"}),
    checkedSetter<&CameraControl::configureHWIO_3_statusBusy, "on", "polarity", "signal_type">(
        "/v1/configureHWIO_3_statusBusy",
        {.summary = "Busy status output line; whether the line offers that signal.",
         .statuses = "400 500 503",
         .replyText = "`{\"result\":true}`",
         .members = R"({"polarity":{"enum":["high_level","low_level"]},)"
                    R"("signal_type":{"enum":["status_busy","status_line",)"
                    R"("status_armed"]}})"}),
    checkedSetter<&CameraControl::configureHWIO_4_statusExpos, "on", "polarity", "signal_type",
                  "signal_timing">(
        "/v1/configureHWIO_4_statusExpos",
        {.summary = "Exposure status output line; whether the line offers that signal.",
         .statuses = "400 500 503",
         .replyText = "`{\"result\":true}`",
         .members = R"({"polarity":{"enum":["high_level","low_level"]},)"
                    R"("signal_type":{"enum":["status_expos","status_line",)"
                    R"("status_armed"]},"signal_timing":{"enum":["undefined",)"
                    R"("first_line","global","last_line","all_lines"]}})"}),
    route(Method::kPost, "/v1/loadLut", endpoints::loadLut,
          {.summary = "Loads a look-up table from ./lut (monochrome cameras).",
           .query = "format! lutFile!",
           .statuses = "400 404 500 503"}),
    route(Method::kPost, "/v1/adaptWhiteBalance", endpoints::adaptWhiteBalance,
          {.summary = "White balance from the newest recorded image; 400 before any record.",
           .query = "format! crop",
           .statuses = "400 500 503"}),
    bulk(route(Method::kGet, "/v1/image", endpoints::image,
               {.summary = "One recorded image: the raw samples of the crop.",
                .query = "index! format! crop comp_params",
                .statuses = "400 500 503",
                .shape = ReplyShape::kImage})),
    bulk(
        route(Method::kGet, "/v1/images", endpoints::images,
              {.summary = "Fetches a batch into the server (one per camera, replaced by the next).",
               .query = "start_index! format! crop comp_params",
               .statuses = "400 500 503",
               .shape = ReplyShape::kBatch})),
    bulk(route(Method::kGet, "/v1/getImageFromImages", endpoints::getImageFromImages,
               {.summary = "One image of the batch, with the batch's crop and format.",
                .query = "index! crop! format!",
                .statuses = "400 500",
                .shape = ReplyShape::kImage})),
    bulk(route(Method::kGet, "/v1/imageAverage", endpoints::imageAverage,
               {.summary = "The average of the recorded images.",
                .query = "format! crop",
                .statuses = "400 500 503",
                .shape = ReplyShape::kImage})),
    stream("/v1/stream", endpoints::stream,
           {.summary = "A WebSocket of the newest frames of a running record (protocol "
                       "below the table).",
            .query = "kind codec crop maxWidth quality maxFps",
            .statuses = "400stream 429stream",
            .replyText = "WebSocket",
            .shape = ReplyShape::kWebSocket,
            .operationId = "frames"}),
    stream("/v1/preview.mjpeg", endpoints::previewMjpeg,
           {.summary = "The preview as JPEG parts of one reply, for browsers, ffmpeg and OpenCV.",
            .query = "maxWidth quality maxFps",
            .statuses = "400stream 429stream",
            .replyText = "multipart JPEG",
            .shape = ReplyShape::kMjpeg,
            .operationId = "previewMjpeg"}),
    getter<&CameraControl::hasRam>("/v1/hasRam",
                                   {.summary = "Whether the camera has its own memory.",
                                    .statuses = "503",
                                    .replyText = "`true` or `false`"}),
    route(Method::kPost, "/v1/switchToCamRam", endpoints::switchToCamRam,
          {.summary = "Reads back a segment of the camera's memory.",
           .query = "segment",
           .statuses = "500 503"}),
    getter<&CameraControl::getCamRamSegment>(
        "/v1/getCamRamSegment",
        {.summary = "Active segment.", .statuses = "503", .replyText = "`1`"}),
    getter<&CameraControl::getCamRamMaxImages>(
        "/v1/getCamRamMaxImages", {.summary = "Images the active segment holds at most.",
                                   .statuses = "503",
                                   .replyText = "a number"}),
    getter<&CameraControl::getCamRamNumImages>(
        "/v1/getCamRamNumImages",
        {.summary = "Images in the active segment.", .statuses = "503", .replyText = "a number"}),
    checkedSetter<&CameraControl::setCamRamAllocation, "percents">(
        "/v1/setCamRamAllocation",
        {.summary = "Percent of the memory per segment: up to 4, at most 100 in sum.",
         .statuses = "400 500 503",
         .members = R"({"percents":{"type":"array","items":{"type":"number"}}})"}),
    getter<&CameraControl::getCamRamAllocation>("/v1/getCamRamAllocation",
                                                {.summary = "Percent of the memory per segment.",
                                                 .statuses = "500 503",
                                                 .replyText = "`[100,0,0,0]`"}),
    getter<&CameraControl::getSensorInfo>("/v1/getSensorInfo",
                                          {.summary = "The sensor's information structure.",
                                           .statuses = "503",
                                           .replyText = "object"}),
    getter<&CameraControl::getQORVDescription>(
        "/v1/getQORVDescription", {.summary = "The camera library's description structure.",
                                   .statuses = "503",
                                   .replyText = "object"}),
    // The browser page: one row per file of server/web/.
    {Method::kGet, "/", endpoints::staticAsset},
    {Method::kGet, "/ui/app.js", endpoints::staticAsset},
    {Method::kGet, "/ui/camera_api.js", endpoints::staticAsset},
    {Method::kGet, "/ui/live_view.js", endpoints::staticAsset},
    {Method::kGet, "/ui/render_worker.js", endpoints::staticAsset},
    {Method::kGet, "/ui/style.css", endpoints::staticAsset},
};

}  // namespace

// Each of the three enumerators has a case; the trailing "?" answers any other value, such as one
// cast from an integer.
const char* methodName(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
  }
  return "?";
}

// A view of the constant array, which lives for the whole program, so the span never dangles and
// nothing is copied.
std::span<const Route> routeTable() { return kRoutes; }

// Collects the paths of one lane in table order: Lane::kControl gives /v1/info, /v1/heartbeat,
// /v1/setFree, /metrics, /v1/isRecording, /v1/stop and /v1/trigger.
std::vector<std::string> routePaths(Lane lane) {
  std::vector<std::string> paths;
  for (const Route& route : kRoutes) {
    if (route.lane == lane) paths.emplace_back(route.path);
  }
  return paths;
}

// Registers every row in table order, once, under its own method; a path served by two methods
// needs two rows.
void registerRoutes(httplib::Server& http, CameraServer& server) {
  for (const Route& route : kRoutes) {
    // The server is captured by reference, so it must outlive the HTTP server's handling of
    // requests; the row's handler is copied into the lambda.
    auto bound = [&server, handler = route.handler](const httplib::Request& request,
                                                    httplib::Response& response) {
      // The handler receives the server as an argument, which lets the row builders use plain
      // function templates in place of capturing lambdas.
      handler(server, request, response);
    };
    switch (route.method) {
      case Method::kGet:
        http.Get(route.path, bound);
        break;
      case Method::kPost:
        http.Post(route.path, bound);
        break;
      case Method::kPut:
        http.Put(route.path, bound);
        break;
    }
  }
}

}  // namespace qorv
