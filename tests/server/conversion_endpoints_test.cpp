// The conversion endpoints over HTTP: convert controls, look-up-table files
// uploaded into and loaded from "./lut" (hostile file names included), and the
// white balance taken from the newest recorded image. Each test runs in a
// fresh working directory two levels below a scratch root, so that any file
// escaping "./lut" would show up in the root.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/sim/sim_control.h"
#include "support/served_camera.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::callCount;

// Returns the file's bytes unchanged; a file that cannot be opened gives an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string rainbowLut() {
  // QORV_SOURCE_DIR is the source-tree path the build supplies; the table shipped there is a valid
  // file for the converter.
  return readFile(fs::path(QORV_SOURCE_DIR) / "platform/converter/luts/rainbow.lt1");
}

class ConversionEndpointsTest : public test::ServedCameraTest {
 protected:
  // The working directory is set before the base SetUp, so the served camera runs with "./lut"
  // under root_/a/b.
  void SetUp() override {
    // The process id keeps runs in separate processes apart; remove_all clears what an aborted run
    // left behind.
    root_ = fs::temp_directory_path() / ("conversion-endpoints-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "a" / "b");
    previous_ = fs::current_path();
    fs::current_path(root_ / "a" / "b");
    test::ServedCameraTest::SetUp();
    platform::resetCallCounts();  // count only what the requests cause
  }

  // Undoes SetUp in reverse; the old working directory comes back before the scratch root is
  // deleted beneath it.
  void TearDown() override {
    test::ServedCameraTest::TearDown();
    fs::current_path(previous_);
    fs::remove_all(root_);
  }

  // Where every accepted upload must land.
  fs::path lutDirectory() const { return root_ / "a" / "b" / "lut"; }

  httplib::Result upload(const httplib::MultipartFormDataItems& parts) {
    return served().client().Post("/v1/uploadLut", parts);
  }

  httplib::Result upload(const std::string& fileName, const std::string& content) {
    // One multipart part named "lut" carrying the content, the client's file name and a content
    // type.
    return upload({{"lut", content, fileName, "application/octet-stream"}});
  }

  // Every regular file below the scratch root, relative to it.
  std::set<std::string> filesUnderRoot() const {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(root_).string());
    return files;
  }

  json convertControl(const std::string& format) {
    // The format is a JSON string in the query, with its quotes URL-encoded as %22, e.g.
    // format=%22Mono8%22.
    const httplib::Result reply = get("/v1/getConvertControl?format=%22" + format + "%22");
    EXPECT_TRUE(reply && reply->status == 200);
    // After a failed request this returns null JSON, so the test records the failure and goes on.
    return reply ? json::parse(reply->body) : json();
  }

  httplib::Result setConvertControl(const std::string& format, const json& convert) {
    return put("/v1/setConvertControl", json{{"format", format}, {"convert", convert}}.dump());
  }

  httplib::Result loadLut(const std::string& format, const std::string& lutFile) {
    // lutFile goes into the query as given, so callers add the encoded quotes themselves; this
    // lets cases send names without quotes or numbers.
    return post("/v1/loadLut?format=%22" + format + "%22&lutFile=" + lutFile);
  }

  // A camera error is 503 with the compact body, "code" before "where".
  void expectCameraError(const httplib::Result& reply, int32_t code, const std::string& where) {
    ASSERT_TRUE(reply) << where;
    EXPECT_EQ(reply->status, 503) << where;
    EXPECT_EQ(reply->body, json({{"code", code}, {"where", where}}).dump()) << where;
  }

  fs::path root_;
  fs::path previous_;
};

// Only the last component is stored, with both slashes and a drive prefix as separators; a name
// with no file component left is stored as "lut.lt1".
TEST_F(ConversionEndpointsTest, UploadStoresTheFinalComponentInsideLut) {
  struct Case {
    const char* fileName;
    const char* stored;
  } cases[] = {
      {"gamma.lt1", "gamma.lt1"},
      {"sub/dir/x.lt1", "x.lt1"},
      {"../../x", "x"},
      {"..\\x", "x"},
      {"C:\\x", "x"},
      {"C:y.lt1", "y.lt1"},
      {"/tmp/abs.lt1", "abs.lt1"},
      {"", "lut.lt1"},
      {"..", "lut.lt1"},
      {"../..", "lut.lt1"},
      {"dir/.", "lut.lt1"},
      {"dir\\", "lut.lt1"},
  };
  // Each upload gets distinct content, so reading the file shows which upload wrote it; cases that
  // share a stored name overwrite one another.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    const std::string content = "content " + std::to_string(++n);
    const httplib::Result reply = upload(c.fileName, content);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(reply->body, json({{"saved", c.stored}}).dump());
    EXPECT_EQ(readFile(lutDirectory() / c.stored), content);
  }
  // Twelve uploads leave six files because shared names were overwritten, and nothing lies outside
  // a/b/lut.
  EXPECT_EQ(filesUnderRoot(),
            (std::set<std::string>{"a/b/lut/abs.lt1", "a/b/lut/gamma.lt1", "a/b/lut/lut.lt1",
                                   "a/b/lut/x", "a/b/lut/x.lt1", "a/b/lut/y.lt1"}));
}

