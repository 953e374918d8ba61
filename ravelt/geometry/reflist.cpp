/*
 * Appends predicted reflections to the parallel arrays of the reflection list and reads single
 * entries back as integers. The shorter PUTREF builds a target from the program's blocks and hands
 * over to the full one, which alone advances NREF.
 */
#include "reflist.hpp"

#include <cstdlib>

#include "limits.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"

namespace rav::geometry {

using rav::core::strf;

void PUTREF(PutrefTarget& t, int h, int k, int l, int im, int ir, float x, float y, float phi,
            float width, float frac, int& full) {
  RefList& L = t.list;
  // step 1
  if (L.NREF >= NREFLS) {
    // Set only here and left alone on success, so the caller must initialise it.
    full = -1;
    return;
  }
  // step 2
  const int n = ++L.NREF;
  // Incrementing first makes the first entry 1 and the last NREFLS, which fits the NREFLS + 1
  // elements.
  const auto un = static_cast<size_t>(n);
  // step 3
  if (t.debug)
    t.p.units.msg(strf(" REEKE...NSPOT=%6d  H,K,L%5d%5d%5d IX,IY%9.1f%9.1f  IR,IM%5d%5d", n, h, k,
                       l, x, y, ir, im));
  // step 4
  L.X[un] = x;
  L.Y[un] = y;
  // step 5
  if (t.spot != nullptr) spotlist_line(*t.spot, x, y);
  // step 6
  L.IR[un] = static_cast<std::int16_t>(ir);
  L.IM[un] = static_cast<std::int16_t>(im);
  L.PHI[un] = phi;
  L.WIDTH[un] = width;
  L.FRAC[un] = frac;
  // Resetting NREF does not clear the arrays, so a reused entry could still carry old flags.
  L.MISYM[un] = 0;
  // step 7
  if (std::abs(h) > MAXINDEX || std::abs(k) > MAXINDEX || std::abs(l) > MAXINDEX) {
    auto& u = t.p.units;
    for (const char* line :
         {"", " *** FATAL ERROR ***", " Cannot store indices greater than 1000"}) {
      u.msg(line);
      u.brief_line(line);
    }
    u.msg(strf(" Indices are%5d%5d%5d", h, k, l));
    rav::core::STOPRUN(t.p);
  }
  // step 8
  L.H[un] = static_cast<std::int16_t>(h);
  L.K[un] = static_cast<std::int16_t>(k);
  L.L[un] = static_cast<std::int16_t>(l);
}

void PUTREF(rav::core::Program& p, int h, int k, int l, int im, int ir, float x, float y, float phi,
            float width, float frac, int& full) {
  // The null spot pointer makes step 5 write no spot-list line.
  PutrefTarget t{p, p.block<RefList>(), p.units.debug(DEBUG_REEKE), nullptr};
  PUTREF(t, h, k, l, im, ir, x, y, phi, width, frac, full);
}

void UNPKREF(const RefList& list, int n, std::array<int, 7>& rec) {
  // Pass n without the sign that marks partials; a negative value would become a huge index.
  const auto un = static_cast<size_t>(n);
  // Positions lose their fraction: 12.5 gives 13, -12.5 gives -13.
  rec = {list.H[un],  list.K[un],       list.L[un],      list.IM[un],
         list.IR[un], nint(list.X[un]), nint(list.Y[un])};
}

}  // namespace rav::geometry
