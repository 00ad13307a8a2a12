#pragma once
// Reading a JSON value into a field of a record. The JSON library casts a
// floating-point number straight to an integer field's type, which is
// undefined when the truncated value does not fit (a client's 1e300 or -1.5
// for an unsigned field); here such a number is truncated toward zero and cut
// to the field's width, as an integer of that value would be. Everything else
// is the library's typed conversion.

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

namespace qorv {

// `value` truncated toward zero, modulo 2^(bits of T). `value` is finite (the
// JSON parser refuses numbers that overflow a double).
template <typename T>
T wrapToWidth(double value) {
  using Unsigned = std::make_unsigned_t<T>;
  const double range = std::ldexp(1.0, std::numeric_limits<Unsigned>::digits);
  // fmod is exact and its result lies below the range, so the cast is defined;
  // the sign is applied in unsigned arithmetic, which wraps.
  const auto magnitude = static_cast<Unsigned>(std::fmod(std::trunc(std::fabs(value)), range));
  return static_cast<T>(value < 0 ? static_cast<Unsigned>(Unsigned{0} - magnitude) : magnitude);
}

template <typename T>
void readField(const nlohmann::json& j, T& field) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (j.is_number_float()) {
      field = wrapToWidth<T>(j.get<double>());
      return;
    }
  }
  j.get_to(field);
}

}  // namespace qorv
