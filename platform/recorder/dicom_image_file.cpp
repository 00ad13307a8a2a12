#include "platform/recorder/dicom_image_file.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/error_codes.h"
#include "platform/recorder/spool_journal.h"

namespace qorv::platform {

namespace {

std::string newUid() {
  char uid[100];
  return dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
}

// Pixel data have an even length in DICOM.
uint64_t paddedLength(uint64_t bytes) { return bytes + (bytes & 1); }

// What every file of one recording shares.
struct Series {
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
  for (char c : stem)
    if (c >= ' ' && c <= '~' && c != '\\' && id.size() < 64) id += c;
  return id.find_first_not_of(' ') == std::string::npos ? model.substr(0, 64) : id;
}

std::string decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Every time of the file is on the clock of the study's offset, the one
// TimezoneOffsetFromUTC names: an image taken after the clocks changed during
// the recording keeps it too.
void putTimes(DcmDataset& d, const LocalTime& study, int64_t imageTimeUs) {
  const LocalTime image = atOffset(imageTimeUs, study.offsetSeconds);
  const std::string studyDate = formatTime(study, "%Y%m%d"),
                    studyTime = formatTime(study, "%H%M%S");
  const std::string date = formatTime(image, "%Y%m%d"), time = formatTime(image, "%H%M%S");
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%06u", image.microseconds);
  d.putAndInsertString(DCM_TimezoneOffsetFromUTC, zoneOffset(study, false).c_str());
  d.putAndInsertString(DCM_StudyDate, studyDate.c_str());
  d.putAndInsertString(DCM_StudyTime, studyTime.c_str());
  d.putAndInsertString(DCM_SeriesDate, studyDate.c_str());
  d.putAndInsertString(DCM_SeriesTime, studyTime.c_str());
  d.putAndInsertString(DCM_StudyID, formatTime(study, "%Y%m%d%H%M%S").c_str());
  d.putAndInsertString(DCM_ContentDate, date.c_str());
  d.putAndInsertString(DCM_ContentTime, time.c_str());
  d.putAndInsertString(DCM_AcquisitionDate, date.c_str());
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
  const char* sopClass = frames > 0
                             ? (words ? UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage
                                      : UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage)
                             : UID_SecondaryCaptureImageStorage;
  char number[16];
  std::snprintf(number, sizeof number, "%u", frames > 0 ? 1 : info.imageNumber);

  d.putAndInsertString(DCM_SOPClassUID, sopClass);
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
  d.putAndInsertString(DCM_PatientName, "");
  d.putAndInsertString(DCM_PatientID, series.patientId.c_str());
  d.putAndInsertString(DCM_PatientBirthDate, "");
  d.putAndInsertString(DCM_PatientSex, "");
  d.putAndInsertString(DCM_ReferringPhysicianName, "");
  d.putAndInsertString(DCM_AccessionNumber, "");
  putTimes(d, localTime(series.studyTimeUs), info.timeUs);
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
  d.putAndInsertUint16(DCM_BitsStored, info.bitDepth);
  d.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(info.bitDepth - 1));
  d.putAndInsertUint16(DCM_PixelRepresentation, 0);
  if (frames > 0) {
    std::snprintf(number, sizeof number, "%u", frames);
    d.putAndInsertString(DCM_NumberOfFrames, number);
    // A single frame has no increment, and must not name one.
    if (frames > 1) {
      d.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
      d.putAndInsertString(DCM_FrameTime, decimal(frameTimeMs).c_str());
    }
    d.putAndInsertString(DCM_PresentationLUTShape, "IDENTITY");
    d.putAndInsertString(DCM_RescaleIntercept, "0");
    d.putAndInsertString(DCM_RescaleSlope, "1");
    d.putAndInsertString(DCM_RescaleType, "US");
  }
}

// Saves through a name of our own making, then renames it into place: a
// symbolic link planted at `path` is replaced, never written through.
OFCondition saveInPlace(DcmFileFormat& file, const std::filesystem::path& path) {
  const std::filesystem::path scratch = path.string() + ".part";
  {
    PosixFile created(scratch, PosixFile::Mode::CreateWrite);
    if (!created.isOpen()) return EC_InvalidFilename;
  }
  OFCondition saved = file.saveFile(scratch.c_str(), EXS_LittleEndianExplicit);
  std::error_code error;
  if (saved.good()) std::filesystem::rename(scratch, path, error);
  if (saved.good() && !error) return saved;
  std::filesystem::remove(scratch, error);
  return saved.good() ? EC_InvalidFilename : saved;
}

// The side file keeps NumberOfFrames at this many characters (every 32-bit
// count fits), left-aligned and blank-padded as the value representation
// allows, so that it can be rewritten in place.
constexpr size_t kCountWidth = 10;
constexpr char kSpoolSuffix[] = ".frames";
// How far into a side file its header may reach.
constexpr size_t kHeaderSearch = size_t{64} * 1024;

// FrameTime likewise, at this many characters (DS allows 16).
constexpr size_t kFrameTimeWidth = 16;

// Element headers in explicit VR little endian: tag, VR, then the length.
const std::string kFramesElement("\x28\x00\x08\x00IS", 6);
const std::string kFrameTimeElement(
    "\x18\x00\x63\x10"
    "DS",
    6);
const std::string kPixelElementOW("\xE0\x7F\x10\x00OW\x00\x00", 8);
const std::string kPixelElementOB("\xE0\x7F\x10\x00OB\x00\x00", 8);

// Writes the pixel data element's tag, value representation and `length` at
// `at`, behind a header DCMTK wrote; answers where its value begins (0: the
// write failed).
uint64_t writePixelElement(PosixFile& file, uint64_t at, uint8_t bytesPerPixel, uint32_t length) {
  const std::string& element = bytesPerPixel == 2 ? kPixelElementOW : kPixelElementOB;
  if (!file.writeAt(at, element.data(), element.size()) ||
      !file.writeAt(at + element.size(), &length, sizeof length))
    return 0;
  return at + element.size() + sizeof length;
}

// Saves the header through DCMTK, then appends the pixel data, the file's
// last element, itself: taking an 8 MiB frame through DCMTK's dataset and
// stream cost several times the write. Through a name of our own making,
// renamed into place, so that a link at `path` is replaced, never written
// through. Answers where the pixels begin.
int32_t saveWithPixels(DcmFileFormat& file, const std::filesystem::path& path,
                       std::span<const uint8_t> pixels, uint8_t bytesPerPixel,
                       uint64_t* pixelOffset) {
  const std::filesystem::path scratch = path.string() + ".part";
  PosixFile created(scratch, PosixFile::Mode::CreateWrite);
  if (!created.isOpen()) return fileWriteError(path);
  const uint32_t length = static_cast<uint32_t>(paddedLength(pixels.size()));
  const uint8_t pad = 0;
  const uint64_t at = file.saveFile(scratch.c_str(), EXS_LittleEndianExplicit).good()
                          ? writePixelElement(created, created.size(), bytesPerPixel, length)
                          : 0;
  const bool written = at != 0 && created.writeAt(at, pixels.data(), pixels.size()) &&
                       (pixels.size() == length || created.writeAt(at + pixels.size(), &pad, 1));
  std::error_code error;
  if (written) std::filesystem::rename(scratch, path, error);
  if (written && !error) {
    *pixelOffset = at;
    return 0;
  }
  std::filesystem::remove(scratch, error);
  return fileWriteError(path);
}

std::string countText(uint32_t frames) {
  char text[kCountWidth + 1];
  std::snprintf(text, sizeof text, "%-10u", frames);
  return text;
}

std::optional<uint64_t> findInHeader(const PosixFile& file, const std::string& pattern) {
  std::vector<char> head(std::min<uint64_t>(file.size(), kHeaderSearch));
  if (!file.readAt(0, head.data(), head.size())) return std::nullopt;
  auto at = std::search(head.begin(), head.end(), pattern.begin(), pattern.end());
  if (at == head.end()) return std::nullopt;
  return static_cast<uint64_t>(at - head.begin());
}

// Where the value of `element` lies in the header of a side file, when it has
// the width that rewriting in place needs.
std::optional<uint64_t> findValue(const PosixFile& file, const std::string& element,
                                  size_t expectedWidth) {
  const std::optional<uint64_t> at = findInHeader(file, element);
  uint16_t width = 0;
  if (!at || !file.readAt(*at + element.size(), &width, sizeof width) || width != expectedWidth)
    return std::nullopt;
  return *at + element.size() + sizeof width;
}

std::optional<uint64_t> findCountValue(const PosixFile& file) {
  return findValue(file, kFramesElement, kCountWidth);
}

// Rewrites the frame count and the pixel data length of a side file.
bool patchCounts(PosixFile& file, uint64_t countOffset, uint64_t lengthOffset, uint32_t frames,
                 uint64_t pixelBytes) {
  const uint32_t length = static_cast<uint32_t>(paddedLength(pixelBytes));
  const std::string count = countText(frames);
  return file.writeAt(lengthOffset, &length, sizeof length) &&
         file.writeAt(countOffset, count.data(), count.size());
}

}  // namespace

