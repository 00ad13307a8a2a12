#pragma once
// One open GenICam camera: the device behind an Aravis camera object, the
// settings the camera access library keeps beside it (armed, recording), and
// the recorder's frame source over an Aravis stream.
//
// Aravis objects are not thread-safe: every device access holds mutex_.
// A device that stops answering (a timeout, a lost connection, or Aravis's
// "control-lost" signal) marks the camera lost: every later call answers
// kErrDeviceLost at once instead of waiting for the device again.

#include <arv.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/genicam/genicam_mapping.h"
#include "platform/qorv_features.h"
#include "platform/recorder/frame_source.h"

namespace qorv::genicam {

// Ends an Aravis object's reference.
struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// What a recording needs of the settings, taken at arm.
struct ArmedSettings {
  int64_t x = 0, y = 0, width = 0, height = 0;
  int64_t binX = 1, binY = 1;
  const PixelFormat* format = nullptr;
  uint16_t triggerMode = 0;
};

class GenicamCamera final : public platform::FrameSource {
 public:
  // Opens the device `id` (an Aravis device id or an address); null, with
  // the reason in `why`, when it does not answer or has no monochrome format.
  static std::shared_ptr<GenicamCamera> open(const std::string& id, int position, std::string* why);
  ~GenicamCamera() override;
  GenicamCamera(const GenicamCamera&) = delete;
  GenicamCamera& operator=(const GenicamCamera&) = delete;

  const Capabilities& capabilities() const { return caps_; }
  bool isLost() const { return lost_; }
  // Gives up the control of a lost GigE Vision device, so that a device that
  // only paused takes a new connection for its controller.
  void leaveControl();

  // Settings: 0 or a code. Values are checked before they reach the device.
  int32_t resetSettings();
  int32_t arm();
  int32_t health(uint32_t* status);
  QORV_Description description();  // of the current pixel format
  int32_t delayExposure(double* delayUs, double* exposureUs);
  int32_t setDelayExposure(double delayUs, double exposureUs);
  int32_t roi(uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1);
  int32_t setRoi(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
  int32_t binning(uint16_t* horz, uint16_t* vert);
  int32_t setBinning(uint16_t horz, uint16_t vert);
  int32_t triggerMode(uint16_t* mode);
  int32_t setTriggerMode(uint16_t mode);
  int32_t pixelFormat(uint32_t* code);
  int32_t setPixelFormat(uint32_t code);
  bool isRecording() const;
  int32_t stopRecording();  // tq5_set_recording_state(0)
  int32_t forceTrigger(uint16_t* triggered);
  // Metadata mode: offered where the device reports its temperature, which
  // the metadata block then carries.
  int32_t metadataMode(uint16_t* mode);
  int32_t setMetadataMode(uint16_t mode);
  // Signal lines: the LineSelector entries, by index.
  int32_t signal(uint16_t index, SignalSetting* setting);
  int32_t setSignal(uint16_t index, const SignalSetting& setting);
  // Named features (genicam_features.cpp): every value node of the node map.
  // A write is checked against the node's bounds and access mode now (a
  // device locks some while it records).
  int32_t features(std::vector<FeatureInfo>* features);
  int32_t feature(const std::string& name, FeatureInfo* feature);
  int32_t setFeature(const std::string& name, const std::string& value);
  int32_t gain(double* gain);
  int32_t setGain(double gain);

  // FrameSource
  int position() const override { return position_; }
  platform::AcquisitionSnapshot snapshot() const override;
  platform::SourceIdentity identity() const override {
    return {caps_.vendorName, caps_.modelName, caps_.serialText, "qorv GenICam recorder"};
  }
  int32_t beginRecording(uint64_t* generation) override;
  void endRecording(uint64_t generation) override;
  std::unique_ptr<platform::FrameStream> openStream(
      uint64_t generation, const platform::AcquisitionSnapshot& first) override;
  int32_t setExposureSeconds(double seconds) override;

  // For the frame stream: false once that recording ended.
  bool isRecording(uint64_t generation) const;
  // For the frame stream: reads the temperature again when the metadata
  // block carries it and the last reading is a second old.
  void refreshTemperature();

 private:
  GenicamCamera(GObjectPtr<ArvCamera> camera, Capabilities caps, int position);
  static void onControlLost(ArvDevice* device, gpointer camera);

  // Expect mutex_ held.
  int32_t failed(GError* error);  // takes the error; kErrDeviceLost or kErrDeviceRefused
  int32_t readFormatLocked(const PixelFormat** format);
  int32_t readTriggerModeLocked(uint16_t* mode);
  int32_t writeRegionLocked(int64_t x, int64_t y, int64_t width, int64_t height);
  int32_t writeExposureLocked(double exposureUs);
  int32_t readTemperatureLocked();
  int32_t selectLineLocked(const SignalLine& line);
  ArvGcFeatureNode* featureNodeLocked(const std::string& name) const;  // null: none
  int32_t describeFeatureLocked(ArvGcFeatureNode* node, FeatureInfo* feature);
  int32_t writeFeatureLocked(ArvGcFeatureNode* node, const std::string& value);
  // The recording's stream, for the caller to release after mutex_: Aravis
  // tells the device when a stream ends, which waits for a device that does
  // not answer.
  GObjectPtr<ArvStream> endRecordingLocked();

  const GObjectPtr<ArvCamera> camera_;
  const Capabilities caps_;
  const int position_;
  std::atomic<bool> lost_ = false;
  std::atomic<bool> controlLeft_ = false;  // leaveControl() ran
  gulong controlLostHandler_ = 0;

  mutable std::mutex mutex_;
  bool armed_ = false;           // guarded by mutex_
  ArmedSettings armedSettings_;  // guarded by mutex_
  uint16_t describedDepth_ = 0;  // guarded by mutex_; of the last description read
  double exposureUs_ = 0;        // guarded by mutex_; as last written or read
  uint16_t metadataMode_ = 0;    // guarded by mutex_
  int16_t temperature_ = 0;      // guarded by mutex_; degrees Celsius, as last read
  std::chrono::steady_clock::time_point temperatureReadAt_;  // guarded by mutex_
  bool recording_ = false;                                   // guarded by mutex_
  uint64_t generation_ = 0;                                  // guarded by mutex_
  GObjectPtr<ArvStream> stream_;  // guarded by mutex_; of the current recording
};

// For the camera's own sources: runs one Aravis call that reports through
// `error_`, and returns its failure from the member function that runs it.
#define QORV_DEVICE_CALL(call)                    \
  do {                                            \
    GError* error_ = nullptr;                     \
    call;                                         \
    if (error_ != nullptr) return failed(error_); \
  } while (0)

}  // namespace qorv::genicam
