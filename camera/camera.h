#pragma once
// One opened camera, driven through the camera access, recorder and conversion
// libraries. Every failure throws CameraException. The sources follow the
// concerns: camera_open.cpp (open, close, identity), camera_configuration.cpp
// (configuration, timing, automatic exposure), camera_recording.cpp (recorder
// and camera memory), camera_memory.cpp (camera memory partition and counts),
// camera_images.cpp (image retrieval), camera_convert.cpp (conversion
// settings), camera_signals.cpp (hardware signals), camera_features.cpp
// (named features and gain).
//
// Concurrency. The owner (CameraControl) serialises the operations that change
// or stream from the camera, but lets the queries, the exposure and delay
// setters, trigger and the waits run beside them. The camera-side state they
// share is guarded by two leaf locks: stateMutex_ (raw description, automatic
// exposure, recorder and record state) and convertMutex_ (converters in use,
// convert controls, first-image flags, white-balance bounds). convertMutex_ is
// taken before stateMutex_ when both are needed. Either may be held across a
// quick library call, never while waiting.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camera/camram_allocation.h"
#include "camera/configuration.h"
#include "camera/convert_control.h"
#include "camera/description.h"
#include "camera/enums.h"
#include "camera/image.h"
#include "camera/library.h"
#include "platform/memory_budget.h"
#include "platform/qorv_features.h"
#include "platform/qorv_structs.h"

namespace qorv {

// Images of the current or last record.
struct RecorderCounts {
  uint32_t recorded = 0;  // held by the recorder
  uint32_t capacity = 0;  // it can hold
  uint32_t dropped = 0;   // not stored (a full queue) or lost on the way
};

// What a retrieval asks of the converter: the output pixels in the image's
// data buffer (Pixels), or only what converting changes in the converter, such
// as the display range it finds (SettingsOnly), for a caller that passes the
// raw samples on and reports the conversion's settings. With SettingsOnly the
// data buffer is sized but what it holds is unspecified.
enum class Conversion { Pixels, SettingsOnly };

// What a caller of Camera::images keeps between its batches: images of
// earlier batches, out of their list but with their buffers, the share of the
// memory budget that the batch's images hold, and the check that its client
// has gone.
struct ImageBatch {
  std::vector<Image> spares;
  MemoryReservation held;
  std::function<bool()> clientGone;
};

// The constructor's camera number that takes any number (kAnyInterface, from
// the camera access library, takes any interface).
inline constexpr int32_t kAnyCameraNumber = -1;

// Which camera an opened Camera is and where it sits on the bus (the one bus
// the process uses): opening by it finds that camera again, or fails.
struct CameraIdentity {
  uint16_t interfaceType = 0;  // the library's interface code
  uint16_t cameraNumber = 0;   // counted on that interface
  uint32_t serial = 0;
  friend bool operator==(const CameraIdentity&, const CameraIdentity&) = default;
};

class Camera {
 public:
  // Opens the next camera that can be opened (interface kAnyInterface: any
  // interface; number kAnyCameraNumber: any number), builds its converters and
  // puts it into its default state.
  Camera(uint16_t interface_type, int32_t camera_number);
  // Opens exactly the camera `identity` names, as the constructor above; a
  // camera at its place with another serial is closed again and refused with
  // kErrNoCamera, so that a camera never stands in for another.
  explicit Camera(const CameraIdentity& identity);
  // Stops a running record, then close().
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Releases converters, recorder and camera; failures are written to the
  // console, never thrown.
  void close() noexcept;

  // Identity and capabilities (camera_open.cpp)
  std::string getName() const;
  uint32_t getSerial() const;
  InterfaceType getInterface() const;
  CameraIdentity identity() const;
  RawFormat getRawFormat() const;
  bool isColored() const;
  bool hasRam() const;
  // 0 while the camera answers its health query, else that query's failure
  // code. The bus answers it without waiting for a device it already knows
  // to be gone: a GenICam camera that stopped answering gives 0x80002040.
  uint32_t healthFailure() const noexcept;
  Description getDescription() const;
  SensorInfo getSensorInfo() const;
  // The library's raw description, read from the camera now: the copy the core
  // keeps is renewed only at open and when an arm reports a change.
  QORV_Description readRawDescription() const;

