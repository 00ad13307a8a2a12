/*
 * Runs one recorder's control side and its image copies. create takes the store type from the low
 * two bits of the mode and sizes capacity from the memory budget, the disk's room or a
 * camera-memory segment, fixing the frame geometry seen then. init checks the request, reserves
 * host memory and installs an idle store; start checks the camera against that geometry, builds a
 * recording store and hands it to the acquisition thread; stop ends the camera's recording and
 * joins that thread. controlMutex_ keeps init, start and stop in turn, while mutex_ guards the
 * state that status, settings and the copies read meanwhile.
 */
#include "platform/recorder/recorder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/disk_space.h"
#include "platform/error_codes.h"
#include "platform/memory_budget.h"
#include "platform/recorder/compression.h"
#include "platform/recorder/crop_copy.h"
#include "platform/recorder/file_store.h"
#include "platform/recorder/hdf5_file_writer.h"
#include "platform/recorder/image_stamps.h"
#include "platform/recorder/memory_store.h"
#include "platform/time_base.h"

namespace qorv::platform {

namespace {

// Simulated RAM when QORV_SIM_RAM_MB is unset, empty or not a plain number: 1024 MiB, 1 GiB once
// shifted.
constexpr uint64_t kDefaultRamMiB = 1024;
// Buffers a host-memory recording holds beside its images: the frame being
// taken and the spares of its store.
constexpr uint64_t kFramesInFlight = 3;
// Upper bound of every capacity worked out here, the largest positive signed 32-bit value.
constexpr uint32_t kMaxCapacity = 0x7FFFFFFF;
// DICOM element lengths are 32-bit and even.
constexpr uint64_t kMaxDicomPixelBytes = 0xFFFFFFFEull;

// The variable must be decimal digits to its end: "512" gives 512 << 20 = 536870912 bytes, while
// "512MB" stops strtoull early and leaves the default.
uint64_t simulatedRamBytes() {
  const char* text = std::getenv("QORV_SIM_RAM_MB");
  uint64_t mib = kDefaultRamMiB;
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(text, &end, 10);
    if (*end == '\0') mib = parsed;
  }
  return mib << 20;
}

// Whole frames that fit, clamped to kMaxCapacity; frameBytes must not be 0, which create checks
// first. For example, 1 GiB over 8 MiB frames (2048 x 2048 x 2 bytes) gives 128.
uint32_t capacityOf(uint64_t bytes, size_t frameBytes) {
  return static_cast<uint32_t>(std::min<uint64_t>(bytes / frameBytes, kMaxCapacity));
}

// Host-memory images of this size that the process's memory budget has room
// for now, within the simulated RAM.
uint32_t memoryCapacity(size_t frameBytes) {
  const MemoryBudget budget = memoryBudget();
  // Free budget less the three in-flight buffers, and 0 when they do not fit. With 100 MiB free
  // and 8 MiB frames: 100 - 24 = 76 MiB, the smaller of that and 1024 MiB, so 9 images.
  const uint64_t free = budget.total - budget.held;
  const uint64_t inFlight = kFramesInFlight * frameBytes;
  return capacityOf(std::min(simulatedRamBytes(), free > inFlight ? free - inFlight : 0),
                    frameBytes);
}

std::string mebibytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Records sizes in whole MiB (shifted, so rounded down) beside the error and returns its code, so
// a caller can return the call directly.
int32_t refuseMemory(uint64_t bytes) {
  const MemoryBudget budget = memoryBudget();
  recordErrorDetail(kErrRecNoMemory, " (" + mebibytes(bytes) + " asked, " +
                                         mebibytes(budget.total - budget.held) + " of " +
                                         mebibytes(budget.total) + " free)");
  return kErrRecNoMemory;
}

// Images of this size that fit the disk holding `directory`, its reserve kept.
uint32_t diskCapacity(const char* directory, size_t frameBytes) {
  // A null directory is asked about as the empty string; when the room cannot be known, capacity
  // is not limited beyond kMaxCapacity.
  std::optional<uint64_t> room = writableBytes(directory != nullptr ? directory : "");
  return room ? capacityOf(*room, imageFootprint(frameBytes)) : kMaxCapacity;
}

bool isEmpty(const char* text) { return text == nullptr || *text == '\0'; }

// Copies the camera's identity and the snapshot's binning, region and delay into the description
// files carry; a Bayer mode is set only for colour cameras, from the phase and the region's
// origin.
RecordingInfo recordingInfoOf(const SourceIdentity& camera, const AcquisitionSnapshot& s) {
  RecordingInfo info;
  info.manufacturer = camera.manufacturer;
  info.model = camera.model;
  info.serial = camera.serial;
  info.software = camera.software;
  info.binHorz = s.binHorz;
  info.binVert = s.binVert;
  info.roiX0 = s.roiX0;
  info.roiY0 = s.roiY0;
  info.roiX1 = s.roiX1;
  info.roiY1 = s.roiY1;
  info.delayS = s.delayS;
  if (s.color) info.bayerMode = bayerModeOf(s.bayerPhase, s.roiX0, s.roiY0);
  return info;
}

}  // namespace

