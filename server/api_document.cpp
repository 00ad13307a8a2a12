/*
 * Turns a route table into three generated texts: an OpenAPI 3.1 document written as block YAML, a
 * Markdown route reference, and a Python tuple of the routes a client wraps as plain methods. Each
 * route row names its query parameters and statuses as space-separated words, which are looked up
 * in the fixed `kParameters` and `kStatuses` tables. Its schemas are JSON texts parsed on use.
 * `document` assembles an ordered JSON tree that `writeYaml` renders. `referenceRow` and
 * `clientPlainRoutes` reuse the same query, body and status helpers. Any unknown name, bad schema
 * or missing Python type throws `std::invalid_argument` naming the route's path, so a wrong row
 * stops generation.
 */
#include "server/api_document.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorv {

namespace {

using Json = nlohmann::ordered_json;

// One query parameter a route may list by `name`. `schema` is JSON text, parsed each time an
// operation uses it.
struct Parameter {
  const char* name;
  const char* schema;
  const char* description;
};

// `name` is a status code, optionally with a suffix such as "stream". The full name names the
// response component, and its first three characters give the HTTP code.
struct Status {
  const char* name;
  const char* description;
};

// `alwaysSent` becomes the header's OpenAPI `required` flag.
struct Header {
  const char* name;
  const char* description;
  bool alwaysSent;
};

// Query parameters, by the name a row gives.
constexpr Parameter kParameters[] = {
    {"index", R"({"type":"integer","minimum":0,"maximum":4294967295})",
     "Image index: 0 is the first (or oldest kept) image, 4294967295 the newest."},
    {"format",
     R"({"type":"string","enum":["\"Undefined\"","\"Mono8\"","\"Mono16\"","\"BGR8\"","\"BGRA8\"","\"BGR16\"","\"RGB8\"","\"RGBA8\"","\"RGB16\"","\"CompressedMono8\""]})",
     "Output format, a JSON string: `format=%22Mono16%22`."},
    {"crop", R"({"type":"string","pattern":"^\\s*\\{.*\\}\\s*$"})",
     "Region, a JSON object of 1-based inclusive corners: "
     "`{\"x0\":1,\"y0\":1,\"x1\":64,\"y1\":32}`."},
    {"comp_params", R"({"type":"string","pattern":"^\\s*\\{.*\\}\\s*$"})",
     "Compression parameters, a JSON object with dGainK, dDarkNoise_e, dDSNU_e, dPRNU_pct, "
     "dLightSourceNoise_pct; needed for CompressedMono8."},
    {"start_index", R"({"type":"integer","minimum":0,"maximum":4294967295})",
     "First image of the batch; the batch runs to the recorder's capacity."},
    {"imgCount", R"({"type":"integer","minimum":0,"maximum":4294967295})",
     "Images to record (default 1); cut to the recorder's capacity."},
    {"recMode",
     R"({"type":"string","enum":["\"sequence\"","\"sequence_non_blocking\"","\"ring_buffer\"","\"fifo\"","\"tif\"","\"multitif\"","\"qorvraw\"","\"b16\"","\"dicom\"","\"multidicom\"","\"camram_ring\"","\"camram_segment\"","\"hdf5\"","\"ometif\""]})",
     "Record mode, a JSON string (default \"sequence\")."},
    {"compression", R"({"type":"string","enum":["\"none\"","\"lz4\"","\"bslz4\"","\"zstd\""]})",
     "How an \"hdf5\" record compresses its images, a JSON string (default \"none\"): \"lz4\" "
     "(HDF5 filter 32004), \"bslz4\" (Blosc 32001, bit-shuffle + LZ4) or \"zstd\" (Blosc 32001, "
     "bit-shuffle + Zstandard). Another value, or one but \"none\" with another mode: 400 before "
     "anything is written. A filter plugin the service cannot load: 503 naming the filter."},
    {"file", R"({"type":"string"})",
     "Plain text (not JSON): the path for the file modes, or qorv_vram for the service's scratch "
     "directory."},
    {"flags", R"({"type":"integer","minimum":0,"maximum":65535})", "Recorder flags (default 0)."},
    {"timeout", R"({"type":"number","minimum":0})", "Seconds to wait at most (default: no limit)."},
    {"delay", R"({"type":"boolean"})", "Poll with pauses (default true)."},
    {"lutFile", R"({"type":"string","pattern":"^\".*\"$"})",
     "Look-up table file name in ./lut, a JSON string: `lutFile=%22rainbow.lt1%22`."},
    {"segment", R"({"type":"integer","minimum":0,"maximum":65535})",
     "Camera memory segment 1 to 4 (default: the active one)."},
    {"name", R"({"type":"string","pattern":"^\".*\"$"})",
     "Feature name, a JSON string: `name=%22GainRaw%22`."},
    {"kind", R"({"type":"string","enum":["\"raw\"","\"preview\""]})",
     "What the stream sends, a JSON string: \"raw\" (default) the recorder's samples, \"preview\" "
     "8-bit JPEG frames."},
    {"codec", R"({"type":"string","enum":["\"none\"","\"lz4\"","\"zstd\"","\"bslz4\""]})",
     "Raw frames' compression, a JSON string: \"none\" (default), \"lz4\" (an LZ4 frame), \"zstd\" "
     "(a zstd frame), \"bslz4\" (Blosc, bit-shuffle and LZ4)."},
    {"maxWidth", R"({"type":"integer","minimum":1,"maximum":65535})",
     "Preview: the widest width; the image is reduced by averaging blocks of n x n pixels (default "
     "1024)."},
    {"quality", R"({"type":"integer","minimum":1,"maximum":100})",
     "Preview: the JPEG quality (default 80)."},
    {"maxFps", R"({"type":"number","exclusiveMinimum":0})",
     "The highest frame rate wanted (default: as fast as the client takes them)."},
};

