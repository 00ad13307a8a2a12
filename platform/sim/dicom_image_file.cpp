/*
 * Writes recorded frames as DICOM secondary-capture files with DCMTK, either one file per image or
 * one multi-frame file per recording. In multi-frame mode, raw pixels go to a side file (the
 * multi-image path plus ".frames") while recording. finish then builds the header from the first
 * frame and streams the side file in as pixel data. Every file of one writer shares the study and
 * series UIDs and the study time of the first frame written. Each write reports the file and byte
 * offset of that frame's pixels.
 */
#include "platform/sim/dicom_image_file.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "platform/sim/error_codes.h"

namespace qorv::sim {

namespace {

// dcmGenerateUniqueIdentifier fills the buffer under the given root and returns it; the string
// copies it out.
std::string newUid() {
  char uid[100];
  return dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
}

// Pixel data have an even length in DICOM.
uint64_t paddedLength(uint64_t bytes) { return bytes + (bytes & 1); }

// What every file of one recording shares.
struct Series {
  // References to the writer's own members, so a Series is built for one putHeader call and must
  // not outlive it.
  const RecordingInfo& recording;
  const std::string& studyUid;
  const std::string& seriesUid;
  std::string patientId;
  int64_t studyTimeUs;
};

// A record's name as a patient ID (LO: at most 64 characters of the default
// repertoire, no backslash); the camera model when the name leaves nothing.
std::string patientIdOf(const std::string& stem, const std::string& model) {
  std::string id;
  // Keeps printable ASCII except backslash, up to 64 characters: a stem "run\01" becomes "run01".
  for (char c : stem)
    if (c >= ' ' && c <= '~' && c != '\\' && id.size() < 64) id += c;
  // An empty or all-space result falls back to the first 64 characters of the model name.
  return id.find_first_not_of(' ') == std::string::npos ? model.substr(0, 64) : id;
}

std::string decimal(double value) {
  char text[32];
  // Six significant digits at most: 33.333333 becomes "33.3333".
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

void putTimes(DcmDataset& d, const LocalTime& study, const LocalTime& image) {
  const std::string studyDate = formatTime(study, "%Y%m%d"),
                    studyTime = formatTime(study, "%H%M%S");
  const std::string date = formatTime(image, "%Y%m%d"), time = formatTime(image, "%H%M%S");
  char fraction[8];
  // Six digits of microseconds: 42 becomes ".000042", seven characters plus the terminator.
  std::snprintf(fraction, sizeof fraction, ".%06u", image.microseconds);
  // One offset for every time of the file: the study's.
  d.putAndInsertString(DCM_TimezoneOffsetFromUTC, zoneOffset(study, false).c_str());
  d.putAndInsertString(DCM_StudyDate, studyDate.c_str());
  d.putAndInsertString(DCM_StudyTime, studyTime.c_str());
  // Series date and time equal the study's: each writer makes one series.
  d.putAndInsertString(DCM_SeriesDate, studyDate.c_str());
  d.putAndInsertString(DCM_SeriesTime, studyTime.c_str());
  d.putAndInsertString(DCM_StudyID, formatTime(study, "%Y%m%d%H%M%S").c_str());
  d.putAndInsertString(DCM_ContentDate, date.c_str());
  d.putAndInsertString(DCM_ContentTime, time.c_str());
  d.putAndInsertString(DCM_AcquisitionDate, date.c_str());
  // Only the acquisition times carry the microsecond fraction; content and capture times keep
  // whole seconds.
  d.putAndInsertString(DCM_AcquisitionTime, (time + fraction).c_str());
  d.putAndInsertString(
      DCM_AcquisitionDateTime,
      (formatTime(image, "%Y%m%d%H%M%S") + fraction + zoneOffset(image, false)).c_str());
  d.putAndInsertString(DCM_DateOfSecondaryCapture, date.c_str());
  d.putAndInsertString(DCM_TimeOfSecondaryCapture, time.c_str());
}

// `frames` 0: a single-frame image; `frameTimeMs` the mean time from one
// frame to the next of a multi-frame image.
void putHeader(DcmDataset& d, const FrameInfo& info, uint32_t frames, double frameTimeMs,
               const Series& series) {
  const RecordingInfo& recording = series.recording;
  bool words = info.bytesPerPixel == 2;
  // Multi-frame files pick the byte or word class by pixel width; single images use the plain
  // Secondary Capture class.
  const char* sopClass = frames > 0
                             ? (words ? UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage
                                      : UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage)
                             : UID_SecondaryCaptureImageStorage;
  char number[16];
  // A multi-frame file is instance 1; a single image is numbered by its image number.
  std::snprintf(number, sizeof number, "%u", frames > 0 ? 1 : info.imageNumber);

  d.putAndInsertString(DCM_SOPClassUID, sopClass);
  // Each file gets a fresh instance UID, while study and series UIDs stay fixed for the writer.
  d.putAndInsertString(DCM_SOPInstanceUID, newUid().c_str());
  d.putAndInsertString(DCM_StudyInstanceUID, series.studyUid.c_str());
  d.putAndInsertString(DCM_SeriesInstanceUID, series.seriesUid.c_str());
  d.putAndInsertString(DCM_SeriesNumber, "1");
  d.putAndInsertString(DCM_Modality, "OT");
  d.putAndInsertString(DCM_ConversionType, "DI");
  d.putAndInsertString(DCM_Manufacturer, recording.manufacturer.c_str());
  d.putAndInsertString(DCM_ManufacturerModelName, recording.model.c_str());
  d.putAndInsertString(DCM_DeviceSerialNumber, recording.serial.c_str());
  d.putAndInsertString(DCM_SecondaryCaptureDeviceSoftwareVersions, recording.software.c_str());
  // Patient and referral attributes are present but empty; only the ID is filled.
  d.putAndInsertString(DCM_PatientName, "");
  d.putAndInsertString(DCM_PatientID, series.patientId.c_str());
  d.putAndInsertString(DCM_PatientBirthDate, "");
  d.putAndInsertString(DCM_PatientSex, "");
  d.putAndInsertString(DCM_ReferringPhysicianName, "");
  d.putAndInsertString(DCM_AccessionNumber, "");
  putTimes(d, localTime(series.studyTimeUs), localTime(info.timeUs));
  d.putAndInsertString(DCM_InstanceNumber, number);
  d.putAndInsertString(DCM_PatientOrientation, "");
  // U: an unpaired part, so that no series laterality is expected.
  d.putAndInsertString(DCM_ImageLaterality, "U");
  d.putAndInsertString(DCM_ImageComments, describeImage(recording, info).c_str());
  // Timestamp modes 2 and 3 write the time as text into the pixels.
  d.putAndInsertString(DCM_BurnedInAnnotation, info.timestampMode >= 2 ? "YES" : "NO");
  d.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  d.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  d.putAndInsertUint16(DCM_Rows, info.height);
  d.putAndInsertUint16(DCM_Columns, info.width);
  d.putAndInsertUint16(DCM_BitsAllocated, words ? 16 : 8);
  // Bits stored follow the frame's depth: 12-bit data in 16 allocated bits has high bit 11.
  d.putAndInsertUint16(DCM_BitsStored, info.bitDepth);
  d.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(info.bitDepth - 1));
  d.putAndInsertUint16(DCM_PixelRepresentation, 0);
  if (frames > 0) {
    std::snprintf(number, sizeof number, "%u", frames);
    d.putAndInsertString(DCM_NumberOfFrames, number);
    // A single frame has no increment, and must not name one.
    if (frames > 1) {
      // Points to Frame Time as the attribute that steps from frame to frame.
      d.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
      d.putAndInsertString(DCM_FrameTime, decimal(frameTimeMs).c_str());
    }
    d.putAndInsertString(DCM_PresentationLUTShape, "IDENTITY");
    d.putAndInsertString(DCM_RescaleIntercept, "0");
    d.putAndInsertString(DCM_RescaleSlope, "1");
    d.putAndInsertString(DCM_RescaleType, "US");
  }
}

// Saves and answers where the pixel data, the file's last element, begin.
int32_t save(DcmFileFormat& file, const std::filesystem::path& path, uint64_t pixelBytes,
             uint64_t* pixelOffset) {
  // Explicit little endian. A failed save, or a file smaller than the padded pixels, gives
  // fileWriteError.
  if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) return fileWriteError(path);
  std::error_code error;
  uint64_t size = std::filesystem::file_size(path, error);
  uint64_t padded = paddedLength(pixelBytes);
  if (error || size < padded) return fileWriteError(path);
  *pixelOffset = size - padded;
  return 0;
}

}  // namespace