TEST_F(ConversionEndpointsTest, UploadRefusals) {
  const std::string text = "0 0 0\n255 255 255\n";
  // The first of several "lut" parts is the one stored.
  const httplib::Result first =
      upload({{"lut", "first", "one.lt1", ""}, {"lut", "second", "two.lt1", ""}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, R"({"saved":"one.lt1"})");
  EXPECT_EQ(readFile(lutDirectory() / "one.lt1"), "first");

  struct Case {
    const char* name;
    httplib::Result reply;
    int status;
  } cases[] = {
      {"not multipart", served().client().Post("/v1/uploadLut", text, "text/plain"), 400},
      {"no lut part", upload({{"table", text, "t.lt1", ""}}), 400},
      {"empty content", upload("empty.lt1", ""), 400},
      // A name the file system cannot take: nothing written, and said so.
      {"name too long", upload(std::string(300, 'n'), text), 500},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.reply) << c.name;
    EXPECT_EQ(c.reply->status, c.status) << c.name;
    EXPECT_EQ(c.reply->body, "") << c.name;
  }
  // Only the first upload's file remains: none of the refused uploads wrote anything.
  EXPECT_EQ(filesUnderRoot(), std::set<std::string>{"a/b/lut/one.lt1"});
}

TEST_F(ConversionEndpointsTest, LoadLutResolvesNamesInsideLut) {
  ASSERT_EQ(upload("rainbow.lt1", rainbowLut())->status, 200);
  // lut_file holds the resolved path inside "lut", not the name the client sent.
  const std::string stored = (lutDirectory() / "rainbow.lt1").string();

  // On the monochrome camera BGR8 is pseudo colour.
  const httplib::Result loaded = loadLut("BGR8", "%22rainbow.lt1%22");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->status, 200);
  EXPECT_EQ(loaded->body, "");
  // The resolved path is stored as the pseudo colour control's table.
  EXPECT_EQ(convertControl("BGR8")["value"]["lut_file"], stored);
  EXPECT_EQ(callCount("conv_load_lut"), 1u);

  // Directories in the name are dropped, an absolute path included: a client
  // names files in "./lut" only.
  EXPECT_EQ(loadLut("RGB8", "%22some/dir/rainbow.lt1%22")->status, 200);
  // An absolute path resolves to its last component, here the same stored file, so this is the
  // third successful load.
  EXPECT_EQ(loadLut("RGB8", "%22" + stored + "%22")->status, 200);
  EXPECT_EQ(callCount("conv_load_lut"), 3u);

  // A valid table placed outside "lut"; the 404 answers below show that neither path form reaches
  // it.
  std::ofstream(root_ / "outside.lt1", std::ios::binary) << rainbowLut();
  struct Case {
    const char* name;
    std::string query;
    int status;
  } cases[] = {
      {"never uploaded", "format=%22BGR8%22&lutFile=%22gamma.lt1%22", 404},
      {"absolute path outside lut",
       "format=%22BGR8%22&lutFile=%22" + (root_ / "outside.lt1").string() + "%22", 404},
      {"relative path outside lut", "format=%22BGR8%22&lutFile=%22../../outside.lt1%22", 404},
      {"parent directory", "format=%22BGR8%22&lutFile=%22..%22", 404},
      {"empty name", "format=%22BGR8%22&lutFile=%22%22", 404},
      {"number", "format=%22BGR8%22&lutFile=12", 500},
      {"name without quotes", "format=%22BGR8%22&lutFile=rainbow.lt1", 500},
      {"no lutFile", "format=%22BGR8%22", 400},
      {"no format", "lutFile=%22rainbow.lt1%22", 400},
  };
  // Names that resolve to no file in "lut" answer 404, a lutFile that is not a JSON string answers
  // 500, and a missing parameter answers 400.
  for (const Case& c : cases) {
    const httplib::Result reply = post("/v1/loadLut?" + c.query);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->body, "") << c.name;
  }
  // None of the refused requests reached the converter.
  EXPECT_EQ(callCount("conv_load_lut"), 3u);
  // The refused requests left the table already loaded in place.
  EXPECT_EQ(convertControl("BGR8")["value"]["lut_file"], stored);
}