int32_t Recorder::create(TQ5_CAMERA handle, uint16_t mode, const char* directory,
                         std::unique_ptr<Recorder>* made, uint32_t* capacity) {
  std::shared_ptr<FrameSource> camera = findFrameSource(handle);
  if (camera == nullptr) return kErrRecCamera;
  std::shared_ptr<CameraMemory> memory = findCameraMemory(handle);
  // Only the low two bits choose the type; 0 is refused and any other value than memory or file
  // takes the camera-memory branch.
  const uint16_t type = mode & 0x3;
  if (type == 0) return kErrRecType;
  AcquisitionSnapshot s = camera->snapshot();
  // One byte per pixel for raw-byte frames, otherwise two; this geometry is what start later
  // requires of the camera.
  Geometry geometry{s.width, s.frameHeight(), s.bitDepth, static_cast<uint8_t>(s.rawBytes ? 1 : 2)};
  if (geometry.frameBytes() == 0) return kErrRecFrameSize;

  uint32_t images = 0;
  if (type == kRecTypeMemory) {
    images = memoryCapacity(geometry.frameBytes());
    // The refusal reports one image plus the in-flight buffers, the least a host-memory recording
    // needs.
    if (images == 0) return refuseMemory(geometry.frameBytes() * (1 + kFramesInFlight));
  } else if (type == kRecTypeFile) {
    // Disk room is never refused here; a short disk shows only as a small capacity.
    images = diskCapacity(directory, geometry.frameBytes());
  } else {
    if (memory == nullptr) return kErrRecNoCamRam;
    images = memory->segmentCapacity(s.activeSegment);
  }
  made->reset(new Recorder(std::move(camera), std::move(memory), handle, type, geometry, images));
  if (capacity != nullptr) *capacity = images;
  return 0;
}

Recorder::Recorder(std::shared_ptr<FrameSource> camera, std::shared_ptr<CameraMemory> memory,
                   TQ5_CAMERA handle, uint16_t type, const Geometry& geometry, uint32_t capacity)
    : camera_(std::move(camera)),
      memory_(std::move(memory)),
      handle_(handle),
      type_(type),
      geometry_(geometry),
      createdCapacity_(capacity) {}

Recorder::~Recorder() { stop(); }

