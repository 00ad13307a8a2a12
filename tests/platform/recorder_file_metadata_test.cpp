// What the recorder's TIFF and DICOM files say besides their pixels, checked
// with readers written elsewhere: the DICOM validators accept every file
// without an error or a warning and see one study per recording, tiffinfo
// reads the TIFF files without a warning, libtiff and DCMTK read the camera,
// exposure, time zone and Bayer pattern back, tifffile takes a multi-page
// file for an ImageJ stack and sees a BigTIFF when the planned size says so.

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "camera/conversion_rules.h"
#include "platform/qorv_recorder.h"
#include "platform/recorder/dicom_image_file.h"
#include "platform/recorder/image_description.h"
#include "platform/recorder/tiff_image_file.h"
#include "platform/tq5_cam.h"
#include "recorder_fixture.h"
#include "support/file_text.h"
#include "support/temporary_directory.h"

namespace {

using namespace qorv::platform;
using namespace qorv::platform::sim;
namespace fs = std::filesystem;
using nlohmann::json;
using qorv::test::run;
using qorv::test::standardOutput;
using qorv::test::TemporaryDirectory;

// The tools come from scripts/install-deps.sh: a missing one fails the test.
void requireTool(const std::string& tool) {
  ASSERT_FALSE(run("command -v " + tool).empty()) << tool << " is not installed";
}

// Lines of a validator's report that are errors or warnings.
std::vector<std::string> complaints(const std::string& report) {
  std::vector<std::string> found;
  size_t begin = 0;
  while (begin < report.size()) {
    size_t end = report.find('\n', begin);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(begin, end - begin);
    if (line.find("Error") != std::string::npos || line.find("Warning") != std::string::npos)
      found.push_back(line);
    begin = end + 1;
  }
  return found;
}

std::string dicomString(const fs::path& file, const DcmTagKey& tag) {
  DcmFileFormat dicom;
  EXPECT_TRUE(dicom.loadFile(file.c_str()).good()) << file;
  OFString value;
  dicom.getDataset()->findAndGetOFStringArray(tag, value);
  return value.c_str();
}

std::string tiffString(TIFF* tiff, uint32_t tag) {
  const char* value = nullptr;
  return TIFFGetField(tiff, tag, &value) == 1 && value != nullptr ? value : "";
}

// What tifffile makes of a TIFF file.
json tifffileView(const fs::path& file) {
  const std::string script =
      "import json,sys,tifffile\n"
      "with tifffile.TiffFile(sys.argv[1]) as f:\n"
      "  print(json.dumps({'imagej': f.is_imagej, 'bigtiff': f.is_bigtiff,\n"
      "    'shape': list(f.series[0].shape), 'pages': len(f.pages),\n"
      "    'descriptions': [json.loads(p.description.splitlines()[-1]) for p in f.pages]}))\n";
  std::string out = run("/usr/bin/python3 -c \"" + script + "\" " + file.string());
  json view = json::parse(out, nullptr, false);
  EXPECT_FALSE(view.is_discarded()) << out;
  return view;
}

struct Camera {
  const char* model;
  const char* name;  // the camera's name, the files' model
  uint16_t x1, y1;   // region from 1, 1 (the steps of the model)
  int bitDepth;
  const char* bayer;  // "" for a monochrome sensor
};

class FileMetadataTest : public RecorderTest, public ::testing::WithParamInterface<Camera> {
 protected:
  // The camera alone on the bus with its region from 1, 1 and this exposure.
  void openCamera(const Camera& c, double exposureS) {
    ASSERT_NO_FATAL_FAILURE(open(c.model));
    ASSERT_NO_FATAL_FAILURE(setRoi(1, 1, c.x1, c.y1));
    ASSERT_NO_FATAL_FAILURE(setExposure(exposureS));
  }

  std::string serial() { return std::to_string(cameraType(camera_).dwSerialNumber); }