std::filesystem::path dicomSpoolPath(const std::filesystem::path& dicomFile) {
  return dicomFile.string() + kSpoolSuffix;
}

DicomWriter::DicomWriter(FileNaming naming, bool multiFrame, RecordingInfo recording)
    : naming_(std::move(naming)),
      multiFrame_(multiFrame),
      recording_(std::move(recording)),
      studyUid_(newUid()),
      seriesUid_(newUid()) {
  // A side file of this name left by a killed recording becomes its DICOM
  // file before anything else happens to the name.
  const auto spool = dicomSpoolPath(naming_.multiImage());
  std::error_code error;
  if (multiFrame_ &&
      std::filesystem::is_regular_file(std::filesystem::symlink_status(spool, error))) {
    std::string ignored;  // what cannot be recovered is replaced by the new recording
    recoverDicomSpool(spool, &ignored);
  }
}

DicomWriter::~DicomWriter() {
  std::optional<FileLocation> ignored;
  finish(&ignored);
}

int32_t DicomWriter::write(const Frame& frame, FileLocation* where) {
  if (!directoryReady_) {
    if (int32_t code = prepareDirectory(naming_)) return code;
    directoryReady_ = true;
    studyTimeUs_ = frame.info.timeUs;
  }
  return multiFrame_ ? spool(frame, where) : writeSingle(frame, where);
}

