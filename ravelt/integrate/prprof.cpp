#include "prprof.hpp"

#include <algorithm>
#include <string>

#include "ravelt/control/units.hpp"

namespace rav::integrate {

namespace {

void print(rav::control::Units& u, const int* v, int nx, int ny, const int* mask, const PixList* excl,
           int direction, float factor) {
  static const char* levels = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int q = ny - 1; q >= 0; --q) {
    std::string line;
    for (int i = 0; i < nx; ++i) {
      const int p = direction == -1 ? nx - 1 - i : i;
      const int k = p * ny + q;
      bool excluded = mask[k] == 0;
      if (excl)
        for (int e = 1; e <= excl->count() && !excluded; ++e) excluded = (*excl)[e] == k + 1;
      line += excluded ? '*' : mask[k] < 0 ? '-' : ' ';
      const int n = nint(factor * static_cast<float>(v[k]));
      line += n < 0 ? ']' : levels[std::min(n, 35)];
    }
    if (u.ONLINE) u.term_line(" " + line);
    u.brief_line(" " + line);
    u.log_line(std::string(20, ' ') + line);
  }
}

}  // namespace

void PRPROF(rav::control::Units& u, const int* v, int nx, int ny, const int* mask, const PixList* excl,
            int direction, float scale) {
  print(u, v, nx, ny, mask, excl, direction, 35.0f * scale / 255.0f);
}

void PRPROF2(rav::control::Units& u, const int* v, int nx, int ny, const int* mask, const PixList* excl,
             int direction) {
  print(u, v, nx, ny, mask, excl, direction, 35.0f / 10000.0f);
}

}  // namespace rav::integrate