// The statuses a row may list, as components/responses/Status<name>.
constexpr Status kStatuses[] = {
    {"400", "Missing input: a required parameter or body member is absent (empty body)."},
    {"401",
     "A token is configured and the request holds no valid `Authorization: Bearer` header "
     "(`WWW-Authenticate: Bearer`): the reason."},
    {"403",
     "Refused, with the reason: a request from a page of another origin, a foreign Host, the "
     "view-only token on a route that changes state, or a record file the service will not write "
     "(outside QORV_RECORD_ROOT, a scratch directory that is a link or another user's)."},
    {"404", "A look-up table that is not in ./lut (empty body)."},
    {"409", "A record is running on this camera (empty body)."},
    {"500",
     "Malformed input: a value that does not parse as JSON or has the wrong type (empty body)."},
    {"413",
     "The request body passed 64 MiB (empty body); for a look-up table upload also: ./lut would "
     "hold more than its 16 MiB quota (the reason)."},
    {"429", "Four waits already run on this camera: refused at once (empty body)."},
    {"431",
     "The request head passed 64 KiB, a header line 8 KiB or 100 header lines (empty body)."},
    {"400stream", "A parameter the stream refuses, or no WebSocket handshake: the reason."},
    {"429stream", "Eight streams already run on this camera: the reason."},
    {"503", "The camera refused: its error code and the failed operation."},
    {"507",
     "A look-up table upload that would take the disk into the free-space reserve of records: the "
     "reason."},
};

// Every name in `kImageReplyHeaders` and in the batch headers has an entry here. `headerText` and
// the generated `$ref`s both depend on that.
constexpr Header kHeaders[] = {
    {"crop",
     "The pixels' region, JSON, 1-based inclusive: {\"x0\":1,\"x1\":1920,\"y0\":1,\"y1\":1200}.",
     true},
    {"count", "Images in the batch.", true},
    {"format", "The image's format, a JSON string: \"Mono16\".", true},
    {"rawFormat", "The body's samples: \"word\" (16-bit little-endian) or \"byte\" (8-bit).", true},
    {"recorderImageNumber", "The recorder's number of the image, from 1.", true},
    {"colorMode",
     "Bayer phase of the recorded image's top-left pixel (0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR), for the "
     "whole image whatever the crop; 0 on a monochrome camera.",
     true},
    {"metadata", "The camera's metadata block, JSON, when attached.", false},
    {"timestamp", "The camera's timestamp block, JSON, when attached.", false},
    {"convCtrl", "Conversion settings of the requested format (16-bit camera, converted format).",
     false},
    {"Content-Encoding",
     "zstd (RFC 8878) when the request's Accept-Encoding offers zstd; absent otherwise. Decoded, "
     "the body is the raw body byte for byte; every other header is the same.",
     false},
};

