/*
 * Wraps one Camera for the service's request workers. Each public method hands a log text and a
 * lambda to run<>, choosing Locking::locked or Locking::unlocked, and returns a bool or an
 * optional. The camera sits in a CameraSlot that hands out leases, so a call keeps its camera
 * alive while reopen or keepConnected swaps it. reopen closes and reopens on a client's request;
 * keepConnected is the background step that notices a lost device, opens it again by identity and
 * restores the settings and gain the setters remembered. Failures are kept per thread and per
 * control, and unavailable_ holds the reason reported while no camera can be used.
 */
#include "control/camera_control.h"

#include <atomic>
#include <utility>

#include "base/console.h"

namespace qorv {

namespace {

// Used only by getQORVDescription.
constexpr int32_t kDescriptionQueryFailed = 0x3000;
// While a reopen runs the camera is closed.
const LastError kReopening{static_cast<int32_t>(0x80002002), "reopen"};

// "cam_->setExposureTime(s)" names "setExposureTime"; "open() " names "open".
std::string operationName(std::string_view logText) {
  // A text without '(' is kept whole after the prefix, since find returns npos and substr then
  // takes the rest.
  constexpr std::string_view kPrefix = "cam_->";
  if (logText.starts_with(kPrefix)) logText.remove_prefix(kPrefix.size());
  return std::string(logText.substr(0, logText.find('(')));
}

// The calling thread's last failure and the control it happened on. A worker
// serves one request at a time, so the failure its reply reports is its own.
struct ThreadFailure {
  uint64_t control = 0;
  std::optional<LastError> error;
};
// Each worker thread has one slot; a failure of another control on the same thread replaces it.
thread_local ThreadFailure threadFailure;

uint64_t nextControlId() {
  // Ids start at 1, so an untouched ThreadFailure, with control 0, matches no control.
  static std::atomic<uint64_t> next{1};
  return next++;
}

}  // namespace

template <typename Open>
bool CameraControl::installOpened(Open&& open) {
  try {
    // open() runs inside the try, so its CameraException and one from defaultConfiguration are
    // both recorded as an open failure.
    camera_.install(open());
    // A freshly installed camera is reset to defaults before it counts as opened.
    camera_.lease()->defaultConfiguration();
    opened_ = true;
    return true;
  } catch (const CameraException& error) {
    recordFailure("open() ", error);
    std::lock_guard lock(unavailableMutex_);
    // value() holds because recordFailure just set this thread's failure for this control; the
    // open's failure becomes the reason later callers get while no camera is open.
    unavailable_ = getLastError().value();
    return false;
  }
}

CameraControl::CameraControl(uint16_t interface_type, int32_t camera_number)
    : id_(nextControlId()) {
  console::out("[CAMERACONTROL] Entered Camera Control constructor\n");
  std::lock_guard lock(mutex_);
  const bool opened =
      installOpened([&] { return std::make_shared<Camera>(interface_type, camera_number); });
  // A failed open throws with the open's code, so a control never exists without a first camera.
  if (!opened) throw CameraException(static_cast<uint32_t>(getLastError().value().code));
  // The identity is what reopen and keepConnected use to open the same device again.
  identity_ = camera_.lease()->identity();
}

CameraControl::CameraControl(std::shared_ptr<Camera> camera) : id_(nextControlId()) {
  // Unlike the other constructor, this one installs a camera already open and does not reset it to
  // defaults.
  identity_ = camera->identity();
  std::lock_guard lock(mutex_);
  camera_.install(std::move(camera));
  opened_ = true;
}

CameraControl::~CameraControl() {
  // The camera swapped out by the last reconnect is released first; waits are ended before the
  // mutex is taken, since a sequence record holds it until the record ends.
  replaced_.reset();
  endWaitsForRemoval();
  std::lock_guard lock(mutex_);
  opened_ = false;
  camera_.remove();
  // Clears only this thread's failure, and only when it belongs to this control.
  clearLastError();
}

bool CameraControl::reopen() {
  // A lost camera answers at once: a search step that holds the mutex is
  // bringing it back. One whose health query passes again (it failed only
  // once) is reopened like any other.
  std::unique_lock reopening(reopenMutex_, std::defer_lock);
  // When try_lock fails a background step holds reopenMutex_, so a lost camera gets the
  // unavailable reason at once instead of waiting; when it succeeds and the health query passes,
  // the lost state is cleared and the reopen goes on with the lock already held.
  if (lost_ && !(reopening.try_lock() && healthyAgain())) {
    recordUnavailable();
    return false;
  }
  // Locks only when not held yet, which is the case for a camera that was not lost.
  if (!reopening.owns_lock()) reopening.lock();
  // Waits are ended before the health check so no waiting caller holds the camera through the
  // close.
  endWaitsForRemoval();
  // Closing and opening a device that stopped answering would wait for it
  // twice; the background search takes it over instead.
  if (lost_ || noticeLoss()) {
    recordUnavailable();
    return false;
  }
  // Held throughout, so that no locked operation runs between the close and
  // the open and finds no camera.
  std::lock_guard lock(mutex_);
  {
    std::lock_guard unavailable(unavailableMutex_);
    // While the close and open run, a caller that finds no camera reports the reopen code.
    unavailable_ = kReopening;
  }
  opened_ = false;
  camera_.remove();
  // The reopened camera starts from defaults in installOpened, so the remembered settings are
  // dropped and a later reconnect does not restore the old ones.
  forgetSettings();
  return installOpened([this] { return std::make_shared<Camera>(identity_); });
}

bool CameraControl::noticeLoss() {
  const CameraSlot::Lease camera = camera_.lease();
  // No camera counts as healthy here; a nonzero health failure becomes the reason stored in
  // unavailable_.
  const uint32_t failure = camera ? camera->healthFailure() : 0;
  if (failure == 0) return false;
  {
    std::lock_guard unavailable(unavailableMutex_);
    unavailable_ = {static_cast<int32_t>(failure), "reconnect"};
  }
  lost_ = true;
  return true;
}

bool CameraControl::healthyAgain() {
  const CameraSlot::Lease camera = camera_.lease();
  // Only an opened camera whose health query now passes clears the lost state.
  if (!opened_ || !camera || camera->healthFailure() != 0) return false;
  lost_ = false;
  return true;
}

CameraControl::Connection CameraControl::keepConnected() {
  // Closing it may wait for the device's time-out: a step later, so that the
  // step that swapped it out reported the camera back at once.
  replaced_.reset();
  // A client's reopen runs: its outcome is looked at next time.
  std::unique_lock reopening(reopenMutex_, std::try_to_lock);
  // A client's reopen holding the lock makes this step return at once, so the two never open the
  // device at the same time.
  if (!reopening) return Connection::unchanged;
  if (!lost_) {
    // No camera since a failed reopen: searched for as a lost one, with the
    // open's failure as the reason.
    if (!opened_) lost_ = true;
    // A camera not yet lost gets a health query; one just marked lost reports lost without it.
    return lost_ || noticeLoss() ? Connection::lost : Connection::unchanged;
  }
  std::shared_ptr<Camera> found;
  try {
    // The new Camera is opened outside mutex_, so locked operations on the old one go on until the
    // swap.
    found = std::make_shared<Camera>(identity_);
  } catch (const CameraException&) {
    return Connection::unchanged;  // not back yet
  }
  // Settings go onto the new camera before it is installed, so no request sees it without them.
  restoreSettings(*found);
  // Waits on the old camera are ended before the swap, so they return instead of waiting on the
  // camera being swapped out.
  endWaitsForRemoval();
  std::lock_guard lock(mutex_);
  // The old camera stays in replaced_ and is released at the start of the next step.
  replaced_ = camera_.replace(std::move(found));
  opened_ = true;
  lost_ = false;
  return Connection::back;
}

// A failed read fails the setter's request: a request answered as done must
// leave settings that come back with the camera.
void CameraControl::rememberSettings(const Camera& camera) {
  rememberSettings(camera.getConfiguration());
}

void CameraControl::rememberSettings(const Configuration& settings) {
  std::lock_guard lock(settingsMutex_);
  settings_ = settings;
}

void CameraControl::rememberGain(double gain) {
  std::lock_guard lock(settingsMutex_);
  gain_ = gain;
}

void CameraControl::forgetSettings() {
  std::lock_guard lock(settingsMutex_);
  settings_.reset();
  gain_.reset();
}

void CameraControl::restoreSettings(Camera& camera) {
  std::optional<Configuration> settings;
  std::optional<double> gain;
  {
    std::lock_guard lock(settingsMutex_);
    // Copied under settingsMutex_ and applied outside it, so slow camera calls do not hold up
    // setters that remember settings.
    settings = settings_;
    gain = gain_;
  }
  try {
    // The configuration goes first and the gain after it; a throw from the first skips the gain.
    if (settings) camera.setConfiguration(*settings);
    if (gain) camera.setGain(*gain);
  } catch (const CameraException& error) {
    console::out("[CAMERACONTROL] Settings before the loss not all restored:" +
                 console::clientText(error.what()) + "\n");
  }
}

void CameraControl::endWaitsForRemoval() {
  const CameraSlot::Lease camera = camera_.lease();
  if (!camera) return;
  // Not under the mutex: a sequence record holds it until the record ends.
  try {
    // Stopping first ends a running record; abandonWaits then wakes callers still waiting on this
    // camera.
    camera->stop();
  } catch (const CameraException&) {
    // The camera's destructor stops a record still running and reports it.
  }
  camera->abandonWaits();
}

void CameraControl::abandonWaits() {
  if (const CameraSlot::Lease camera = camera_.lease()) camera->abandonWaits();
}

std::optional<LastError> CameraControl::getLastError() const {
  // A failure this thread recorded for another control reads as none.
  return threadFailure.control == id_ ? threadFailure.error : std::nullopt;
}

void CameraControl::clearLastError() {
  if (threadFailure.control == id_) threadFailure.error.reset();
}

std::optional<LastError> CameraControl::takeLastError() {
  std::optional<LastError> error = getLastError();
  clearLastError();
  return error;
}

// Replaces the thread's slot whole, so its control becomes this one.
void CameraControl::setLastError(LastError error) { threadFailure = {id_, std::move(error)}; }

void CameraControl::recordUnavailable() {
  std::lock_guard lock(unavailableMutex_);
  // unavailable_ is read under unavailableMutex_ because reopen and noticeLoss write it from other
  // threads.
  setLastError(unavailable_);
}

void CameraControl::recordFailure(std::string_view logText, const CameraException& error) {
  console::out(std::string(logText) + "failed:" + console::clientText(error.what()) + "\n");
  // The operation is the call's name from the log text, e.g. "cam_->setGain(gain)" gives
  // "setGain".
  setLastError({static_cast<int32_t>(error.code()), operationName(logText)});
}

std::optional<QORV_Description> CameraControl::getQORVDescription() {
  const CameraSlot::Lease camera = camera_.lease();
  // Without a camera the stored reason is reported instead.
  if (!camera) {
    recordUnavailable();
    return std::nullopt;
  }
  try {
    return camera->readRawDescription();
  } catch (const CameraException&) {
    // Not logged, and kept under a code of its own rather than the library's.
    setLastError({kDescriptionQueryFailed, "getQORVDescription"});
    return std::nullopt;
  }
}

// Identity and capabilities

std::optional<std::string> CameraControl::getName() {
  // The log text names the call in the form operationName parses, so a failure can carry "getName"
  // as its operation.
  return run<Locking::unlocked>("cam_->getName()", [](Camera& c) { return c.getName(); });
}

std::optional<uint32_t> CameraControl::getSerial() {
  return run<Locking::unlocked>("cam_->getSerial()", [](Camera& c) { return c.getSerial(); });
}

std::optional<InterfaceType> CameraControl::getInterface() {
  return run<Locking::unlocked>("cam_->getInterface()", [](Camera& c) { return c.getInterface(); });
}

std::optional<RawFormat> CameraControl::getRawFormat() {
  return run<Locking::unlocked>("cam_->getRawFormat()", [](Camera& c) { return c.getRawFormat(); });
}

std::optional<bool> CameraControl::isColored() {
  return run<Locking::unlocked>("cam_->isColored()", [](Camera& c) { return c.isColored(); });
}

std::optional<bool> CameraControl::hasRam() {
  return run<Locking::unlocked>("cam_->hasRam()", [](Camera& c) { return c.hasRam(); });
}

std::optional<bool> CameraControl::isRecording() {
  return run<Locking::unlocked>("cam_->isRecording()", [](Camera& c) { return c.isRecording(); });
}

std::optional<Description> CameraControl::getDescription() {
  return run<Locking::unlocked>("cam_->getDescription()",
                                [](Camera& c) { return c.getDescription(); });
}

std::optional<SensorInfo> CameraControl::getSensorInfo() {
  return run<Locking::unlocked>("cam_->getSensorInfo()",
                                [](Camera& c) { return c.getSensorInfo(); });
}

// Configuration, timing and automatic exposure

std::optional<Configuration> CameraControl::getConfiguration() {
  return run<Locking::unlocked>("cam_->getConfiguration()",
                                [](Camera& c) { return c.getConfiguration(); });
}

bool CameraControl::setConfiguration(const Configuration& config) {
  return run<Locking::locked>("cam_->setConfiguration(config)", [&](Camera& c) {
    c.setConfiguration(config);
    // Remembered only after the camera accepted it, as the argument itself rather than a
    // read-back.
    rememberSettings(config);
  });
}

bool CameraControl::defaultConfiguration() {
  return run<Locking::locked>("cam_->defaultConfiguration()", [this](Camera& c) {
    c.defaultConfiguration();
    // Defaults need nothing restored after a loss, so the remembered settings and gain are
    // dropped.
    forgetSettings();
  });
}

std::optional<double> CameraControl::getExposureTime() {
  return run<Locking::unlocked>("cam_->getExposureTime()",
                                [](Camera& c) { return c.getExposureTime(); });
}

bool CameraControl::setExposureTime(double s) {
  return run<Locking::unlocked>("cam_->setExposureTime(s)", [&](Camera& c) {
    c.setExposureTime(s);
    // Remembered as the whole configuration read back from the camera, so a restore carries the
    // time as the camera holds it.
    rememberSettings(c);
  });
}

std::optional<double> CameraControl::getDelayTime() {
  return run<Locking::unlocked>("cam_->getDelayTime()", [](Camera& c) { return c.getDelayTime(); });
}

bool CameraControl::setDelayTime(double s) {
  return run<Locking::unlocked>("cam_->setDelayTime(s)", [&](Camera& c) {
    c.setDelayTime(s);
    rememberSettings(c);
  });
}

bool CameraControl::configureAutoExposure(AutoExposureRegion region_type, double min_exposure_s,
                                          double max_exposure_s) {
  // Auto-exposure settings are not remembered, nor are those of the memory, conversion, signal and
  // feature setters below, so a reconnect does not restore them.
  return run<Locking::locked>(
      "cam_->configureAutoExposure(region_type, min_exposure_s, max_exposure_s)",
      [&](Camera& c) { c.configureAutoExposure(region_type, min_exposure_s, max_exposure_s); });
}

bool CameraControl::autoExposureOn() {
  return run<Locking::locked>("cam_->autoExposureOn()", [](Camera& c) { c.autoExposureOn(); });
}

bool CameraControl::autoExposureOff() {
  return run<Locking::locked>("cam_->autoExposureOff()", [](Camera& c) { c.autoExposureOff(); });
}

// Recording. record and stop log "record() failed:" and "stop() failed:".

bool CameraControl::record(uint32_t count, RecordMode mode, const std::filesystem::path& path,
                           uint16_t flags, FileCompression compression) {
  return run<Locking::locked>("record() ",
                              [&](Camera& c) { c.record(count, mode, path, flags, compression); });
}

bool CameraControl::stop() {
  return run<Locking::unlocked>("stop() ", [](Camera& c) { c.stop(); });
}

std::optional<bool> CameraControl::trigger() {
  // Without an opened camera this answers false and records no failure, unlike the calls that go
  // through run<>.
  if (!opened_) return false;
  return run<Locking::unlocked>("cam_->trigger()", [](Camera& c) { return c.trigger(); });
}

bool CameraControl::waitForFirstImage(bool delay, double timeout_s,
                                      const Camera::AbandonCheck& abandoned) {
  return run<Locking::unlocked>("cam_->waitForFirstImage(delay, timeout_s)", [&](Camera& c) {
    c.waitForFirstImage(delay, timeout_s, abandoned);
  });
}

bool CameraControl::waitForNewImage(bool delay, double timeout_s,
                                    const Camera::AbandonCheck& abandoned) {
  return run<Locking::unlocked>("cam_->waitForNewImage(delay, timeout_s)",
                                [&](Camera& c) { c.waitForNewImage(delay, timeout_s, abandoned); });
}

std::optional<RecordStatistics> CameraControl::getStatistics() {
  return run<Locking::unlocked>("cam_->getStatistics()",
                                [](Camera& c) { return c.getStatistics(); });
}

std::optional<uint64_t> CameraControl::getRecordedImageCount() {
  return run<Locking::unlocked>("cam_->getRecordedImageCount()",
                                [](Camera& c) -> uint64_t { return c.getRecordedImageCount(); });
}

std::optional<uint64_t> CameraControl::getRecorderBufferSize() {
  return run<Locking::unlocked>("cam_->getRecorderBufferSize()",
                                [](Camera& c) -> uint64_t { return c.getRecorderBufferSize(); });
}

std::optional<Camera::RecordProgress> CameraControl::recordProgress() {
  return run<Locking::unlocked>("cam_->recordProgress()",
                                [](Camera& c) { return c.recordProgress(); });
}

bool CameraControl::peekLatestImage(Image& image_ref, const std::optional<Roi>& crop,
                                    DataFormat data_format, Conversion conversion,
                                    LentPixels* lent) {
  return run<Locking::unlocked>(
      "cam_->peekLatestImage(image_ref, crop, data_format)",
      [&](Camera& c) { c.peekLatestImage(image_ref, crop, data_format, conversion, lent); });
}

std::optional<RecorderCounts> CameraControl::recorderCounts() {
  const CameraSlot::Lease camera = camera_.lease();
  // Unlike the run<> calls, a failure here sets no last error and logs nothing; an empty result is
  // all the caller gets.
  if (!opened_ || !camera) return {};
  try {
    return camera->recorderCounts();
  } catch (const CameraException&) {
    return {};
  }
}

// Image retrieval

namespace {

const CompressionParameters* pointerTo(const std::optional<CompressionParameters>& parameters) {
  // Gives the Camera calls a pointer that is null when no parameters were given; it points into
  // comp_params, which outlives the call.
  return parameters ? &*parameters : nullptr;
}

}  // namespace

bool CameraControl::image(Image& image_ref, uint32_t image_index, DataFormat data_format,
                          const std::optional<CompressionParameters>& comp_params,
                          Conversion conversion, LentPixels* lent) {
  return run<Locking::locked>(
      "cam_->image(image_ref, image_index, data_format, comp_params)", [&](Camera& c) {
        // The lent pixels pointer is passed through unchanged, null included.
        c.image(image_ref, image_index, data_format, pointerTo(comp_params), conversion, lent);
      });
}

bool CameraControl::image(Image& image_ref, const Roi& crop, uint32_t image_index,
                          DataFormat data_format,
                          const std::optional<CompressionParameters>& comp_params,
                          Conversion conversion, LentPixels* lent) {
  return run<Locking::locked>("cam_->image(image_ref, crop, image_index, data_format, comp_params)",
                              [&](Camera& c) {
                                c.image(image_ref, crop, image_index, data_format,
                                        pointerTo(comp_params), conversion, lent);
                              });
}

bool CameraControl::images(std::vector<Image>& images, DataFormat data_format, uint32_t start_index,
                           const std::optional<CompressionParameters>& comp_params,
                           Conversion conversion, ImageBatch* batch) {
  return run<Locking::locked>(
      "cam_->images(images, data_format, start_index, comp_params)", [&](Camera& c) {
        // The batch pointer is passed through unchanged, null included.
        c.images(images, data_format, start_index, pointerTo(comp_params), conversion, batch);
      });
}

bool CameraControl::images(std::vector<Image>& images, const Roi& crop, DataFormat data_format,
                           uint32_t start_index,
                           const std::optional<CompressionParameters>& comp_params,
                           Conversion conversion, ImageBatch* batch) {
  return run<Locking::locked>(
      "cam_->images(images, crop, data_format, start_index, comp_params)", [&](Camera& c) {
        c.images(images, crop, data_format, start_index, pointerTo(comp_params), conversion, batch);
      });
}

bool CameraControl::imageAverage(Image& image_ref, DataFormat data_format, Conversion conversion) {
  return run<Locking::locked>("cam_->imageAverage(image_ref, data_format)", [&](Camera& c) {
    c.imageAverage(image_ref, data_format, conversion);
  });
}

bool CameraControl::imageAverage(Image& image_ref, const Roi& crop, DataFormat data_format,
                                 Conversion conversion) {
  return run<Locking::locked>("cam_->imageAverage(image_ref, crop, data_format)", [&](Camera& c) {
    c.imageAverage(image_ref, crop, data_format, conversion);
  });
}

// Camera memory

std::optional<uint16_t> CameraControl::getCamRamSegment() {
  return run<Locking::unlocked>("cam_->getCamRamSegment()",
                                [](Camera& c) { return c.getCamRamSegment(); });
}

bool CameraControl::switchToCamRam(uint16_t segment) {
  return run<Locking::locked>("cam_->switchToCamRam(segment)",
                              [&](Camera& c) { c.switchToCamRam(segment); });
}

bool CameraControl::switchToCamRam() {
  return run<Locking::locked>("cam_->switchToCamRam()", [](Camera& c) { c.switchToCamRam(); });
}

std::optional<uint32_t> CameraControl::getCamRamMaxImages() {
  return run<Locking::unlocked>("cam_->getCamRamMaxImages()",
                                [](Camera& c) { return c.getCamRamMaxImages(); });
}

std::optional<uint32_t> CameraControl::getCamRamNumImages() {
  return run<Locking::unlocked>("cam_->getCamRamNumImages()",
                                [](Camera& c) { return c.getCamRamNumImages(); });
}

std::optional<SegmentValues> CameraControl::getCamRamAllocation() {
  return run<Locking::unlocked>("cam_->getCamRamAllocation()",
                                [](Camera& c) { return c.getCamRamAllocation(); });
}

bool CameraControl::setCamRamAllocation(const std::vector<uint32_t>& percents) {
  return run<Locking::locked>("cam_->setCamRamAllocation(percents)",
                              [&](Camera& c) { c.setCamRamAllocation(percents); });
}

// Conversion settings

std::optional<ConvertControl> CameraControl::getConvertControl(DataFormat data_format) {
  return run<Locking::unlocked>("cam_->getConvertControl(data_format)",
                                [&](Camera& c) { return c.getConvertControl(data_format); });
}

bool CameraControl::setConvertControl(DataFormat data_format,
                                      const ConvertControl& variant_settings) {
  return run<Locking::locked>(
      "cam_->setConvertControl(data_format, variant_settings)",
      [&](Camera& c) { c.setConvertControl(data_format, variant_settings); });
}

bool CameraControl::loadLut(DataFormat data_format, const std::filesystem::path& lut_file) {
  return run<Locking::locked>("cam_->loadLut(data_format, lut_file)",
                              [&](Camera& c) { c.loadLut(data_format, lut_file); });
}

bool CameraControl::adaptWhiteBalance(const Image& image) {
  return run<Locking::locked>("cam_->adaptWhiteBalance(image)",
                              [&](Camera& c) { c.adaptWhiteBalance(image); });
}

bool CameraControl::adaptWhiteBalance(const Image& image, const Roi& crop) {
  return run<Locking::locked>("cam_->adaptWhiteBalance(image, crop)",
                              [&](Camera& c) { c.adaptWhiteBalance(image, crop); });
}

std::optional<int32_t> CameraControl::calculateColorMode(const Roi& crop) {
  return run<Locking::unlocked>("cam_->calculateColorMode(crop)",
                                [&](Camera& c) { return c.calculateColorMode(crop); });
}

// Hardware signals

bool CameraControl::configureHWIO_1_exposureTrigger(bool on, EdgePolarity polarity) {
  return run<Locking::locked>("cam_->configureHWIO_1_exposureTrigger(on, polarity)",
                              [&](Camera& c) { c.configureHWIO_1_exposureTrigger(on, polarity); });
}

bool CameraControl::configureHWIO_2_acquireEnable(bool on, LevelPolarity polarity) {
  return run<Locking::locked>("cam_->configureHWIO_2_acquireEnable(on, polarity)",
                              [&](Camera& c) { c.configureHWIO_2_acquireEnable(on, polarity); });
}

std::optional<bool> CameraControl::configureHWIO_3_statusBusy(bool on, LevelPolarity polarity,
                                                              BusySignalType signal_type) {
  return run<Locking::locked>(
      "cam_->configureHWIO_3_statusBusy(on, polarity, signal_type)",
      [&](Camera& c) { return c.configureHWIO_3_statusBusy(on, polarity, signal_type); });
}

std::optional<bool> CameraControl::configureHWIO_4_statusExpos(bool on, LevelPolarity polarity,
                                                               ExposSignalType signal_type,
                                                               SignalTiming signal_timing) {
  return run<Locking::locked>(
      "cam_->configureHWIO_4_statusExpos(on, polarity, signal_type, signal_timing)",
      [&](Camera& c) {
        return c.configureHWIO_4_statusExpos(on, polarity, signal_type, signal_timing);
      });
}

// Named features and gain

std::optional<std::vector<FeatureInfo>> CameraControl::getFeatures() {
  return run<Locking::unlocked>("cam_->getFeatures()", [](Camera& c) { return c.getFeatures(); });
}

std::optional<FeatureInfo> CameraControl::getFeature(const std::string& name) {
  return run<Locking::unlocked>("cam_->getFeature(name)",
                                [&](Camera& c) { return c.getFeature(name); });
}

bool CameraControl::setFeature(const std::string& name, const FeatureValue& value) {
  return run<Locking::unlocked>("cam_->setFeature(name, value)",
                                [&](Camera& c) { c.setFeature(name, value.text); });
}

std::optional<double> CameraControl::getGain() {
  return run<Locking::unlocked>("cam_->getGain()", [](Camera& c) { return c.getGain(); });
}

bool CameraControl::setGain(double gain) {
  return run<Locking::unlocked>("cam_->setGain(gain)", [&](Camera& c) {
    c.setGain(gain);
    // The gain is remembered as given, apart from the configuration, and restoreSettings applies
    // it after the configuration.
    rememberGain(gain);
  });
}

}  // namespace qorv
