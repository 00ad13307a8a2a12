#pragma once
// Files a client names for a record. Unset, QORV_RECORD_ROOT leaves them as
// they are: a relative path is taken from the working directory and the
// service writes wherever its user may. Set to a directory, it confines
// every client-named record file to that tree: a relative path is taken from
// it, and a path whose directory resolves outside it (through "..", an
// absolute path or a symbolic link on the way) is refused. The files
// themselves are never written through a symbolic link (the recorder opens
// them so), so a link planted inside the tree cannot lead outside either.

#include <filesystem>
#include <stdexcept>

namespace qorv {

class RecordPathRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The absolute path to record at for `clientPath` (not empty). Throws
// RecordPathRefused, with the reason, for a path outside QORV_RECORD_ROOT or
// when that root cannot be resolved.
std::filesystem::path resolveRecordPath(const std::filesystem::path& clientPath);

}  // namespace qorv