  const TemporaryDirectory dir_{"qorv_file_metadata"};
};

TEST_P(FileMetadataTest, DicomFilesPassTheValidatorsAsOneStudy) {
  requireTool("dciodvfy");
  requireTool("dcentvfy");
  const Camera c = GetParam();
  ASSERT_NO_FATAL_FAILURE(openCamera(c, 0.002));
  recordFiles(5, 2, dir_ / "dicom" / "scan");
  recordFiles(6, 3, dir_ / "multidicom" / "scan");
  // A multi-frame file of one frame, named with what a patient ID cannot hold:
  // a backslash, letters outside ASCII, more than 64 characters.
  const std::string awkward = "run\\1 \xC3\xA9t\xC3\xA9 " + std::string(70, 'x');
  recordFiles(6, 1, dir_ / "multidicom" / awkward);

  std::vector<fs::path> singles = {dir_ / "dicom" / "scan_000001.dcm",
                                   dir_ / "dicom" / "scan_000002.dcm"};
  const fs::path multi = dir_ / "multidicom" / "scan.dcm";
  for (const fs::path& file :
       {singles[0], singles[1], multi, dir_ / "multidicom" / (awkward + ".dcm")}) {
    std::string report = run("dciodvfy '" + file.string() + "'");
    EXPECT_EQ(complaints(report), std::vector<std::string>{}) << file << "\n" << report;
    EXPECT_EQ(dicomString(file, DCM_ManufacturerModelName), c.name);
    EXPECT_EQ(dicomString(file, DCM_DeviceSerialNumber), serial());
    json description = json::parse(dicomString(file, DCM_ImageComments), nullptr, false);
    EXPECT_EQ(description.value("exposure_s", 0.0), 0.002) << file;
    EXPECT_EQ(description.value("bayer_pattern", ""), c.bayer) << file;
  }
  std::string report = run("dcentvfy " + singles[0].string() + " " + singles[1].string());
  EXPECT_EQ(complaints(report), std::vector<std::string>{}) << report;
  EXPECT_EQ(dicomString(singles[0], DCM_StudyInstanceUID),
            dicomString(singles[1], DCM_StudyInstanceUID));
  EXPECT_EQ(dicomString(singles[1], DCM_InstanceNumber), "2");
  EXPECT_EQ(dicomString(multi, DCM_BitsStored), std::to_string(c.bitDepth));
  EXPECT_EQ(dicomString(multi, DCM_NumberOfFrames), "3");
  EXPECT_GT(std::atof(dicomString(multi, DCM_FrameTime).c_str()), 0.0);
}

TEST_P(FileMetadataTest, TiffFilesNameTheCameraAndSettingsInStandardTags) {
  requireTool("tiffinfo");
  const Camera c = GetParam();
  ASSERT_NO_FATAL_FAILURE(openCamera(c, 0.003));
  recordFiles(1, 1, dir_ / "tif" / "shot");
  recordFiles(2, 3, dir_ / "multitif" / "stack");

  const fs::path single = dir_ / "tif" / "shot_000001.tif";
  const fs::path stack = dir_ / "multitif" / "stack.tif";
  for (const fs::path& file : {single, stack})
    EXPECT_EQ(standardOutput("tiffinfo " + file.string() + " 2>&1 >/dev/null"), "") << file;

  TIFF* tiff = TIFFOpen(single.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  EXPECT_EQ(tiffString(tiff, TIFFTAG_MAKE), "qorv");
  EXPECT_EQ(tiffString(tiff, TIFFTAG_MODEL), c.name);
  EXPECT_EQ(tiffString(tiff, TIFFTAG_CAMERASERIALNUMBER), serial());
  uint16_t bits = 0;
  double maxSample = 0;
  ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits), 1);
  ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_SMAXSAMPLEVALUE, &maxSample), 1);
  EXPECT_EQ(maxSample, (1 << c.bitDepth) - 1);
  // Copied out: reading the EXIF directory frees the page's.
  std::vector<uint16_t> repeat;
  std::vector<uint8_t> cfa;
  uint16_t* dims = nullptr;
  uint8_t* pattern = nullptr;
  uint32_t patternCount = 0;
  if (TIFFGetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, &dims) == 1) repeat.assign(dims, dims + 2);
  if (TIFFGetField(tiff, TIFFTAG_CFAPATTERN, &patternCount, &pattern) == 1)
    cfa.assign(pattern, pattern + patternCount);
  const bool hasCfa = !cfa.empty();
  ASSERT_EQ(hasCfa, *c.bayer != '\0');
  toff_t exif = 0;
  ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exif), 1);
  ASSERT_EQ(TIFFReadEXIFDirectory(tiff, exif), 1);
  float exposure = 0;  // libtiff keeps EXIF rationals as float
  ASSERT_EQ(TIFFGetField(tiff, EXIFTAG_EXPOSURETIME, &exposure), 1);
  EXPECT_NEAR(exposure, 0.003, 1e-7);
  EXPECT_EQ(tiffString(tiff, EXIFTAG_BODYSERIALNUMBER), serial());
  EXPECT_EQ(tiffString(tiff, EXIFTAG_OFFSETTIMEORIGINAL).size(), 6u);
  TIFFClose(tiff);

  if (hasCfa) {
    // The tags must name the mosaic the pixels show: at the sensor's left
    // edge this scene is a third bluer than it is red, and as green as blue.
    ASSERT_EQ(cfa.size(), 4u);
    ASSERT_EQ(repeat, (std::vector<uint16_t>{2, 2}));
    std::vector<uint16_t> pixels = image(0);
    double sum[3] = {}, count[3] = {};
    for (uint16_t y = 0; y < c.y1; ++y)
      for (uint16_t x = 0; x < c.x1; ++x) {
        uint8_t colour = cfa[2 * (y & 1) + (x & 1)];
        sum[colour] += pixels[size_t{y} * c.x1 + x];
        ++count[colour];
      }
    EXPECT_GT(sum[2] / count[2], sum[0] / count[0] + 20);
  }

  json view = tifffileView(stack);
  EXPECT_TRUE(view.value("imagej", false)) << view;
  EXPECT_FALSE(view.value("bigtiff", true));
  EXPECT_EQ(view["pages"], 3);
  EXPECT_EQ(view["shape"], json::array({3, c.y1, c.x1}));
  for (int i = 0; i < 3; ++i) {
    const json& d = view["descriptions"][i];
    EXPECT_EQ(d["image_number"], i + 1);
    EXPECT_EQ(d["model"], c.name);
    EXPECT_EQ(d["serial"], serial());
    EXPECT_EQ(d["exposure_s"], 0.003);
    EXPECT_EQ(d["bit_depth"], c.bitDepth);
    EXPECT_EQ(d["binning"], json({{"horizontal", 1}, {"vertical", 1}}));
    EXPECT_EQ(d["roi"], json({{"x0", 1}, {"y0", 1}, {"x1", c.x1}, {"y1", c.y1}}));
    EXPECT_EQ(d.value("bayer_pattern", ""), c.bayer);
  }
}

