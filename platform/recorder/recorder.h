#pragma once
// One recorder of the recorder library: it records the frames of one camera
// of either bus (through its FrameSource) on a thread of its own into host
// memory, files or the camera's memory (memory_store.h, file_store.h, and
// the store camera_memory.h makes) and hands them out.
//
// Every member is thread-safe: rec_get_status and the copies may run while
// another thread starts, stops or initialises the recorder.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_budget.h"
#include "platform/qorv_recorder.h"
#include "platform/recorder/auto_exposure.h"
#include "platform/recorder/camera_memory.h"
#include "platform/recorder/chunk_codec.h"
#include "platform/recorder/frame_source.h"
#include "platform/recorder/image_description.h"
#include "platform/recorder/image_store.h"
#include "platform/recorder/recorder_frame.h"

namespace qorv::platform {

struct RecorderStatus {
  bool running = false;
  bool autoExposureActive = false;
  uint32_t lastError = 0;  // the error that ended the last recording
  uint32_t imageCount = 0;
  uint32_t capacity = 0;
  uint32_t frameRateMilliHz = 0;
  uint32_t droppedImages = 0;
  uint32_t firstImageNumber = 0, lastImageNumber = 0;
  uint64_t completedFrames = 0;  // delivered whole and stored
  StreamCounts streamCounts;     // of the current or last recording
};

struct RecorderSettings {
  uint32_t word = 0;  // type in bits 16-17, sub-mode in bits 0-7
  uint32_t capacity = 0;
  uint32_t imagesPerFile = 0;
  uint16_t width = 0, height = 0, bitsPerPixel = 0;
};

class Recorder {
 public:
  // rec_create: `mode` is the type (low two bits) OR the caller's flags,
  // which the library accepts and ignores.
  static int32_t create(TQ5_CAMERA handle, uint16_t mode, const char* directory,
                        std::unique_ptr<Recorder>* made, uint32_t* capacity);
  ~Recorder();  // stops the recording and joins its thread
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  TQ5_CAMERA cameraHandle() const { return handle_; }
  int position() const { return camera_->position(); }

  int32_t init(uint32_t count, uint16_t subMode, uint16_t fileMode, const char* path,
               const uint16_t* segment);
  int32_t start();
  int32_t stop();
  RecorderStatus status() const;
  RecorderSettings settings() const;

  int32_t setAutoExposure(bool on, uint32_t speed, uint32_t minCount, uint32_t maxCount,
                          uint16_t timeBase);
  int32_t setAutoExposureRegion(uint16_t region);
  int32_t setCompression(const CompressionParameters& parameters);
  int32_t setFileCodec(uint16_t codec);

  int32_t copyImage(uint32_t index, const Crop& crop, void* buffer, uint32_t* imageNumber,
                    ImageMetadata* metadata, ImageTimestamp* timestamp);
  // Like copyImage, but hands out the stored pixels of a crop of whole rows
  // and what keeps them alive instead of copying them.
  int32_t lendImage(uint32_t index, const Crop& crop, const void** pixels,
                    std::shared_ptr<const void>* owner, uint32_t* imageNumber,
                    ImageMetadata* metadata, ImageTimestamp* timestamp);
  int32_t copyCompressed(uint32_t index, const Crop& crop, uint8_t* buffer, uint32_t* imageNumber,
                         ImageMetadata* metadata, ImageTimestamp* timestamp);
  int32_t copyAverage(uint32_t first, uint32_t last, const Crop& crop, void* buffer);

 private:
  struct Geometry {
    uint16_t width = 0, height = 0, bitDepth = 0;
    uint8_t bytesPerPixel = 2;
    size_t frameBytes() const { return size_t{width} * height * bytesPerPixel; }
  };
  struct Setup {  // from rec_init
    uint16_t subMode = 0;
    uint32_t count = 0;
    std::string path;
    uint16_t segment = 0;
    ChunkCodec codec = ChunkCodec::None;
  };

  // `memory`: the memory of the camera behind `camera`, null when it has none.
  Recorder(std::shared_ptr<FrameSource> camera, std::shared_ptr<CameraMemory> memory,
           TQ5_CAMERA handle, uint16_t type, const Geometry& geometry, uint32_t capacity);

  std::shared_ptr<ImageStore> currentStore() const;
  std::unique_ptr<ImageStore> makeStore(const Setup& setup, bool recording, bool stopAtCount,
                                        const RecordingInfo& files = {});
  int32_t checkInit(uint32_t count, uint16_t subMode, uint16_t fileMode, const char* path,
                    const uint16_t* segment, ChunkCodec codec, uint32_t* capacity) const;
  // An image being copied, and the store it came from.
  struct CopySource {
    std::shared_ptr<ImageStore> store;
    FrameView view;
  };
  // Shared head of the two single-image copies: reads the image and fills
  // number, metadata and timestamp.
  int32_t readForCopy(uint32_t index, const Crop& crop, const void* buffer, CopySource* source,
                      uint32_t* imageNumber, ImageMetadata* metadata, ImageTimestamp* timestamp);
  std::shared_ptr<const std::vector<uint8_t>> compressionTableFor(const FrameInfo& frame);
  void joinFinishedThread();  // expects controlMutex_ held

  // The acquisition thread (recorder_acquisition.cpp).
  void acquire(uint64_t generation, const std::shared_ptr<ImageStore>& store,
               AcquisitionSnapshot first);
  // Its frames until the store is complete or the recording stops: 0 or the
  // error that ended it.
  int32_t takeFrames(uint64_t generation, ImageStore& store, const AcquisitionSnapshot& first);
  void adjustExposure(const Frame& frame, const AcquisitionSnapshot& now);

  const std::shared_ptr<FrameSource> camera_;
  const std::shared_ptr<CameraMemory> memory_;
  const TQ5_CAMERA handle_;
  const uint16_t type_;
  const Geometry geometry_;  // of the camera's frames at rec_create
  const uint32_t createdCapacity_;

  std::mutex controlMutex_;  // serialises init, start, stop and destruction
  std::thread thread_;       // guarded by controlMutex_
  // The budget of a host-memory recorder's images, from rec_init on.
  MemoryReservation memoryHeld_;  // guarded by controlMutex_

  mutable std::mutex mutex_;
  std::optional<Setup> setup_;                                    // guarded by mutex_
  std::shared_ptr<ImageStore> store_;                             // guarded by mutex_
  bool running_ = false;                                          // guarded by mutex_
  uint64_t generation_ = 0;                                       // guarded by mutex_
  uint32_t lastError_ = 0;                                        // guarded by mutex_
  uint32_t frameRateMilliHz_ = 0;                                 // guarded by mutex_
  uint64_t completedFrames_ = 0;                                  // guarded by mutex_
  StreamCounts streamCounts_;                                     // guarded by mutex_
  AutoExposureSettings autoExposure_;                             // guarded by mutex_
  std::optional<CompressionParameters> compression_;              // guarded by mutex_
  ChunkCodec fileCodec_ = ChunkCodec::None;                       // guarded by mutex_
  std::shared_ptr<const std::vector<uint8_t>> compressionTable_;  // guarded by mutex_
  uint16_t tableBitDepth_ = 0, tableDarkOffset_ = 0;              // guarded by mutex_
};

}  // namespace qorv::platform