// The headers of an image reply, in the order the document lists them.
constexpr const char* kImageReplyHeaders[] = {
    "crop",     "format",    "rawFormat", "recorderImageNumber", "colorMode",
    "metadata", "timestamp", "convCtrl",  "Content-Encoding"};

// Statuses of the HTTP front end and the access checks, which any request may get.
constexpr const char* kFrontEndStatuses[] = {"401", "403", "413", "431"};

// Becomes the OpenAPI `info.description`.
constexpr const char* kApiDescription =
    "One HTTP server per camera, on port 8080 + i in the order the cameras were found. Query "
    "values are JSON texts: a number plainly, a boolean as true/false, an enumeration name with "
    "its double quotes (format=%22Mono16%22), a record as a JSON object; only record's file is "
    "plain text. Bodies are JSON; members a route does not use are ignored. Another path, method "
    "or case answers 404 with an empty body. The HTTP front end answers 400 to a POST without a "
    "Content-Length (curl needs -d '').";

// Stands between the title and the table of the Markdown reference.
constexpr const char* kReferenceIntro =
    "Generated from server/route_table.cpp by tools/openapi/write_documents.cpp, like "
    "[openapi.yaml](openapi.yaml) (the machine-readable form, with every status and header). Query "
    "values are JSON texts (`format=%22Mono16%22`, `index=3`); `file` of `/v1/record` is plain "
    "text. PUT routes take a JSON body. Statuses besides 200: 400 missing input, 401 no valid "
    "token (when one is configured), 404 table not in ./lut, 409 a record runs, 413 body above 64 "
    "MiB, 429 four waits already run, 431 request head too large, 500 malformed input (all with an "
    "empty body), 403 a foreign origin or host, the view-only token on a change, or a record file "
    "refused, 413/507 a table upload beyond its quota or the disk's reserve (`{\"error\":...}`), "
    "503 the camera refused (`{\"code\":...,\"where\":...}`).";

// Appended unchanged as the last section of the Markdown reference.
constexpr const char* kStreamProtocol = R"(## The frame stream (`/v1/stream`, WebSocket)

The request is a WebSocket handshake (RFC 6455) on the camera's own port,
checked like any request first: a parameter the stream refuses (unknown kind
or codec, a crop outside the image, maxWidth 0, maxFps 0 or less, a value
that is not JSON) is 400 with `{"reason": "..."}`, a ninth stream of the
camera 429 with its reason, both before the upgrade. A stream neither starts
nor stops a record.

While a record runs, the stream sends the newest recorded image whenever
there is one newer than the last it sent. A subscriber slower than the camera
skips images: the service holds at most one frame for it (the one being
written) and never slows the record, another subscriber or the other routes.
With no record running nothing is sent until one runs.

Each frame is one binary message: a 4-byte little-endian length N, N bytes of
UTF-8 JSON (the header), then the payload.

| Header member | Meaning |
|---|---|
| `recorderImageNumber` | The recorder's number of the image, from 1. |
| `width`, `height` | The payload's pixels (of a preview: after the reduction). |
| `format` | Raw: `"Mono16"` (16-bit little-endian samples, as the `/v1/image` body) or `"Mono8"`; preview: `"Mono8"` or `"BGR8"` (a colour camera, demosaiced with its conversion settings). |
| `codec` | `"none"`, `"lz4"` (one LZ4 frame, as the `lz4` tool writes), `"zstd"` (one zstd frame), `"bslz4"` (Blosc: bit-shuffle and LZ4, with the sample width as type size); `"jpeg"` for a preview. |
| `crop` | The image's region, 1-based inclusive: `{"x0":1,"y0":1,"x1":2048,"y1":2048}` (the full frame for a preview). |
| `colorMode` | Raw: the Bayer phase (0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR) of the crop's top-left pixel; 0 on a monochrome camera. |
| `step` | Preview: image pixels per preview pixel (blocks of step x step averaged). |
| `flipVertical` | Preview: whether the camera's conversion settings turned the picture upside down (its `flip_vertical`), as `/v1/image` conversions do. |
| `dropped` | Recorded images this subscriber skipped since its previous frame (the gap in `recorderImageNumber`; for the first frame, since it subscribed; after a new record started, its images before this one). |
| `timestamp`, `metadata` | The camera's blocks, when the record attaches them (as the image headers). |