// Sub-modes run 1..8 for files, 1..3 for host memory and only 1 for camera memory; fileMode must
// be 1 for files and 0 otherwise, and a codec other than None needs an HDF5 file recording.
int32_t Recorder::checkInit(uint32_t count, uint16_t subMode, uint16_t fileMode, const char* path,
                            const uint16_t* segment, ChunkCodec codec, uint32_t* capacity) const {
  const bool files = type_ == kRecTypeFile;
  const uint16_t maxSubMode = files ? 8 : type_ == kRecTypeMemory ? 3 : 1;
  if (subMode < 1 || subMode > maxSubMode) return kErrRecSubMode;
  if (fileMode != (files ? 1 : 0)) return kErrRecParameter;
  const bool hdf5 = files && static_cast<FileFormat>(subMode) == FileFormat::Hdf5;
  if (codec != ChunkCodec::None && !hdf5) return kErrRecParameter;
  // A path is required for file recordings and refused for the others: the error comes when
  // emptiness equals the file flag.
  if (isEmpty(path) == files) {
    recordErrorDetail(kErrRecFilePath, "");
    return kErrRecFilePath;
  }
  if (files && !FileNaming(path, static_cast<FileFormat>(subMode)).fitsNameLimits()) {
    recordErrorDetail(kErrRecFilePath, ": its names would be longer than the system allows");
    return kErrRecFilePath;
  }
  *capacity = createdCapacity_;
  // Camera-memory capacity comes from the chosen segment, 1..kSegmentCount, not from create.
  if (type_ == kRecTypeCamRam) {
    if (segment == nullptr || *segment < 1 || *segment > kSegmentCount) return kErrRecSegment;
    *capacity = memory_->segmentCapacity(*segment);
  }
  if (count == 0 || count > *capacity) return kErrRecCount;
  // One multi-image DICOM file must keep its pixels within a 32-bit element: with 8 MiB frames,
  // 511 images (4286578688 bytes) pass and 512 (4294967296) are refused.
  if (files && static_cast<FileFormat>(subMode) == FileFormat::MultiDicom &&
      uint64_t{count} * geometry_.frameBytes() > kMaxDicomPixelBytes)
    return kErrRecFileTooLarge;
  return checkChunkFilter(codec);
}

int32_t Recorder::init(uint32_t count, uint16_t subMode, uint16_t fileMode, const char* path,
                       const uint16_t* segment) {
  // Held for the whole call so start or stop cannot run between the running check and the new
  // setup being published.
  std::lock_guard control(controlMutex_);
  {
    std::lock_guard lock(mutex_);
    if (running_) return kErrRecRunning;
  }
  ChunkCodec codec;
  {
    std::lock_guard lock(mutex_);
    codec = fileCodec_;
  }
  uint32_t capacity = 0;
  if (int32_t code = checkInit(count, subMode, fileMode, path, segment, codec, &capacity))
    return code;
  // A recording that has ended can leave its thread unjoined; it is joined before the setup and
  // store it used are replaced.
  joinFinishedThread();
  if (type_ == kRecTypeMemory) {
    // Taken before any image is: what does not fit is refused here, never
    // found missing while the recording runs.
    const uint64_t bytes = (count + kFramesInFlight) * geometry_.frameBytes();
    std::optional<MemoryReservation> reserved = MemoryReservation::take(bytes);
    if (!reserved) {
      return refuseMemory(bytes);
    }
    // Replaces the reservation of any earlier init.
    memoryHeld_ = std::move(*reserved);
  }
  Setup setup{subMode, count, path != nullptr ? path : "",
              segment != nullptr ? *segment : uint16_t{0}, codec};
  // Not recording: a camera-memory store reads back its segment, the others start empty, so copies
  // before start find nothing to read.
  std::shared_ptr<ImageStore> store = makeStore(setup, false, false);
  std::lock_guard lock(mutex_);
  setup_ = std::move(setup);
  store_ = std::move(store);
  lastError_ = 0;
  return 0;
}

// Before a recording, a camera-memory recorder reads back its segment and
// the others hold nothing.
std::unique_ptr<ImageStore> Recorder::makeStore(const Setup& setup, bool recording,
                                                bool stopAtCount, const RecordingInfo& files) {
  // The segment, count and stop flag go to the camera's memory, which builds the store.
  if (type_ == kRecTypeCamRam)
    return memory_->makeStore(setup.segment, setup.count, recording, stopAtCount);
  // A file store exists only while recording, since its writer needs the camera's description and
  // creates the files.
  if (type_ == kRecTypeFile && recording) {
    auto format = static_cast<FileFormat>(setup.subMode);
    FileNaming naming(setup.path, format);
    return std::make_unique<FileStore>(
        makeImageFileWriter(format, naming, setup.count, files, setup.codec), naming.directory(),
        setup.count);
  }
  // Other types than host memory keep frames in sequence order, and an idle store holds none.
  uint16_t subMode = type_ == kRecTypeMemory ? setup.subMode : uint16_t{kSubModeSequence};
  return std::make_unique<MemoryStore>(subMode, recording ? setup.count : 0);
}

void Recorder::joinFinishedThread() {
  if (thread_.joinable()) thread_.join();
}