DicomWriter::DicomWriter(FileNaming naming, bool multiFrame, RecordingInfo recording)
    : naming_(std::move(naming)),
      multiFrame_(multiFrame),
      recording_(std::move(recording)),
      studyUid_(newUid()),
      seriesUid_(newUid()) {}

int32_t DicomWriter::write(const Frame& frame, FileLocation* where) {
  // The first write creates the directory and fixes the study time. A failure leaves
  // directoryReady_ false, so the next write tries again.
  if (!directoryReady_) {
    if (int32_t code = prepareDirectory(naming_)) return code;
    directoryReady_ = true;
    studyTimeUs_ = frame.info.timeUs;
  }
  return multiFrame_ ? spool(frame, where) : writeSingle(frame, where);
}

int32_t DicomWriter::writeSingle(const Frame& frame, FileLocation* where) {
  // One path per image number; a repeated number reuses that path.
  const auto path = naming_.perImage(frame.info.imageNumber);
  DcmFileFormat file;
  DcmDataset& dataset = *file.getDataset();
  putHeader(dataset, frame.info, 0, 0,
            {recording_, studyUid_, seriesUid_, patientIdOf(naming_.stem(), recording_.model),
             studyTimeUs_});
  OFCondition put =
      frame.info.bytesPerPixel == 2
          ? dataset.putAndInsertUint16Array(DCM_PixelData,
                                            reinterpret_cast<const Uint16*>(frame.pixels.data()),
                                            static_cast<unsigned long>(frame.info.pixelCount()))
          : dataset.putAndInsertUint8Array(DCM_PixelData, frame.pixels.data(),
                                           static_cast<unsigned long>(frame.pixels.size()));
  if (put.bad()) return fileWriteError(path);
  uint64_t offset = 0;
  if (int32_t code = save(file, path, frame.pixels.size(), &offset)) return code;
  *where = {path.string(), offset, frame.info.bytesPerPixel};
  return 0;
}

