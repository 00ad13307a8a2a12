#pragma once
// The facade that owns one camera for its server. Every camera operation runs
// in one of four families: locked or unlocked, action (true on success) or
// query (the value). A camera failure never leaves the facade: it is written as
// one console line (the operation's log text, "failed:", the message) and kept
// as the LastError of the calling thread; the result is then false or empty.
// Without an open camera an operation gives false or empty, logging nothing,
// with the LastError of why there is none: the failed open's, or
// {0x80002002 (invalid handle), "reopen"} while a reopen runs.
//
// The LastError belongs to the thread that called: concurrent requests on one
// camera each read the failure of their own operation, never another's. A
// thread keeps one, that of its last failure on this camera control.
//
// Locked operations hold the camera mutex for the whole camera call, so they
// never overlap on one camera. Unlocked ones (queries, the exposure and delay
// setters) run beside them, holding the camera through a lease so that reopen
// or destruction cannot free it under them.
//
// Adding an operation: one line that names the family, the log text (the
// operation name recorded in LastError is the text up to "(", after "cam_->")
// and the camera call:
//   return run<Locking::locked>("cam_->setCamRamAllocation(percents)",
//                               [&](Camera& c) { c.setCamRamAllocation(percents); });
// The few operations whose failure line is "name() failed:" pass "name() " as
// their log text, as open does.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "camera/camera.h"
#include "camera/camera_exception.h"
#include "control/camera_slot.h"

namespace qorv {

struct LastError {
  int32_t code = 0;
  std::string where;
  friend bool operator==(const LastError&, const LastError&) = default;
};

class CameraControl {
 public:
  // Opens the next camera that can be opened (kAnyInterface, kAnyCameraNumber:
  // any) and applies its default configuration; throws CameraException with
  // the failure's code. The camera opened is this control's camera for good:
  // see identity().
  CameraControl(uint16_t interface_type, int32_t camera_number);
  // Serves `camera`, opened already (and in its default state); see identity().
  explicit CameraControl(std::shared_ptr<Camera> camera);
  ~CameraControl();
  CameraControl(const CameraControl&) = delete;
  CameraControl& operator=(const CameraControl&) = delete;

  // The camera this control serves: the one its constructor opened.
  CameraIdentity identity() const { return identity_; }
  // Closes the camera, then opens the same camera again (by identity(): same
  // interface, number and serial) in its default state; false, logged as
  // "open() failed:", when it cannot, and the control then has no camera until
  // a later reopen succeeds. Waits in progress on the camera are ended first;
  // locked operations wait for the reopen and run on the reopened camera.
  // A lost camera (see keepConnected) is not reopened here: false at once,
  // with the lost camera's code, as the background search brings it back,
  // unless its health query passes again.
  bool reopen();

  // What a step of keepConnected changed.
  enum class Connection { unchanged, lost, back };
  // One step of the background search (host/), never run by a client. A
  // camera that fails its health query, or a control left without one by a
  // failed reopen, is lost. A lost camera stays installed, so that what it
  // recorded stays readable and its operations fail at once with its lost
  // code; each later step opens identity() again beside it, outside the
  // camera mutex, applies the settings last written through this control
  // (configuration and gain; a reopen or defaultConfiguration forgets them)
  // and, once that succeeds, installs it in the lost camera's place.
  Connection keepConnected();
  bool isLost() const { return lost_; }
  // Ends every wait of the camera for its recorder (waits, a sequence record,
  // a batch of images), in progress or to come, as failures, so that no request
  // can outlast the server or block a reopen. Takes no camera mutex; a reopen
  // brings a camera whose waits work again.
  void abandonWaits();

  // The calling thread's LastError on this control.
  std::optional<LastError> getLastError() const;
  void clearLastError();
  // The last error, emptying it in the same step.
  std::optional<LastError> takeLastError();

  // The library's raw description; on failure empty with the LastError
  // {0x3000, "getQORVDescription"}, nothing logged. Ignores `opened`.
  std::optional<QORV_Description> getQORVDescription();

  // Identity and capabilities
  std::optional<std::string> getName();
  std::optional<uint32_t> getSerial();
  std::optional<InterfaceType> getInterface();
  std::optional<RawFormat> getRawFormat();
  std::optional<bool> isColored();
  std::optional<bool> hasRam();
  std::optional<bool> isRecording();
  std::optional<Description> getDescription();
  std::optional<SensorInfo> getSensorInfo();

