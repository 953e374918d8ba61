// Formatted output under Fortran edit descriptors, for the programs whose
// print layouts and exchange files are given as Fortran formats.
//
// Supported: In (integer, right-aligned in n columns), Fw.d (fixed point,
// w columns, d decimals; the leading zero of |x| < 1 goes when the field is
// too narrow for it), nX (blanks), / (record break), 'text' or "text"
// (doubled quotes inside), A and Aw (text; Aw right-aligns a shorter text
// and cuts a longer one), k(...) and kIn / kFw.d repeats; upper or lower
// case; blanks ignored outside literals. A value too wide for its field
// prints as w asterisks.
//
// Processing is Fortran's: output stops at the first data descriptor left
// without a value (literals before it are written); when values remain at
// the end of the format, a new record starts and the format reverts to its
// last top-level group (or to its start when it has none). Every record
// ends in '\n'.
//
// A format that cannot be parsed, or a value of the wrong kind for its
// descriptor (a real under In, an integer under Fw.d, a number under A),
// throws std::invalid_argument naming the format.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace kyp {

using FortranValue = std::variant<long long, double, std::string>;

std::string fortran_write(std::string_view format, std::span<const FortranValue> values);

// Convenience: ints (any integral type) go to In, floats and doubles to Fw.d,
// strings to A.
template <class... T>
std::string fortran_fmt(std::string_view format, const T&... values) {
  [[maybe_unused]] auto conv = [](const auto& v) -> FortranValue {
    using V = std::decay_t<decltype(v)>;
    if constexpr (std::is_integral_v<V>)
      return static_cast<long long>(v);
    else if constexpr (std::is_floating_point_v<V>)
      return static_cast<double>(v);
    else
      return std::string(v);
  };
  const FortranValue list[] = {FortranValue{}, conv(values)...};
  return fortran_write(format, std::span<const FortranValue>(list + 1, sizeof...(values)));
}

// One field: In and Fw.d of a single value, without a record end.
std::string fortran_i(long long v, int w);
std::string fortran_f(double v, int w, int d);

}  // namespace kyp