  // Configuration, timing and automatic exposure (camera_configuration.cpp)
  Configuration getConfiguration() const;
  // Applies the fields in a fixed order; not transactional: the first refusal
  // throws and leaves the fields before it applied.
  void setConfiguration(const Configuration& config);
  void defaultConfiguration();
  double getExposureTime() const;
  void setExposureTime(double s);
  double getDelayTime() const;
  void setDelayTime(double s);
  void configureAutoExposure(AutoExposureRegion region_type, double min_exposure_s,
                             double max_exposure_s);
  void autoExposureOn();
  void autoExposureOff();

  // Recorder and camera memory (camera_recording.cpp)
  //
  // Starts a record of `count` images in `mode` into a new recorder, which
  // replaces the previous one. `path` names the target file of the file modes
  // and must be empty for the others. A count the recorder cannot hold is cut
  // to its capacity, with a note on standard output. A sequence record returns
  // when the recording has ended, and throws when it was stopped before its
  // last image. `compression` applies to the HDF5 mode's images; any other
  // mode refuses one but none.
  void record(uint32_t count, RecordMode mode, const std::filesystem::path& path, uint16_t flags,
              FileCompression compression = FileCompression::none);
  // Stops the recorder; its images stay readable. Safe beside a running
  // sequence record, which it ends.
  void stop();
  bool isRecording() const;
  // Fires a software trigger; false without a running record or when the
  // camera did not take it.
  bool trigger();
  // Return once the recorder holds an image (first) or an image newer than the
  // one last fetched, or the record ended (new). `timeout_s` NaN waits without
  // limit; `delay` pauses 1 ms between polls, else 0.1 ms. `abandoned`, when
  // given, is asked between polls and ends the wait with a CameraException
  // once it holds (the one who waits has gone).
  using AbandonCheck = std::function<bool()>;
  void waitForFirstImage(bool delay, double timeout_s, const AbandonCheck& abandoned = {});
  void waitForNewImage(bool delay, double timeout_s, const AbandonCheck& abandoned = {});
  // Ends every wait for the recorder, in progress or to come, with a
  // CameraException: the waits above, a sequence record waiting for its end
  // and a batch of images waiting for its images. Such a wait may last
  // forever (no timeout, no trigger), and none may outlive the camera's server
  // or hold up a reopen. For a camera about to be closed: it cannot be undone.
  void abandonWaits();
  // The current or last record's frames (platform/qorv_recorder.h); zeros
  // without a recorder.
  RecordStatistics getStatistics() const;
  // For a reader that follows a record without fetching from it (a stream):
  // whether the record runs, the number of its newest image (0 before the
  // first, and without a recorder) and the code that ended it when it failed
  // (0 otherwise). Throws nothing for a failed record: a follower polls.
  struct RecordProgress {
    bool running = false;
    uint32_t newestImage = 0;
    uint32_t failure = 0;
  };
  RecordProgress recordProgress() const;
  // 0 without a recorder.
  uint32_t getRecordedImageCount() const;
  uint32_t getRecorderBufferSize() const;
  // The record's counts for monitoring, all 0 without a recorder; unlike the
  // two above, a failed record is not reported here.
  RecorderCounts recorderCounts() const;
  uint16_t getCamRamSegment() const;
  // Makes `segment` the active one and gives the camera a recorder that reads
  // it back.
  void switchToCamRam(uint16_t segment);
  void switchToCamRam();