  // Configuration, timing and automatic exposure
  std::optional<Configuration> getConfiguration();
  bool setConfiguration(const Configuration& config);
  bool defaultConfiguration();
  std::optional<double> getExposureTime();
  bool setExposureTime(double s);
  std::optional<double> getDelayTime();
  bool setDelayTime(double s);
  bool configureAutoExposure(AutoExposureRegion region_type, double min_exposure_s,
                             double max_exposure_s);
  bool autoExposureOn();
  bool autoExposureOff();

  // Recording. The waits, trigger and stop take no camera mutex, so they reach
  // the camera while a locked operation (a sequence record included) runs:
  // stop is how such a record is ended.
  bool record(uint32_t count, RecordMode mode, const std::filesystem::path& path, uint16_t flags,
              FileCompression compression = FileCompression::none);
  bool stop();
  // The value false, not empty, when no camera is open.
  std::optional<bool> trigger();
  // `abandoned` ends the wait as a failure once it holds (see Camera).
  bool waitForFirstImage(bool delay, double timeout_s, const Camera::AbandonCheck& abandoned = {});
  bool waitForNewImage(bool delay, double timeout_s, const Camera::AbandonCheck& abandoned = {});
  std::optional<uint64_t> getRecordedImageCount();
  std::optional<RecordStatistics> getStatistics();
  std::optional<uint64_t> getRecorderBufferSize();
  // For a stream that follows the record: unlocked, and not the client's
  // fetch (see Camera::peekLatestImage), so that neither a stream nor a
  // client waits for the other.
  std::optional<Camera::RecordProgress> recordProgress();
  bool peekLatestImage(Image& image_ref, const std::optional<Roi>& crop, DataFormat data_format,
                       Conversion conversion, LentPixels* lent);
  // For monitoring: no camera mutex, and a failure leaves neither a console
  // line nor a LastError (empty then).
  std::optional<RecorderCounts> recorderCounts();

  // Image retrieval. `conversion`, `lent` and `batch` as in Camera.
  bool image(Image& image_ref, uint32_t image_index, DataFormat data_format,
             const std::optional<CompressionParameters>& comp_params,
             Conversion conversion = Conversion::Pixels, LentPixels* lent = nullptr);
  bool image(Image& image_ref, const Roi& crop, uint32_t image_index, DataFormat data_format,
             const std::optional<CompressionParameters>& comp_params,
             Conversion conversion = Conversion::Pixels, LentPixels* lent = nullptr);
  bool images(std::vector<Image>& images, DataFormat data_format, uint32_t start_index,
              const std::optional<CompressionParameters>& comp_params,
              Conversion conversion = Conversion::Pixels, ImageBatch* batch = nullptr);
  bool images(std::vector<Image>& images, const Roi& crop, DataFormat data_format,
              uint32_t start_index, const std::optional<CompressionParameters>& comp_params,
              Conversion conversion = Conversion::Pixels, ImageBatch* batch = nullptr);
  bool imageAverage(Image& image_ref, DataFormat data_format,
                    Conversion conversion = Conversion::Pixels);
  bool imageAverage(Image& image_ref, const Roi& crop, DataFormat data_format,
                    Conversion conversion = Conversion::Pixels);

  // Camera memory
  std::optional<uint16_t> getCamRamSegment();
  bool switchToCamRam(uint16_t segment);
  bool switchToCamRam();
  std::optional<uint32_t> getCamRamMaxImages();
  std::optional<uint32_t> getCamRamNumImages();
  std::optional<SegmentValues> getCamRamAllocation();
  bool setCamRamAllocation(const std::vector<uint32_t>& percents);

  // Conversion settings
  std::optional<ConvertControl> getConvertControl(DataFormat data_format);
  bool setConvertControl(DataFormat data_format, const ConvertControl& variant_settings);
  bool loadLut(DataFormat data_format, const std::filesystem::path& lut_file);
  bool adaptWhiteBalance(const Image& image);
  bool adaptWhiteBalance(const Image& image, const Roi& crop);
  std::optional<int32_t> calculateColorMode(const Roi& crop);

