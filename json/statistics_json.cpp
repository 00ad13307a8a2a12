/*
 * Writes the record statistics as one object whose "lost" member is the sum of incomplete and
 * missing, so 3 and 2 give 5.
 */
#include "json/statistics_json.h"

namespace qorv {

void to_json(nlohmann::json& j, const RecordStatistics& statistics) {
  j = {{"completed", statistics.completed},
       {"incomplete", statistics.incomplete},
       {"missing", statistics.missing},
       {"lost", statistics.incomplete + statistics.missing},
       {"resent_packets", statistics.resentPackets}};
}

}  // namespace qorv