  // Image retrieval (camera_images.cpp). Without a crop the full frame of the
  // record. Format Undefined stands for the raw format's own (Mono8 or
  // Mono16); the image's data format tells which. `comp_params` is required
  // for CompressedMono8 and may be null otherwise. The images are reshaped
  // only when crop or format change, so refetching into them reuses buffers.
  // With `lent`, when the image's raw samples are its result (Mono16 from a
  // 16-bit record, Mono8 from an 8-bit one) or only the conversion's settings
  // are asked for (SettingsOnly), and the crop spans whole rows, the recorder
  // lends its own copy of them in `lent` instead of copying them into the
  // image, whose raw buffer is then left as it was (a conversion reads the
  // lent samples); otherwise `lent` is left empty and the image filled.
  void image(Image& image_ref, const Roi& crop, uint32_t image_index, DataFormat data_format,
             const CompressionParameters* comp_params, Conversion conversion = Conversion::Pixels,
             LentPixels* lent = nullptr);
  void image(Image& image_ref, uint32_t image_index, DataFormat data_format,
             const CompressionParameters* comp_params, Conversion conversion = Conversion::Pixels,
             LentPixels* lent = nullptr);
  // As image() of the latest image (without a crop the full frame), but the
  // fetch is not the client's: a waitForNewImage still waits for an image
  // newer than the client's last. Refuses a FIFO record, whose reads would
  // take the images away from the client.
  void peekLatestImage(Image& image_ref, const std::optional<Roi>& crop, DataFormat data_format,
                       Conversion conversion, LentPixels* lent);
  // Fills `images` with consecutive images from `start_index`; an empty list
  // takes every image from there to the recorder's capacity. Waits (holding
  // the caller's lock, polling every 1 ms) while a running record has not yet
  // reached them, until it has, the record ends, the waits are abandoned or
  // `batch`'s client goes; only then, when they all exist, memory is taken
  // for an empty list's images: against the memory budget (refused with
  // kErrNoMemory when they do not fit), from `batch`'s spares first (their
  // buffers are reused when they have the size: no allocation, no clearing).
  void images(std::vector<Image>& images, const Roi& crop, DataFormat data_format,
              uint64_t start_index, const CompressionParameters* comp_params,
              Conversion conversion = Conversion::Pixels, ImageBatch* batch = nullptr);
  void images(std::vector<Image>& images, DataFormat data_format, uint64_t start_index,
              const CompressionParameters* comp_params, Conversion conversion = Conversion::Pixels,
              ImageBatch* batch = nullptr);
  // The average of every recorded image the recorder holds.
  void imageAverage(Image& image_ref, const Roi& crop, DataFormat data_format,
                    Conversion conversion = Conversion::Pixels);
  void imageAverage(Image& image_ref, DataFormat data_format,
                    Conversion conversion = Conversion::Pixels);

  // Conversion settings (camera_convert.cpp)
  ConvertControl getConvertControl(DataFormat data_format);
  void setConvertControl(DataFormat data_format, const ConvertControl& variant_settings);
  void loadLut(DataFormat data_format, const std::filesystem::path& lut_file);
  void adaptWhiteBalance(const Image& image, const Roi& crop);
  void adaptWhiteBalance(const Image& image);
  // Bayer phase (0 to 3) of the crop's first pixel within the record region.
  int32_t calculateColorMode(const Roi& crop) const;

  // Camera memory (camera_memory.cpp). Images the active segment holds at
  // most (a camera-memory recorder's capacity once there is one), and images
  // recorded: 0 without a recorder, the segment's images with a camera-memory
  // recorder, else the recorder's count.
  uint32_t getCamRamMaxImages();
  uint32_t getCamRamNumImages();
  // The partition: percent of the memory per
  // segment, truncated. Setting takes up to four entries (missing ones are 0)
  // summing to at most 100. Both refuse a camera without camera memory, or
  // with one too small to count in percent.
  SegmentValues getCamRamAllocation() const;
  void setCamRamAllocation(const std::vector<uint32_t>& percents);

  // Hardware signals (camera_signals.cpp). Refused while recording and on a
  // camera without the line. The outputs show the first selectable signal
  // whose name contains the signal type's; they answer whether there was one
  // (without one the line keeps its signal and timing). A timing other than
  // undefined needs status_expos on a rolling-shutter signal.
  void configureHWIO_1_exposureTrigger(bool on, EdgePolarity polarity);
  void configureHWIO_2_acquireEnable(bool on, LevelPolarity polarity);
  bool configureHWIO_3_statusBusy(bool on, LevelPolarity polarity, BusySignalType signal_type);
  bool configureHWIO_4_statusExpos(bool on, LevelPolarity polarity, ExposSignalType signal_type,
                                   SignalTiming signal_timing);

