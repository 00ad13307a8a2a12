/*
 * Sizes, resizes and exposes the two pixel buffers of an Image. shapeFor computes the raw and data
 * buffer sizes for a crop and formats, and reshape, fits and bufferBytes all go through it, so the
 * sizes are decided in one place. The view and fill accessors pick a buffer by format and element
 * width and return spans into it without copying.
 */
#include "camera/image.h"

#include <bit>
#include <utility>

#include "camera/camera_exception.h"

namespace qorv {

// bytesOf reinterprets uint16_t vectors as bytes, so the host byte order is the order the byte
// views hand out.
static_assert(std::endian::native == std::endian::little,
              "the byte views hand out 16-bit samples as little-endian bytes");

namespace {

// None stands for the monostate alternative of a PixelBuffer.
enum class ElementWidth { None, Bits8, Bits16 };

struct BufferSize {
  ElementWidth width = ElementWidth::None;
  size_t count = 0;
};

struct ImageShape {
  BufferSize raw;
  BufferSize data;
};

constexpr uint64_t kMaxCorner = 0xFFFF;

// Corners reach the recorder as 16-bit values: a larger or inverted crop
// would size the buffers for a region other than the one the recorder fills.
void checkCrop(const Roi& crop) {
  // Checking x1 >= x0 and y1 >= y0 first means bounding x1 and y1 also bounds x0 and y0.
  if (crop.x1 < crop.x0 || crop.y1 < crop.y0 || crop.x1 > kMaxCorner || crop.y1 > kMaxCorner) {
    throw CameraException("Image crop is inverted or exceeds the 16-bit corners",
                          kErrInvalidArgument);
  }
}

// The one place that knows how large the buffers of an image are.
ImageShape shapeFor(const Roi& crop, DataFormat format, RawFormat rawFormat) {
  const size_t width = crop.width();
  const size_t height = crop.height();
  const size_t p = width * height;
  // s pads each row to a multiple of 4 elements; for a crop of width 10 and height 2, p = 20 and s
  // = 12 x 2 = 24.
  const size_t s = (width + 3) / 4 * 4 * height;
  // The raw buffer's element width follows the raw format: Byte gives 8-bit elements, Word 16-bit.
  const BufferSize raw{rawFormat == RawFormat::Byte ? ElementWidth::Bits8 : ElementWidth::Bits16,
                       p};

  switch (format) {
    case DataFormat::Mono8:
      // An 8-bit raw already is the Mono8 result, so no data buffer is kept.
      if (rawFormat == RawFormat::Byte) return {raw, {}};
      return {raw, {ElementWidth::Bits8, s}};
    case DataFormat::Mono16:
      // Mono16 keeps only a 16-bit raw buffer whatever the raw format, since that buffer is the
      // result.
      return {{ElementWidth::Bits16, p}, {}};
    case DataFormat::BGR8:
    case DataFormat::RGB8:
      return {raw, {ElementWidth::Bits8, 3 * s}};
    case DataFormat::BGRA8:
    case DataFormat::RGBA8:
      // The four-channel formats size by the unpadded P, the three-channel ones by the padded S.
      return {raw, {ElementWidth::Bits8, 4 * p}};
    case DataFormat::BGR16:
    case DataFormat::RGB16:
      return {raw, {ElementWidth::Bits16, 3 * s}};
    case DataFormat::CompressedMono8:
      // The compressed stream lives in data and the raw buffer is released.
      return {{}, {ElementWidth::Bits8, p}};
    case DataFormat::Undefined:
      break;
  }
  // Undefined, and any value outside the enumeration, keeps only the raw buffer.
  return {raw, {}};
}

ElementWidth widthOf(const PixelBuffer& buffer) {
  if (std::holds_alternative<std::vector<uint8_t>>(buffer)) return ElementWidth::Bits8;
  if (std::holds_alternative<std::vector<uint16_t>>(buffer)) return ElementWidth::Bits16;
  return ElementWidth::None;
}

size_t countOf(const PixelBuffer& buffer) {
  return std::visit(
      [](const auto& elements) -> size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(elements)>, std::monostate>) {
          return 0;
        } else {
          return elements.size();
        }
      },
      buffer);
}

bool matches(const PixelBuffer& buffer, BufferSize size) {
  return widthOf(buffer) == size.width && countOf(buffer) == size.count;
}

template <typename Element>
void resizeAs(PixelBuffer& buffer, size_t count) {
  // Reusing a vector of the same element width keeps its memory; resize keeps existing elements
  // and zero-fills new ones.
  if (auto* elements = std::get_if<std::vector<Element>>(&buffer)) {
    elements->resize(count);
  } else {
    // A buffer of the other width, or monostate, is replaced and its old memory released.
    buffer = std::vector<Element>(count);
  }
}

void resize(PixelBuffer& buffer, BufferSize size) {
  switch (size.width) {
    case ElementWidth::None:
      buffer = std::monostate{};
      return;
    case ElementWidth::Bits8:
      resizeAs<uint8_t>(buffer, size.count);
      return;
    case ElementWidth::Bits16:
      resizeAs<uint16_t>(buffer, size.count);
      return;
  }
}