int32_t Recorder::start() {
  std::lock_guard control(controlMutex_);
  Setup setup;
  {
    std::lock_guard lock(mutex_);
    // The setup is copied under mutex_ so the thread works from a fixed copy even if init runs
    // again after this recording ends.
    if (!setup_) return kErrRecNotInitialised;
    if (running_) return kErrRecRunning;
    setup = *setup_;
  }
  joinFinishedThread();
  uint64_t generation = 0;
  // The generation names this recording in every later camera call; the camera's refusal code is
  // returned as it stands.
  if (int32_t code = camera_->beginRecording(&generation)) return code;
  // Settings hold still while the camera records: this snapshot describes the recording.
  AcquisitionSnapshot s = camera_->snapshot();
  int32_t refused = 0;
  if (s.width != geometry_.width || s.frameHeight() != geometry_.height ||
      (s.rawBytes ? 1 : 2) != geometry_.bytesPerPixel)
    refused = kErrRecFrameSize;
  else if (type_ == kRecTypeCamRam && s.storageMode != 0)
    refused = kErrRecStorageMode;
  else if (type_ == kRecTypeCamRam && setup.segment != s.activeSegment)
    refused = kErrRecSegment;
  // A refused start ends the camera recording it began, so the camera is not left recording with
  // no thread.
  if (refused != 0) {
    camera_->endRecording(generation);
    return refused;
  }
  // With storage mode 0 the camera's active segment is cleared before any frame is kept in it.
  if (memory_ != nullptr && s.storageMode == 0) memory_->clearSegment(s.activeSegment);
  std::shared_ptr<ImageStore> store =
      makeStore(setup, true, s.camramMode == 0, recordingInfoOf(camera_->identity(), s));
  {
    // Counters are reset together with running_ so status never mixes the last recording's figures
    // with the new one.
    std::lock_guard lock(mutex_);
    store_ = store;
    running_ = true;
    generation_ = generation;
    lastError_ = 0;
    frameRateMilliHz_ = 0;
    completedFrames_ = 0;
    streamCounts_ = {};
  }
  // The thread gets its own reference to the store and a copy of the snapshot.
  thread_ = std::thread(&Recorder::acquire, this, generation, std::move(store), s);
  return 0;
}

int32_t Recorder::stop() {
  std::lock_guard control(controlMutex_);
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  // generation_ is 0 only before the first start; later calls end the last generation, and the
  // thread then ends and is joined.
  if (generation != 0) camera_->endRecording(generation);
  joinFinishedThread();
  return 0;
}

std::shared_ptr<ImageStore> Recorder::currentStore() const {
  std::lock_guard lock(mutex_);
  return store_;
}

// Recorder fields are read under mutex_, but the store is asked after the lock is released,
// through the reference taken under it.
RecorderStatus Recorder::status() const {
  RecorderStatus status;
  std::shared_ptr<ImageStore> store;
  {
    std::lock_guard lock(mutex_);
    status.running = running_;
    status.autoExposureActive = running_ && autoExposure_.on;
    status.lastError = lastError_;
    status.capacity = setup_ ? setup_->count : createdCapacity_;
    status.frameRateMilliHz = frameRateMilliHz_;
    status.completedFrames = completedFrames_;
    status.streamCounts = streamCounts_;
    store = store_;
  }
  if (store != nullptr) {
    status.imageCount = store->imageCount();
    // Dropped images count both the store's own drops and frames the stream failed to deliver
    // whole.
    status.droppedImages = store->dropped() + static_cast<uint32_t>(status.streamCounts.failed());
    store->numbers(&status.firstImageNumber, &status.lastImageNumber);
  }
  return status;
}