  // Named features and the analogue gain (camera_features.cpp), with the
  // device's own checks; values as text (platform/qorv_features.h). Allowed
  // while recording where the device allows them.
  std::vector<FeatureInfo> getFeatures() const;
  FeatureInfo getFeature(const std::string& name) const;
  void setFeature(const std::string& name, const std::string& value);
  double getGain() const;
  void setGain(double gain);

 private:
  friend class CameraTestPeer;  // tests reach the internal steps and the handle

  TQ5_CAMERA handle() const { return camera_.get(); }

  // Polls `ready` until it holds; throws the timeout code once `timeout_s`
  // (NaN: none) has passed, or once the waits or this wait (`abandoned`) are
  // abandoned.
  void pollUntil(bool delay, double timeout_s, const AbandonCheck& abandoned,
                 const std::function<bool()>& ready) const;
  void throwIfWaitsAbandoned() const;

  // Exposure and delay limits in seconds; the exposure's lower bound lies one
  // step below the minimum.
  struct TimeLimits {
    double minExposure;
    double maxExposure;
    double minDelay;
    double maxDelay;
  };

  struct WhiteBalanceBounds {
    int32_t maxLimitUpper = 0;
    int32_t maxLimitLower = 0;
    int32_t minLimitUpper = 0;
  };

  // camera_open.cpp
  // Opens the camera and puts it into its default state; with `serial`, only
  // a camera with that serial.
  void openAndPrepare(uint16_t interface_type, int32_t camera_number,
                      std::optional<uint32_t> serial);
  void openByInterfaceList(uint16_t interface_type, int32_t camera_number);
  void readIdentity();
  void buildConversionTables();
  // A copy of the cached raw description.
  QORV_Description description() const;
  // Camera parameter 1: word 0 the pixel format, word 1 the supported mask.
  std::array<uint32_t, 4> readPixelFormatParameter() const;
  // Byte or Word from the description or the pixel-format parameter.
  RawFormat rawFormatOfCamera() const;
  // Pixel-format code of a sensor depth; throws for an unknown depth.
  static uint32_t pixelFormatOfDepth(uint16_t depth);

  // camera_configuration.cpp
  TimeLimits timeLimits(const QORV_Description& desc) const;
  void setDelayExposure(double delay, double exposure);
  void armCamera();
  // Passes the automatic exposure to the recorder: the region always, the
  // rest while recording or when `force`.
  void applyAutoExposure(bool force);

  // What image retrieval needs of the current record, read in one step.
  struct RecordState {
    std::shared_ptr<Recorder> recorder;
    RawFormat rawFormat = RawFormat::Word;
    bool metadataOn = false;
    bool timestampOn = false;
    Roi region;
    uint16_t doubleImageFactor = 1;
    Roi fullFrame() const;
  };

  // camera_recording.cpp
  std::shared_ptr<Recorder> recorder() const;
  RecordState recordState() const;
  // Images the active segment can hold: the camera-memory recorder's capacity,
  // else what the camera reports for the segment.
  uint32_t camRamSegmentCapacity(const std::shared_ptr<Recorder>& current);
  // Reads what the record will run with from the armed camera and installs
  // it; the previous recorder goes at the same time.
  void captureRecordState(RawFormat rawFormat);
  // Creates, sizes, initialises and starts the recorder for a checked request.
  void startRecorder(uint32_t count, RecordMode mode, const std::filesystem::path& path,
                     uint16_t flags, FileCompression compression);
  // Empties the recorder slot, stopping the recorder it held (a stop failure
  // throws). The recorder is deleted once no concurrent reader holds it.
  void removeRecorder();
  // Expects convertMutex_ held.
  void passSensorInfoToConverters();

