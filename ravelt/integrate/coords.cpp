/*
 * Has GENSORT sort the image's reflections, then fills the one list held in the program's
 * SpotCoords block, either from the coordinate file or straight from the sorted arrays.
 */
#include "coords.hpp"

#include "gensort.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/reflist.hpp"

namespace rav::integrate {

namespace {

void from_sorted(const geometry::SortList& sl, int n, CoordList& c) {
  // The sorted arrays count from 1, so element 0 is skipped: n = 3 copies elements 1 to 3, and
  // each array must hold at least n + 1.
  const auto un = static_cast<std::size_t>(n);
  c.X.assign(sl.MEASX.begin() + 1, sl.MEASX.begin() + 1 + static_cast<std::ptrdiff_t>(un));
  c.Y.assign(sl.MEASY.begin() + 1, sl.MEASY.begin() + 1 + static_cast<std::ptrdiff_t>(un));
  c.R.assign(sl.MEASREC.begin() + 1, sl.MEASREC.begin() + 1 + static_cast<std::ptrdiff_t>(un));
}

}  // namespace

void write_sorted_coords(rav::core::Program& p, const geometry::SortList& sl, int n) {
  auto& sc = p.block<SpotCoords>();
  if (!sc.file.is_open()) sc.file.open("COORDS");
  sc.file.rewrite();
  CoordList c;
  from_sorted(sl, n, c);
  write_coords(sc.file, c);
  sc.file.rewind();
}

const CoordList* image_coords(rav::core::Program& p) {
  auto& sc = p.block<SpotCoords>();
  const bool close = p.block<geometry::IntegrationSettings>().raster.CLOSE;
  int mode = close ? -2 : -1, nout = 0;
  GENSORT(p, mode, 1, 0, 0.0f, nout, false, 0.0f, true);
  if (mode == 999 || nout <= 0) {
    // Emptied so that an earlier image's spots do not stay in the block.
    sc.list = CoordList{};
    return nullptr;
  }
  if (close) {
    // MASKONE's neighbours come from the file, as written
    read_coords(sc.file, sc.list);
    sc.file.rewind();
  } else {
    from_sorted(p.block<geometry::SortList>(), nout, sc.list);
  }
  // The pointer refers to the block's own list, which the next call overwrites.
  return &sc.list;
}

}  // namespace rav::integrate
