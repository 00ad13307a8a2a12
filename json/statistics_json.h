#pragma once
// The JSON form of a record's frame statistics:
// {"completed", "incomplete", "missing", "lost" (incomplete + missing),
//  "resent_packets"}.

#include <nlohmann/json.hpp>

#include "camera/library.h"

namespace qorv {

void to_json(nlohmann::json& j, const RecordStatistics& statistics);

}  // namespace qorv
