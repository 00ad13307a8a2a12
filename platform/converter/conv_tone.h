#pragma once
// Tone mapping of raw values to display levels, as 16-bit-in look-up tables.
//
// A raw value v is first white-balanced around the dark level
// (dark + (v - dark) * gain, clipped to 0..fullScale), then placed in the
// display range (x = (v - min) / (max - min), clipped to 0..1; a range with
// max <= min shows everything above min as white), then shaped by the curve:
// y = x^(1 / gamma), then contrast around mid grey,
// y = 0.5 + (y - 0.5) * 4^(contrast / 100), clipped to 0..1.

#include <cstdint>
#include <optional>
#include <vector>

namespace qorv::platform {

struct ToneParams {
  int32_t min = 0;
  int32_t max = 65535;
  int32_t gamma100 = 100;
  int32_t contrast = 0;
  int32_t dark = 0;
  int64_t gainQ16 = 65536;  // channel gain in 1/65536
  int32_t fullScale = 65535;
  friend bool operator==(const ToneParams&, const ToneParams&) = default;
};

// The curve over the normalised display range, 65536 points valued 0..65535.
class ToneCurve {
 public:
  const uint16_t* get(int32_t gamma100, int32_t contrast);

 private:
  std::vector<uint16_t> points_;
  std::optional<std::pair<int32_t, int32_t>> builtFor_;
};

// A linear curve (gamma 1, no contrast) to 8-bit levels as arithmetic that
// vectorises: the level of raw v is clamp(((v - offset) * mul + add) >> shift,
// lo, hi), which never leaves 32 bits for a 16-bit v. lo and hi are the
// levels of the clipped ends 0 and fullScale of the balanced value.
struct ToneAffine {
  int32_t offset = 0;
  int32_t mul = 0;
  int32_t add = 0;
  int32_t shift = 0;
  int32_t lo = 0;
  int32_t hi = 0;
  int32_t level(int32_t v) const;
};

// The arithmetic of a linear curve; none for other curves, for an empty
// display range and where 32 bits cannot hold it.
std::optional<ToneAffine> linearTone(const ToneParams& params);

// Levels of count raw values: those at even indexes through `even`, at odd
// indexes through `odd` (the two sites of a mosaic row).
void mapLinear8(const uint16_t* source, int count, const ToneAffine& even, const ToneAffine& odd,
                uint8_t* out);

// One channel's table from raw value to output level (0..255 or 0..65535),
// rebuilt only when its parameters change. An 8-bit table of a linear curve
// is built from its ToneAffine, so mapping by either gives the same levels.
template <typename T>
class ToneTable {
 public:
  const T* get(const ToneParams& params, ToneCurve& curve);
  // The arithmetic form of the table last returned, when it has one.
  const ToneAffine* affine() const { return affine_ ? &*affine_ : nullptr; }

 private:
  std::vector<T> levels_;
  std::optional<ToneParams> builtFor_;
  std::optional<ToneAffine> affine_;
};

extern template class ToneTable<uint8_t>;
extern template class ToneTable<uint16_t>;

}  // namespace qorv::platform
