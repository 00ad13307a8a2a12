/*
 * Wraps one POSIX file descriptor with move-only ownership and opens only regular files.
 * Whole-buffer pread and pwrite calls let threads share the descriptor without a common file
 * offset. A failed open leaves fd_ at -1 with errno set, which isOpen reports.
 */
#include "platform/recorder/posix_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qorv::platform {

PosixFile::PosixFile(const std::filesystem::path& path, Mode mode) {
  // Update has no O_CREAT, so it fails on a missing file.
  const int flags = mode == Mode::Read          ? O_RDONLY
                    : mode == Mode::CreateWrite ? O_RDWR | O_CREAT | O_TRUNC
                    : mode == Mode::CreateKeep  ? O_RDWR | O_CREAT
                                                : O_RDWR;
  // Non-blocking, so that a FIFO at the name cannot hold the caller in open;
  // anything but a regular file is then refused before a byte moves.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  // O_NONBLOCK is cleared only after the check, so later reads and writes block normally.
  if (!regular || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    // errno is saved before close can overwrite it, and a non-regular file reports EPERM.
    const int cause = regular ? errno : EPERM;
    ::close(fd);
    errno = cause;
    return;
  }
  fd_ = fd;
}

PosixFile::PosixFile(PosixFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PosixFile::~PosixFile() { close(); }

bool PosixFile::writeAt(uint64_t offset, const void* data, size_t size) {
  const char* from = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t done = ::pwrite(fd_, from, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure rather than looping forever. For pread that is end of file,
    // so a read past the end returns false instead of partial data.
    if (done <= 0) return false;
    from += done;
    offset += static_cast<uint64_t>(done);
    size -= static_cast<size_t>(done);
  }
  return true;
}

bool PosixFile::readAt(uint64_t offset, void* data, size_t size) const {
  char* to = static_cast<char*>(data);
  while (size > 0) {
    ssize_t done = ::pread(fd_, to, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    to += done;
    offset += static_cast<uint64_t>(done);
    size -= static_cast<size_t>(done);
  }
  return true;
}

// After release the destructor closes nothing, and the new owner must close the descriptor.
int PosixFile::release() { return std::exchange(fd_, -1); }

bool PosixFile::truncate(uint64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

uint64_t PosixFile::size() const {
  struct stat status {};
  return ::fstat(fd_, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// LOCK_NB makes this return false at once when another descriptor holds the lock.
bool PosixFile::tryLock() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

void PosixFile::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace qorv::platform