RecorderSettings Recorder::settings() const {
  RecorderSettings settings;
  std::shared_ptr<ImageStore> store;
  {
    std::lock_guard lock(mutex_);
    uint16_t subMode = setup_ ? setup_->subMode : 0;
    // Type 1 with sub-mode 3 gives 0x00010003; before init the sub-mode part is 0.
    settings.word = uint32_t{type_} << 16 | subMode;
    settings.capacity = setup_ ? setup_->count : createdCapacity_;
    if (type_ == kRecTypeFile && setup_)
      settings.imagesPerFile = isMultiImage(static_cast<FileFormat>(subMode)) ? setup_->count : 1;
    store = store_;
  }
  FrameInfo info;
  info.width = geometry_.width;
  info.height = geometry_.height;
  info.bitDepth = geometry_.bitDepth;
  // Camera memory may hold images of another size than the camera takes now.
  FrameView latest;
  if (type_ == kRecTypeCamRam && store != nullptr && store->read(kLatestImage, &latest) == 0)
    info = latest.info;
  settings.width = info.width;
  settings.height = info.height;
  settings.bitsPerPixel = info.bitDepth;
  return settings;
}

int32_t Recorder::setAutoExposure(bool on, uint32_t speed, uint32_t minCount, uint32_t maxCount,
                                  uint16_t timeBase) {
  if (int32_t code = checkAutoExposure(speed, minCount, maxCount, timeBase)) return code;
  std::lock_guard lock(mutex_);
  autoExposure_.on = on;
  autoExposure_.speed = speed;
  // Counts are turned into seconds with the time base, so the thread compares seconds only.
  autoExposure_.minS = toSeconds(minCount, timeBase);
  autoExposure_.maxS = toSeconds(maxCount, timeBase);
  return 0;
}

int32_t Recorder::setAutoExposureRegion(uint16_t region) {
  if (region >= kAutoExposureRegions) return kErrRecAutoExposure;
  std::lock_guard lock(mutex_);
  autoExposure_.region = region;
  return 0;
}

int32_t Recorder::setCompression(const CompressionParameters& parameters) {
  if (int32_t code = checkCompression(parameters)) return code;
  std::lock_guard lock(mutex_);
  compression_ = parameters;
  // Dropping the table makes the next compressed copy rebuild it with the new parameters.
  compressionTable_.reset();
  return 0;
}

int32_t Recorder::setFileCodec(uint16_t codec) {
  if (codec > static_cast<uint16_t>(ChunkCodec::Zstd)) return kErrRecParameter;
  std::lock_guard lock(mutex_);
  // Read by init, so a change affects only later inits.
  fileCodec_ = static_cast<ChunkCodec>(codec);
  return 0;
}

std::shared_ptr<const std::vector<uint8_t>> Recorder::compressionTableFor(const FrameInfo& frame) {
  std::lock_guard lock(mutex_);
  if (!compression_) return nullptr;
  // Rebuilt when the frame's bit depth or dark offset differs from the cached table's; the shared
  // pointer keeps an older table alive for a copy already using it.
  if (compressionTable_ == nullptr || tableBitDepth_ != frame.bitDepth ||
      tableDarkOffset_ != frame.darkOffset) {
    compressionTable_ = std::make_shared<const std::vector<uint8_t>>(
        compressionTable(*compression_, frame.bitDepth, frame.darkOffset));
    tableBitDepth_ = frame.bitDepth;
    tableDarkOffset_ = frame.darkOffset;
  }
  return compressionTable_;
}

int32_t Recorder::readForCopy(uint32_t index, const Crop& crop, const void* buffer,
                              CopySource* source, uint32_t* imageNumber, ImageMetadata* metadata,
                              ImageTimestamp* timestamp) {
  // buffer is only checked for null here; each caller writes to it itself.
  if (buffer == nullptr) return kErrRecNullPointer;
  // Caller structures must carry their own size in wSize, or nothing is read.
  if (metadata != nullptr && metadata->wSize != sizeof(ImageMetadata)) return kErrRecStructSize;
  if (timestamp != nullptr && timestamp->wSize != sizeof(ImageTimestamp)) return kErrRecStructSize;
  // The store is held through source so the view stays readable even if init or start replaces
  // store_.
  source->store = currentStore();
  if (source->store == nullptr) return kErrRecIndex;
  const FrameView& view = source->view;
  if (int32_t code = source->store->read(index, &source->view)) return code;
  if (!crop.fits(view.info)) return kErrRecCrop;
  if (imageNumber != nullptr) *imageNumber = view.info.imageNumber;
  if (metadata != nullptr) {
    *metadata = view.info.hasMetadata ? view.info.metadata : ImageMetadata{};
    metadata->wSize = sizeof(ImageMetadata);
  }
  if (timestamp != nullptr) {
    *timestamp = ImageTimestamp{};
    timestamp->wSize = sizeof(ImageTimestamp);
    readTimestamp(view, timestamp);
  }
  return 0;
}

