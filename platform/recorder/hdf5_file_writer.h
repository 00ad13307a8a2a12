#pragma once
// A recording as one HDF5 file in the NeXus layout (<stem>.h5):
//   /                              NXroot, default "entry"
//   /entry                         NXentry, default "data"; start_time, program_name
//   /entry/instrument              NXinstrument
//   /entry/instrument/detector     NXdetector
//     data          N x height x width, the camera's samples (uint8/uint16),
//                   one chunk per image, compressed by the record's codec
//     image_number  N, the recorder's image numbers
//     timestamp     N, end of exposure, microseconds since 1970 (UTC)
//     count_time    N, each image's exposure in seconds
//     description, serial_number, fabrication (NXfabrication: vendor, model,
//     identifier), bit_depth_readout, saturation_value, trigger_delay_time,
//     binning, region_of_interest, pixel_format, color_pattern
//   /entry/data                    NXdata, signal "data", axes image_number:
//                                  links to the detector's data and image_number
// The file is written for single-writer/multiple-reader access (SWMR): a
// reader opening it with swmr=True sees the image count grow. Every image is
// flushed when written, so a record that ends in any way but a killed process
// leaves a file holding every whole image.

#include <hdf5.h>

#include <vector>

#include "platform/recorder/chunk_codec.h"
#include "platform/recorder/image_file_writer.h"

namespace qorv::platform {

// 0, or kErrRecFilterMissing (the filter's name as the detail) when the
// codec's HDF5 filter plugin cannot be loaded.
int32_t checkChunkFilter(ChunkCodec codec);

// An HDF5 identifier closed with the call that fits its kind.
class H5Handle {
 public:
  using Closer = herr_t (*)(hid_t);
  H5Handle() = default;
  H5Handle(hid_t id, Closer closer) : id_(id), closer_(closer) {}
  H5Handle(H5Handle&& other) noexcept;
  H5Handle& operator=(H5Handle&& other) noexcept;
  H5Handle(const H5Handle&) = delete;
  H5Handle& operator=(const H5Handle&) = delete;
  ~H5Handle() { close(); }
  hid_t get() const { return id_; }
  explicit operator bool() const { return id_ >= 0; }
  // False when closing failed (for a file: its last writes failed).
  bool close();

 private:
  hid_t id_ = H5I_INVALID_HID;
  Closer closer_ = nullptr;
};

class Hdf5Writer final : public ImageFileWriter {
 public:
  Hdf5Writer(FileNaming naming, ChunkCodec codec, RecordingInfo recording);
  int32_t write(const Frame& frame, FileLocation* where) override;
  int32_t finish(std::optional<FileLocation>* moved) override;

 private:
  int32_t create(const FrameInfo& first);
  bool buildTree(const FrameInfo& first);
  bool append(const Frame& frame, FileLocation* where);
  bool extendAll(hsize_t images);
  void closeDatasets();

  FileNaming naming_;
  ChunkCodec codec_;
  RecordingInfo recording_;
  H5Handle file_;
  H5Handle data_, numbers_, times_, exposures_;  // the per-image datasets
  FrameInfo first_;
  hsize_t images_ = 0;
  bool failed_ = false;          // an image failed: the file ends with the one before
  std::vector<uint8_t> packed_;  // the compressed chunk of the image being written
};

}  // namespace qorv::platform
