#pragma once
// A file recorder's images: written by an ImageFileWriter as they arrive
// and read back from the files on request (the recording then holds as many
// images as the disk does). Index i is the i-th image written; the recording
// ends after `count` images. Image count = images written. An image that
// would eat into the disk's free-space reserve (disk_space.h) is not written:
// the recording ends with kErrRecDiskReserve instead.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/recorder/image_file_writer.h"
#include "platform/recorder/image_store.h"

namespace qorv::platform {

class FileStore final : public ImageStore {
 public:
  FileStore(std::unique_ptr<ImageFileWriter> writer, std::filesystem::path directory,
            uint32_t count);

  int32_t add(std::shared_ptr<Frame>& frame) override;
  int32_t finish() override;
  bool complete() const override;
  uint32_t imageCount() const override;
  uint32_t held() const override;
  void numbers(uint32_t* first, uint32_t* last) const override;
  int32_t read(uint32_t index, FrameView* view) override;
  uint32_t viewsHeldAtOnce() const override { return 1; }

 private:
  struct Entry {
    FileLocation location;
    FrameInfo info;
  };
  int32_t load(const Entry& entry, Frame& frame);

  const std::unique_ptr<ImageFileWriter> writer_;  // acquisition thread only
  const std::filesystem::path directory_;
  const uint32_t count_;
  std::atomic<uint32_t> written_ = 0;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
  std::mutex readMutex_;
  std::shared_ptr<Frame> cache_;  // guarded by readMutex_; the buffer of the last read
  std::vector<uint8_t> wide_;     // guarded by readMutex_; 16-bit samples of an 8-bit frame
  std::vector<uint8_t> packed_;   // guarded by readMutex_; a compressed image as stored
};

}  // namespace qorv::platform
