/*
 * Keeps a per-user journal of side files still being written. listSpool places a symbolic link to
 * a side file in a directory under the system temporary directory, and forgetSpool removes that
 * link once the side file is done with. recoverListedSpools, run at start, follows each remaining
 * link and passes its target to recoverDicomSpool. Every call checks the journal directory again,
 * so links are made or followed only in a directory owned by the effective user with no group or
 * other permission bits.
 */
#include "platform/recorder/spool_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

#include "platform/recorder/dicom_image_file.h"

namespace qorv::platform {

namespace {

// The journal directory, made when missing; empty when it is not this user's own.
std::filesystem::path journal() {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::filesystem::path directory = temp / ("qorv_spools_" + std::to_string(::geteuid()));
  ::mkdir(directory.c_str(), 0700);
  struct stat status {};
  // lstat rather than stat, so a symbolic link at this path is refused instead of followed; any
  // group or other permission, such as mode 0755, refuses it too.
  if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
    return {};
  return directory;
}

}  // namespace

std::filesystem::path listSpool(const std::filesystem::path& spool) {
  // This counter is shared by every thread of the process. Together with the process id it keeps
  // entry names apart, such as "4242-1" and "4242-2".
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path directory = journal();
  if (directory.empty()) return {};
  std::error_code error;
  const std::filesystem::path entry =
      directory / (std::to_string(::getpid()) + "-" + std::to_string(++counter));
  // The link points at an absolute target, so it resolves whatever the working directory of the
  // process that later recovers it.
  std::filesystem::create_symlink(std::filesystem::absolute(spool, error), entry, error);
  return error ? std::filesystem::path() : entry;
}

void forgetSpool(const std::filesystem::path& entry) {
  std::error_code ignored;
  if (!entry.empty()) std::filesystem::remove(entry, ignored);
}

void recoverListedSpools(const std::function<void(const std::string&)>& note) {
  const std::filesystem::path directory = journal();
  std::error_code error;
  if (directory.empty()) return;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::filesystem::path spool = std::filesystem::read_symlink(entry.path(), error);
    // A link that cannot be read, or whose side file no longer exists, is dropped without a note.
    if (error || !std::filesystem::exists(std::filesystem::symlink_status(spool, error))) {
      forgetSpool(entry.path());
      continue;
    }
    std::string why;
    const uint32_t frames = recoverDicomSpool(spool, &why);
    // A side file that a live recording still holds keeps its entry for a later start and gets no
    // note.
    if (frames == 0 && why == kSpoolInUse) continue;
    std::filesystem::path target = spool;
    // Only the last extension is removed, so "x.dcm.part" is reported as "x.dcm".
    target.replace_extension();
    note(frames > 0 ? "[REC] Recovered " + std::to_string(frames) +
                          " images of an interrupted record into " + target.string()
                    : "[REC] Interrupted record " + spool.string() + " not recovered: " + why);
    // The entry is removed whether or not any frames were recovered, so a side file that cannot be
    // recovered is reported only once.
    forgetSpool(entry.path());
  }
}

}  // namespace qorv::platform