A text message `{"error": "...", "code": n}` then a close frame (1011) end
the stream when the record fails, the camera is set free (`/v1/setFree`) or
closed, or a frame cannot be made (a FIFO record is not streamed: reading it
would take its images away). When the service stops, every stream gets a close
frame (1001, going away). The service closes a client that does not take a
frame within 5 s, that sends nothing (not even the answer to a ping) for 5 s,
whose handshake takes over 5 s, or that breaks the protocol.

`/v1/preview.mjpeg` sends the same preview frames (its parameters as for a
preview) as the parts of one `multipart/x-mixed-replace` reply; it ends
without a message where a stream sends one.
)";

// Written after "# " as the first line of both the YAML and the Python output, where it is a
// comment in each language.
constexpr const char* kGeneratedNote =
    "Generated from server/route_table.cpp by tools/openapi/write_documents.cpp: edit there.";

// Rethrows a parse failure with the route's path, so a broken schema names its row.
Json parseSchema(const char* text, const Route& route) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    throw std::invalid_argument(std::string(route.path) +
                                ": a schema that is not JSON: " + error.what());
  }
}

// Splits on any whitespace: "index! format" gives {"index!", "format"}.
std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// A linear search. A name missing from `kParameters` throws.
const Parameter& parameter(const std::string& name, const Route& route) {
  const auto found =
      std::ranges::find_if(kParameters, [&](const Parameter& known) { return name == known.name; });
  if (found == std::end(kParameters))
    throw std::invalid_argument(std::string(route.path) + ": no such parameter: " + name);
  return *found;
}

// The reference points into the static `kParameters` table, so it stays valid after `queryOf`
// returns.
struct QueryParameter {
  const Parameter& parameter;
  bool required;
};

// A trailing '!' marks a required parameter. "index format!" gives index optional and format
// required, and the '!' is removed before the lookup.
std::vector<QueryParameter> queryOf(const Route& route) {
  std::vector<QueryParameter> query;
  for (std::string name : words(route.doc.query)) {
    const bool required = name.ends_with('!');
    if (required) name.pop_back();
    query.push_back({parameter(name, route), required});
  }
  return query;
}

// The statuses a row lists, sorted as texts (so "400stream" follows "400").
std::vector<std::string> statusesOf(const Route& route) {
  std::vector<std::string> statuses = words(route.doc.statuses);
  // Every word must name an entry of `kStatuses`. The first unknown one throws.
  for (const std::string& status : statuses) {
    if (std::ranges::none_of(kStatuses, [&](const Status& known) { return status == known.name; }))
      throw std::invalid_argument(std::string(route.path) + ": no such status: " + status);
  }
  // A plain string sort, so "400" comes before "400stream" and "429" before "429stream".
  std::ranges::sort(statuses);
  return statuses;
}

// The row's own `doc.reply` text takes precedence over the `replyType` generator. A null result
// means the route replies with no body.
Json replySchema(const Route& route) {
  if (route.doc.reply != nullptr) return parseSchema(route.doc.reply, route);
  if (route.replyType != nullptr) return parseSchema(route.replyType().c_str(), route);
  return nullptr;
}

