/*
 * Checks the name tables that convert enumerations to and from JSON strings. Each table is listed
 * row by row and must round-trip both ways. Names that match no row, and values that are not
 * strings, must read as the table's first row without throwing. Values that have no row must write
 * as the first row's name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/enums_json.h"

namespace qorv {
namespace {

using nlohmann::json;

// E appears in no member. It only ties a list of rows to the enumeration they belong to.
template <typename E>
struct Row {
  // long long holds every value the tables use, such as 65535 and 16, before the cast to E.
  long long value;
  const char* name;
};

// Every row writes as its name and its name reads back as its value; the
// rows are given in table order so that a row missing from the middle of a
// table, or a wrong enumerator value, shows up.
template <typename E>
void expectRowsRoundTrip(const std::vector<Row<E>>& rows) {
  for (const Row<E>& row : rows) {
    // The cast goes straight from the integer, so a wrong enumerator value in the header makes the
    // write below produce a different name.
    const E e = static_cast<E>(row.value);
    // Writing checks value to name, and reading on the next line checks name back to value. The
    // streamed name labels which row failed.
    EXPECT_EQ(json(e), json(row.name)) << row.name;
    EXPECT_EQ(json(row.name).get<E>(), e) << row.name;
  }
}

TEST(JsonEnumsTest, EveryRowRoundTrips) {
  // BGR16 (8) sits between BGRA8 (4) and RGB8 (5), so the rows follow table order, not numeric
  // order.
  expectRowsRoundTrip<DataFormat>({{0, "Undefined"},
                                   {1, "Mono8"},
                                   {2, "Mono16"},
                                   {3, "BGR8"},
                                   {4, "BGRA8"},
                                   {8, "BGR16"},
                                   {5, "RGB8"},
                                   {6, "RGBA8"},
                                   {7, "RGB16"},
                                   {9, "CompressedMono8"}});
  expectRowsRoundTrip<RawFormat>({{0, "word"}, {1, "byte"}});
  expectRowsRoundTrip<RecordMode>({{0, "sequence"},
                                   {1, "sequence_non_blocking"},
                                   {2, "ring_buffer"},
                                   {3, "fifo"},
                                   {4, "tif"},
                                   {5, "multitif"},
                                   {6, "qorvraw"},
                                   {7, "b16"},
                                   {8, "dicom"},
                                   {9, "multidicom"},
                                   {10, "camram_ring"},
                                   {11, "camram_segment"},
                                   {12, "hdf5"},
                                   {13, "ometif"}});
  expectRowsRoundTrip<FileCompression>({{0, "none"}, {1, "lz4"}, {2, "bslz4"}, {3, "zstd"}});
  expectRowsRoundTrip<AutoExposureRegion>(
      {{0, "balanced"}, {1, "center_based"}, {2, "corner_based"}, {3, "full"}});
  expectRowsRoundTrip<BinningMode>({{0, "sum"}, {1, "average"}});
  // InterfaceType has no rows for 0, 10 or 12 to 15. Its last row, Any, is 65535.
  expectRowsRoundTrip<InterfaceType>({{1, "FireWire"},
                                      {2, "CameraLinkMTX"},
                                      {3, "GenICam"},
                                      {4, "CameraLinkNAT"},
                                      {5, "GigE"},
                                      {6, "USB"},
                                      {7, "CameraLinkME4"},
                                      {8, "USB3"},
                                      {9, "WLAN"},
                                      {11, "CLHS"},
                                      {16, "CLHS_HSR"},
                                      {65535, "Any"}});
  // EdgePolarity uses 4 and 8 while LevelPolarity uses 1 and 2, so neither table starts at zero.
  expectRowsRoundTrip<EdgePolarity>({{4, "rising_edge"}, {8, "falling_edge"}});
  expectRowsRoundTrip<LevelPolarity>({{1, "high_level"}, {2, "low_level"}});
  expectRowsRoundTrip<BusySignalType>(
      {{0, "status_busy"}, {2, "status_line"}, {3, "status_armed"}});
  expectRowsRoundTrip<ExposSignalType>(
      {{1, "status_expos"}, {2, "status_line"}, {3, "status_armed"}});
  expectRowsRoundTrip<SignalTiming>(
      {{0, "undefined"}, {1, "first_line"}, {2, "global"}, {3, "last_line"}, {4, "all_lines"}});
}

// Matching is exact and case-sensitive, with no trimming. Numbers, null, booleans, arrays and
// objects also fall back to the first row instead of raising an error.
TEST(JsonEnumsTest, UnknownNamesReadAsTheFirstRow) {
  struct Case {
    json input;
    int expected;
  };
  // Every case expects 0, which is Undefined, the first DataFormat row.
  const Case formats[] = {
      {"mono8", 0},
      {" Mono8", 0},
      {"Mono8 ", 0},
      {1, 0},
      {nullptr, 0},
      {true, 0},
      {json::array({"Mono8"}), 0},
      {json::object({{"Mono8", 1}}), 0},
  };
  for (const Case& c : formats) {
    EXPECT_EQ(static_cast<int>(c.input.get<DataFormat>()), c.expected) << c.input.dump();
  }
  // A trailing space is enough to miss the ring_buffer row and fall back to sequence.
  EXPECT_EQ(json("ring_buffer ").get<RecordMode>(), RecordMode::sequence);
  EXPECT_EQ(json("RING_BUFFER").get<RecordMode>(), RecordMode::sequence);
  EXPECT_EQ(json("everywhere").get<AutoExposureRegion>(), AutoExposureRegion::balanced);
  EXPECT_EQ(json("median").get<BinningMode>(), BinningMode::sum);
  EXPECT_EQ(json("sometimes").get<SignalTiming>(), SignalTiming::undefined);
  // Names of the sibling enumeration are unknown here.
  EXPECT_EQ(json("status_expos").get<BusySignalType>(), BusySignalType::status_busy);
  EXPECT_EQ(json("status_busy").get<ExposSignalType>(), ExposSignalType::status_expos);
  // high_level is a LevelPolarity name, so it misses in the EdgePolarity table.
  EXPECT_EQ(json("high_level").get<EdgePolarity>(), EdgePolarity::rising_edge);
  EXPECT_EQ(json("falling_edge").get<LevelPolarity>(), LevelPolarity::high_level);
}

// An unnamed value writes as the first row's name and reads back as that row, so the original
// number is lost.
TEST(JsonEnumsTest, ValuesWithoutARowWriteAsTheFirstRow) {
  // 0 is below InterfaceType's first row (1), yet it still writes as that row's name.
  EXPECT_EQ(json(static_cast<InterfaceType>(0)), "FireWire");
  EXPECT_EQ(json(static_cast<InterfaceType>(10)), "FireWire");
  EXPECT_EQ(json(static_cast<InterfaceType>(12)), "FireWire");
  EXPECT_EQ(json(static_cast<RawFormat>(2)), "word");
  EXPECT_EQ(json(static_cast<DataFormat>(10)), "Undefined");
  // -1 is not a BinningMode row, so it falls back to sum.
  EXPECT_EQ(json(static_cast<BinningMode>(-1)), "sum");
  // 7 writes as balanced and reads back as balanced, not as 7.
  const json region = static_cast<AutoExposureRegion>(7);
  EXPECT_EQ(region, "balanced");
  EXPECT_EQ(region.get<AutoExposureRegion>(), AutoExposureRegion::balanced);
}

}  // namespace
}  // namespace qorv