int32_t DicomWriter::writeSingle(const Frame& frame, FileLocation* where) {
  const auto path = naming_.perImage(frame.info.imageNumber);
  DcmFileFormat file;
  DcmDataset& dataset = *file.getDataset();
  putHeader(dataset, frame.info, 0, 0,
            Series{recording_, studyUid_, seriesUid_, patientIdOf(naming_.stem(), recording_.model),
                   studyTimeUs_});
  uint64_t offset = 0;
  if (int32_t code = saveWithPixels(file, path, frame.pixels, frame.info.bytesPerPixel, &offset))
    return code;
  *where = {path.string(), offset, frame.info.bytesPerPixel};
  return 0;
}

// Writes the header of the side file and an empty pixel data element.
int32_t DicomWriter::openSpool(const Frame& first) {
  const auto path = dicomSpoolPath(naming_.multiImage());
  // Not truncated before it is locked: a side file of this name that another
  // live recording holds is left to it, whole.
  spool_ = PosixFile(path, PosixFile::Mode::CreateKeep);
  if (!spool_.isOpen()) return fileWriteError(path);
  if (!spool_.tryLock()) {
    const int32_t code = fileWriteError(path);
    spool_.close();
    return code;
  }
  listed_ = listSpool(path);
  first_ = first.info;
  DcmFileFormat file;
  // Written as for two frames or more, so that the frame increment is there;
  // a recording of one frame is rewritten without it at the end.
  putHeader(*file.getDataset(), first_, 2, 0,
            Series{recording_, studyUid_, seriesUid_, patientIdOf(naming_.stem(), recording_.model),
                   studyTimeUs_});
  // DCMTK drops trailing blanks: placeholders of full width, rewritten below
  // and at the end.
  file.getDataset()->putAndInsertString(DCM_NumberOfFrames, "4294967295");
  file.getDataset()->putAndInsertString(DCM_FrameTime, "0.00000000000000");
  // DCMTK writes by name into the file just created and locked above.
  if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) return fileWriteError(path);
  const uint64_t headerSize = spool_.size();
  const std::optional<uint64_t> count = findCountValue(spool_);
  if (!count) return fileWriteError(path);
  countOffset_ = *count;
  const std::optional<uint64_t> frameTime = findValue(spool_, kFrameTimeElement, kFrameTimeWidth);
  if (!frameTime) return fileWriteError(path);
  frameTimeOffset_ = *frameTime;
  pixelOffset_ = writePixelElement(spool_, headerSize, first_.bytesPerPixel, 0);
  if (pixelOffset_ == 0) return fileWriteError(path);
  lengthOffset_ = pixelOffset_ - sizeof(uint32_t);
  return patchCounts(spool_, countOffset_, lengthOffset_, 0, 0) ? 0 : fileWriteError(path);
}