// The members text is merged into the base schema's properties. Without a base, nlohmann turns the
// null into an object, giving just {"properties": {...}}.
Json bodySchema(const Route& route) {
  Json body = nullptr;
  if (route.doc.body != nullptr) {
    body = parseSchema(route.doc.body, route);
  } else if (route.bodyType != nullptr) {
    body = parseSchema(route.bodyType().c_str(), route);
  }
  if (route.doc.members != nullptr) {
    const Json members = parseSchema(route.doc.members, route);
    for (auto member = members.begin(); member != members.end(); ++member)
      body["properties"][member.key()] = member.value();
  }
  return body;
}

// Falls back to the last path segment: "/v1/record" gives "record". A path without '/' is used
// whole, because npos + 1 wraps to 0.
std::string operationId(const Route& route) {
  if (route.doc.operationId != nullptr) return route.doc.operationId;
  const std::string_view path = route.path;
  return std::string(path.substr(path.rfind('/') + 1));
}

// Bytes go through unsigned char so that `tolower` never sees a negative value.
std::string lowerCase(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Each name becomes {"$ref": "#/components/headers/<name>"}. The name must be in `kHeaders` for
// the reference to resolve.
Json headerRefs(std::span<const char* const> names) {
  Json headers = Json::object();
  for (const char* name : names)
    headers[name] = {{"$ref", std::string("#/components/headers/") + name}};
  return headers;
}

Json successReplies(const Route& route) {
  // The streaming, image, batch and metrics shapes have fixed success replies and return here.
  // Only `kJson` and `kMultipart` go on to the reply schema.
  switch (route.doc.shape) {
    case ReplyShape::kWebSocket:
      return {{"101",
               {{"description",
                 "Switching Protocols: the WebSocket (RFC 6455) opens; frames follow as binary "
                 "messages."}}}};
    case ReplyShape::kMjpeg:
      return {{"200",
               {{"description", "JPEG parts (boundary \"frame\") while the reply lasts."},
                {"content", {{"multipart/x-mixed-replace", {{"schema", {{"type", "string"}}}}}}}}}};
    case ReplyShape::kImage:
      return {{"200",
               {{"description",
                 "The raw samples of the crop (or the compressed stream of CompressedMono8), "
                 "whatever the format."},
                {"headers", headerRefs(kImageReplyHeaders)},
                {"content",
                 {{"application/octet-stream",
                   {{"schema",
                     {{"type", "string"}, {"contentMediaType", "application/octet-stream"}}}}}}}}}};
    case ReplyShape::kBatch: {
      constexpr const char* kBatchHeaders[] = {"count", "crop"};
      return {{"200",
               {{"description", "The batch is kept on the server; empty body."},
                {"headers", headerRefs(kBatchHeaders)}}}};
    }
    case ReplyShape::kPrometheusText:
      return {{"200",
               {{"description", "Prometheus text exposition format 0.0.4."},
                {"content", {{"text/plain", {{"schema", {{"type", "string"}}}}}}}}}};
    case ReplyShape::kJson:
    case ReplyShape::kMultipart:
      break;
  }
  const Json reply = replySchema(route);
  // A JSON route with no reply schema is documented as "Done; empty body."
  if (reply.is_null()) return {{"200", {{"description", "Done; empty body."}}}};
  return {
      {"200",
       {{"description", "Success."}, {"content", {{"application/json", {{"schema", reply}}}}}}}};
}

Json operation(const Route& route) {
  // Keys are inserted in a fixed order, which ordered_json keeps in the YAML: id, summary,
  // parameters, requestBody, responses.
  Json op = {{"operationId", operationId(route)}, {"summary", route.doc.summary}};
  const std::vector<QueryParameter> query = queryOf(route);
  if (!query.empty()) {
    Json parameters = Json::array();
    for (const auto& [known, required] : query) {
      parameters.push_back({{"name", known.name},
                            {"in", "query"},
                            {"required", required},
                            {"schema", parseSchema(known.schema, route)},
                            {"description", known.description}});
    }
    op["parameters"] = parameters;
  }
  const Json body = bodySchema(route);
  if (!body.is_null()) {
    op["requestBody"] = {{"required", true},
                         {"content", {{"application/json", {{"schema", body}}}}}};
  }
  // A multipart route replaces any JSON request body set just above with the one `lut` file part.
  if (route.doc.shape == ReplyShape::kMultipart) {
    op["requestBody"] = {
        {"required", true},
        {"content",
         {{"multipart/form-data",
           {{"schema",
             {{"type", "object"},
              {"properties",
               {{"lut",
                 {{"type", "string"}, {"contentMediaType", "application/octet-stream"}}}}}}}}}}}};
  }
  Json responses = successReplies(route);
  // The front-end statuses are added to every operation. The set removes duplicates a row also
  // lists and keeps the result sorted.
  std::set<std::string> statuses(std::begin(kFrontEndStatuses), std::end(kFrontEndStatuses));
  for (std::string& status : statusesOf(route)) statuses.insert(std::move(status));
  for (const std::string& status : statuses)
    responses[status.substr(0, 3)] = {{"$ref", "#/components/responses/Status" + status}};
  op["responses"] = responses;
  return op;
}

// A row without a summary is left out of the OpenAPI document and the Markdown reference.
bool documented(const Route& route) { return route.doc.summary != nullptr; }

Json statusReplies() {
  Json responses = Json::object();
  // Every `kStatuses` entry becomes the component Status<name>. Only those given content below
  // describe a body.
  for (const Status& status : kStatuses)
    responses[std::string("Status") + status.name] = {{"description", status.description}};
  responses["Status503"]["content"] = {
      {"application/json", {{"schema", {{"$ref", "#/components/schemas/CameraError"}}}}}};
  const Json refusal = {{"type", "object"},
                        {"required", Json::array({"error"})},
                        {"properties", {{"error", {{"type", "string"}}}}}};
  // These three carry the access checks' {"error": ...} body. The stream refusals below use
  // {"reason": ...} instead.
  for (const char* name : {"Status401", "Status403", "Status507"})
    responses[name]["content"] = {{"application/json", {{"schema", refusal}}}};
  const Json streamRefusal = {{"type", "object"},
                              {"required", Json::array({"reason"})},
                              {"properties", {{"reason", {{"type", "string"}}}}}};
  for (const char* name : {"Status400stream", "Status429stream"})
    responses[name]["content"] = {{"application/json", {{"schema", streamRefusal}}}};
  return responses;
}

Json document(std::span<const Route> routes) {
  Json paths = Json::object();
  for (const Route& route : routes) {
    // Keyed by path, then lowercased method, so a path with both GET and PUT gets two operations
    // under one key, in route table order.
    if (documented(route))
      paths[route.path][lowerCase(methodName(route.method))] = operation(route);
  }
  Json headers = Json::object();
  for (const Header& header : kHeaders) {
    headers[header.name] = {{"description", header.description},
                            {"required", header.alwaysSent},
                            {"schema", {{"type", "string"}}}};
  }
  const Json cameraError = {
      {"type", "object"},
      {"required", Json::array({"code", "where"})},
      {"properties",
       {{"code",
         {{"type", "integer"},
          {"description",
           "The camera's 32-bit error code as a signed integer; -1 when none was recorded."}}},
        {"where",
         {{"type", "string"},
          {"description", "The operation that failed, or \"Unknown Error!\"."}}}}}};
  // ordered_json keeps this member order in the YAML output.
  return {{"openapi", "3.1.0"},
          {"info",
           {{"title", "Camera service"},
            {"version", "1.0.0"},
            {"license", {{"name", "Proprietary"}, {"identifier", "LicenseRef-Proprietary"}}},
            {"description", kApiDescription}}},
          {"servers", Json::array({Json{{"url", "http://localhost:8080"}}})},
          {"paths", paths},
          {"components",
           {{"schemas", {{"CameraError", cameraError}}},
            {"responses", statusReplies()},
            {"headers", headers}}}};
}

std::string scalar(const Json& value) { return value.dump(-1, ' ', true); }

// A key as it stands in block YAML: bare when it is a plain name or path.
std::string yamlKey(const std::string& key) {
  // The `any_of` check comes first and short-circuits on an empty key, so `key[0]` is never read
  // for one.
  const bool plain =
      std::ranges::any_of(key, [](unsigned char c) { return std::isalnum(c); }) &&
      std::ranges::all_of(key,
                          [](unsigned char c) {
                            return std::isalnum(c) || c == '_' || c == '/' || c == '$' || c == '.';
                          }) &&
      !std::isdigit(static_cast<unsigned char>(key[0]));
  return plain ? key : scalar(key);
}

// Empty objects and arrays are written inline as {} or [].
bool block(const Json& value) { return value.is_structured() && !value.empty(); }

// Block YAML of objects and arrays; scalars and empty containers as JSON,
// which YAML reads as it is.
void writeYaml(const Json& value, size_t indent, std::vector<std::string>& lines) {
  const std::string pad(2 * indent, ' ');
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (block(item)) {
        lines.push_back(pad + yamlKey(key) + ":");
        writeYaml(item, indent + 1, lines);
      } else {
        lines.push_back(pad + yamlKey(key) + ": " + scalar(item));
      }
    }
    return;
  }
  // Arrays of arrays or scalars are written one flow value per "- " line.
  for (const Json& item : value) {
    if (item.is_object() && !item.empty()) {
      std::vector<std::string> inner;
      writeYaml(item, indent + 1, inner);
      // The nested object is written one level deeper and its first line is pulled up behind "- ".
      // Since "- " is two characters, one indent level, the following lines line up under it: "  -
      // name: index" then "    in: query".
      lines.push_back(pad + "- " + inner.front().substr(inner.front().find_first_not_of(' ')));
      lines.insert(lines.end(), inner.begin() + 1, inner.end());
    } else {
      lines.push_back(pad + "- " + scalar(item));
    }
  }
}