int32_t DicomWriter::spool(const Frame& frame, FileLocation* where) {
  const auto path = naming_.multiImage().string() + ".frames";
  // Opened on the first frame; first_ then fixes the geometry that every later frame must match.
  if (!spool_.isOpen()) {
    spool_ = PosixFile(path, PosixFile::Mode::CreateWrite);
    if (!spool_.isOpen()) return fileWriteError(path);
    first_ = frame.info;
  }
  // DICOM lengths are 32-bit: the caller keeps a recording under 4 GiB.
  uint64_t offset = uint64_t{frames_} * first_.pixelBytes();
  // A frame whose geometry differs from the first, or a failed write, gives fileWriteError and
  // does not advance frames_.
  if (!sameGeometry(first_, frame.info) ||
      !spool_.writeAt(offset, frame.pixels.data(), frame.pixels.size()))
    return fileWriteError(path);
  ++frames_;
  lastTimeUs_ = frame.info.timeUs;
  *where = {path, offset, first_.bytesPerPixel};
  return 0;
}

int32_t DicomWriter::finish(std::optional<FileLocation>* moved) {
  // Single-image writers, and multi-frame writers with no frame, have nothing to assemble and
  // answer 0.
  if (!multiFrame_ || frames_ == 0) return 0;
  const auto spoolPath = naming_.multiImage().string() + ".frames";
  const auto path = naming_.multiImage();
  uint64_t bytes = uint64_t{frames_} * first_.pixelBytes();
  const uint8_t zero = 0;
  // An odd length gets one zero byte, so the side file holds the even length the element declares.
  if (bytes & 1 && !spool_.writeAt(bytes, &zero, 1)) return fileWriteError(spoolPath);
  spool_.close();

  DcmFileFormat file;
  DcmDataset& dataset = *file.getDataset();
  // Mean spacing of the timestamps: 11 frames spanning one second give 100 ms.
  double frameTimeMs = frames_ > 1 ? (lastTimeUs_ - first_.timeUs) / 1000.0 / (frames_ - 1) : 0;
  putHeader(dataset, first_, frames_, frameTimeMs,
            {recording_, studyUid_, seriesUid_, patientIdOf(naming_.stem(), recording_.model),
             studyTimeUs_});
  // OW for 16-bit pixels, OB for 8-bit.
  auto pixels = std::make_unique<DcmPixelData>(
      DcmTag(DCM_PixelData, first_.bytesPerPixel == 2 ? EVR_OW : EVR_OB));
  // The element reads the frames from the side file while the file is saved.
  OFCondition made =
      pixels->createValueFromTempFile(new DcmInputFileStreamFactory(spoolPath.c_str(), 0),
                                      static_cast<Uint32>(paddedLength(bytes)), EBO_LittleEndian);
  if (made.bad() || dataset.insert(pixels.get(), true).bad()) return fileWriteError(path);
  pixels.release();  // the dataset owns it now
  uint64_t offset = 0;
  int32_t code = save(file, path, bytes, &offset);
  std::error_code ignored;
  // The side file is removed only after a successful save; after a failure it stays on disk.
  if (code == 0) std::filesystem::remove(spoolPath, ignored);
  // The frames now start at `offset` in the final file, frame k at offset + k * pixelBytes, in
  // place of their side-file locations.
  if (code == 0) *moved = FileLocation{path.string(), offset, first_.bytesPerPixel};
  return code;
}

}  // namespace qorv::sim
