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

namespace qorv::sim {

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

// One channel's table from raw value to output level (0..255 or 0..65535),
// rebuilt only when its parameters change.
template <typename T>
class ToneTable {
 public:
  const T* get(const ToneParams& params, ToneCurve& curve);

 private:
  std::vector<T> levels_;
  std::optional<ToneParams> builtFor_;
};

extern template class ToneTable<uint8_t>;
extern template class ToneTable<uint16_t>;

}  // namespace qorv::sim
