#pragma once
// An open file descriptor with positioned reads and writes: the recorder's
// image files are written by one thread and read back by others at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qorv::sim {

class PosixFile {
 public:
  enum class Mode { Read, CreateWrite };

  PosixFile() = default;
  PosixFile(const std::filesystem::path& path, Mode mode);
  PosixFile(PosixFile&& other) noexcept;
  PosixFile& operator=(PosixFile&& other) noexcept;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile();

  bool isOpen() const { return fd_ >= 0; }
  // Whole transfers only: false on an error or a short read.
  bool writeAt(uint64_t offset, const void* data, size_t size);
  bool readAt(uint64_t offset, void* data, size_t size) const;
  void close();

 private:
  int fd_ = -1;
};

}  // namespace qorv::sim