int32_t DicomWriter::spool(const Frame& frame, FileLocation* where) {
  const auto path = dicomSpoolPath(naming_.multiImage());
  if (!spool_.isOpen()) {
    if (int32_t code = openSpool(frame)) {
      // Only a side file this recording opened and locked is its own to remove;
      // a link or another recording's file at its name stays.
      const bool own = spool_.isOpen();
      spool_.close();
      std::error_code ignored;
      if (own) std::filesystem::remove(path, ignored);
      forgetSpool(std::exchange(listed_, {}));
      return code;
    }
  }
  // DICOM lengths are 32-bit: the caller keeps a recording under 4 GiB.
  const uint64_t frameBytes = first_.pixelBytes();
  const uint64_t offset = pixelOffset_ + uint64_t{frames_} * frameBytes;
  const uint64_t bytes = uint64_t{frames_ + 1} * frameBytes;
  const uint8_t zero = 0;
  if (!sameGeometry(first_, frame.info) ||
      !spool_.writeAt(offset, frame.pixels.data(), frame.pixels.size()) ||
      (bytes & 1 && !spool_.writeAt(pixelOffset_ + bytes, &zero, 1)) ||
      !patchCounts(spool_, countOffset_, lengthOffset_, frames_ + 1, bytes))
    return fileWriteError(path);
  ++frames_;
  lastTimeUs_ = frame.info.timeUs;
  *where = {path.string(), offset, first_.bytesPerPixel};
  return 0;
}

// One frame names no frame increment: its file is made anew from the side
// file (one frame to copy) without the increment and the frame time.
bool DicomWriter::dropFrameIncrement(const std::filesystem::path& spoolPath) {
  DcmFileFormat file;
  if (file.loadFile(spoolPath.c_str()).bad()) return false;
  DcmDataset& dataset = *file.getDataset();
  dataset.findAndDeleteElement(DCM_FrameIncrementPointer);
  dataset.findAndDeleteElement(DCM_FrameTime);
  dataset.putAndInsertString(DCM_NumberOfFrames, "1");
  if (saveInPlace(file, naming_.multiImage()).bad()) return false;
  std::error_code error;
  std::filesystem::remove(spoolPath, error);
  return true;
}

