/*
 * Maps each code to a readable text by a linear search of one constant table, filling a "{}" in
 * the text with the last detail recorded for that code. Details live in a map guarded by its own
 * mutex, so recordErrorDetail and errorText may run on different threads. Codes absent from the
 * table get a generic text showing the code in hex.
 */
#include "platform/error_codes.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace qorv::platform {

namespace {

// Gives a signed library constant the same bit pattern as uint32_t, matching the unsigned code
// errorText receives; 0x80002001 keeps its value.
constexpr uint32_t u(int32_t code) { return static_cast<uint32_t>(code); }

// One row of the table; errorText returns the first row whose code matches.
struct ErrorRow {
  uint32_t code;
  // May hold one "{}", which marks where the recorded detail goes.
  const char* text;
};

// Texts stay under 100 characters: the camera core reads them into 100 bytes.
constexpr ErrorRow kErrorRows[] = {
    {0x00000000, "No error"},
    // Camera access library
    {u(kErrNoCamera), "No camera at this interface and camera number, or it is already open"},
    {u(kErrInvalidHandle), "Invalid camera handle: the camera is not open"},
    {u(kErrNotStarted), "Camera access library not started: call tq5_startup first"},
    {u(kErrUnknownModel), "QORV_SIM_CAMERAS names an unknown camera model: \"{}\""},
    {u(kErrNullPointer), "A required pointer argument is null"},
    {u(kErrStructSize), "The structure's size field does not match the structure"},
    {u(kErrBufferTooSmall), "The buffer is too small for the result"},
    {u(kErrBusyRecording), "Not possible while the camera is recording"},
    {u(kErrNotArmed), "Camera not armed: settings changed since the last arm"},
    {u(kErrTimeBase), "Invalid time base: must be 0 (ns), 1 (us) or 2 (ms)"},
    {u(kErrExposureRange), "Exposure time outside the camera's limits"},
    {u(kErrDelayRange), "Delay time outside the camera's limits"},
    {u(kErrRoiOrder), "Region of interest: corners must start at 1 and x0 <= x1, y0 <= y1"},
    {u(kErrRoiOutside), "Region of interest outside the sensor"},
    {u(kErrRoiStep), "Region of interest not on the camera's ROI steps"},
    {u(kErrRoiTooSmall), "Region of interest smaller than the camera's minimum size"},
    {u(kErrRoiSymmetric), "Region of interest must be symmetric about the sensor centre"},
    {u(kErrRoiBinning), "Region of interest does not fit the sensor with the current binning"},
    {u(kErrBinning), "Binning factor or binning mode not supported by this camera"},
    {u(kErrPixelRate), "Pixel rate not supported: use one of the description's pixel rates"},
    {u(kErrConversionFactor),
     "Conversion factor not supported: use one of the description's factors"},
    {u(kErrModeValue), "Mode value out of range for this camera"},
    {u(kErrParameter), "Unknown camera parameter, wrong length or unsupported value"},
    {u(kErrSelector), "Unknown description selector"},
    {u(kErrSegment), "Invalid camera-memory segment: segments are numbered 1 to 4"},
    {u(kErrSegmentSizes), "Camera-memory segment sizes exceed the camera memory"},
    {u(kErrSignalIndex), "Invalid hardware signal index"},
    {u(kErrSignalSetting), "Invalid hardware signal setting"},
    {u(kErrNoFeature), "The camera has no feature of that name"},
    {u(kErrFeatureValue),
     "The camera refused the feature's value (outside its range or not writable now)"},
    {u(kErrNotSupported), "Function not supported by this camera"},
    {u(kErrSegmentEmpty), "The active camera-memory segment has no memory allocated"},
    // Recorder library
    {u(kErrRecInvalidHandle), "Invalid recorder handle: no such recorder, or it was deleted"},
    {u(kErrRecNullPointer), "Recorder: a required pointer argument is null"},
    {u(kErrRecCamera), "Recorder: the camera handle is not an open camera of this recorder"},
    {u(kErrRecParameter),
     "Recorder: invalid argument (camera count must be 1, no image distribution)"},
    {u(kErrRecType), "Recorder: type must be 1 (files), 2 (host memory) or 3 (camera memory)"},
    {u(kErrRecSubMode), "Recorder: sub-mode not valid for this recorder type"},
    {u(kErrRecNotInitialised), "Recorder not initialised: call rec_init first"},
    {u(kErrRecRunning), "Not possible while the recorder is running"},
    {u(kErrRecCount), "Recorder: image count is 0 or above the recorder's capacity"},
    {u(kErrRecFilePath),
     "Recorder: file path missing for a file recorder, given for another, or not usable{}"},
    {u(kErrRecFileWrite), "Recorder: cannot write image file{}"},
    {u(kErrRecFileRead), "Recorder: cannot read back image file \"{}\""},
    {u(kErrRecIndex), "Recorder: no image at this index"},
    {u(kErrRecCrop), "Recorder: crop corners out of order or outside the image"},
    {u(kErrRecEmptyRange), "Recorder: the index range to average holds no image"},
    {u(kErrRecStructSize), "Recorder: the structure's size field does not match the structure"},
    {u(kErrRecCompression), "Recorder: compression parameters missing or invalid"},
    {u(kErrRecSegment), "Recorder: camera-memory segment must be 1 to 4 and the active segment"},
    {u(kErrRecNoCamRam), "Recorder: this camera has no camera memory"},
    {u(kErrRecAutoExposure), "Recorder: invalid automatic exposure limits, speed or region"},
    {u(kErrRecNoMemory), "Recorder: the images do not fit the host memory budget{}"},
    {u(kErrRecFileTooLarge), "Recorder: the images do not fit one file of this format"},
    {u(kErrRecFrameSize), "Recorder: the camera's image size changed since rec_create"},
    {u(kErrRecStorageMode), "Recorder: camera memory is in FIFO storage mode and keeps no image"},
    {u(kErrRecDiskReserve), "Recorder: the next image would eat into the free-space reserve of {}"},
    {u(kErrRecFramesFailing),
     "Recorder: no whole frame arrived for 10 s while frames kept arriving incomplete or missing"},
    {u(kErrRecFilterMissing),
     "Recorder: the HDF5 filter plugin {} is not installed or not on HDF5_PLUGIN_PATH"},
    // Conversion library
    {u(kErrConvNullPointer), "Conversion: a required pointer argument is null"},
    {u(kErrConvStructSize), "Conversion: the structure's size field does not match the structure"},
    {u(kErrConvUnknownKind), "Conversion: unknown converter kind (1 to 4)"},
    {u(kErrConvWrongKind), "Conversion: the call does not fit the converter's kind"},
    {u(kErrConvImageSize), "Conversion: image width or height outside 1 to 65535"},
    {u(kErrConvColorMode), "Conversion: colour mode outside 0 to 3"},
    {u(kErrConvValueRange), "Conversion: a setting or argument is out of range"},
    {u(kErrConvLutType), "Conversion: LUT type outside 0 to 3"},
    {u(kErrConvLutUnreadable), "Conversion: the LUT file cannot be read: \"{}\""},
    {u(kErrConvLutFormat), "Conversion: the LUT file does not have its type's format: \"{}\""},
    {u(kErrConvCrop), "Conversion: the crop is not inside the image"},
    {u(kErrConvNotMeasurable), "Conversion: no colour to measure in the crop (dark or clipped)"},
    {u(kErrConvInvalidHandle), "Conversion: invalid converter handle"},
    {u(kErrConvMeasureMode), "Conversion: unsupported measurement mode (must be 0)"},
    // The camera core
    {kErrInvalidArgument, "Invalid argument or state"},
    {kErrNoMemory, "Not enough memory or too few images"},
    {kErrNotSupportedNow, "Not supported in this situation"},
    {kErrLutFileMissing, "Look-up-table file missing"},
    {kErrFilePath, "File path missing, or given where none is allowed"},
    {kErrSignalNotSupported, "Hardware signal not supported"},
    {kErrWhileRecording, "Not possible while recording"},
    {kErrNoRecorder, "No recorder yet: start a record first"},
    {kErrFeatureMissing, "Camera lacks this feature"},
    {kErrUnknownValue, "Unknown value"},
    {kErrTimeout, "Timeout: no image arrived in time"},
};

// Per-code details, written by recordErrorDetail and read by errorText.
struct Details {
  std::mutex mutex;
  // At most one detail per code; a new one replaces the old.
  std::map<uint32_t, std::string> byCode;  // guarded by mutex
};

Details& details() {
  // A function-local static is built on first use with thread-safe initialisation, and every
  // caller shares it.
  static Details instance;
  return instance;
}

// Returns an empty string when nothing was recorded, so the "{}" then drops out of the text.
std::string detailFor(uint32_t code) {
  Details& d = details();
  // The lock is held only for the lookup and the copy; the caller gets its own string, so the map
  // may change afterwards.
  std::lock_guard lock(d.mutex);
  auto found = d.byCode.find(code);
  return found == d.byCode.end() ? std::string() : found->second;
}

}  // namespace

std::string errorText(uint32_t code) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.code != code) continue;
    std::string text = row.text;
    // Only the first "{}" is replaced. A detail stays after it is read, so a later failure with
    // the same code shows the old detail until a new one is recorded.
    if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, detailFor(code));
    return text;
  }
  // 64 bytes hold the 21-character prefix plus 8 hex digits; code 0x12 reads "Unknown error code
  // 0x00000012".
  char generic[64];
  std::snprintf(generic, sizeof generic, "Unknown error code 0x%08X", code);
  return generic;
}

// Stores the detail under the code's unsigned bit pattern, the same key that errorText looks up.
void recordErrorDetail(int32_t code, std::string detail) {
  Details& d = details();
  std::lock_guard lock(d.mutex);
  // Moved into the map, replacing any earlier detail for this code.
  d.byCode[static_cast<uint32_t>(code)] = std::move(detail);
}

}  // namespace qorv::platform