std::span<const uint8_t> bytesOf(const PixelBuffer& buffer) {
  return std::visit(
      [](const auto& elements) -> std::span<const uint8_t> {
        if constexpr (std::is_same_v<std::decay_t<decltype(elements)>, std::monostate>) {
          return {};
        } else {
          // The byte length is element count times element size, e.g. 20 uint16_t elements give 40
          // bytes.
          return {reinterpret_cast<const uint8_t*>(elements.data()),
                  elements.size() * sizeof(elements[0])};
        }
      },
      buffer);
}

template <typename Element>
std::span<Element> elementsOf(PixelBuffer& buffer) {
  // A buffer of another width gives an empty span rather than throwing, so fill code must check
  // the span's size.
  if (auto* elements = std::get_if<std::vector<Element>>(&buffer)) return *elements;
  return {};
}

}  // namespace

bool isColorFormat(DataFormat format) {
  switch (format) {
    case DataFormat::Undefined:
    case DataFormat::Mono8:
    case DataFormat::Mono16:
    case DataFormat::CompressedMono8:
      return false;
    default:
      return true;
  }
}

Image::Image(const Roi& crop, DataFormat format, RawFormat rawFormat) {
  reshape(crop, format, rawFormat);
}

uint64_t Image::bufferBytes(const Roi& crop, DataFormat format, RawFormat rawFormat) {
  checkCrop(crop);
  const ImageShape shape = shapeFor(crop, format, rawFormat);
  const auto bytes = [](BufferSize size) {
    // Sums the byte sizes without allocating, e.g. a 10 x 2 crop in RGB8 from a Word raw: raw 20 x
    // 2 = 40 bytes, data 3 x 24 = 72 bytes, 112 in all.
    return uint64_t{size.count} * (size.width == ElementWidth::Bits16 ? 2 : 1);
  };
  return bytes(shape.raw) + bytes(shape.data);
}

void Image::makeFresh() {
  // The buffers are moved into a default image that then replaces this one whole, so every other
  // member returns to its default in one step while the vectors keep their capacity.
  Image fresh;
  fresh.raw_ = std::move(raw_);
  fresh.data_ = std::move(data_);
  *this = std::move(fresh);
}

void Image::reshape(const Roi& crop, DataFormat format, RawFormat rawFormat) {
  // The crop is checked before any buffer changes, so a rejected crop leaves the image as it was.
  checkCrop(crop);
  const ImageShape shape = shapeFor(crop, format, rawFormat);
  resize(raw_, shape.raw);
  resize(data_, shape.data);
  roi_ = crop;
  dataFormat_ = format;
  rawFormat_ = rawFormat;
}

bool Image::fits(const Roi& crop, DataFormat format, RawFormat rawFormat) const {
  // A changed crop or format never fits, even when the buffer sizes would match.
  if (crop != roi_ || format != dataFormat_ || rawFormat != rawFormat_) return false;
  const ImageShape shape = shapeFor(crop, format, rawFormat);
  // For CompressedMono8 the raw buffer is not checked and for Mono16 the data buffer is not, so
  // leftovers in those buffers do not spoil a fit.
  return (format == DataFormat::CompressedMono8 || matches(raw_, shape.raw)) &&
         (format == DataFormat::Mono16 || matches(data_, shape.data));
}

std::span<const uint16_t> Image::raw16View() const {
  if (const auto* elements = std::get_if<std::vector<uint16_t>>(&raw_)) return *elements;
  throw CameraException("Image raw data does not contain 16bit data", kErrUnknownValue);
}

std::span<const uint8_t> Image::raw8View() const {
  // For CompressedMono8 the 8-bit data buffer comes first; when data is not 8-bit the raw buffer
  // is tried next.
  if (dataFormat_ == DataFormat::CompressedMono8) {
    if (const auto* elements = std::get_if<std::vector<uint8_t>>(&data_)) return *elements;
  }
  if (const auto* elements = std::get_if<std::vector<uint8_t>>(&raw_)) return *elements;
  throw CameraException("Image raw data does not contain 8bit data", kErrUnknownValue);
}

size_t Image::rawElementCount() const { return countOf(raw_); }

std::span<const uint8_t> Image::outputView() const {
  const ElementWidth rawWidth = widthOf(raw_);
  // Raw is the result only when its width matches the mono format: Mono8 from a Byte raw returns
  // raw, Mono8 from a Word raw returns the 8-bit data.
  const bool rawIsResult =
      (dataFormat_ == DataFormat::Mono16 && rawWidth == ElementWidth::Bits16) ||
      (dataFormat_ == DataFormat::Mono8 && rawWidth == ElementWidth::Bits8);
  return bytesOf(rawIsResult ? raw_ : data_);
}

std::span<const uint8_t> Image::inputView() const {
  return bytesOf(dataFormat_ == DataFormat::CompressedMono8 ? data_ : raw_);
}

std::span<uint16_t> Image::raw16() { return elementsOf<uint16_t>(raw_); }
std::span<uint8_t> Image::raw8() { return elementsOf<uint8_t>(raw_); }
std::span<uint16_t> Image::data16() { return elementsOf<uint16_t>(data_); }
std::span<uint8_t> Image::data8() { return elementsOf<uint8_t>(data_); }

}  // namespace qorv
