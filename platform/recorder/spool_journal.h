#pragma once
// The recorder library's list of multi-frame DICOM side files being written,
// so that the next start of the library finds those a killed process left
// behind, wherever they were recorded, and turns them into their DICOM files
// (recoverDicomSpool). One symbolic link per side file, pointing at it, in a
// directory private to the user under the system's temporary directory.
// Without such a directory (another user's, a link) nothing is listed, and
// a side file is recovered only when its name is recorded again.

#include <filesystem>
#include <functional>
#include <string>

namespace qorv::platform {

// Lists `spool`; answers the entry to forget once the side file is done with
// (empty when it could not be listed).
std::filesystem::path listSpool(const std::filesystem::path& spool);
void forgetSpool(const std::filesystem::path& entry);

// Recovers every listed side file that no live recording holds, telling
// `note` one line for each: what was recovered, or why it could not be.
void recoverListedSpools(const std::function<void(const std::string&)>& note);

}  // namespace qorv::platform
