/*
 * Keeps a copy of each measured pack's reflections, geometry and refinement result, and puts it
 * back into the program's shared blocks later. Entries are found by pack and film number together.
 * Saving has to happen while the blocks still hold that pack, and restoring overwrites whatever
 * they hold. The reflection list is stored cut to its used length, whereas the geometry blocks are
 * copied whole.
 */
#include "pack_store.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "posref.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/crystal.hpp"

namespace rav::control {

namespace {

// Every array of the reflection list, for copying its first n entries.
template <class F>
void each_array(geometry::RefList& a, const geometry::RefList& b, F&& f) {
  f(a.IR, b.IR);
  f(a.IM, b.IM);
  f(a.X, b.X);
  f(a.Y, b.Y);
  f(a.MEASFLG, b.MEASFLG);
  f(a.INTPRF, b.INTPRF);
  f(a.INTFIT, b.INTFIT);
  f(a.VARBG, b.VARBG);
  f(a.DETSUM, b.DETSUM);
  f(a.DETPRF, b.DETPRF);
  f(a.SDPRF, b.SDPRF);
  f(a.INTSUM, b.INTSUM);
  f(a.SDSUM, b.SDSUM);
  f(a.H, b.H);
  f(a.K, b.K);
  f(a.L, b.L);
  f(a.FRAC, b.FRAC);
  f(a.PHI, b.PHI);
  f(a.WIDTH, b.WIDTH);
  f(a.MPART, b.MPART);
  f(a.MISYM, b.MISYM);
}
// A new array of the list must be added above (NREF, then the arrays).
static_assert(sizeof(geometry::RefList) == alignof(std::vector<int>) + 21 * sizeof(std::vector<int>));

}  // namespace

PackSnapshot& PackStore::entry(int ipack, int film) {
  // An entry found here keeps its old contents, so the caller must overwrite what the new
  // measurement changes.
  for (auto& s : packs)
    if (s.ipack == ipack && s.filmno == film) return s;
  // Growing the vector can move the entries, so references from earlier calls must not be kept
  // across this one.
  packs.emplace_back();
  packs.back().ipack = ipack;
  packs.back().filmno = film;
  return packs.back();
}

const PackSnapshot* PackStore::find(int ipack, int film) const {
  for (const auto& s : packs)
    if (s.ipack == ipack && s.filmno == film) return &s;
  return nullptr;
}

void PackStore::drop(int ipack, int film) {
  for (auto it = packs.begin(); it != packs.end(); ++it) {
    if (it->ipack != ipack || it->filmno != film) continue;
    // With packs at [0,100) and [100,250), dropping the second sets `end` back to 100; dropping
    // the first leaves `end` alone, as later records still follow it.
    if (std::next(it) == packs.end()) end = it->start;
    packs.erase(it);
    return;
  }
}

void save_reflections(core::Program& p, PackSnapshot& s) {
  const auto& L = p.block<geometry::RefList>();
  // Entries count from 1 and slot 0 is copied as well, so an NREF of 250 gives 251 entries and an
  // empty list gives one.
  const auto n = static_cast<std::size_t>(std::clamp(L.NREF, 0, geometry::NREFLS)) + 1;
  s.refl.NREF = L.NREF;
  // fresh arrays of n entries (the full-size ones of the default list are freed)
  each_array(s.refl, L, [n](auto& dst, const auto& src) {
    // Assigning a newly built vector replaces the old storage; `assign` would keep its large
    // capacity.
    dst = std::decay_t<decltype(dst)>(src.begin(), src.begin() + static_cast<long>(n));
  });
}

void save_geometry(core::Program& p, PackSnapshot& s) {
  s.orient = p.block<geometry::Orient>();
  s.rot = p.block<geometry::RotPar>();
  s.det = p.block<geometry::DetPar>();
  s.film = p.block<geometry::FilmCon>();
  s.gen = p.block<geometry::GenPar>();
  s.crystal = p.block<geometry::Crystal>();
  const auto& st = p.block<PositionalState>();
  s.nspots = st.nspots;
  s.rms = st.rms;
  s.wrms = st.wrms;
  s.refined = st.refined;
}

void restore_pack(core::Program& p, const PackSnapshot& s) {
  auto& L = p.block<geometry::RefList>();
  L.NREF = s.refl.NREF;
  // The copy does not resize, so the program's arrays must already be long enough. Entries past
  // NREF keep the values of an earlier pack and must not be read.
  each_array(L, s.refl, [](auto& dst, const auto& src) { std::copy(src.begin(), src.end(), dst.begin()); });
  p.block<geometry::Orient>() = s.orient;
  p.block<geometry::RotPar>() = s.rot;
  p.block<geometry::DetPar>() = s.det;
  p.block<geometry::FilmCon>() = s.film;
  p.block<geometry::GenPar>() = s.gen;
  p.block<geometry::Crystal>() = s.crystal;
  // Only the four result fields go back; the limits and spot criteria in this block stay as the
  // run has them.
  auto& st = p.block<PositionalState>();
  st.nspots = s.nspots;
  st.rms = s.rms;
  st.wrms = s.wrms;
  st.refined = s.refined;
}

}  // namespace rav::control