TEST_F(ConversionEndpointsTest, PseudoColourControlTakesTheLutFileFromLut) {
  ASSERT_EQ(upload("rainbow.lt1", rainbowLut())->status, 200);
  json control = convertControl("RGBA8");
  ASSERT_EQ(control["kind"], "pseudocolor");
  // The directory part is dropped here too, and gamma is changed in the same record.
  control["value"]["lut_file"] = "elsewhere/rainbow.lt1";
  control["value"]["gamma"] = 1.5;
  const httplib::Result set = setConvertControl("RGBA8", control);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  json stored = convertControl("RGBA8");
  EXPECT_EQ(stored["value"]["lut_file"], (lutDirectory() / "rainbow.lt1").string());
  EXPECT_EQ(stored["value"]["gamma"], 1.5);

  control["value"]["lut_file"] = "missing.lt1";
  control["value"]["gamma"] = 2.0;
  // A missing table refuses the whole record: the new gamma is not kept either.
  EXPECT_EQ(setConvertControl("RGBA8", control)->status, 404);
  EXPECT_EQ(convertControl("RGBA8")["value"]["gamma"], 1.5);
  // Only the first set loaded a table; the refused one did not.
  EXPECT_EQ(callCount("conv_load_lut"), 1u);

  // An empty path loads nothing.
  control["value"]["lut_file"] = "";
  EXPECT_EQ(setConvertControl("RGBA8", control)->status, 200);
  EXPECT_EQ(callCount("conv_load_lut"), 1u);
}

TEST_F(ConversionEndpointsTest, ConvertControlsReadAndWrite) {
  json mono = convertControl("Mono8");
  EXPECT_EQ(mono["kind"], "mono");
  mono["value"]["contrast"] = 20;
  mono["value"]["auto_minmax"] = false;
  EXPECT_EQ(setConvertControl("Mono8", mono)->status, 200);
  // The record read back equals the record written, member for member.
  EXPECT_EQ(convertControl("Mono8"), mono);

  // The record's kind must be the one the format has.
  json pseudo = convertControl("BGR8");
  // A pseudo colour record under Mono8 is refused by the camera, which names setConvertControl.
  expectCameraError(setConvertControl("Mono8", pseudo), kErrInvalidArgument, "setConvertControl");
  // Reading the Mono16 control is refused by the camera too.
  expectCameraError(get("/v1/getConvertControl?format=%22Mono16%22"), kErrInvalidArgument,
                    "getConvertControl");

  struct Case {
    const char* name;
    httplib::Result reply;
    int status;
  } cases[] = {
      {"no format", get("/v1/getConvertControl"), 400},
      {"format without quotes", get("/v1/getConvertControl?format=Mono8"), 500},
      {"set without convert", put("/v1/setConvertControl", R"({"format":"Mono8"})"), 400},
      {"set with a list", put("/v1/setConvertControl", "[]"), 400},
      {"set malformed", put("/v1/setConvertControl", "{"), 500},
      {"set with an unknown kind",
       put("/v1/setConvertControl", R"({"format":"Mono8","convert":{"kind":"x","value":{}}})"),
       500},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.reply) << c.name;
    EXPECT_EQ(c.reply->status, c.status) << c.name;
    EXPECT_EQ(c.reply->body, "") << c.name;
  }
}

class ColorConversionEndpointsTest : public ConversionEndpointsTest {
 protected:
  // Runs the same fixture with a colour camera as the served model.
  std::vector<std::string> models() const override { return {"color"}; }
};

TEST_F(ColorConversionEndpointsTest, LoadLutIsRefusedOnAColourCamera) {
  ASSERT_EQ(upload("rainbow.lt1", rainbowLut())->status, 200);
  // On a colour camera the load is refused with kErrFeatureMissing before the converter is called.
  expectCameraError(loadLut("BGR8", "%22rainbow.lt1%22"), kErrFeatureMissing, "loadLut");
  EXPECT_EQ(callCount("conv_load_lut"), 0u);
}

TEST_F(ColorConversionEndpointsTest, WhiteBalanceNeedsARecordedImage) {
  const std::string path = "/v1/adaptWhiteBalance?format=%22BGR8%22";
  const httplib::Result before = post(path);
  ASSERT_TRUE(before);
  // With no recorded image the request answers 400, and no measurement is made.
  EXPECT_EQ(before->status, 400);
  EXPECT_EQ(callCount("conv_measure_white_balance"), 0u);

  // Two images are recorded so the route has a newest image to measure.
  ASSERT_TRUE(control().record(2, RecordMode::sequence, {}, 0));
  const httplib::Result whole = post(path);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "");
  const httplib::Result cropped =
      post(path + "&crop=%7B%22x0%22:1,%22y0%22:1,%22x1%22:64,%22y1%22:32%7D");
  ASSERT_TRUE(cropped);
  EXPECT_EQ(cropped->status, 200);
  // Each successful request measured once.
  EXPECT_EQ(callCount("conv_measure_white_balance"), 2u);

  // The crop may not exceed the image; a monochrome format has no white balance.
  expectCameraError(post(path + "&crop=%7B%22x0%22:1,%22y0%22:1,%22x1%22:1921,%22y1%22:1200%7D"),
                    kErrInvalidArgument, "adaptWhiteBalance");
  expectCameraError(post("/v1/adaptWhiteBalance?format=%22Mono8%22"), kErrFeatureMissing,
                    "adaptWhiteBalance");
  // Without a format the route answers 400; a crop lacking members answers 500.
  EXPECT_EQ(post("/v1/adaptWhiteBalance")->status, 400);
  EXPECT_EQ(post(path + "&crop=%7B%22x0%22:1%7D")->status, 500);
}

}  // namespace
}  // namespace qorv
