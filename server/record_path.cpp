/*
 * Turns a client's record path into an absolute one, checked against QORV_RECORD_ROOT when that is
 * set.
 */
#include "server/record_path.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace qorv {

namespace {

constexpr const char* kRootVariable = "QORV_RECORD_ROOT";

bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Compares whole components, so root /data holds /data/run but not /database; a path equal to
  // the root counts as within.
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

}  // namespace

std::filesystem::path resolveRecordPath(const std::filesystem::path& clientPath) {
  const char* rootText = std::getenv(kRootVariable);
  if (rootText == nullptr || *rootText == '\0') return std::filesystem::absolute(clientPath);
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(rootText, error);
  if (error)
    throw RecordPathRefused(std::string(kRootVariable) + " \"" + rootText +
                            "\" cannot be resolved: " + error.message());
  const std::filesystem::path wanted = clientPath.is_relative() ? root / clientPath : clientPath;
  // Resolves ".." and links along the existing prefix. "." resolves to the root itself, whose
  // parent lies outside the root, so it is refused.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(wanted, error);
  // The recorder writes its files into the parent of the path, named after its last part.
  if (error || !resolved.has_filename() || !isWithin(resolved.parent_path(), root))
    throw RecordPathRefused("\"" + clientPath.string() + "\" is outside " + kRootVariable + " " +
                            root.string());
  return resolved;
}

}  // namespace qorv
