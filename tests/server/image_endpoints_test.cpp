// The image transfer endpoints over HTTP: the header set per format, bodies
// that are the camera's samples, compressed fetches, the server's image list,
// averages, and the refusals.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camera/image.h"
#include "json/configuration_json.h"
#include "json/convert_control_json.h"
#include "json/enums_json.h"
#include "json/raw_json.h"
#include "platform/sim/sim_control.h"
#include "support/http_query.h"
#include "support/served_camera.h"

namespace qorv {
namespace {

using nlohmann::json;
using test::withQuery;

// The ROI that record() sets. A Mono16 body is 2 * 320 * 240 = 153600 bytes.
constexpr uint64_t kWidth = 320, kHeight = 240;
// One-based inclusive corners covering the whole 320 x 240 ROI; the crop header reports this when
// no crop is given.
const char* const kWholeCrop = R"({"x0":1,"x1":320,"y0":1,"y1":240})";
// A complete compression parameter set; test 433 shows that a partial one is answered 500.
const char* const kCompression =
    R"({"dGainK":2,"dDarkNoise_e":5,"dDSNU_e":1,"dPRNU_pct":0.5,"dLightSourceNoise_pct":0})";

// The bytes of one of the camera's images, fetched beside the server.
std::string cameraBytes(CameraControl& control, uint32_t index, DataFormat format) {
  // Fetched through control() without HTTP, for comparison with the served body.
  Image image;
  EXPECT_TRUE(control.image(image, index, format, std::nullopt));
  // Byte samples are taken as they are. Word samples are reinterpreted as bytes in host order, 2
  // bytes per sample.
  const std::span<const uint8_t> view =
      image.rawFormat() == RawFormat::Byte
          ? image.raw8View()
          : std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(image.raw16View().data()),
                                     image.raw16View().size_bytes());
  return std::string(view.begin(), view.end());
}

class ImageEndpointsTest : public test::ServedCameraTest {
 protected:
  // A record of `count` images of 320 x 240 pixels, done when this returns.
  void record(uint32_t count, uint16_t metadataMode = 0) {
    // A nonzero metadataMode also turns on timestamp mode, so replies carry metadata and timestamp
    // headers.
    Configuration config;
    config.roi = {1, 1, kWidth, kHeight};
    config.exposure_time_s = 1e-4;
    if (metadataMode != 0) {
      config.metadata_mode = metadataMode;
      config.timestamp_mode = 1;
    }
    ASSERT_TRUE(control().setConfiguration(config));
    // A blocking sequence record of count images.
    ASSERT_TRUE(control().record(count, RecordMode::sequence, {}, 0));
  }

  // Encodes the parameters into the query string of path.
  httplib::Result get(const std::string& path, const httplib::Params& params) {
    return ServedCameraTest::get(withQuery(path, params));
  }

