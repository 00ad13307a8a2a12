#pragma once
// An open file descriptor with positioned reads and writes: the recorder's
// image files are written by one thread and read back by others at once.
// Files are opened only when they are regular files, never through a symbolic
// link in the final path component: a link, a FIFO or a device planted at a
// record's name is refused (EPERM for what is not a regular file), neither
// written or read through nor removed.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qorv::platform {

class PosixFile {
 public:
  enum class Mode {
    Read,
    CreateWrite,  // created or truncated, read and write
    CreateKeep,   // created when missing, else kept as it is: read and write
    Update        // an existing file, read and write
  };

  PosixFile() = default;
  PosixFile(const std::filesystem::path& path, Mode mode);
  explicit PosixFile(int fd) : fd_(fd) {}  // takes an open descriptor over
  PosixFile(PosixFile&& other) noexcept;
  PosixFile& operator=(PosixFile&& other) noexcept;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile();

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives the descriptor up to a new owner.
  int release();
  // Whole transfers only: false on an error or a short read.
  bool writeAt(uint64_t offset, const void* data, size_t size);
  bool readAt(uint64_t offset, void* data, size_t size) const;
  bool truncate(uint64_t size);
  uint64_t size() const;
  // An exclusive advisory lock, held until the file is closed: a process
  // that dies loses it, so a file still locked belongs to a live writer.
  bool tryLock();
  void close();

 private:
  int fd_ = -1;
};

}  // namespace qorv::platform