int32_t Recorder::copyImage(uint32_t index, const Crop& crop, void* buffer, uint32_t* imageNumber,
                            ImageMetadata* metadata, ImageTimestamp* timestamp) {
  CopySource source;
  if (int32_t code = readForCopy(index, crop, buffer, &source, imageNumber, metadata, timestamp))
    return code;
  copyCrop(source.view, crop, buffer);
  // Tells the store that images up to this number have been handed out.
  source.store->consumeThrough(source.view.info.imageNumber);
  return 0;
}

int32_t Recorder::lendImage(uint32_t index, const Crop& crop, const void** pixels,
                            std::shared_ptr<const void>* owner, uint32_t* imageNumber,
                            ImageMetadata* metadata, ImageTimestamp* timestamp) {
  if (owner == nullptr) return kErrRecNullPointer;
  CopySource source;
  if (int32_t code = readForCopy(index, crop, pixels, &source, imageNumber, metadata, timestamp))
    return code;
  const FrameInfo& info = source.view.info;
  // Only whole rows can be lent: the caller gets a pointer into the stored frame, not a copy.
  if (crop.width() != info.width) return kErrRecCrop;
  *pixels = source.view.pixels + size_t{crop.y0 - 1u} * info.width * info.bytesPerPixel;
  *owner = std::move(source.view.owner);
  source.store->consumeThrough(info.imageNumber);
  return 0;
}

int32_t Recorder::copyCompressed(uint32_t index, const Crop& crop, uint8_t* buffer,
                                 uint32_t* imageNumber, ImageMetadata* metadata,
                                 ImageTimestamp* timestamp) {
  {
    std::lock_guard lock(mutex_);
    // Checked up front so compressionTableFor does not return null below.
    if (!compression_) return kErrRecCompression;
  }
  CopySource source;
  if (int32_t code = readForCopy(index, crop, buffer, &source, imageNumber, metadata, timestamp))
    return code;
  compressCrop(source.view, crop, *compressionTableFor(source.view.info), buffer);
  source.store->consumeThrough(source.view.info.imageNumber);
  return 0;
}

// An average over no image is an error (kErrRecEmptyRange), never an image of zeros.
int32_t Recorder::copyAverage(uint32_t first, uint32_t last, const Crop& crop, void* buffer) {
  if (buffer == nullptr) return kErrRecNullPointer;
  std::shared_ptr<ImageStore> store = currentStore();
  uint32_t held = store != nullptr ? store->held() : 0;
  if (held == 0) return kErrRecEmptyRange;
  // kLatestImage stands for the newest held image, index held - 1.
  if (first == kLatestImage) first = held - 1;
  if (last == kLatestImage) last = held - 1;
  if (first > last) return kErrRecEmptyRange;
  if (last >= held) return kErrRecIndex;
  // Views of a store that copies each frame it hands out cost a frame
  // buffer each: those are taken one at a time.
  const uint32_t frames = last - first + 1;
  // With 10 frames and a store that can hold one view at a time, each frame is read, added and
  // released before the next.
  const uint32_t groupSize = std::min(frames, store->viewsHeldAtOnce());
  std::vector<FrameView> group;
  group.reserve(groupSize);
  std::optional<CropAverage> average;
  uint8_t bytesPerPixel = 0;
  for (uint32_t index = first; index <= last; ++index) {
    FrameView& view = group.emplace_back();
    if (int32_t code = store->read(index, &view)) return code;
    if (!crop.fits(view.info)) return kErrRecCrop;
    if (!average) {
      bytesPerPixel = view.info.bytesPerPixel;
      // The average is set up from the first frame; every later frame must have the same bytes per
      // pixel.
      average.emplace(crop, frames, bytesPerPixel);
    }
    if (view.info.bytesPerPixel != bytesPerPixel) return kErrRecFrameSize;
    if (group.size() == groupSize || index == last) {
      average->add(group, buffer);
      group.clear();
    }
  }
  return 0;
}

}  // namespace qorv::platform