INSTANTIATE_TEST_SUITE_P(Cameras, FileMetadataTest,
                         ::testing::Values(Camera{"mono16", "sim-mono16", 128, 32, 16, ""},
                                           Camera{"mono8", "sim-mono8", 128, 32, 8, ""},
                                           Camera{"color", "sim-color", 128, 32, 12, "RGGB"}),
                         [](const auto& info) { return std::string(info.param.model); });

// Timestamp modes 2 and 3 write the time as text into the pixels, which a
// DICOM file must declare; the binary stamp of mode 1 is no annotation.
TEST_F(FileMetadataTest, BurnedInTimeTextIsDeclared) {
  open("mono16");
  setRoi(1, 1, 128, 32);
  const struct {
    uint16_t mode;
    const char* burnedIn;
  } cases[] = {{0, "NO"}, {1, "NO"}, {2, "YES"}, {3, "YES"}};
  for (const auto& c : cases) {
    ASSERT_EQ(tq5_set_timestamp_mode(camera_, c.mode), 0);
    ASSERT_EQ(tq5_arm(camera_), 0);
    const std::string stem = "mode" + std::to_string(c.mode);
    recordFiles(5, 1, dir_ / stem);
    EXPECT_EQ(dicomString(dir_ / (stem + "_000001.dcm"), DCM_BurnedInAnnotation), c.burnedIn)
        << c.mode;
  }
}

