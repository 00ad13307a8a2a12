// The file recorder's own path to disk, without the sensor's pace: COUNT full
// 16-bit frames (2048 x 2048) go into a file store of MODE as fast as it takes
// them, from the first frame to the finished files, beside write(2) of the
// same bytes in frame-sized blocks into a new file of the same directory.
// Both land in the page cache (no sync on either side); the files are
// removed after each run. Each side runs twice; the rates are their means.
//
//   qorv-bench-file-writer DIRECTORY MODE COUNT
// MODE is tif, multitif, qorvraw, b16, dicom, multidicom, hdf5, or hdf5-lz4,
// hdf5-bslz4, hdf5-zstd (an HDF5 record compressed so). Prints
// "WRITER_MB_PER_S WRITE_MB_PER_S" (pixel bytes per second, MB = 10^6 bytes);
// exits non-zero when a write fails.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/recorder/file_store.h"
#include "platform/recorder/image_file_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qorv::platform;

constexpr uint16_t kSide = 2048;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "file writer bench: %s\n", what.c_str());
  std::exit(1);
}

double megabytesPerSecond(size_t bytes, Clock::duration took) {
  return static_cast<double>(bytes) / std::chrono::duration<double>(took).count() / 1e6;
}

std::shared_ptr<Frame> makeFrame() {
  auto frame = std::make_shared<Frame>();
  frame->info.width = kSide;
  frame->info.height = kSide;
  frame->pixels.resize(frame->info.pixelBytes());
  // Not zeros: a file system that stored holes would make zeros cheaper.
  for (size_t i = 0; i < frame->pixels.size(); ++i) frame->pixels[i] = static_cast<uint8_t>(i * 7);
  return frame;
}

struct Mode {
  FileFormat format;
  ChunkCodec codec = ChunkCodec::None;
};

double writerRate(const std::filesystem::path& directory, Mode mode, uint32_t count) {
  RecordingInfo recording;
  recording.manufacturer = "bench";
  recording.model = "file-writer";
  recording.serial = "1";
  recording.software = "bench";
  recording.roiX1 = kSide;
  recording.roiY1 = kSide;
  const FileNaming naming((directory / "bench").string(), mode.format);
  std::shared_ptr<Frame> frame = makeFrame();
  const auto start = Clock::now();
  FileStore store(makeImageFileWriter(mode.format, naming, count, recording, mode.codec), directory,
                  count);
  for (uint32_t number = 1; number <= count; ++number) {
    frame->info.imageNumber = number;
    if (store.add(frame) != 0) fail("image " + std::to_string(number) + " not written");
  }
  if (store.finish() != 0) fail("files not finished");
  return megabytesPerSecond(size_t{count} * frame->pixels.size(), Clock::now() - start);
}

double writeRate(const std::filesystem::path& directory, uint32_t count) {
  const std::shared_ptr<Frame> frame = makeFrame();
  const std::string path = (directory / "write.bin").string();
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create " + path);
  for (uint32_t i = 0; i < count; ++i) {
    size_t done = 0;
    while (done < frame->pixels.size()) {
      const ssize_t wrote = ::write(fd, frame->pixels.data() + done, frame->pixels.size() - done);
      if (wrote <= 0) fail(std::string("write: ") + std::strerror(errno));
      done += static_cast<size_t>(wrote);
    }
  }
  if (::close(fd) != 0) fail("close");
  return megabytesPerSecond(size_t{count} * frame->pixels.size(), Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: qorv-bench-file-writer DIRECTORY MODE COUNT");
  const std::map<std::string, Mode> formats = {
      {"tif", {FileFormat::Tiff}},
      {"multitif", {FileFormat::MultiTiff}},
      {"qorvraw", {FileFormat::QorvRaw}},
      {"b16", {FileFormat::B16}},
      {"dicom", {FileFormat::Dicom}},
      {"multidicom", {FileFormat::MultiDicom}},
      {"hdf5", {FileFormat::Hdf5}},
      {"hdf5-lz4", {FileFormat::Hdf5, ChunkCodec::Lz4}},
      {"hdf5-bslz4", {FileFormat::Hdf5, ChunkCodec::BsLz4}},
      {"hdf5-zstd", {FileFormat::Hdf5, ChunkCodec::Zstd}}};
  const auto format = formats.find(argv[2]);
  if (format == formats.end()) fail(std::string("no mode ") + argv[2]);
  const uint32_t count = static_cast<uint32_t>(std::atoi(argv[3]));
  if (count == 0) fail("COUNT must be at least 1");
  const std::filesystem::path directory = std::filesystem::path(argv[1]) / "writer";
  // In the order write, writer, writer, write, so that the page cache's
  // writeback of the runs before weighs on both sides alike.
  double writer = 0, write = 0;
  for (int run = 0; run < 4; ++run) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    ::sync();  // no writeback of the run before competes with this one
    if (run == 1 || run == 2)
      writer += writerRate(directory, format->second, count) / 2;
    else
      write += writeRate(directory, count) / 2;
  }
  std::filesystem::remove_all(directory);
  std::printf("%.1f %.1f\n", writer, write);
  return 0;
}
