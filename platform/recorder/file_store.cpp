/*
 * Every frame goes through the free-space check and then to the ImageFileWriter. Where it landed
 * is kept with its info in entries_ under mutex_, and read() later loads the pixels back from that
 * spot. finish() lets the writer report that the images now sit back to back in one file, after
 * which every entry's location is recomputed. Reads share one cached Frame under readMutex_, so a
 * single FrameView is live at a time.
 */
#include "platform/recorder/file_store.h"

#include "platform/disk_space.h"
#include "platform/error_codes.h"
#include "platform/recorder/posix_file.h"

namespace qorv::platform {

FileStore::FileStore(std::unique_ptr<ImageFileWriter> writer, std::filesystem::path directory,
                     uint32_t count)
    : writer_(std::move(writer)), directory_(std::move(directory)), count_(count) {}

int32_t FileStore::add(std::shared_ptr<Frame>& frame) {
  const std::optional<uint64_t> room = writableBytes(directory_);
  // When writableBytes gives no answer, the check is skipped and the frame is written.
  if (room && *room < imageFootprint(frame->pixels.size())) {
    // An empty directory means the current one, so it is reported as ".".
    recordErrorDetail(kErrRecDiskReserve, directory_.empty() ? "." : directory_.string());
    return kErrRecDiskReserve;
  }
  Entry entry{{}, frame->info};
  // An entry is added only after a successful write, so a failed frame never gets an index.
  if (int32_t code = writer_->write(*frame, &entry.location)) return code;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // written_ is atomic, so complete(), imageCount() and held() read it without the lock.
  ++written_;
  return 0;  // the frame's buffer serves the next one
}

int32_t FileStore::finish() {
  std::optional<FileLocation> moved;
  int32_t code = writer_->finish(&moved);
  // Offsets are laid out in write order from moved->offset. With offset 1000, 2 bytes a pixel and
  // 100-pixel images, the entries get 1000, 1200, 1400.
  if (moved) {
    std::lock_guard lock(mutex_);
    uint64_t offset = moved->offset;
    for (Entry& entry : entries_) {
      entry.location = {moved->path, offset, moved->bytesPerPixel};
      offset += entry.info.pixelCount() * moved->bytesPerPixel;
    }
  }
  return code;
}

bool FileStore::complete() const { return written_ >= count_; }

uint32_t FileStore::imageCount() const { return written_; }

uint32_t FileStore::held() const { return written_; }

void FileStore::numbers(uint32_t* first, uint32_t* last) const {
  std::lock_guard lock(mutex_);
  *first = entries_.empty() ? 0 : entries_.front().info.imageNumber;
  *last = entries_.empty() ? 0 : entries_.back().info.imageNumber;
}

int32_t FileStore::read(uint32_t index, FrameView* view) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return kErrRecIndex;
    // kLatestImage selects the last entry written.
    if (index == kLatestImage) index = static_cast<uint32_t>(entries_.size() - 1);
    if (index >= entries_.size()) return kErrRecIndex;
    // The entry is copied, so the file read below runs without holding mutex_.
    entry = entries_[index];
  }
  std::lock_guard lock(readMutex_);
  // The last read's buffer is reused unless a caller still holds it.
  if (cache_ == nullptr || cache_.use_count() > 1) cache_ = std::make_shared<Frame>();
  if (int32_t code = load(entry, *cache_)) return code;
  view->info = cache_->info;
  view->pixels = cache_->pixels.data();
  // view->owner shares cache_, which keeps use_count above 1 and makes the next read allocate
  // afresh.
  view->owner = cache_;
  return 0;
}

// Expects readMutex_ held.
int32_t FileStore::load(const Entry& entry, Frame& frame) {
  frame.info = entry.info;
  frame.pixels.resize(entry.info.pixelBytes());
  const size_t samples = entry.info.pixelCount();
  PosixFile file(entry.location.path, PosixFile::Mode::Read);
  bool ok = file.isOpen();
  // A compressed image: its storedBytes are read whole and decoded into the frame's buffer.
  if (ok && entry.location.codec != ChunkCodec::None) {
    packed_.resize(entry.location.storedBytes);
    ok = file.readAt(entry.location.offset, packed_.data(), packed_.size()) &&
         decodeChunk(entry.location.codec, packed_.data(), packed_.size(), frame.pixels.data(),
                     frame.pixels.size());
  } else if (ok && entry.location.bytesPerPixel == entry.info.bytesPerPixel) {
    ok = file.readAt(entry.location.offset, frame.pixels.data(), frame.pixels.size());
  } else if (ok) {
    // 8-bit pixels kept as 16-bit samples (b16).
    wide_.resize(samples * 2);
    ok = file.readAt(entry.location.offset, wide_.data(), wide_.size());
    // The first byte of each 2-byte sample is kept; no copy happens once the read has failed.
    for (size_t i = 0; ok && i < samples; ++i) frame.pixels[i] = wide_[2 * i];
  }
  if (ok) return 0;
  // Any failure, including a file that will not open, is reported as a read error on that path.
  recordErrorDetail(kErrRecFileRead, entry.location.path);
  return kErrRecFileRead;
}

}  // namespace qorv::platform