  // Bodies are checked only for non-503 statuses, which must be empty. A 503 carries a JSON error
  // body that callers inspect.
  void expectStatus(const httplib::Result& reply, int status, const std::string& context) {
    ASSERT_TRUE(reply) << context;
    EXPECT_EQ(reply->status, status) << context;
    if (status != 503) {
      EXPECT_EQ(reply->body, "") << context;
    }
  }
};

class EightBitImageEndpointsTest : public ImageEndpointsTest {
 protected:
  // Selects the simulated 8-bit model.
  std::vector<std::string> models() const override { return {"mono8"}; }
};

// Index 1 is the second recorded image, so recorderImageNumber and dwImgCounter read 2: the index
// is 0-based and the numbers are 1-based.
TEST_F(ImageEndpointsTest, Mono16IsTheRawSamplesWithoutConvertControl) {
  record(2, 1);
  const httplib::Result reply = get("/v1/image", {{"index", "1"}, {"format", R"("Mono16")"}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reply->body.size(), 2 * kWidth * kHeight);
  EXPECT_EQ(reply->body, cameraBytes(control(), 1, DataFormat::Mono16));
  EXPECT_EQ(reply->get_header_value("crop"), kWholeCrop);
  EXPECT_EQ(reply->get_header_value("format"), R"("Mono16")");
  EXPECT_EQ(reply->get_header_value("rawFormat"), R"("word")");
  EXPECT_EQ(reply->get_header_value("recorderImageNumber"), "2");
  EXPECT_EQ(reply->get_header_value("colorMode"), "0");
  EXPECT_FALSE(reply->has_header("convCtrl"));
  const json metadata = json::parse(reply->get_header_value("metadata"));
  EXPECT_EQ(metadata.at("wIMAGE_SIZE_X"), kWidth);
  EXPECT_EQ(json::parse(reply->get_header_value("timestamp")).at("dwImgCounter"), 2);
}

// Converted formats still send the 16-bit raw samples, 2 * W * H bytes, plus a convCtrl header
// equal to the camera's convert control for that format.
TEST_F(ImageEndpointsTest, ConvertedFormatsSendTheRawSamplesWithTheirConvertControl) {
  record(1);
  for (const char* format : {"Mono8", "BGR8", "RGBA8"}) {
    const httplib::Result reply =
        get("/v1/image", {{"index", "0"}, {"format", std::string("\"") + format + "\""}});
    ASSERT_TRUE(reply) << format;
    ASSERT_EQ(reply->status, 200) << format;
    EXPECT_EQ(reply->body.size(), 2 * kWidth * kHeight) << format;
    EXPECT_EQ(reply->get_header_value("format"), std::string("\"") + format + "\"");
    // json(format) is the bare name as a JSON string, parsed into the enum.
    const DataFormat dataFormat = json(format).get<DataFormat>();
    EXPECT_EQ(json::parse(reply->get_header_value("convCtrl")),
              json(control().getConvertControl(dataFormat).value()))
        << format;
  }
}

// "Undefined", an unknown name and a bare number are all answered as the camera's own format,
// Mono16 here, with no convCtrl.
TEST_F(ImageEndpointsTest, UndefinedFormatIsTheCameraChoiceWithoutConvertControl) {
  record(1);
  for (const char* format : {R"("Undefined")", R"("NoSuchFormat")", "7"}) {
    const httplib::Result reply = get("/v1/image", {{"index", "0"}, {"format", format}});
    ASSERT_TRUE(reply) << format;
    ASSERT_EQ(reply->status, 200) << format;
    EXPECT_EQ(reply->get_header_value("format"), R"("Mono16")") << format;
    EXPECT_EQ(reply->body.size(), 2 * kWidth * kHeight) << format;
    EXPECT_FALSE(reply->has_header("convCtrl")) << format;
  }
}

// The 8-bit camera sends one byte per pixel for Mono8 and Undefined. A color conversion (BGR8) is
// refused with 503 and kErrInvalidArgument.
TEST_F(EightBitImageEndpointsTest, EightBitCameraSendsItsBytes) {
  record(1);
  for (const char* format : {R"("Mono8")", R"("Undefined")"}) {
    const httplib::Result reply = get("/v1/image", {{"index", "0"}, {"format", format}});
    ASSERT_TRUE(reply) << format;
    ASSERT_EQ(reply->status, 200) << format;
    EXPECT_EQ(reply->body, cameraBytes(control(), 0, DataFormat::Mono8)) << format;
    EXPECT_EQ(reply->body.size(), kWidth * kHeight) << format;
    EXPECT_EQ(reply->get_header_value("format"), R"("Mono8")") << format;
    EXPECT_EQ(reply->get_header_value("rawFormat"), R"("byte")") << format;
    EXPECT_FALSE(reply->has_header("convCtrl")) << format;
  }
  const httplib::Result refused = get("/v1/image", {{"index", "0"}, {"format", R"("BGR8")"}});
  expectStatus(refused, 503, "BGR8");
  EXPECT_EQ(refused->body,
            json({{"code", static_cast<int32_t>(kErrInvalidArgument)}, {"where", "image"}}).dump());
}

// The crop covers columns 11..40 and rows 21..30, 30 x 10 pixels, so the Mono16 body is 2 * 30 *
// 10 = 600 bytes.
TEST_F(ImageEndpointsTest, CropAndCompressionShapeTheBody) {
  record(1);
  const std::string crop = R"({"x0":11,"x1":40,"y0":21,"y1":30})";
  httplib::Result reply =
      get("/v1/image", {{"index", "0"}, {"format", R"("Mono16")"}, {"crop", crop}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->get_header_value("crop"), crop);
  EXPECT_EQ(reply->body.size(), 2u * 30 * 10);

  // Without parameters the camera refuses; the crop header stays on the 503.
  reply = get("/v1/image", {{"index", "0"}, {"format", R"("CompressedMono8")"}});
  // A compressed format without comp_params is refused by the camera, but the crop header set
  // earlier stays on the 503.
  expectStatus(reply, 503, "no comp_params");
  EXPECT_TRUE(reply->has_header("crop"));
  EXPECT_EQ(json::parse(reply->body).at("where"), "image");

  reply = get("/v1/image",
              {{"index", "0"}, {"format", R"("CompressedMono8")"}, {"comp_params", kCompression}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  // Compressed output has one byte per pixel: 320 * 240 = 76800.
  EXPECT_EQ(reply->body.size(), kWidth * kHeight);
  EXPECT_EQ(reply->get_header_value("format"), R"("CompressedMono8")");
  EXPECT_FALSE(reply->has_header("convCtrl"));
}

// A missing parameter answers 400 and a value that fails to parse as JSON answers 500. Either way
// the recorder is never asked for an image.
TEST_F(ImageEndpointsTest, MissingInputAnswers400AndMalformedInput500) {
  record(1);
  // Zeroes the counters so that only calls from these requests are counted.
  platform::resetCallCounts();
  expectStatus(get("/v1/image", {{"index", "0"}}), 400, "no format");
  expectStatus(get("/v1/images", {{"format", R"("Mono16")"}}), 400, "no start_index");
  expectStatus(get("/v1/getImageFromImages", {{"index", "0"}, {"format", R"("Mono16")"}}), 400,
               "no crop");
  expectStatus(get("/v1/imageAverage", {}), 400, "no format");
  EXPECT_EQ(platform::callCount("rec_copy_image"), 0u);

  // Mono16 without quotes is not valid JSON.
  expectStatus(get("/v1/image", {{"index", "0"}, {"format", "Mono16"}}), 500, "unquoted format");
  expectStatus(get("/v1/image", {{"index", R"("0")"}, {"format", R"("Mono16")"}}), 500,
               "index as a string");
  expectStatus(
      get("/v1/image", {{"index", "0"}, {"format", R"("Mono16")"}, {"crop", R"({"x0":1})"}}), 500,
      "incomplete crop");
  expectStatus(
      get("/v1/image",
          {{"index", "0"}, {"format", R"("CompressedMono8")"}, {"comp_params", R"({"dGainK":2})"}}),
      500, "incomplete comp_params");
  // Summed over all three recorder fetch paths.
  EXPECT_EQ(platform::callCount("rec_copy_image") + platform::callCount("rec_lend_image") +
                platform::callCount("rec_copy_compressed"),
            0u);
}

// Samples the body can take as the recorder keeps them (whole rows; a
// conversion only reads them for its settings) are sent from its memory; the
// others are copied. The bytes are the same either way.
TEST_F(ImageEndpointsTest, WholeRowsOfRawSamplesAreSentFromTheRecordersMemory) {
  // A lent body is the recorder's own memory, used when the crop spans whole rows. Other crops
  // copy the image.
  record(1);
  const std::string frame = cameraBytes(control(), 0, DataFormat::Mono16);
  // lent expects one rec_lend_image call and no rec_copy_image call; otherwise the reverse.
  struct Case {
    const char* format;
    uint64_t x0, x1, y0, y1;
    bool lent;
  } const cases[] = {
      {"Mono16", 1, kWidth, 1, kHeight, true}, {"Mono16", 1, kWidth, 21, 30, true},
      {"Mono16", 11, 40, 21, 30, false},       {"Mono16", 1, kWidth - 1, 1, kHeight, false},
      {"Mono8", 1, kWidth, 1, kHeight, true},  {"Mono8", 2, kWidth, 1, kHeight, false},
  };
  // Full-width crops are lent for any row range. A crop narrower than kWidth, even by one column,
  // is copied. Mono8 still sends 16-bit samples, so the same rule holds.
  for (const Case& c : cases) {
    const json crop = {{"x0", c.x0}, {"x1", c.x1}, {"y0", c.y0}, {"y1", c.y1}};
    const std::string context = std::string(c.format) + " " + crop.dump();
    platform::resetCallCounts();
    const httplib::Result reply = get(
        "/v1/image",
        {{"index", "0"}, {"format", std::string("\"") + c.format + "\""}, {"crop", crop.dump()}});
    ASSERT_TRUE(reply) << context;
    ASSERT_EQ(reply->status, 200) << context;
    std::string expected;
    // Row y starts at sample (y - 1) * kWidth + x0 - 1 and spans x1 - x0 + 1 samples, twice that
    // in bytes. Example: x0 11, x1 40, y 21 gives offset 2 * (20 * 320 + 10) = 12820 and length
    // 60.
    for (uint64_t y = c.y0; y <= c.y1; ++y)
      expected += frame.substr(2 * ((y - 1) * kWidth + c.x0 - 1), 2 * (c.x1 - c.x0 + 1));
    EXPECT_EQ(reply->body, expected) << context;
    EXPECT_EQ(platform::callCount("rec_lend_image"), c.lent ? 1u : 0u) << context;
    EXPECT_EQ(platform::callCount("rec_copy_image"), c.lent ? 0u : 1u) << context;
  }
}

// Without record()'s ROI, the image here is 2048 x 2048, so its Mono16 body is 2 * 2048 * 2048 =
// 8388608 bytes. It goes out with Content-Length and without chunked transfer.
TEST_F(ImageEndpointsTest, FullFrameIsOnePlainReplyOfEightMebibytes) {
  ASSERT_TRUE(control().record(1, RecordMode::sequence, {}, 0));
  const httplib::Result reply = get("/v1/image", {{"index", "0"}, {"format", R"("Mono16")"}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.size(), 2u * 2048 * 2048);
  EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(2u * 2048 * 2048));
  EXPECT_FALSE(reply->has_header("Transfer-Encoding"));
  EXPECT_EQ(reply->body, cameraBytes(control(), 0, DataFormat::Mono16));
}

// /v1/images keeps images start_index..end on the server and answers only a count and a crop.
// Starting at 1 of 4 gives count 3.
TEST_F(ImageEndpointsTest, BatchIsKeptOnTheServerAndFetchedOneByOne) {
  record(4, 1);
  httplib::Result reply = get("/v1/images", {{"start_index", "1"}, {"format", R"("Mono16")"}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "");
  EXPECT_EQ(reply->get_header_value("count"), "3");
  EXPECT_EQ(reply->get_header_value("crop"), kWholeCrop);

  const httplib::Params second{{"index", "1"}, {"crop", kWholeCrop}, {"format", R"("Mono16")"}};
  // List index 1 is recorder index 2, so recorderImageNumber is 3. Fetching twice shows that a
  // fetch does not remove the image.
  for (int again = 0; again < 2; ++again) {  // the image stays in the list
    reply = get("/v1/getImageFromImages", second);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, cameraBytes(control(), 2, DataFormat::Mono16));
    EXPECT_EQ(reply->get_header_value("recorderImageNumber"), "3");
    EXPECT_EQ(reply->get_header_value("crop"), kWholeCrop);
    EXPECT_TRUE(reply->has_header("metadata"));
  }
  // index must be below count, and crop and format must match the batch; any mismatch answers 400.
  expectStatus(get("/v1/getImageFromImages",
                   {{"index", "3"}, {"crop", kWholeCrop}, {"format", R"("Mono16")"}}),
               400, "index equal to the count");
  expectStatus(get("/v1/getImageFromImages", {{"index", "0"},
                                              {"crop", R"({"x0":1,"x1":320,"y0":1,"y1":239})"},
                                              {"format", R"("Mono16")"}}),
               400, "crop of another size");
  expectStatus(get("/v1/getImageFromImages",
                   {{"index", "0"}, {"crop", kWholeCrop}, {"format", R"("Mono8")"}}),
               400, "another format");

  // A second batch empties the list first, also when it fails.
  reply = get("/v1/images", {{"start_index", "9"}, {"format", R"("Mono16")"}});
  // start_index 9 is refused by the camera with 503, yet the list was emptied first, so the
  // earlier second image is gone.
  expectStatus(reply, 503, "start beyond the capacity");
  EXPECT_EQ(json::parse(reply->body).at("where"), "images");
  expectStatus(get("/v1/getImageFromImages", second), 400, "emptied list");

  // Nothing from the capacity on: an empty list without a crop is a 500.
  expectStatus(get("/v1/images", {{"start_index", "4"}, {"format", R"("Mono16")"}}), 500,
               "empty batch");
  // start_index 4 equals the image count, so the batch is empty. Without a crop the server answers
  // 500; with an explicit crop it answers 200 with count 0.
  reply = get("/v1/images", {{"start_index", "4"},
                             {"format", R"("Mono16")"},
                             {"crop", R"({"x0":1,"x1":8,"y0":1,"y1":8})"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("count"), "0");
}

// A non-blocking record of 5 that the test stops after the first triggered frame leaves fewer
// images than requested.
TEST_F(ImageEndpointsTest, FailedBatchLeavesNothingToFetch) {
  Configuration config;
  config.roi = {1, 1, kWidth, kHeight};
  config.trigger_mode = 1;  // frames only on a software trigger
  ASSERT_TRUE(control().setConfiguration(config));
  ASSERT_TRUE(control().record(5, RecordMode::sequence_non_blocking, {}, 0));
  ASSERT_EQ(control().trigger(), true);
  ASSERT_TRUE(control().waitForFirstImage(true, 10));
  ASSERT_TRUE(control().stop());

  // The camera makes room for five images, finds one, and refuses.
  const httplib::Result reply =
      get("/v1/images", {{"start_index", "0"}, {"format", R"("Mono16")"}});
  expectStatus(reply, 503, "a stopped record with fewer images");
  // The camera reports kErrNoMemory for the batch, and the list stays empty.
  EXPECT_EQ(json::parse(reply->body).at("code"), static_cast<int32_t>(kErrNoMemory));
  expectStatus(get("/v1/getImageFromImages",
                   {{"index", "0"}, {"crop", kWholeCrop}, {"format", R"("Mono16")"}}),
               400, "no image of the failed batch");
}

// A compressed batch with a 64 x 16 crop stores each image as 64 * 16 = 1024 bytes.
TEST_F(ImageEndpointsTest, CompressedBatchCanBeFetched) {
  record(3);
  const std::string crop = R"({"x0":1,"x1":64,"y0":1,"y1":16})";
  httplib::Result reply = get("/v1/images", {{"start_index", "0"},
                                             {"format", R"("CompressedMono8")"},
                                             {"crop", crop},
                                             {"comp_params", kCompression}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("count"), "3");
  reply = get("/v1/getImageFromImages",
              {{"index", "2"}, {"crop", crop}, {"format", R"("CompressedMono8")"}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.size(), 64u * 16u);
  EXPECT_EQ(reply->get_header_value("format"), R"("CompressedMono8")");
  EXPECT_EQ(reply->get_header_value("recorderImageNumber"), "3");
  EXPECT_FALSE(reply->has_header("convCtrl"));

  Image image;
  // The same crop, index and compression parameters fetched directly must give the same bytes as
  // the served image.
  ASSERT_TRUE(control().image(image, Roi{1, 1, 64, 16}, 2, DataFormat::CompressedMono8,
                              json::parse(kCompression).get<CompressionParameters>()));
  EXPECT_EQ(reply->body, std::string(image.raw8View().begin(), image.raw8View().end()));
}

// The average of three images carries crop, number and convCtrl headers, but no metadata or
// timestamp headers, although the record has metadata on.
TEST_F(ImageEndpointsTest, AverageCarriesNoPerImageBlocks) {
  record(3, 1);
  httplib::Result reply = get("/v1/imageAverage", {{"format", R"("Mono8")"}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("crop"), kWholeCrop);
  EXPECT_EQ(reply->get_header_value("recorderImageNumber"), "2");
  // Mono8 is converted on the client, so the average is sent as 16-bit samples with a convCtrl
  // header.
  EXPECT_EQ(reply->body.size(), 2 * kWidth * kHeight);
  EXPECT_TRUE(reply->has_header("convCtrl"));
  EXPECT_FALSE(reply->has_header("metadata"));
  EXPECT_FALSE(reply->has_header("timestamp"));

  reply = get("/v1/imageAverage", {{"format", R"("CompressedMono8")"}});
  // A compressed average is refused with 503 before any crop header is set.
  expectStatus(reply, 503, "compressed average");
  EXPECT_EQ(json::parse(reply->body).at("where"), "imageAverage");
  EXPECT_FALSE(reply->has_header("crop"));
}

// The convert control is read after the image is fetched. An injected failure at that step turns
// the reply into a 503 that names getConvertControl.
TEST_F(ImageEndpointsTest, ConvertControlFailureAfterTheFetchIsACameraError) {
  record(1);
  const httplib::Params mono8{{"index", "0"}, {"format", R"("Mono8")"}};
  // The first Mono8 fetch must succeed before the injected failure applies to the second one.
  ASSERT_EQ(get("/v1/image", mono8)->status, 200);  // seeds the display range once
  platform::injectFault("conv_get_settings", static_cast<int32_t>(0x80002002));
  const httplib::Result reply = get("/v1/image", mono8);
  expectStatus(reply, 503, "convert control missing");
  // The format header was set before the failure and is kept on the 503.
  EXPECT_EQ(reply->get_header_value("format"), R"("Mono8")");  // set before, kept
  EXPECT_EQ(json::parse(reply->body),
            json({{"code", static_cast<int32_t>(0x80002002)}, {"where", "getConvertControl"}}));
}

}  // namespace
}  // namespace qorv