// Ends every line, the last included, with a newline.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// ({"a", "b"}, "\"", ", ") gives "a" and "b", each in double quotes, joined by ", ".
std::string quotedList(std::span<const char* const> names, std::string_view quote,
                       std::string_view separator) {
  std::string text;
  for (const char* name : names) {
    if (!text.empty()) text += separator;
    text += std::string(quote) + name + std::string(quote);
  }
  return text;
}

std::string referenceRow(const Route& route) {
  std::vector<std::string> inputs;
  // Inputs are listed in the row's order, marked "(optional)" unless the name carried '!'.
  for (const auto& [known, required] : queryOf(route))
    inputs.push_back("`" + std::string(known.name) + "`" + (required ? "" : " (optional)"));
  const Json body = bodySchema(route);
  if (!body.is_null()) {
    std::string members;
    // Only the body schema's required members are named.
    for (const Json& member : body["required"])
      members += (members.empty() ? "`" : ", `") + member.get<std::string>() + "`";
    inputs.push_back("body " + members);
  }
  if (route.doc.shape == ReplyShape::kMultipart) inputs.emplace_back("multipart part `lut`");
  std::string reply;
  if (route.doc.shape == ReplyShape::kImage) {
    // Lists the image headers in the same order as the OpenAPI document.
    reply = "raw samples; headers " + quotedList(kImageReplyHeaders, "\"", ", ");
  } else if (route.doc.shape == ReplyShape::kBatch) {
    reply = "headers \"count\", \"crop\"";
  } else {
    // Other shapes show the row's `replyText`, or "empty" when it has none.
    reply = route.doc.replyText != nullptr ? route.doc.replyText : "empty";
  }
  std::string statuses;
  for (const std::string& status : statusesOf(route))
    statuses += (statuses.empty() ? "" : ", ") + status.substr(0, 3);
  std::string input;
  for (const std::string& item : inputs) input += (input.empty() ? "" : "; ") + item;
  // Markdown table cells are split on '|', so none of these texts may contain one.
  return "| " + std::string(methodName(route.method)) + " | `" + route.path + "` | " + input +
         " | " + reply + " | " + statuses + " | " + route.doc.summary + " |";
}

