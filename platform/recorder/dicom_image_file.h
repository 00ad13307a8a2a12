#pragma once
// DICOM files through DCMTK: secondary-capture grey images, explicit VR
// little endian, BitsAllocated 8 or 16 and BitsStored the camera's depth.
// One file per image, or one multi-frame file per recording.
//
// A multi-frame file is written in place under a side name,
// <stem>.dcm.frames: a complete header, then the pixel data element, whose
// length and the NumberOfFrames value are brought up to date after every
// frame. The side file is thus a valid DICOM file at every frame boundary;
// the end of the recording (or its failure) cuts a partly written frame off
// and renames it to <stem>.dcm. A side file left behind by a process that
// was killed is recovered the same way (recoverDicomSpool).
//
// The files of one recording are one study and one series: the study's date
// and time are those of the first image, the patient ID is the recording's
// file stem. Times are local, with TimezoneOffsetFromUTC; the camera is the
// equipment (Manufacturer, ManufacturerModelName, DeviceSerialNumber) and
// ImageComments holds the image's JSON description, since the secondary
// capture has no attributes for exposure, binning or region.

#include <string>

#include "platform/recorder/image_file_writer.h"
#include "platform/recorder/posix_file.h"

namespace qorv::platform {

class DicomWriter final : public ImageFileWriter {
 public:
  DicomWriter(FileNaming naming, bool multiFrame, RecordingInfo recording);
  ~DicomWriter() override;
  int32_t write(const Frame& frame, FileLocation* where) override;
  int32_t finish(std::optional<FileLocation>* moved) override;

 private:
  int32_t writeSingle(const Frame& frame, FileLocation* where);
  int32_t spool(const Frame& frame, FileLocation* where);
  int32_t openSpool(const Frame& first);
  bool dropFrameIncrement(const std::filesystem::path& spoolPath);

  FileNaming naming_;
  bool multiFrame_;
  bool directoryReady_ = false;
  RecordingInfo recording_;
  std::string studyUid_, seriesUid_;
  int64_t studyTimeUs_ = 0;       // of the first image
  PosixFile spool_;               // multi-frame: the side file
  std::filesystem::path listed_;  // its entry in the list of side files being written
  uint64_t lengthOffset_ = 0, countOffset_ = 0, frameTimeOffset_ = 0, pixelOffset_ = 0;
  FrameInfo first_;
  int64_t lastTimeUs_ = 0;
  uint32_t frames_ = 0;
};

// The side file of a multi-frame DICOM file.
std::filesystem::path dicomSpoolPath(const std::filesystem::path& dicomFile);

// What recoverDicomSpool answers for a side file that a live recording holds.
inline constexpr const char* kSpoolInUse = "a running record writes it";

// Turns the side file `spool` left by an interrupted recording into the
// DICOM file it names (the spool path less ".frames"), keeping every whole
// frame. Answers the frames kept; 0 and an unchanged file when `spool` is
// no such side file or cannot be repaired, with `error` saying why.
uint32_t recoverDicomSpool(const std::filesystem::path& spool, std::string* error);

}  // namespace qorv::platform
