// Image retrieval: single images, runs of images and averages read from the
// recorder, cut to a crop and converted into the requested output format.
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "camera/camera.h"
#include "camera/camera_exception.h"
#include "camera/conversion_rules.h"

namespace qorv {

namespace {

// The settings word of a running host-memory ring buffer, whose images move
// under a reader.
constexpr uint32_t kMemoryRingBuffer = 0x00020002;
// The recorder's index of its newest image.
constexpr uint32_t kLatestImage = 0xFFFFFFFF;

// Takes a std::string so that callers can pass messages built at run time.
[[noreturn]] void refuse(const std::string& message, uint32_t code = kErrInvalidArgument) {
  throw CameraException(message, code);
}

// Reshapes only when the image does not already fit, so a reused image keeps its buffers.
void shape(Image& image, const Roi& crop, DataFormat format, RawFormat rawFormat) {
  if (!image.fits(crop, format, rawFormat)) image.reshape(crop, format, rawFormat);
}

// The raw buffer the recorder writes into, sized by shape().
void* rawDestination(Image& image, RawFormat rawFormat) {
  // Byte raw data goes into the 8-bit buffer; any other raw format goes into the 16-bit one.
  if (rawFormat == RawFormat::Byte) return image.raw8().data();
  return image.raw16().data();
}

// Corners are handed to the recorder calls as 16-bit values; the cast keeps the low 16 bits.
uint16_t corner(uint64_t value) { return static_cast<uint16_t>(value); }

template <typename Block>
Block emptyBlock() {
  Block block{};
  block.wSize = sizeof(Block);
  return block;
}

// The lambda takes each held alternative as a ConvertControlMono and reads auto_minmax through
// that parameter.
bool autoMinMax(const ConvertControl& control) {
  return std::visit([](const ConvertControlMono& c) { return c.auto_minmax; }, control);
}

}  // namespace

// Validates a retrieval and can rewrite the format: Undefined becomes Mono8 for byte raw data and
// Mono16 otherwise. The operation name selects the rules: averages refuse CompressedMono8, while
// single images accept it, even on byte data.
Camera::RecordState Camera::checkRetrieval(const char* operation, DataFormat& format) const {
  RecordState state = recordState();
  const std::string_view name = operation;
  if (!state.recorder) {
    // Without a recorder, a camera with RAM gets the no-memory error; any other camera is told
    // that no record has run.
    if (hasRam()) refuse("Camera has no memory allocated for the active segment", kErrNoMemory);
    refuse("Camera has not recorded yet. Call \"record(...)\" before \"" + std::string(name) +
               "(...)\"",
           kErrNoRecorder);
  }
  if (format == DataFormat::Undefined)
    format = state.rawFormat == RawFormat::Byte ? DataFormat::Mono8 : DataFormat::Mono16;
  if (name == "imageAverage" && format == DataFormat::CompressedMono8)
    refuse("DataFormat::CompressedMono8 is not supported for average images!");
  const bool compressedSingle = name == "image" && format == DataFormat::CompressedMono8;
  // Byte raw data is passed on without conversion, so only Mono8, or a compressed single image,
  // can hold it.
  if (state.rawFormat == RawFormat::Byte && format != DataFormat::Mono8 && !compressedSingle)
    refuse("RawFormat::Byte can not be represented in specified DataFormat!");
  if (format == DataFormat::BGR16 && !isColored())
    refuse("DataFormat::BGR16 is not supported for mono cameras!");
  return state;
}

void Camera::image(Image& image_ref, uint32_t image_index, DataFormat data_format,
                   const CompressionParameters* comp_params, Conversion conversion,
                   LentPixels* lent) {
  // Uses the full frame of the current record as the crop.
  image(image_ref, recordState().fullFrame(), image_index, data_format, comp_params, conversion,
        lent);
}

void Camera::image(Image& image_ref, const Roi& crop, uint32_t image_index, DataFormat data_format,
                   const CompressionParameters* comp_params, Conversion conversion,
                   LentPixels* lent) {
  // The image number is stored under stateMutex_ after the fetch; peekLatestImage calls fetchImage
  // directly and leaves lastImageNumber_ unchanged.
  fetchImage(image_ref, crop, image_index, data_format, comp_params, conversion, lent);
  std::lock_guard lock(stateMutex_);
  lastImageNumber_ = image_ref.recorderImageNumber();
}

void Camera::peekLatestImage(Image& image_ref, const std::optional<Roi>& crop,
                             DataFormat data_format, Conversion conversion, LentPixels* lent) {
  const RecordState state = recordState();
  // A read takes a FIFO's images away from the client that records them.
  if (state.recorder && isFifoSettings(state.recorder->settingsWord(handle())))
    refuse("A FIFO record is not streamed: reading it takes its images away", kErrNotSupportedNow);
  // No compression parameters are passed, so a CompressedMono8 request is refused in fetchImage.
  fetchImage(image_ref, crop.value_or(state.fullFrame()), kLatestImage, data_format, nullptr,
             conversion, lent);
}

void Camera::fetchImage(Image& image_ref, const Roi& crop, uint32_t image_index,
                        DataFormat data_format, const CompressionParameters* comp_params,
                        Conversion conversion, LentPixels* lent) {
  // checkRetrieval may replace an Undefined format, which is why data_format is passed by
  // reference.
  const RecordState state = checkRetrieval("image", data_format);
  const REC_RECORDER recorder = state.recorder->get();
  const bool compressed = data_format == DataFormat::CompressedMono8;
  // Byte raw data and Mono16 output need no conversion, so the recorder's pixels already are the
  // result.
  const bool rawIsResult = state.rawFormat == RawFormat::Byte || data_format == DataFormat::Mono16;
  // Lending skips the copy. It needs a caller-supplied LentPixels, an uncompressed format, raw
  // pixels that are the result or a SettingsOnly conversion, and a crop that spans the full frame
  // width.
  const bool lend = lent != nullptr && !compressed &&
                    (rawIsResult || conversion == Conversion::SettingsOnly) && crop.x0 == 1 &&
                    crop.x1 == state.fullFrame().x1;
  if (compressed) {
    if (comp_params == nullptr)
      refuse("Compression parameters are required for DataFormat::CompressedMono8!");
    // The compression parameters are set on the recorder before the copy that uses them.
    throwIfFailed(rec_set_compression(recorder, handle(), comp_params));
  }
  shape(image_ref, crop, data_format, state.rawFormat);

  // Blocks of an earlier record that had them would describe another image.
  if (state.metadataOn && image_ref.metadata() == nullptr)
    image_ref.setMetadata(emptyBlock<ImageMetadata>());
  if (!state.metadataOn) image_ref.dropMetadata();
  if (state.timestampOn && image_ref.timestamp() == nullptr)
    image_ref.setTimestamp(emptyBlock<ImageTimestamp>());
  if (!state.timestampOn) image_ref.dropTimestamp();

  // Receives the recorder's number for the image that was read.
  uint32_t number = 0;
  if (compressed) {
    throwIfFailed(rec_copy_compressed(recorder, handle(), image_index, corner(crop.x0),
                                      corner(crop.y0), corner(crop.x1), corner(crop.y1),
                                      image_ref.data8().data(), &number, image_ref.metadata(),
                                      image_ref.timestamp()));
  } else if (lend) {
    const void* pixels = nullptr;
    void* loan = nullptr;
    throwIfFailed(rec_lend_image(recorder, handle(), image_index, corner(crop.x0), corner(crop.y0),
                                 corner(crop.x1), corner(crop.y1), &pixels, &loan, &number,
                                 image_ref.metadata(), image_ref.timestamp()));
    // The deleter of the shared owner returns the loan to the recorder, so the lent pixels stay
    // valid until the last copy of lent->owner is released.
    lent->owner.reset(pixels, [loan](const void*) { rec_return_image(loan); });
    // Example: a 2048 x 2048 word image has 4194304 elements, so the span covers 8388608 bytes.
    const size_t bytesPerSample = state.rawFormat == RawFormat::Byte ? 1 : 2;
    lent->bytes = {static_cast<const uint8_t*>(pixels),
                   image_ref.rawElementCount() * bytesPerSample};
  } else {
    throwIfFailed(rec_copy_image(recorder, handle(), image_index, corner(crop.x0), corner(crop.y0),
                                 corner(crop.x1), corner(crop.y1),
                                 rawDestination(image_ref, state.rawFormat), &number,
                                 image_ref.metadata(), image_ref.timestamp()));
  }
  image_ref.setRecorderImageNumber(number);
  // Compressed and byte data are final as copied, so they skip the converter.
  if (compressed || state.rawFormat == RawFormat::Byte) return;
  // When pixels were lent, the converter reads them directly; otherwise it reads the image's own
  // raw buffer.
  const std::span<const uint16_t> raw =
      lend ? std::span(reinterpret_cast<const uint16_t*>(lent->bytes.data()),
                       lent->bytes.size() / sizeof(uint16_t))
           : image_ref.raw16View();
  convert(image_ref, raw, data_format, state, conversion);
}

void Camera::images(std::vector<Image>& images, DataFormat data_format, uint64_t start_index,
                    const CompressionParameters* comp_params, Conversion conversion,
                    ImageBatch* batch) {
  // Uses the full frame of the current record as the crop for every image.
  this->images(images, recordState().fullFrame(), data_format, start_index, comp_params, conversion,
               batch);
}

void Camera::images(std::vector<Image>& images, const Roi& crop, DataFormat data_format,
                    uint64_t start_index, const CompressionParameters* comp_params,
                    Conversion conversion, ImageBatch* batch) {
  const RecordState state = checkRetrieval("images", data_format);
  const Recorder& recorder = *state.recorder;
  const uint32_t settings = recorder.settingsWord(handle());
  RecorderStatus status = recorder.status(handle());
  // A running host-memory ring buffer is refused, because its images would move while they are
  // read.
  if (status.running && settings == kMemoryRingBuffer)
    refuse("Camera::images() is not supported in RecordMode::ring_buffer during record",
           kErrNotSupportedNow);
  // Every image passed in is shaped before the range checks, so images are reshaped even when the
  // call is then refused.
  for (Image& each : images) shape(each, crop, data_format, state.rawFormat);

  // Checked before the subtraction, which would otherwise wrap around.
  if (start_index > status.capacity || status.capacity - start_index < images.size())
    refuse("Image vector is too big to hold latest recorded images starting from start_index!");
  // An empty vector asks for every image from start_index to capacity, 90 in the example;
  // otherwise the vector's size sets the count.
  const uint64_t count = images.empty() ? status.capacity - start_index : images.size();
  const uint64_t needed = start_index + count;
  // An empty std::function means no client-gone check is made when no batch is given.
  const std::function<bool()> noCheck;
  // The predicate refreshes status on each poll and stops once the record has ended or enough
  // images exist, so status holds the last reading afterwards.
  pollUntil(true, std::numeric_limits<double>::quiet_NaN(),
            batch != nullptr ? batch->clientGone : noCheck, [&] {
              status = recorder.status(handle());
              return !status.running || status.imageCount >= needed;
            });
  // Example: start_index 10 and count 90 need 100 images; a record that stopped at 80 is refused
  // with kErrNoMemory.
  if (status.imageCount < needed)
    refuse("Image vector is too big to hold currently recorded images and record has stopped!",
           kErrNoMemory);
  // Images are created only when the caller passed an empty vector.
  if (images.empty()) makeBatch(images, count, crop, data_format, state.rawFormat, batch);
  // Each image goes through image(), which also updates lastImageNumber_; the index is cast to 32
  // bits.
  for (size_t i = 0; i < images.size(); ++i)
    image(images[i], crop, static_cast<uint32_t>(start_index + i), data_format, comp_params,
          conversion);
}

// A count of zero returns at once and leaves the batch untouched.
void Camera::makeBatch(std::vector<Image>& images, uint64_t count, const Roi& crop,
                       DataFormat data_format, RawFormat rawFormat, ImageBatch* batch) {
  if (count == 0) return;
  // Without a caller batch, a local one is used, so its reservation ends when this method returns.
  ImageBatch none;
  ImageBatch& kept = batch != nullptr ? *batch : none;
  // Spares this batch will not take go first, and with them the budget held
  // for the last batch: this one holds its own.
  if (kept.spares.size() > count) kept.spares.resize(count);
  // The earlier reservation is released first, so it is not counted against this one.
  kept.held.release();
  // Example: 100 images of 8 MiB each need 800 MiB.
  const uint64_t bytes = count * Image::bufferBytes(crop, data_format, rawFormat);
  std::optional<MemoryReservation> reserved = MemoryReservation::take(bytes);
  // On failure the spares are dropped as well, and the message reports sizes in MiB by shifting
  // right by 20.
  if (!reserved) {
    kept.spares.clear();
    const MemoryBudget budget = memoryBudget();
    refuse("Not enough memory for " + std::to_string(count) + " images (" +
               std::to_string(bytes >> 20) + " MiB; " +
               std::to_string((budget.total - budget.held) >> 20) + " MiB of the budget free)",
           kErrNoMemory);
  }
  kept.held = std::move(*reserved);
  images.reserve(count);
  // Spares are reused from the back of the list and reshaped; once they run out, new images are
  // constructed.
  while (images.size() < count) {
    if (kept.spares.empty()) {
      images.emplace_back(crop, data_format, rawFormat);
      continue;
    }
    images.push_back(std::move(kept.spares.back()));
    kept.spares.pop_back();
    shape(images.back(), crop, data_format, rawFormat);
  }
}

void Camera::imageAverage(Image& image_ref, DataFormat data_format, Conversion conversion) {
  imageAverage(image_ref, recordState().fullFrame(), data_format, conversion);
}

// Averages every stored image, from index 0 to the last one the recorder holds.
void Camera::imageAverage(Image& image_ref, const Roi& crop, DataFormat data_format,
                          Conversion conversion) {
  const RecordState state = checkRetrieval("imageAverage", data_format);
  shape(image_ref, crop, data_format, state.rawFormat);
  // An average has no single source image, so any metadata or timestamp blocks are removed.
  image_ref.dropMetadata();
  image_ref.dropTimestamp();
  const RecorderStatus status = state.recorder->status(handle());
  // Example: capacity 50 with 120 images recorded gives 49; with 20 recorded it gives 19.
  const uint32_t last = std::min(status.imageCount, status.capacity) - 1;
  throwIfFailed(rec_copy_average(state.recorder->get(), handle(), 0, last, corner(crop.x0),
                                 corner(crop.y0), corner(crop.x1), corner(crop.y1),
                                 rawDestination(image_ref, state.rawFormat)));
  image_ref.setRecorderImageNumber(last);
  // Only word raw data goes through the converter; byte data is final as copied.
  if (state.rawFormat == RawFormat::Word)
    convert(image_ref, image_ref.raw16View(), data_format, state, conversion);
}

// Returns at once for byte raw data or Mono16. It holds convertMutex_ for the whole conversion, so
// controls and converter settings cannot change during an image.
void Camera::convert(Image& image, std::span<const uint16_t> raw, DataFormat format,
                     const RecordState& state, Conversion conversion) {
  if (state.rawFormat == RawFormat::Byte || format == DataFormat::Mono16) return;
  std::lock_guard lock(convertMutex_);
  const CONV_HANDLE converter = converterOf(format);
  const auto control = convertControls_.find(format);
  if (control == convertControls_.end())
    refuse("ConvertControl not available for this DataFormat!");
  uint32_t flags = conversionFlags(control->second, format);
  if (conversion == Conversion::SettingsOnly) flags |= kConvFlagSettingsOnly;
  // The first image of each format seeds the limits once, since buildConversionTables sets every
  // flag to true. After that, the bounds are clamped on each image, and the settings are rewritten
  // only when a limit changed.
  if (autoMinMax(control->second)) {
    bool& first = firstImageFlags_[format];
    if (first) {
      seedAutoMinMax(raw, format);
      first = false;
    }
    if (updateWhiteBalanceBounds(format)) applyConvertControl(format);
  }

  // The colour mode comes from the sensor's colour pattern, the record region and the image's own
  // crop.
  const int32_t colorMode = colorModeOf(description().wColorPatternDESC, state.region, image.roi());
  const auto width = static_cast<int32_t>(image.width());
  const auto height = static_cast<int32_t>(image.height());
  const uint16_t* source = raw.data();
  int32_t result = 0;
  // Mono8 uses the mono converter and the 16-bit colour formats the 16-bit one; the other 8-bit
  // formats use the colour or pseudo-colour path, depending on the camera.
  switch (format) {
    case DataFormat::Mono8:
      result =
          conv_to_mono8(converter, flags, colorMode, width, height, source, image.data8().data());
      break;
    case DataFormat::BGR16:
    case DataFormat::RGB16:
      result = conv_to_color16(converter, flags, colorMode, width, height, source,
                               image.data16().data());
      break;
    default:
      result = (isColored() ? conv_to_color8 : conv_to_pseudo8)(
          converter, flags, colorMode, width, height, source, image.data8().data());
      break;
  }
  // A failing status from whichever branch ran is thrown here.
  throwIfFailed(result);
}

}  // namespace qorv