std::string headerText(const char* name) {
  // Dereferences the search result directly. Every name it is given is in `kHeaders`.
  return std::ranges::find_if(
             kHeaders, [&](const Header& header) { return std::string_view(header.name) == name; })
      ->description;
}

// The client's method name of an operation: getQORVDescription ->
// get_qorv_description, configureHWIO_1_exposureTrigger ->
// configure_hwio_1_exposure_trigger: a word starts at a capital after a small
// letter or a digit, and at the last capital of an acronym that a small letter
// follows.
std::string snakeCase(const std::string& name) {
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string snake;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char before = i > 0 ? name[i - 1] : '\0';
    const char after = i + 1 < name.size() ? name[i + 1] : '\0';
    // Underscores already in the name are kept, and a capital after '_' gets no extra one. So
    // "HWIO_1" gives "hwio_1", with no doubled underscore.
    if (upper(c) && (lower(before) || digit(before) || (upper(before) && lower(after))))
      snake += '_';
    snake += c;
  }
  return lowerCase(snake);
}

// The Python type of a value of `schema` (None for no value).
std::string pythonType(const Json& schema, const Route& route) {
  if (schema.is_null()) return "None";
  // Enumeration schemas here list quoted names as strings, so they map to str before `type` is
  // consulted.
  if (schema.contains("enum")) return "str";
  static const std::pair<const char*, const char*> kTypes[] = {
      {"string", "str"},   {"integer", "int"}, {"number", "float"},
      {"boolean", "bool"}, {"array", "list"},  {"object", "dict"}};
  // A missing `type`, or a type array, matches no entry and throws.
  const Json type = schema.value("type", Json());
  for (const auto& [json, python] : kTypes) {
    if (type == json) return python;
  }
  throw std::invalid_argument(std::string(route.path) + ": no Python type for " + schema.dump());
}

}  // namespace