// Also after a failed frame: the frames written before it make the file.
int32_t DicomWriter::finish(std::optional<FileLocation>* moved) {
  if (!spool_.isOpen()) return 0;
  const auto spoolPath = dicomSpoolPath(naming_.multiImage());
  const auto path = naming_.multiImage();
  const uint64_t bytes = uint64_t{frames_} * first_.pixelBytes();
  const double frameTimeMs =
      frames_ > 1 ? (lastTimeUs_ - first_.timeUs) / 1000.0 / (frames_ - 1) : 0;
  char frameTime[kFrameTimeWidth + 1];
  std::snprintf(frameTime, sizeof frameTime, "%-16.6g", frameTimeMs);
  bool kept = frames_ > 0 && spool_.truncate(pixelOffset_ + paddedLength(bytes)) &&
              patchCounts(spool_, countOffset_, lengthOffset_, frames_, bytes) &&
              spool_.writeAt(frameTimeOffset_, frameTime, kFrameTimeWidth);
  std::error_code error;
  uint64_t pixelOffset = pixelOffset_;
  if (kept && frames_ == 1) {
    kept = dropFrameIncrement(spoolPath);
    const uint64_t size = kept ? std::filesystem::file_size(path, error) : 0;
    kept = kept && !error && size >= paddedLength(bytes);
    if (kept) pixelOffset = size - paddedLength(bytes);
  } else if (kept) {
    std::filesystem::rename(spoolPath, path, error);
  }
  if (frames_ == 0) std::filesystem::remove(spoolPath, error);
  spool_.close();
  forgetSpool(std::exchange(listed_, {}));
  if (frames_ == 0) return 0;
  if (!kept || error) return fileWriteError(kept ? path : spoolPath);
  *moved = FileLocation{path.string(), pixelOffset, first_.bytesPerPixel};
  return 0;
}

uint32_t recoverDicomSpool(const std::filesystem::path& spool, std::string* error) {
  const std::string name = spool.string();
  if (name.size() <= std::strlen(kSpoolSuffix) ||
      name.compare(name.size() - std::strlen(kSpoolSuffix), std::string::npos, kSpoolSuffix) != 0) {
    *error = "not a side file";
    return 0;
  }
  PosixFile file(spool, PosixFile::Mode::Update);
  if (!file.isOpen()) {
    *error = std::generic_category().message(errno);
    return 0;
  }
  if (!file.tryLock()) {
    *error = kSpoolInUse;
    return 0;
  }
  // The header comes first: the earlier of the two is the element.
  std::optional<uint64_t> element = findInHeader(file, kPixelElementOW);
  const std::optional<uint64_t> byteElement = findInHeader(file, kPixelElementOB);
  if (!element || (byteElement && *byteElement < *element)) element = byteElement;
  const std::optional<uint64_t> countOffset = findCountValue(file);
  if (!element || !countOffset) {
    *error = "no multi-frame header";
    return 0;
  }
  const uint64_t lengthOffset = *element + kPixelElementOW.size();
  const uint64_t pixelOffset = lengthOffset + 4;
  uint32_t length = 0;
  if (!file.readAt(lengthOffset, &length, sizeof length) || file.size() < pixelOffset + length ||
      !file.truncate(pixelOffset + length)) {
    *error = "the pixel data are shorter than their length";
    return 0;
  }
  DcmFileFormat parsed;
  Uint16 rows = 0, columns = 0, bitsAllocated = 0;
  if (parsed.loadFile(spool.c_str()).bad() ||
      parsed.getDataset()->findAndGetUint16(DCM_Rows, rows).bad() ||
      parsed.getDataset()->findAndGetUint16(DCM_Columns, columns).bad() ||
      parsed.getDataset()->findAndGetUint16(DCM_BitsAllocated, bitsAllocated).bad() ||
      uint64_t{rows} * columns * bitsAllocated == 0) {
    *error = "the header does not parse";
    return 0;
  }
  const uint64_t frameBytes = uint64_t{rows} * columns * (bitsAllocated / 8);
  const auto whole = static_cast<uint32_t>(length / frameBytes);
  const uint64_t bytes = uint64_t{whole} * frameBytes;
  std::error_code removed;
  if (whole == 0) {
    std::filesystem::remove(spool, removed);
    *error = "no whole frame";
    return 0;
  }
  std::filesystem::path target = spool;
  target.replace_extension();
  std::error_code renamed;
  if (!file.truncate(pixelOffset + paddedLength(bytes)) ||
      !patchCounts(file, *countOffset, lengthOffset, whole, bytes) ||
      (std::filesystem::rename(spool, target, renamed), renamed)) {
    *error = "cannot rewrite it";
    return 0;
  }
  return whole;
}

}  // namespace qorv::platform
