// File recorders of the simulated recorder library: every format writes files
// that standard tools read with the right size and depth, the files hold the
// very pixels the recorder hands back, the readers the documentation gives
// return them, names follow the path, and a file that cannot be written ends
// the recording with a code that names it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_codes.h"
#include "platform/qorv_recorder.h"
#include "platform/tq5_cam.h"
#include "recorder_fixture.h"
#include "support/file_text.h"
#include "support/temporary_directory.h"

namespace {

using qorv::test::countOf;
using qorv::test::readFile;
using qorv::test::run;
using qorv::test::TemporaryDirectory;

using namespace qorv::platform;
using namespace qorv::platform::sim;
namespace fs = std::filesystem;

// The dcmdump line of a named attribute.
std::string dicomLine(const std::string& dump, const std::string& name) {
  size_t end = dump.find(" " + name + "\n");
  if (end == std::string::npos) return "";
  size_t begin = dump.rfind('\n', end);
  return dump.substr(begin + 1, end - begin);
}

// The ```python blocks of a Markdown document, in order.
std::vector<std::string> pythonBlocks(const fs::path& document) {
  std::istringstream in(readFile(document));
  std::vector<std::string> blocks;
  std::optional<std::string> block;
  for (std::string line; std::getline(in, line);) {
    if (!block && line == "```python")
      block.emplace();
    else if (block && line == "```")
      blocks.push_back(*std::exchange(block, std::nullopt));
    else if (block)
      *block += line + "\n";
  }
  return blocks;
}

// Pixels of 8 or 16 bits as 16-bit little-endian samples.
std::string widened(const std::string& pixels, int bytesPerPixel) {
  if (bytesPerPixel == 2) return pixels;
  std::string wide;
  for (char p : pixels) wide += {p, '\0'};
  return wide;
}

template <class T>
T at(const std::string& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

struct Model {
  const char* name;
  int bytesPerPixel;
  int bitDepth;
};

class FileRecorderTest : public RecorderTest, public ::testing::WithParamInterface<Model> {
 protected:
  // The parameter's camera alone on the bus, with small frames.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open(GetParam().name));
    ASSERT_NO_FATAL_FAILURE(setRoi(1, 1, 128, 32));
    ASSERT_NO_FATAL_FAILURE(setExposure(0.001));
  }

  // The raw bytes of image `index` as the recorder hands them out.
  std::string imageBytes(uint32_t index, int bytesPerPixel) {
    std::string bytes(size_t{128} * 32 * bytesPerPixel, '\0');
    EXPECT_EQ(rec_copy_image(recorder_, camera_, index, 1, 1, 128, 32, bytes.data(), nullptr,
                             nullptr, nullptr),
              0);
    return bytes;
  }

  const TemporaryDirectory dir_{"qorv_recorder_files"};
};

TEST_P(FileRecorderTest, EveryFormatWritesFilesThatStandardToolsRead) {
  const Model model = GetParam();
  const std::string bits = std::to_string(model.bytesPerPixel * 8);

  recordFiles(1, 2, dir_ / "tif" / "run.tif");  // tif: one file per image
  for (uint32_t i = 0; i < 2; ++i) {
    fs::path file = dir_ / "tif" / ("run_00000" + std::to_string(i + 1) + ".tif");
    std::string info = run("tiffinfo " + file.string());
    EXPECT_NE(info.find("Image Width: 128 Image Length: 32"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: " + bits), std::string::npos) << info;
    EXPECT_NE(readFile(file).find(imageBytes(i, model.bytesPerPixel)), std::string::npos);
  }

  recordFiles(2, 3, dir_ / "multitif" / "image");
  std::string info = run("tiffinfo " + (dir_ / "multitif" / "image.tif").string());
  EXPECT_EQ(countOf(info, "Image Width: 128 Image Length: 32"), 3u) << info;
  EXPECT_EQ(countOf(info, "Bits/Sample: " + bits), 3u) << info;
  std::string multitif = readFile(dir_ / "multitif" / "image.tif");
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_NE(multitif.find(imageBytes(i, model.bytesPerPixel)), std::string::npos) << i;

  recordFiles(5, 2, dir_ / "dicom" / "scan.dcm");
  for (uint32_t i = 0; i < 2; ++i) {
    fs::path file = dir_ / "dicom" / ("scan_00000" + std::to_string(i + 1) + ".dcm");
    std::string dump = run("dcmdump " + file.string());
    EXPECT_NE(dicomLine(dump, "Rows").find("US 32 "), std::string::npos) << dump;
    EXPECT_NE(dicomLine(dump, "Columns").find("US 128 "), std::string::npos) << dump;
    EXPECT_NE(dicomLine(dump, "BitsAllocated").find("US " + bits + " "), std::string::npos);
    EXPECT_NE(dicomLine(dump, "BitsStored").find("US " + std::to_string(model.bitDepth) + " "),
              std::string::npos);
    EXPECT_NE(readFile(file).find(imageBytes(i, model.bytesPerPixel)), std::string::npos);
  }

  recordFiles(6, 3, dir_ / "multidicom" / "scan");
  fs::path multidicom = dir_ / "multidicom" / "scan.dcm";
  std::string dump = run("dcmdump " + multidicom.string());
  EXPECT_NE(dicomLine(dump, "NumberOfFrames").find("IS [3]"), std::string::npos) << dump;
  EXPECT_NE(dicomLine(dump, "BitsAllocated").find("US " + bits + " "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "multidicom" / "scan.dcm.frames"));
  // The frames follow one another at the end of the file, padded to even length.
  std::string frames = readFile(multidicom);
  const size_t frameBytes = size_t{128} * 32 * model.bytesPerPixel;
  const size_t start = frames.size() - 3 * frameBytes - (3 * frameBytes & 1);
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(
        frames.compare(start + i * frameBytes, frameBytes, imageBytes(i, model.bytesPerPixel)), 0)
        << i;
}

TEST_P(FileRecorderTest, OwnFormatsHaveTheDocumentedHeader) {
  const Model model = GetParam();
  const size_t frameBytes = size_t{128} * 32 * model.bytesPerPixel;

  recordFiles(3, 3, dir_ / "raw" / "image");
  std::string raw = readFile(dir_ / "raw" / "image.qorvraw");
  ASSERT_EQ(raw.size(), 32 + 3 * frameBytes);
  EXPECT_EQ(raw.substr(0, 8), std::string("QORVRAW\0", 8));
  EXPECT_EQ(at<uint32_t>(raw, 8), 32u);
  EXPECT_EQ(at<uint16_t>(raw, 12), 1);
  EXPECT_EQ(at<uint16_t>(raw, 14), model.bytesPerPixel);
  EXPECT_EQ(at<uint16_t>(raw, 16), 128);
  EXPECT_EQ(at<uint16_t>(raw, 18), 32);
  EXPECT_EQ(at<uint16_t>(raw, 20), model.bitDepth);
  EXPECT_EQ(at<uint32_t>(raw, 24), 3u);
  EXPECT_EQ(at<uint32_t>(raw, 28), 1u);
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(raw.substr(32 + i * frameBytes, frameBytes), imageBytes(i, model.bytesPerPixel));

  recordFiles(4, 2, dir_ / "b16" / "shot.b16");
  std::string b16 = readFile(dir_ / "b16" / "shot_000002.b16");
  ASSERT_EQ(b16.size(), 32 + size_t{128} * 32 * 2);  // 16-bit samples for every camera
  EXPECT_EQ(b16.substr(0, 8), std::string("QORVB16\0", 8));
  EXPECT_EQ(at<uint16_t>(b16, 14), 2);
  EXPECT_EQ(at<uint16_t>(b16, 20), model.bitDepth);
  EXPECT_EQ(at<uint32_t>(b16, 24), 1u);
  EXPECT_EQ(at<uint32_t>(b16, 28), 2u);
  std::string back = imageBytes(1, model.bytesPerPixel);
  for (size_t i = 0; i < back.size() / model.bytesPerPixel; i += 37) {
    uint16_t sample = at<uint16_t>(b16, 32 + 2 * i);
    uint16_t pixel =
        model.bytesPerPixel == 1 ? static_cast<uint8_t>(back[i]) : at<uint16_t>(back, 2 * i);
    ASSERT_EQ(sample, pixel) << i;
  }
  uint32_t word = 0, perFile = 0;
  ASSERT_EQ(
      rec_get_settings(recorder_, camera_, &word, nullptr, &perFile, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(word, 0x00010004u);
  EXPECT_EQ(perFile, 1u);
}

// The readers of docs/file-formats.md, run as they stand in the folder of a
// recording whose files have the names they open, return its images.
TEST_P(FileRecorderTest, DocumentedReadersReturnTheRecordedImages) {
  const Model model = GetParam();
  const std::vector<std::string> readers =
      pythonBlocks(fs::path(QORV_SOURCE_DIR) / "docs" / "file-formats.md");
  const struct {
    uint16_t format;
    uint32_t count;
    const char* file;    // the file the reader opens
    const char* images;  // the reader's variable that holds the images
  } cases[] = {{2, 3, "run.tif", "stack"},
               {6, 3, "run.dcm", "pixels"},
               {3, 3, "run.qorvraw", "images"},
               {4, 1, "run_000001.b16", "image"}};
  for (const auto& c : cases) {
    const std::string quoted = '"' + std::string(c.file) + '"';
    auto reader = std::find_if(readers.begin(), readers.end(), [&](const std::string& block) {
      return block.find(quoted) != std::string::npos;
    });
    ASSERT_NE(reader, readers.end()) << "no reader opens " << quoted;
    const fs::path folder = "readers" + std::to_string(c.format), dir = dir_ / folder;
    ASSERT_NO_FATAL_FAILURE(recordFiles(c.format, c.count, dir / "run"));
    dir_.write(folder / "reader.py", *reader + "import numpy\nnumpy.asarray(" + c.images +
                                         ").astype('<u2').tofile('images.u16')\n");
    int status = -1;
    std::string output = run("cd '" + dir.string() + "' && /usr/bin/python3 reader.py", &status);
    ASSERT_EQ(status, 0) << *reader << output;
    std::string expected;
    for (uint32_t i = 0; i < c.count; ++i)
      expected += widened(imageBytes(i, model.bytesPerPixel), model.bytesPerPixel);
    EXPECT_TRUE(readFile(dir / "images.u16") == expected) << c.file;
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, FileRecorderTest,
                         ::testing::Values(Model{"mono16", 2, 16}, Model{"mono8", 1, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

class FileErrorTest : public RecorderTest {};

TEST_F(FileErrorTest, UnwritableFilesEndTheRecordingWithACodeNamingThem) {
  open("mono16");
  setRoi(1, 1, 128, 32);
  const TemporaryDirectory dir("qorv_recorder_blocker");
  const fs::path blocker = dir.write("blocker", "a file, not a directory");
  fs::path path = blocker / "image";
  ASSERT_EQ(create(kRecTypeFile, blocker.c_str()), 0);
  ASSERT_EQ(init(2, 1, path.c_str()), 0);
  ASSERT_EQ(rec_start(recorder_, camera_), 0);
  ASSERT_TRUE(waitStopped());
  RecStatus s = status();
  EXPECT_EQ(s.lastError, static_cast<uint32_t>(kErrRecFileWrite));
  EXPECT_EQ(s.count, 0u);
  char text[200] = {};
  ASSERT_EQ(tq5_get_error_text(s.lastError, text, sizeof text), 0);
  EXPECT_NE(std::string(text).find(blocker.string()), std::string::npos) << text;

  ASSERT_EQ(create(kRecTypeFile), 0);
  EXPECT_EQ(init(2, 9, "/tmp/x"), kErrRecSubMode);
  EXPECT_EQ(init(2, 1, ""), kErrRecFilePath);
  uint32_t count = 2;
  EXPECT_EQ(rec_init(recorder_, &count, 1, 1, 0, "/tmp/x", nullptr), kErrRecParameter);
}

// What stands at a file's name and is not the recording's own, a symbolic
// link, a FIFO or the side file of a live recording, fails the recording and
// is left exactly as it was: never written through, truncated or removed. A
// recorded file replaced by such a thing afterwards is not read through it.
TEST_F(FileErrorTest, WhatStandsAtAFilesNameIsLeftAsItWas) {
  open("mono16");
  setRoi(1, 1, 128, 32);
  const TemporaryDirectory dir("qorv_recorder_planted");
  const fs::path target = dir.write("target", "untouched");
  const auto plantLink = [&](const fs::path& at) { fs::create_symlink(target, at); };
  const auto plantFifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
  const auto isLink = [](const fs::path& at) { return fs::is_symlink(at); };
  const auto isFifo = [](const fs::path& at) {
    return fs::symlink_status(at).type() == fs::file_type::fifo;
  };
  struct Kind {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::function<bool(const fs::path&)> stands;
  };
  const Kind kinds[] = {{"link", plantLink, isLink}, {"fifo", plantFifo, isFifo}};
  struct Case {
    const char* name;
    uint16_t format;
    const char* planted;  // the name the recording writes first
  };
  const Case cases[] = {{"tif", 1, "run_000001.tif"},        {"multitif", 2, "run.tif"},
                        {"qorvraw", 3, "run.qorvraw"},       {"b16", 4, "run_000001.b16"},
                        {"multidicom", 6, "run.dcm.frames"}, {"hdf5", 7, "run.h5"},
                        {"ometif", 8, "run.ome.tif"}};
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      const std::string label = std::string(kind.name) + " " + c.name;
      const fs::path folder = dir.path() / kind.name / c.name;
      fs::create_directories(folder);
      kind.plant(folder / c.planted);
      ASSERT_EQ(create(kRecTypeFile, folder.c_str()), 0) << label;
      ASSERT_EQ(init(2, c.format, (folder / "run").c_str()), 0) << label;
      ASSERT_EQ(rec_start(recorder_, camera_), 0) << label;
      ASSERT_TRUE(waitStopped()) << label;
      EXPECT_EQ(status().lastError, static_cast<uint32_t>(kErrRecFileWrite)) << label;
      EXPECT_EQ(readFile(target), "untouched") << label;
      EXPECT_TRUE(kind.stands(folder / c.planted)) << label;
    }
    // Read back: a recorded file swapped for the planted kind answers a
    // read error at once (a FIFO would block a plain open for good).
    const fs::path folder = dir.path() / kind.name / "read";
    ASSERT_NO_FATAL_FAILURE(recordFiles(3, 1, folder / "run"));
    fs::remove(folder / "run.qorvraw");
    kind.plant(folder / "run.qorvraw");
    std::string bytes(size_t{128} * 32 * 2, '\0');
    EXPECT_EQ(rec_copy_image(recorder_, camera_, 0, 1, 1, 128, 32, bytes.data(), nullptr, nullptr,
                             nullptr),
              kErrRecFileRead)
        << kind.name;
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos) << kind.name;
  }

  // The side file of a multi-frame DICOM recording that is still running
  // (its writer holds the lock) keeps every byte.
  const fs::path live = dir.write("live/run.dcm.frames", "frames of a live recording");
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(create(kRecTypeFile, live.parent_path().c_str()), 0);
  ASSERT_EQ(init(2, 6, (live.parent_path() / "run").c_str()), 0);
  ASSERT_EQ(rec_start(recorder_, camera_), 0);
  ASSERT_TRUE(waitStopped());
  EXPECT_EQ(status().lastError, static_cast<uint32_t>(kErrRecFileWrite));
  EXPECT_EQ(readFile(live), "frames of a live recording");
  ::close(held);
}

// DICOM lengths are 32-bit: a multi-frame recording whose pixels would pass
// 4 GiB is refused before anything is written; the largest that fits, and
// the same count in a format without that bound, are taken.
TEST_F(FileErrorTest, MultiFrameDicomPastFourGiBIsRefused) {
  open("mono16");
  setRoi(1, 1, 128, 32);
  const uint64_t frameBytes = 128 * 32 * 2;
  const auto fitting = static_cast<uint32_t>(0xFFFFFFFEull / frameBytes);
  const TemporaryDirectory dir("qorv_recorder_dicom_bound");
  const std::string path = (dir / "scan").string();
  ASSERT_EQ(create(kRecTypeFile, dir.path().c_str()), 0);
  if (capacity_ <= fitting) GTEST_SKIP() << "needs 4 GiB free beside " << dir.path();
  EXPECT_EQ(init(fitting + 1, 6, path.c_str()), kErrRecFileTooLarge);
  EXPECT_EQ(init(fitting, 6, path.c_str()), 0);
  EXPECT_EQ(init(fitting + 1, 2, path.c_str()), 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