class FileTimeTest : public FileMetadataTest {
 protected:
  void TearDown() override {
    FileMetadataTest::TearDown();
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  void setZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  std::optional<std::string> saved_;
};

// Local time, and the offset that makes it UTC again: a half-hour zone east
// of Greenwich catches a wrong sign, a lost half hour and UTC labelled local.
TEST_F(FileTimeTest, TimesAreLocalWithTheirZone) {
  setZone("XST-5:30");
  open("mono16");
  setRoi(1, 1, 128, 32);
  const auto before = std::chrono::system_clock::now();
  recordFiles(1, 1, dir_ / "tif" / "shot");
  recordFiles(5, 1, dir_ / "dicom" / "shot");
  // Local time `text` in `format` taken back to UTC with the zone's offset.
  auto utcOf = [](const std::string& text, const char* format) {
    std::tm local{};
    EXPECT_NE(strptime(text.c_str(), format, &local), nullptr) << text;
    return std::chrono::system_clock::from_time_t(timegm(&local)) -
           std::chrono::minutes(5 * 60 + 30);
  };

  json view = tifffileView(dir_ / "tif" / "shot_000001.tif");
  std::string time = view["descriptions"][0].value("time", "");
  ASSERT_EQ(time.size(), 32u) << time;  // 2026-12-16T21:00:00.123456+05:30
  EXPECT_EQ(time.substr(26), "+05:30");
  EXPECT_LT(std::chrono::abs(utcOf(time.substr(0, 19), "%Y-%m-%dT%H:%M:%S") - before),
            std::chrono::seconds(30))
      << time;

  const fs::path dicom = dir_ / "dicom" / "shot_000001.dcm";
  EXPECT_EQ(dicomString(dicom, DCM_TimezoneOffsetFromUTC), "+0530");
  std::string dateTime = dicomString(dicom, DCM_AcquisitionDateTime);
  ASSERT_EQ(dateTime.size(), 26u) << dateTime;  // 20261216210000.123456+0530
  EXPECT_EQ(dateTime.substr(21), "+0530");
  EXPECT_LT(std::chrono::abs(utcOf(dateTime.substr(0, 14), "%Y%m%d%H%M%S") - before),
            std::chrono::seconds(30))
      << dateTime;
  EXPECT_EQ(dicomString(dicom, DCM_StudyTime), dateTime.substr(8, 6));
}

// A recording's images span several seconds: every file still gives the
// study the time of the first.
TEST_F(FileTimeTest, EveryFileOfARecordingCarriesTheSameStudyTime) {
  requireTool("dcentvfy");
  open("mono16");
  setRoi(1, 1, 128, 32);
  setExposure(0.5);
  recordFiles(5, 3, dir_ / "dicom" / "slow");
  std::vector<fs::path> files;
  std::string names;
  for (int i = 1; i <= 3; ++i) {
    files.push_back(dir_ / "dicom" / ("slow_00000" + std::to_string(i) + ".dcm"));
    names += " " + files.back().string();
  }
  ASSERT_NE(dicomString(files[0], DCM_ContentTime), dicomString(files[2], DCM_ContentTime));
  EXPECT_EQ(dicomString(files[0], DCM_StudyTime), dicomString(files[2], DCM_StudyTime));
  std::string report = run("dcentvfy" + names);
  EXPECT_EQ(complaints(report), std::vector<std::string>{}) << report;
}

// A recording that spans a change to summer time: every file gives its times
// on the clock of the study's offset, so that date, time and offset still
// name the instant the image was taken.
TEST_F(FileTimeTest, TimesStayTrueAcrossAChangeOfTheClock) {
  setZone("XST-1XDT,M3.5.0/2,M10.5.0/3");  // clocks go from 02:00 to 03:00 on 2026-03-29
  const time_t change = 1774746000;        // 2026-03-29 01:00:00 UTC
  const time_t taken[] = {change - 1800, change + 1800};
  const TemporaryDirectory dir("qorv_clock_change");
  DicomWriter writer(FileNaming((dir / "scan").string(), FileFormat::Dicom), false,
                     RecordingInfo{"qorv", "sim-mono16", "1", "test"});
  Frame frame;
  frame.info.width = 64;
  frame.info.height = 16;
  frame.pixels.assign(frame.info.pixelBytes(), 0x0A);
  for (uint32_t i = 0; i < 2; ++i) {
    frame.info.imageNumber = i + 1;
    frame.info.timeUs = int64_t{taken[i]} * 1000000 + 250000;
    FileLocation where;
    ASSERT_EQ(writer.write(frame, &where), 0);
  }
  // A DICOM date, time and offset ("+0200") as seconds since 1970.
  auto instant = [](const std::string& date, const std::string& time, const std::string& zone) {
    std::tm local{};
    EXPECT_NE(strptime((date + time.substr(0, 6)).c_str(), "%Y%m%d%H%M%S", &local), nullptr)
        << date << time;
    const int minutes = std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(3, 2));
    return timegm(&local) - 60 * (zone[0] == '-' ? -minutes : minutes);
  };
  for (uint32_t i = 0; i < 2; ++i) {
    const fs::path file = dir / ("scan_00000" + std::to_string(i + 1) + ".dcm");
    const std::string zone = dicomString(file, DCM_TimezoneOffsetFromUTC);
    EXPECT_EQ(zone, "+0100") << file;
    EXPECT_EQ(instant(dicomString(file, DCM_ContentDate), dicomString(file, DCM_ContentTime), zone),
              taken[i])
        << file;
    EXPECT_EQ(instant(dicomString(file, DCM_AcquisitionDate),
                      dicomString(file, DCM_AcquisitionTime), zone),
              taken[i])
        << file;
    const std::string dateTime = dicomString(file, DCM_AcquisitionDateTime);
    ASSERT_EQ(dateTime.size(), 26u) << dateTime;
    EXPECT_EQ(instant(dateTime.substr(0, 8), dateTime.substr(8, 6), dateTime.substr(21)), taken[i])
        << dateTime;
  }
}