  // camera_images.cpp
  // Fills the empty `images` with `count` images for the crop and formats,
  // their memory taken against the budget into `batch` (Camera::images).
  void makeBatch(std::vector<Image>& images, uint64_t count, const Roi& crop,
                 DataFormat data_format, RawFormat rawFormat, ImageBatch* batch);
  // Checks shared by the three retrievals; resolves Undefined in `format`.
  RecordState checkRetrieval(const char* operation, DataFormat& format) const;
  // image() without noting the image as the client's last fetch.
  void fetchImage(Image& image_ref, const Roi& crop, uint32_t image_index, DataFormat data_format,
                  const CompressionParameters* comp_params, Conversion conversion,
                  LentPixels* lent);
  // Converts `raw`, the image's raw pixels (or the samples lent in their
  // place), into the image's data buffer for `format`, unless the raw pixels
  // are already the result.
  void convert(Image& image, std::span<const uint16_t> raw, DataFormat format,
               const RecordState& state, Conversion conversion);

  // camera_convert.cpp; all expect convertMutex_ held.
  // Throws "Data format is not supported by the camera!" when there is none.
  CONV_HANDLE converterOf(DataFormat format) const;
  void applyConvertControl(DataFormat format);
  // Clamps the display limits of a colour camera's 8-bit colour control to
  // what the white balance can show; true when it changed the control.
  bool updateWhiteBalanceBounds(DataFormat format);
  // Seeds the converter's display range from the first image of a record.
  void seedAutoMinMax(std::span<const uint16_t> raw, DataFormat format);

  // camera_memory.cpp
  // Throws "Camera does not support CamRam!" with `code` on a camera without
  // camera memory.
  void requireCamRam(uint32_t code) const;
  uint32_t camRamPages() const;
  // The active segment when it has memory, else the first one that has; when
  // none has, the whole memory is given to segment 1 first. A camera whose
  // active segment has no memory cannot be armed, so the default state must
  // not keep one.
  uint16_t segmentWithMemory();

  // camera_signals.cpp
  // The steps the four lines share. `signal_type` (a BusySignalType or
  // ExposSignalType value) is given for the outputs only.
  bool configureSignal(uint16_t index, const char* line_name, bool on, uint16_t polarity,
                       std::optional<int32_t> signal_type, SignalTiming signal_timing);

  CameraHandle camera_;
  std::shared_ptr<Recorder> recorder_;                // guarded by stateMutex_
  QORV_Description rawDescription_{};                 // guarded by stateMutex_
  CameraTypeInfo cameraType_{};                       // read-only after open
  std::string name_;                                  // read-only after open
  InterfaceType interfaceType_ = InterfaceType::Any;  // read-only after open
  uint16_t cameraNumber_ = 0;                         // read-only after open
  AutoExposureSettings autoExposure_;                 // guarded by stateMutex_
  bool autoExposureOn_ = false;                       // guarded by stateMutex_
  Roi recordRegion_;                                  // guarded by stateMutex_
  uint16_t doubleImageFactor_ = 1;                    // guarded by stateMutex_
  uint32_t lastImageNumber_ = 0;                      // guarded by stateMutex_
  uint32_t recorderCapacity_ = 0xFFFFFFFF;            // guarded by stateMutex_
  uint16_t activeSegment_ = 0;                        // guarded by stateMutex_
  bool metadataOn_ = false;                           // guarded by stateMutex_
  bool timestampOn_ = false;                          // guarded by stateMutex_
  RawFormat recordRawFormat_ = RawFormat::Word;       // guarded by stateMutex_
  // Built at open, unchanged until close. Formats that share a converter hold
  // the same owner.
  std::map<DataFormat, std::shared_ptr<Converter>> converters_;
  std::map<DataFormat, ConvertControl> convertControls_;  // guarded by convertMutex_
  std::map<DataFormat, bool> firstImageFlags_;            // guarded by convertMutex_
  WhiteBalanceBounds whiteBalanceBounds_;                 // guarded by convertMutex_
  mutable std::mutex stateMutex_;
  mutable std::mutex convertMutex_;
  std::atomic<bool> waitsAbandoned_{false};
};

}  // namespace qorv
