#pragma once
// DICOM files through DCMTK: secondary-capture grey images, explicit VR
// little endian, BitsAllocated 8 or 16 and BitsStored the camera's depth.
// One file per image, or one multi-frame file per recording; the frames of
// the latter collect in a side file until the recording ends, since the
// frame count is part of the header.

#include <string>

#include "platform/sim/image_file_writer.h"
#include "platform/sim/posix_file.h"

namespace qorv::sim {

class DicomWriter final : public ImageFileWriter {
 public:
  DicomWriter(FileNaming naming, bool multiFrame);
  int32_t write(const Frame& frame, FileLocation* where) override;
  int32_t finish(std::optional<FileLocation>* moved) override;

 private:
  int32_t writeSingle(const Frame& frame, FileLocation* where);
  int32_t spool(const Frame& frame, FileLocation* where);

  FileNaming naming_;
  bool multiFrame_;
  bool directoryReady_ = false;
  std::string studyUid_, seriesUid_;
  PosixFile spool_;  // multi-frame: the frames so far
  FrameInfo first_;
  uint32_t frames_ = 0;
};

}  // namespace qorv::sim
