#pragma once
// Enumerations of the camera core that cross the HTTP interface. Their names
// (json/enums_json.h) are the contract with clients, their values the contract
// with the camera libraries.

#include <cstdint>

namespace qorv {

enum class DataFormat : int32_t {
  Undefined = 0,
  Mono8 = 1,
  Mono16 = 2,
  BGR8 = 3,
  BGRA8 = 4,
  RGB8 = 5,
  RGBA8 = 6,
  RGB16 = 7,
  BGR16 = 8,
  CompressedMono8 = 9,
};

enum class RawFormat : int32_t { Word = 0, Byte = 1 };

enum class RecordMode : int32_t {
  sequence = 0,
  sequence_non_blocking = 1,
  ring_buffer = 2,
  fifo = 3,
  tif = 4,
  multitif = 5,
  qorvraw = 6,
  b16 = 7,
  dicom = 8,
  multidicom = 9,
  camram_ring = 10,
  camram_segment = 11,
  hdf5 = 12,
  ometif = 13,
};

// How a record's files compress their images (the HDF5 mode only).
enum class FileCompression : int32_t { none = 0, lz4 = 1, bslz4 = 2, zstd = 3 };

enum class AutoExposureRegion : int32_t {
  balanced = 0,
  center_based = 1,
  corner_based = 2,
  full = 3,
};

enum class BinningMode : int32_t { sum = 0, average = 1 };

enum class InterfaceType : uint16_t {
  FireWire = 1,
  CameraLinkMTX = 2,
  GenICam = 3,
  CameraLinkNAT = 4,
  GigE = 5,
  USB = 6,
  CameraLinkME4 = 7,
  USB3 = 8,
  WLAN = 9,
  CLHS = 11,
  CLHS_HSR = 16,
  Any = 0xFFFF,
};

// The two polarity enumerations share one numbering, as do the two signal types.
enum class EdgePolarity : uint16_t { rising_edge = 4, falling_edge = 8 };
enum class LevelPolarity : uint16_t { high_level = 1, low_level = 2 };

enum class BusySignalType : int32_t { status_busy = 0, status_line = 2, status_armed = 3 };
enum class ExposSignalType : int32_t { status_expos = 1, status_line = 2, status_armed = 3 };

enum class SignalTiming : int32_t {
  undefined = 0,
  first_line = 1,
  global = 2,
  last_line = 3,
  all_lines = 4,
};

}  // namespace qorv