  // Hardware signals; the outputs answer whether the line offers the signal
  // type.
  bool configureHWIO_1_exposureTrigger(bool on, EdgePolarity polarity);
  bool configureHWIO_2_acquireEnable(bool on, LevelPolarity polarity);
  std::optional<bool> configureHWIO_3_statusBusy(bool on, LevelPolarity polarity,
                                                 BusySignalType signal_type);
  std::optional<bool> configureHWIO_4_statusExpos(bool on, LevelPolarity polarity,
                                                  ExposSignalType signal_type,
                                                  SignalTiming signal_timing);

  // Named features and gain: unlocked, as the exposure setters, so that they
  // reach the device while a sequence record runs; the device decides what
  // may change while it records.
  std::optional<std::vector<FeatureInfo>> getFeatures();
  std::optional<FeatureInfo> getFeature(const std::string& name);
  bool setFeature(const std::string& name, const FeatureValue& value);
  std::optional<double> getGain();
  bool setGain(double gain);

 private:
  enum class Locking { locked, unlocked };

  template <typename Value>
  using Result = std::conditional_t<std::is_void_v<Value>, bool, std::optional<Value>>;

  // Runs one camera operation in its family; see the top of this file.
  template <Locking locking, typename Operation>
  auto run(std::string_view logText, Operation&& operation)
      -> Result<std::invoke_result_t<Operation&, Camera&>>;

  // Writes the failure line and records the LastError; the operation name is
  // taken from the log text.
  void recordFailure(std::string_view logText, const CameraException& error);
  void setLastError(LastError error);
  // Gives the calling thread the reason there is no camera as its LastError.
  void recordUnavailable();
  // Installs a camera opened by `open` and applies its default configuration;
  // on failure records it and keeps it as the reason there is no camera.
  // Expects mutex_ held and no camera installed.
  template <typename Open>
  bool installOpened(Open&& open);
  // Whether the installed camera fails its health query; if so, marks the
  // control lost with that failure as the reason it has no camera. Expects
  // reopenMutex_ held.
  bool noticeLoss();
  // Whether a camera marked lost passes its health query again (the failure
  // passed); if so, it is no longer lost. Expects reopenMutex_ held.
  bool healthyAgain();
  // The settings to restore after a loss: taken after each setter that
  // succeeded, forgotten when the camera returns to its default state.
  void rememberSettings(const Camera& camera);
  void rememberSettings(const Configuration& settings);
  void rememberGain(double gain);
  void forgetSettings();
  void restoreSettings(Camera& camera);
  // Ends a record of the held camera, so that a wait which keeps the camera
  // alive sees it end and returns, then abandons whatever still waits (for a
  // first image that never came, or a sequence record, which holds mutex_), so
  // that the camera can be locked and closed.
  void endWaitsForRemoval();

  const uint64_t id_;  // tells this control's LastError from another's in a thread
  CameraSlot camera_;
  // One reopen or search step at a time; taken before mutex_.
  std::mutex reopenMutex_;
  std::mutex mutex_;  // the camera mutex: serialises the locked operations
  // Written under mutex_; read by the unlocked operations.
  std::atomic<bool> opened_ = false;
  // Written under reopenMutex_.
  std::atomic<bool> lost_ = false;
  // A leaf lock, held only to copy the settings.
  std::mutex settingsMutex_;
  std::optional<Configuration> settings_;  // guarded by settingsMutex_
  std::optional<double> gain_;             // guarded by settingsMutex_
  // The lost camera a search step replaced, closed by the next step; only
  // the search's thread touches it.
  std::shared_ptr<Camera> replaced_;
  CameraIdentity identity_;  // set by the constructor, then read-only
  // A leaf lock: held only to copy the error.
  mutable std::mutex unavailableMutex_;
  LastError unavailable_;  // guarded by unavailableMutex_; why no camera is open
};

template <CameraControl::Locking locking, typename Operation>
auto CameraControl::run(std::string_view logText, Operation&& operation)
    -> Result<std::invoke_result_t<Operation&, Camera&>> {
  using Value = std::invoke_result_t<Operation&, Camera&>;
  std::unique_lock lock(mutex_, std::defer_lock);
  if constexpr (locking == Locking::locked) lock.lock();
  const CameraSlot::Lease camera = camera_.lease();
  if (!opened_ || !camera) {
    recordUnavailable();
    return {};
  }
  try {
    if constexpr (std::is_void_v<Value>) {
      operation(*camera);
      return true;
    } else {
      return operation(*camera);
    }
  } catch (const CameraException& error) {
    recordFailure(logText, error);
    return {};
  }
}

}  // namespace qorv
