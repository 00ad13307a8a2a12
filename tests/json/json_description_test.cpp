/*
 * Tests conversion of a Description record to JSON text by comparing the compact dump, whose keys
 * come out sorted because nlohmann::json keeps object members in a std::map. One test fills every
 * member with a distinct value and checks the exact text. Another writes a default record and
 * checks its unset markers. A third gives the interface an enumerator value that has no name row.
 */
#include <gtest/gtest.h>

#include "json/description_json.h"

namespace qorv {
namespace {

using nlohmann::json;

// Every member gets a value unlike its default, so a member written under the wrong key or left
// out changes the dump.
Description sampleDescription() {
  Description d;
  // 0x80000005 is 2147483653 in the dump, where a signed 32-bit read would give a negative number.
  d.serial = 0x80000005;  // above 2^31: must stay unsigned
  // 0x1340 writes as 4928, the last member of the dump.
  d.type = 0x1340;
  d.sub_type = 2;
  d.interface_type = InterfaceType::USB3;
  d.min_exposure_time_s = 1e-05;
  d.max_exposure_time_s = 2.0;
  d.min_exposure_step_s = 1e-08;
  d.min_delay_time_s = 0.0;
  d.max_delay_time_s = 1.0;
  d.min_delay_step_s = 1e-08;
  d.min_width = 64;
  d.min_height = 16;
  d.max_width = 2048;
  d.max_height = 2048;
  d.roi_step_horz = 4;
  d.roi_step_vert = 1;
  d.roi_symmetric_horz = true;
  d.roi_symmetric_vert = false;
  d.bit_resolution = 16;
  d.has_timestamp_mode = true;
  d.has_timestamp_mode_ascii_only = false;
  d.pixelrate_vec = {95333333, 272250000};
  d.conversion_factor_vec = {1.0, 0.46};
  d.has_trigger_mode_extexpctrl = true;
  d.has_acquire_mode = true;
  d.has_ext_acquire_mode = false;
  d.has_metadata_mode = true;
  d.has_ram = false;
  d.binning_horz_vec = {1, 2, 4};
  // An empty vector still writes as [], not as null and not left out.
  d.binning_vert_vec = {};
  d.has_average_binning = true;
  d.pixel_format_vec = {1, 2};
  d.is_colored = true;
  return d;
}

TEST(JsonDescriptionTest, WritesEveryMemberSortedByKey) {
  // The expected text has 33 keys, one for each member assigned above.
  EXPECT_EQ(json(sampleDescription()).dump(),
            R"({"binning_horz_vec":[1,2,4],"binning_vert_vec":[],"bit_resolution":16,)"
            R"("conversion_factor_vec":[1.0,0.46],"has_acquire_mode":true,)"
            R"("has_average_binning":true,"has_ext_acquire_mode":false,)"
            R"("has_metadata_mode":true,"has_ram":false,"has_timestamp_mode":true,)"
            R"("has_timestamp_mode_ascii_only":false,"has_trigger_mode_extexpctrl":true,)"
            R"("interface_type":"USB3","is_colored":true,"max_delay_time_s":1.0,)"
            R"("max_exposure_time_s":2.0,"max_height":2048,"max_width":2048,)"
            R"("min_delay_step_s":1e-08,"min_delay_time_s":0.0,"min_exposure_step_s":1e-08,)"
            R"("min_exposure_time_s":1e-05,"min_height":16,"min_width":64,)"
            R"("pixel_format_vec":[1,2],"pixelrate_vec":[95333333,272250000],)"
            R"("roi_step_horz":4,"roi_step_vert":1,"roi_symmetric_horz":true,)"
            R"("roi_symmetric_vert":false,"serial":2147483653,"sub_type":2,"type":4928})");
}

// Default times write as null, which is how the library dumps a non-finite double. The sizes write
// as all-ones of their width: 18446744073709551615 is 2^64-1, 4294967295 is 2^32-1 and 65535 is
// 2^16-1.
TEST(JsonDescriptionTest, UnfilledRecordWritesNullTimesAndAllOnesSizes) {
  EXPECT_EQ(json(Description{}).dump(),
            R"({"binning_horz_vec":[],"binning_vert_vec":[],"bit_resolution":65535,)"
            R"("conversion_factor_vec":[],"has_acquire_mode":false,)"
            R"("has_average_binning":false,"has_ext_acquire_mode":false,)"
            R"("has_metadata_mode":false,"has_ram":false,"has_timestamp_mode":false,)"
            R"("has_timestamp_mode_ascii_only":false,"has_trigger_mode_extexpctrl":false,)"
            R"("interface_type":"Any","is_colored":false,"max_delay_time_s":null,)"
            R"("max_exposure_time_s":null,"max_height":18446744073709551615,)"
            R"("max_width":18446744073709551615,"min_delay_step_s":null,)"
            R"("min_delay_time_s":null,"min_exposure_step_s":null,"min_exposure_time_s":null,)"
            R"("min_height":18446744073709551615,"min_width":18446744073709551615,)"
            R"("pixel_format_vec":[],"pixelrate_vec":[],)"
            R"("roi_step_horz":18446744073709551615,"roi_step_vert":18446744073709551615,)"
            R"("roi_symmetric_horz":false,"roi_symmetric_vert":false,"serial":4294967295,)"
            R"("sub_type":65535,"type":65535})");
}

TEST(JsonDescriptionTest, InterfaceWithoutARowWritesFireWire) {
  Description d;
  // 10 falls in the gap between WLAN (9) and CLHS (11) in the name table, so it writes as the
  // first row's name.
  d.interface_type = static_cast<InterfaceType>(10);
  EXPECT_EQ(json(d)["interface_type"], "FireWire");
  // The unnamed value still writes a string, so no member is dropped and the count stays 33.
  EXPECT_EQ(json(d).size(), 33u);
}

}  // namespace
}  // namespace qorv
