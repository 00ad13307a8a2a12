// Opening and closing a camera, its identity and capabilities.
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera/camera_exception.h"
#include "platform/error_codes.h"

namespace qorv {

namespace {

// Interfaces searched, in this order, each for camera numbers 0 to 63.
constexpr uint16_t kOpenInterfaces[] = {1, 2, 3, 4, 5, 6, 7, 8, 11};
// Camera numbers 0 to 63 are tried on each interface.
constexpr uint16_t kCamerasPerInterface = 64;
// Bits of an open result that say "no camera at this number".
constexpr uint32_t kNoCameraMask = 0x8000FFFF;
constexpr auto kNoCamera = static_cast<uint32_t>(platform::kErrNoCamera);

// One entry per output format. kind selects the converter built for an owning entry; sharesWith
// names the format whose converter is reused.
struct OutputFormat {
  DataFormat format;
  int32_t kind;           // converter kind; unused when shared
  DataFormat sharesWith;  // Undefined: owns a converter
};

// On a mono camera, Mono8 gets a mono converter and BGR8 a pseudo-colour one; the other 8-bit
// colour orders share BGR8's converter.
constexpr OutputFormat kMonoOutputs[] = {
    {DataFormat::Mono8, kConvMono8, DataFormat::Undefined},
    {DataFormat::BGR8, kConvPseudo8, DataFormat::Undefined},
    {DataFormat::RGB8, 0, DataFormat::BGR8},
    {DataFormat::RGBA8, 0, DataFormat::BGR8},
    {DataFormat::BGRA8, 0, DataFormat::BGR8},
};

// On a colour camera, the 8-bit colour orders share BGR8's converter and RGB16 shares BGR16's.
constexpr OutputFormat kColorOutputs[] = {
    {DataFormat::Mono8, kConvMono8, DataFormat::Undefined},
    {DataFormat::BGR8, kConvColor8, DataFormat::Undefined},
    {DataFormat::BGR16, kConvColor16, DataFormat::Undefined},
    {DataFormat::RGB8, 0, DataFormat::BGR8},
    {DataFormat::RGBA8, 0, DataFormat::BGR8},
    {DataFormat::BGRA8, 0, DataFormat::BGR8},
    {DataFormat::RGB16, 0, DataFormat::BGR16},
};

bool isColorSensor(const QORV_Description& desc) { return (desc.wSensorTypeDESC & 0x1) != 0; }

// Copies entries up to the first zero: {40, 80, 0, 120} gives {40, 80}.
template <typename Entry, size_t N>
auto leadingNonZero(const Entry (&entries)[N]) {
  std::vector<Entry> values;
  for (Entry entry : entries) {
    if (entry == 0) break;
    values.push_back(entry);
  }
  return values;
}

// Stepping 1 counts up by one, and any other stepping doubles: maximum 8 with stepping 2 gives 1,
// 2, 4, 8. A maximum of 0 gives an empty list; the uint32_t counter lets the loop end at maximum
// 65535 instead of wrapping.
std::vector<uint16_t> binningFactors(uint16_t maximum, uint16_t stepping) {
  std::vector<uint16_t> factors;
  for (uint32_t f = 1; f <= maximum; f = stepping == 1 ? f + 1 : f * 2)
    factors.push_back(static_cast<uint16_t>(f));
  return factors;
}

}  // namespace

// A negative camera_number accepts any number, and kAnyInterface accepts any interface.
Camera::Camera(uint16_t interface_type, int32_t camera_number) {
  openAndPrepare(interface_type, camera_number, std::nullopt);
}

Camera::Camera(const CameraIdentity& identity) {
  openAndPrepare(identity.interfaceType, identity.cameraNumber, identity.serial);
}

// The order matters: the camera is opened and identified first, because the serial check and the
// conversion tables both read what readIdentity stored.
void Camera::openAndPrepare(uint16_t interface_type, int32_t camera_number,
                            std::optional<uint32_t> serial) {
  openByInterfaceList(interface_type, camera_number);
  readIdentity();
  // Another camera at the place (the bus changed) is no substitute: the
  // handle closes it when the constructor throws.
  if (serial && getSerial() != *serial) {
    throw CameraException("Camera SN " + std::to_string(getSerial()) + " found in place of SN " +
                              std::to_string(*serial),
                          kNoCamera);
  }
  buildConversionTables();
  defaultConfiguration();
}

// A running record is stopped first; the result of the stop goes to reportCloseResult and is not
// thrown from the destructor.
Camera::~Camera() {
  if (isRecording()) reportCloseResult(rec_stop(recorder()->get(), handle()));
  close();
}

// Converters are dropped under convertMutex_, and the recorder is moved out under stateMutex_ and
// released after that lock is gone. The camera handle is closed last.
void Camera::close() noexcept {
  {
    std::lock_guard lock(convertMutex_);
    converters_.clear();
  }
  std::shared_ptr<Recorder> released;
  {
    std::lock_guard lock(stateMutex_);
    released = std::move(recorder_);
  }
  released.reset();
  camera_.close();
}

void Camera::openByInterfaceList(uint16_t interface_type, int32_t camera_number) {
  auto result = static_cast<int32_t>(kNoCamera);  // also the answer when nothing was tried
  // Interfaces are tried in table order, and a given interface_type limits the search to that one.
  for (uint16_t interface : kOpenInterfaces) {
    if (interface_type != kAnyInterface && interface != interface_type) continue;
    for (uint16_t number = 0; number < kCamerasPerInterface; ++number) {
      if (camera_number >= 0 && number != camera_number) continue;
      OpenRequest request{};
      request.wSize = sizeof(request);
      request.wInterfaceType = interface;
      request.wCameraNumber = number;
      request.wCameraNumAtInterface = number;
      TQ5_CAMERA opened = nullptr;
      result = tq5_open_camera(&opened, &request);
      if (result == 0) {
        camera_ = CameraHandle(opened);
        interfaceType_ = static_cast<InterfaceType>(interface);
        cameraNumber_ = number;
        return;
      }
      // A result that matches kNoCamera under the mask moves on to the next number; any other
      // failure abandons this interface and tries the next one.
      if ((static_cast<uint32_t>(result) & kNoCameraMask) != kNoCamera) break;
    }
  }
  // The last open result is thrown, or kNoCamera when no interface matched.
  throw CameraException(static_cast<uint32_t>(result));
}

// The description is stored under stateMutex_, because description() reads it from other threads
// under the same lock.
void Camera::readIdentity() {
  const QORV_Description desc = readRawDescription();
  {
    std::lock_guard lock(stateMutex_);
    rawDescription_ = desc;
  }
  cameraType_.wSize = sizeof(cameraType_);
  throwIfFailed(tq5_get_camera_type(handle(), &cameraType_));
  char name[260] = {};
  throwIfFailed(tq5_get_camera_name(handle(), name, sizeof(name)));
  // strnlen keeps the copy inside the 260-byte buffer even if no terminator was written.
  name_.assign(name, strnlen(name, sizeof(name)));
}

void Camera::buildConversionTables() {
  const bool color = isColored();
  const std::span<const OutputFormat> outputs = color ? std::span<const OutputFormat>(kColorOutputs)
                                                      : std::span<const OutputFormat>(kMonoOutputs);
  std::lock_guard lock(convertMutex_);
  for (const OutputFormat& output : outputs) {
    // Mono8 always gets a mono control; the other formats get colour controls on a colour camera
    // and pseudo-colour controls on a mono one.
    if (output.format == DataFormat::Mono8)
      convertControls_[output.format] = ConvertControlMono{};
    else if (color)
      convertControls_[output.format] = ConvertControlColor{};
    else
      convertControls_[output.format] = ConvertControlPseudoColor{};
    // Each flag starts true, so the first auto-min-max conversion of each format seeds its limits.
    firstImageFlags_[output.format] = true;
  }
  if (color) {
    for (DataFormat format :
         {DataFormat::BGR8, DataFormat::BGRA8, DataFormat::RGB8, DataFormat::RGBA8})
      updateWhiteBalanceBounds(format);
  }
  const SensorInfo sensor = getSensorInfo();
  for (const OutputFormat& output : outputs) {
    // Each sharing entry comes after the entry it shares with in both tables, so converters_.at
    // finds that converter already built.
    converters_[output.format] = output.sharesWith == DataFormat::Undefined
                                     ? std::make_shared<Converter>(sensor, output.kind)
                                     : converters_.at(output.sharesWith);
    // On a shared converter, each format's control is written in table order, and the last one
    // applied stays.
    applyConvertControl(output.format);
  }
}

QORV_Description Camera::description() const {
  std::lock_guard lock(stateMutex_);
  return rawDescription_;
}

// Queries the camera afresh, unlike description(), which returns the stored copy.
QORV_Description Camera::readRawDescription() const {
  QORV_Description desc{};
  desc.wSize = sizeof(desc);
  throwIfFailed(tq5_get_description(handle(), &desc));
  return desc;
}

std::string Camera::getName() const { return name_; }

uint32_t Camera::getSerial() const { return cameraType_.dwSerialNumber; }

InterfaceType Camera::getInterface() const { return interfaceType_; }

CameraIdentity Camera::identity() const {
  return {static_cast<uint16_t>(interfaceType_), cameraNumber_, getSerial()};
}

bool Camera::isColored() const { return isColorSensor(description()); }

// The camera counts as having RAM unless the no-CamRam capability bit is set.
bool Camera::hasRam() const { return (description().dwGeneralCapsDESC1 & kCaps1NoCamRam) == 0; }

// Returns the status of the health query as a code and discards the readings; it never throws.
uint32_t Camera::healthFailure() const noexcept {
  uint32_t warnings = 0, errors = 0, status = 0;
  return static_cast<uint32_t>(tq5_get_health(handle(), &warnings, &errors, &status));
}

std::array<uint32_t, 4> Camera::readPixelFormatParameter() const {
  std::array<uint32_t, 4> buffer{};
  throwIfFailed(tq5_get_parameter(handle(), kParameterPixelFormat, buffer.data(), buffer.size()));
  return buffer;
}

// Maps bit depths 8, 10, 12, 14 and 16 to pixel formats; any other depth throws kErrUnknownValue.
uint32_t Camera::pixelFormatOfDepth(uint16_t depth) {
  switch (depth) {
    case 8:
      return kPixelFormat8Bit;
    case 10:
      return kPixelFormat10Bit;
    case 12:
      return kPixelFormat12Bit;
    case 14:
      return kPixelFormat14Bit;
    case 16:
      return kPixelFormat16Bit;
    default:
      throw CameraException("Unknown dynamic resolution: " + std::to_string(depth),
                            kErrUnknownValue);
  }
}

RawFormat Camera::rawFormatOfCamera() const {
  const QORV_Description desc = description();
  // Without the pixel-format parameter, a depth of 8 bits or less means byte raw data; otherwise
  // element 0 of the parameter decides.
  if ((desc.dwGeneralCapsDESC3 & kCaps3PixelFormatParameter) == 0)
    return desc.wDynResDESC <= 8 ? RawFormat::Byte : RawFormat::Word;
  return readPixelFormatParameter()[0] == kPixelFormat8Bit ? RawFormat::Byte : RawFormat::Word;
}

// While a recorder exists, the raw format it records with is reported instead of the camera's
// current one.
RawFormat Camera::getRawFormat() const {
  {
    std::lock_guard lock(stateMutex_);
    if (recorder_) return recordRawFormat_;
  }
  return rawFormatOfCamera();
}

Description Camera::getDescription() const {
  Description d;
  // The identity fields are filled before the handle check, so a closed camera still reports them.
  d.serial = cameraType_.dwSerialNumber;
  d.type = cameraType_.wCamType;
  d.sub_type = cameraType_.wCamSubType;
  d.interface_type = interfaceType_;
  d.is_colored = isColored();
  if (handle() == nullptr) return d;

  const QORV_Description desc = readRawDescription();
  const uint32_t caps1 = desc.dwGeneralCapsDESC1;
  ExtendedDescription ext{};
  ext.wSize = sizeof(ext);
  if (caps1 & kCaps1ExtendedDescription)
    throwIfFailed(tq5_get_description_ext(handle(), &ext, kDescriptionSelectorExtended));

  uint32_t minExposure = desc.dwMinExposureDESC, maxExposure = desc.dwMaxExposureDESC;
  uint32_t minDelay = desc.dwMinDelayDESC, maxDelay = desc.dwMaxDelayDESC;
  if (desc.wIRDESC != 0) {
    uint16_t ir = 0;
    throwIfFailed(tq5_get_ir_sensitivity(handle(), &ir));
    // An IR sensitivity of 1 switches to the IR exposure and delay limits.
    if (ir == 1) {
      minExposure = desc.dwMinExposureIRDESC;
      maxExposure = desc.dwMaxExposureIRDESC;
      minDelay = desc.dwMinDelayIRDESC;
      maxDelay = desc.dwMaxDelayIRDESC;
    }
  }
  // The minima and steps are divided by 1e9 and the maxima by 1e3 to give seconds.
  d.min_exposure_time_s = minExposure / 1e9;
  d.max_exposure_time_s = maxExposure / 1e3;
  d.min_exposure_step_s = desc.dwMinExposureStepDESC / 1e9;
  d.min_delay_time_s = minDelay / 1e9;
  d.max_delay_time_s = maxDelay / 1e3;
  d.min_delay_step_s = desc.dwMinDelayStepDESC / 1e9;

  uint16_t sensorFormat = 0;
  throwIfFailed(tq5_get_sensor_format(handle(), &sensorFormat));
  // A non-zero sensor format selects the extended resolutions.
  const bool extended = sensorFormat != 0;
  d.max_width = extended ? desc.wMaxHorzResExtDESC : desc.wMaxHorzResStdDESC;
  d.max_height = extended ? desc.wMaxVertResExtDESC : desc.wMaxVertResStdDESC;
  if (caps1 & kCaps1ExtendedDescription) {
    d.min_width = extended ? ext.wMinSizeHorzExtDESC : ext.wMinSizeHorzStdDESC;
    d.min_height = extended ? ext.wMinSizeVertExtDESC : ext.wMinSizeVertStdDESC;
  } else {
    d.min_width = desc.wMinSizeHorzDESC;
    d.min_height = desc.wMinSizeVertDESC;
  }

  d.roi_step_horz = desc.wRoiHorStepsDESC;
  d.roi_step_vert = desc.wRoiVertStepsDESC;
  d.roi_symmetric_horz = (caps1 & kCaps1RoiHorzSymmetric) != 0;
  d.roi_symmetric_vert = (caps1 & kCaps1RoiVertSymmetric) != 0;
  d.bit_resolution = desc.wDynResDESC;
  d.has_timestamp_mode = (caps1 & kCaps1NoTimestamp) == 0;
  d.has_timestamp_mode_ascii_only = (caps1 & kCaps1TimestampAsciiOnly) != 0;
  d.pixelrate_vec = leadingNonZero(desc.dwPixelRateDESC);
  for (uint16_t factor : leadingNonZero(desc.wConvFactDESC))
    d.conversion_factor_vec.push_back(factor / 100.0);
  d.has_trigger_mode_extexpctrl = (caps1 & kCaps1NoExtExpCtrl) == 0;
  d.has_acquire_mode = (caps1 & kCaps1NoAcquireMode) == 0;
  d.has_ext_acquire_mode = (caps1 & kCaps1ExtAcquireMode) != 0;
  d.has_metadata_mode = (caps1 & kCaps1Metadata) != 0;
  d.has_ram = (caps1 & kCaps1NoCamRam) == 0;
  d.binning_horz_vec = binningFactors(desc.wMaxBinHorzDESC, desc.wBinHorzSteppingDESC);
  d.binning_vert_vec = binningFactors(desc.wMaxBinVertDESC, desc.wBinVertSteppingDESC);
  d.has_average_binning = (desc.dwGeneralCapsDESC3 & kCaps3AverageBinning) != 0;

  if (desc.dwGeneralCapsDESC3 & kCaps3PixelFormatParameter) {
    const uint32_t supported = readPixelFormatParameter()[1];
    // Each of the eight bits from 1 to 128 that is set in the supported mask is listed: 0x5 gives
    // 1 and 4.
    for (uint32_t format = 1; format <= 128; format *= 2)
      if (supported & format) d.pixel_format_vec.push_back(format);
  } else {
    d.pixel_format_vec.push_back(pixelFormatOfDepth(desc.wDynResDESC));
  }
  return d;
}

SensorInfo Camera::getSensorInfo() const {
  const QORV_Description desc = description();
  SensorInfo info{};
  info.wSize = sizeof(info);
  uint16_t attribute = 0xFFFF;
  throwIfFailed(tq5_get_sensor_attribute(handle(), &attribute));
  // Bit 1 is set when the attribute is 0, and bit 0 for a colour sensor, so a colour sensor with
  // attribute 0 gives 3.
  info.iSensorInfoBits = (attribute == 0 ? 2 : 0) | (isColorSensor(desc) ? 1 : 0);
  // An identity matrix is used unless the camera reports the colour-matrix capability, in which
  // case its own matrix replaces it.
  info.strColorCoeff = ColorCoefficients{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  if (desc.dwGeneralCapsDESC1 & kCaps1ColorMatrix)
    throwIfFailed(tq5_get_color_matrix(handle(), &info.strColorCoeff));
  info.iConversionFactor = 0;
  info.iDataBits = desc.wDynResDESC;
  uint16_t darkOffset = 100;
  throwIfFailed(tq5_get_dark_offset(handle(), &darkOffset));
  info.iDarkOffset = darkOffset;
  info.iCamNum = 0;
  info.hCamera = handle();
  return info;
}

}  // namespace qorv
