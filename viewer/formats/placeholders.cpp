/*
 * Both readers return -1 and leave their arguments alone; the MAR test looks at just the first
 * word.
 */
#include "formats/placeholders.hpp"

#include <cstdint>
#include <cstring>

namespace viewer {

int read_smv(ViewerContext&, const std::string&, const std::vector<unsigned char>&, MarImage&) {
  return -1;
}

int read_mar(ViewerContext&, const std::string&, const std::vector<unsigned char>&, MarImage&,
             int) {
  return -1;
}

bool looks_like_mar(const std::vector<unsigned char>& file) {
  if (file.size() < 4) return false;
  std::uint32_t w;
  std::memcpy(&w, file.data(), 4);
  auto ok = [](std::uint32_t v) {
    const auto s = static_cast<std::int32_t>(v);
    return s > 0 && s <= 10000;
  };
  if (ok(w)) return true;
  // A width of 1200 in the other order reads as 0xb0040000, negative when signed, and passes after
  // this swap.
  w = __builtin_bswap32(w);
  return ok(w);
}

}  // namespace viewer