// The Bayer mode in the files is the one the converters are given for the
// record's first pixel, whatever the region's corner.
TEST(BayerModeTest, MatchesTheConvertersColourMode) {
  for (uint16_t phase = 1; phase <= 4; ++phase)
    for (uint16_t x0 : {1, 2, 7})
      for (uint16_t y0 : {1, 4, 9}) {
        qorv::Roi region{x0, y0, static_cast<uint16_t>(x0 + 9), static_cast<uint16_t>(y0 + 9)};
        qorv::Roi crop{1, 1, 10, 10};
        EXPECT_EQ(bayerModeOf(phase, x0, y0), qorv::colorModeOf(phase, region, crop))
            << phase << " " << x0 << " " << y0;
      }
}

// A multi-page file whose planned size passes the limit is a BigTIFF. A few
// small pages decide it: under a lowered limit, and under the service's own
// for a recording of as many images as just reach it or just pass it
// (images asked for x (bytes per image + 4 KiB)), of which three are written.
TEST(BigTiffTest, PlannedSizePastTheLimitMakesABigTiff) {
  requireTool("tiffinfo");
  const TemporaryDirectory dir("qorv_bigtiff");
  Frame frame;
  frame.info.width = 64;
  frame.info.height = 16;
  frame.info.bitDepth = 12;
  frame.info.exposureS = 0.01;
  frame.pixels.assign(frame.info.pixelBytes(), 0x0A);
  const uint64_t planned = 3 * frame.info.pixelBytes();
  const uint64_t plannedPerImage = frame.info.pixelBytes() + 4096;
  ASSERT_EQ(kClassicTiffLimit % plannedPerImage, 0u);
  const auto reachingTheLimit = static_cast<uint32_t>(kClassicTiffLimit / plannedPerImage);
  struct Case {
    const char* name;
    uint32_t count;
    uint64_t limit;
    bool big;
  } cases[] = {{"under", 3, planned * 100, false},
               {"over", 3, planned, true},
               {"reaching", reachingTheLimit, kClassicTiffLimit, false},
               {"passing", reachingTheLimit + 1, kClassicTiffLimit, true}};
  for (const Case& c : cases) {
    TiffWriter writer(FileNaming((dir / c.name).string(), FileFormat::MultiTiff), true, c.count,
                      RecordingInfo{}, c.limit);
    for (uint32_t i = 1; i <= 3; ++i) {
      frame.info.imageNumber = i;
      FileLocation where;
      ASSERT_EQ(writer.write(frame, &where), 0) << c.name;
    }
    std::optional<FileLocation> moved;
    ASSERT_EQ(writer.finish(&moved), 0);
    const fs::path file = dir / (std::string(c.name) + ".tif");
    EXPECT_EQ(standardOutput("tiffinfo " + file.string() + " 2>&1 >/dev/null"), "") << c.name;
    json view = tifffileView(file);
    EXPECT_EQ(view.value("bigtiff", !c.big), c.big) << c.name << view;
    EXPECT_EQ(view["shape"], json::array({3, 16, 64})) << c.name;
  }
}

}  // namespace
