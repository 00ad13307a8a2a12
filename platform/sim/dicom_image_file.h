#pragma once
// DICOM files through DCMTK: secondary-capture grey images, explicit VR
// little endian, BitsAllocated 8 or 16 and BitsStored the camera's depth.
// One file per image, or one multi-frame file per recording; the frames of
// the latter collect in a side file until the recording ends, since the
// frame count is part of the header.
//
// The files of one recording are one study and one series: the study's date
// and time are those of the first image, the patient ID is the recording's
// file stem. Times are local, with TimezoneOffsetFromUTC; the camera is the
// equipment (Manufacturer, ManufacturerModelName, DeviceSerialNumber) and
// ImageComments holds the image's JSON description, since the secondary
// capture has no attributes for exposure, binning or region.

#include <string>

#include "platform/sim/image_file_writer.h"
#include "platform/sim/posix_file.h"

namespace qorv::sim {

class DicomWriter final : public ImageFileWriter {
 public:
  DicomWriter(FileNaming naming, bool multiFrame, RecordingInfo recording);
  int32_t write(const Frame& frame, FileLocation* where) override;
  int32_t finish(std::optional<FileLocation>* moved) override;

 private:
  int32_t writeSingle(const Frame& frame, FileLocation* where);
  int32_t spool(const Frame& frame, FileLocation* where);

  FileNaming naming_;
  bool multiFrame_;
  bool directoryReady_ = false;
  RecordingInfo recording_;
  std::string studyUid_, seriesUid_;
  int64_t studyTimeUs_ = 0;  // of the first image
  PosixFile spool_;          // multi-frame: the frames so far
  FrameInfo first_;
  int64_t lastTimeUs_ = 0;
  uint32_t frames_ = 0;
};

}  // namespace qorv::sim