std::string openApiDocument(std::span<const Route> routes) {
  std::vector<std::string> lines = {std::string("# ") + kGeneratedNote};
  // The generated-note comment comes first, then the YAML of the whole document.
  writeYaml(document(routes), 0, lines);
  return joinLines(lines);
}

std::string routeReference(std::span<const Route> routes) {
  std::vector<std::string> lines = {
      "# Route reference",
      "",
      kReferenceIntro,
      "",
      "| Method | Route | Input | Reply | Other statuses | What it does |",
      "|---|---|---|---|---|---|"};
  for (const Route& route : routes) {
    if (documented(route)) lines.push_back(referenceRow(route));
  }
  // Appends a list of the image reply headers with their descriptions, then the stream protocol
  // section.
  lines.insert(lines.end(), {"", "Image headers:", ""});
  for (const char* name : kImageReplyHeaders)
    lines.push_back("- \"" + std::string(name) + "\": " + headerText(name));
  lines.insert(lines.end(), {"", kStreamProtocol});
  return joinLines(lines);
}

std::string clientPlainRoutes(std::span<const Route> routes) {
  std::vector<std::string> lines = {
      std::string("# ") + kGeneratedNote,
      "\"\"\"The routes that pass one camera value or action through, from which the",
      "Camera class makes its plain methods: (method name, HTTP method, path, the",
      "member the value is wrapped in or None, the Python type of the value,",
      "summary).\"\"\"",
      "",
      "PLAIN_ROUTES = ("};
  for (const Route& route : routes) {
    // Only getter and action rows become plain methods. The `documented` filter used by the other
    // outputs is not applied here.
    if (route.kind != RouteKind::kGetter && route.kind != RouteKind::kAction) continue;
    Json value = replySchema(route);
    // With a `replyMember`, the Python type comes from that one property, not from the whole
    // reply.
    if (route.replyMember != nullptr) value = value["properties"][route.replyMember];
    // Each field is written with `scalar`, a JSON string literal that Python reads as the same
    // string. The tuple is closed on the next line with the summary.
    lines.push_back("    (" + scalar(snakeCase(operationId(route))) + ", " +
                    scalar(methodName(route.method)) + ", " + scalar(route.path) + ", " +
                    (route.replyMember != nullptr ? scalar(route.replyMember) : "None") + ", " +
                    pythonType(value, route) + ",");
    lines.push_back("     " + scalar(route.doc.summary) + "),");
  }
  lines.emplace_back(")");
  return joinLines(lines);
}

}  // namespace qorv
