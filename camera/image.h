#pragma once
// One fetched image: the camera's raw pixels of a crop, the converted (or
// compressed) pixels, and the per-image blocks the camera attached to it.
//
// Buffer sizes after reshape(crop, format, raw format), with P = width x height
// and S = (width rounded up to a multiple of 4) x height:
//
//   format            data                                 raw
//   Mono8             Byte: none; Word: 8-bit, S           raw format's width, P
//   Mono16            none                                 16-bit, P
//   BGR8, RGB8        8-bit, 3 x S                         raw format's width, P
//   BGRA8, RGBA8      8-bit, 4 x P                         raw format's width, P
//   BGR16, RGB16      16-bit, 3 x S                        raw format's width, P
//   CompressedMono8   8-bit, P (the compressed stream)     none
//   Undefined         none                                 raw format's width, P

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "camera/configuration.h"
#include "camera/enums.h"
#include "platform/qorv_structs.h"

namespace qorv {

// A pixel buffer: nothing, 8-bit or 16-bit elements.
using PixelBuffer = std::variant<std::monostate, std::vector<uint8_t>, std::vector<uint16_t>>;

// Raw samples a recorder lends in place of copying them into an image, for a
// caller that passes them on unchanged: `bytes` stay valid and unchanged while
// `owner` is held.
struct LentPixels {
  std::shared_ptr<const void> owner;
  std::span<const uint8_t> bytes;
};

// True for every format except Undefined, Mono8, Mono16 and CompressedMono8.
bool isColorFormat(DataFormat format);

class Image {
 public:
  // Empty buffers, all crop corners all ones, format Undefined, no blocks.
  Image() = default;
  // Throws CameraException like reshape().
  Image(const Roi& crop, DataFormat format, RawFormat rawFormat);

  // Sizes the buffers for the crop and formats (table above): a buffer whose
  // element width already matches is only resized (new elements are zero), one
  // of the other width is replaced. Then stores crop and formats. Throws
  // CameraException (kErrInvalidArgument) for an inverted crop or a corner
  // above 65535, which the recorder could not address.
  void reshape(const Roi& crop, DataFormat format, RawFormat rawFormat);
  // True when reshape() with these arguments would change nothing the camera
  // core relies on: same crop and format, buffers of the widths and sizes of
  // the table (the raw buffer is not checked for CompressedMono8, the data
  // buffer not for Mono16).
  bool fits(const Roi& crop, DataFormat format, RawFormat rawFormat) const;
  // Gives the image the description of a default-constructed one (all-ones
  // crop, format Undefined, no blocks, image number 0) but keeps the memory
  // of its buffers, so that a later reshape to the sizes they have neither
  // allocates nor clears them. Until that reshape the buffers are not part
  // of the image's description: fill and view it only after a reshape.
  void makeFresh();

  const Roi& roi() const { return roi_; }
  uint64_t width() const { return roi_.width(); }
  uint64_t height() const { return roi_.height(); }
  DataFormat dataFormat() const { return dataFormat_; }
  RawFormat rawFormat() const { return rawFormat_; }
  uint32_t recorderImageNumber() const { return recorderImageNumber_; }
  void setRecorderImageNumber(uint32_t number) { recorderImageNumber_ = number; }
  bool isColorFormat() const { return qorv::isColorFormat(dataFormat_); }

  // The blocks, or null when absent. The mutable pointers are what the
  // recorder writes into.
  const ImageMetadata* metadata() const { return metadata_ ? &*metadata_ : nullptr; }
  ImageMetadata* metadata() { return metadata_ ? &*metadata_ : nullptr; }
  const ImageTimestamp* timestamp() const { return timestamp_ ? &*timestamp_ : nullptr; }
  ImageTimestamp* timestamp() { return timestamp_ ? &*timestamp_ : nullptr; }
  void setMetadata(const ImageMetadata& block) { metadata_ = block; }
  void setTimestamp(const ImageTimestamp& block) { timestamp_ = block; }
  void dropMetadata() { metadata_.reset(); }
  void dropTimestamp() { timestamp_.reset(); }

  // Views for transfer and measurement. They point into the image's buffers
  // (no copy) and stay valid until the next reshape, assignment or
  // destruction of the image.
  //
  // The raw 16-bit pixels; throws CameraException "Image raw data does not
  // contain 16bit data" (kErrUnknownValue) when raw is not 16-bit.
  std::span<const uint16_t> raw16View() const;
  // For CompressedMono8 with 8-bit data the compressed stream, otherwise the
  // raw 8-bit pixels; throws CameraException "Image raw data does not contain
  // 8bit data" (kErrUnknownValue) when there is neither.
  std::span<const uint8_t> raw8View() const;
  // Number of raw elements (8- or 16-bit), 0 when raw is empty.
  size_t rawElementCount() const;
  // The image's result as bytes: raw when (Mono16 and raw 16-bit) or (Mono8
  // and raw 8-bit), otherwise data. 16-bit elements in host order, which is
  // little-endian (checked at compile time).
  std::span<const uint8_t> outputView() const;
  // The bytes handed to a converter or compressor: data for CompressedMono8,
  // otherwise raw.
  std::span<const uint8_t> inputView() const;

  // Fill access for the camera core: the buffer the recorder or converter
  // writes into, sized by reshape(). An empty span when the buffer does not
  // have that element width.
  std::span<uint16_t> raw16();
  std::span<uint8_t> raw8();
  std::span<uint16_t> data16();
  std::span<uint8_t> data8();

  // Bytes of the buffers of an image reshaped for these arguments; throws
  // like reshape().
  static uint64_t bufferBytes(const Roi& crop, DataFormat format, RawFormat rawFormat);

  const PixelBuffer& rawBuffer() const { return raw_; }
  const PixelBuffer& dataBuffer() const { return data_; }

 private:
  PixelBuffer raw_;
  PixelBuffer data_;
  Roi roi_;
  DataFormat dataFormat_ = DataFormat::Undefined;
  RawFormat rawFormat_ = RawFormat::Word;
  uint32_t recorderImageNumber_ = 0;
  std::optional<ImageMetadata> metadata_;
  std::optional<ImageTimestamp> timestamp_;
};

}  // namespace qorv
