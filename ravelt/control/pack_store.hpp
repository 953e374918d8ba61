// What the integration pass of a block needs of each pack that the first
// pass measured: the pack's reflection list as the measurement left it, the
// geometry it was predicted, refined and post-refined with, and where its
// boxes lie in SPOTOD. The first pass keeps one entry per measured pack; the
// second pass puts each back in turn before the pack is integrated.
//
// How to use:
//   auto& ps = p.block<PackStore>();
//   ps.clear();                                   // a block (or its restart) begins
//   PackSnapshot& s = ps.entry(ipack);            // after the pack's measurement
//   s.start = ...; save_reflections(p, s); ...    // then save_geometry(p, s)
//   for (auto& s : ps.packs) { restore_pack(p, s); ... }
#pragma once

#include <string>
#include <vector>

#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/integrate/maskone.hpp"

namespace rav::core {
struct Program;
}

namespace rav::control {

struct PackSnapshot {
  int ipack = 0, image = 0;
  int filmno = 1;                // the film of a precession pack (1 = A)
  // a later film's distance scale factor over film A's (0: none), for its
  // summary line
  float film_xtofra = 0.0f;
  long start = 0, end = 0;       // the pack's records in SPOTOD: [start, end)
  geometry::RefList refl;        // entries 0..NREF only (the vectors are that short)
  geometry::Orient orient;
  geometry::RotPar rot;
  geometry::DetPar det;
  geometry::FilmCon film;
  geometry::GenPar gen;
  geometry::Crystal crystal;
  // the positional refinement's result shown in the summary line
  int nspots = 0;
  float rms = 0.0f, wrms = 0.0f;
  bool refined = false;
  std::string summary;           // the summary line, written on the third pass
  // the image's spot coordinates for the neighbour masks, taken in the first
  // pass (the coordinate sort would overwrite the kept measurement sort)
  integrate::CoordList coords;
  bool has_coords = false;
};

// A pack abandoned in the first pass: its status line (PACKSTAT) takes the
// place of its summary line when the block's lines are written.
struct AbandonedPack {
  int ipack = 0, image = 0, code = 0, ivalue = 0;
  float rvalue = 0.0f;
  int film = 1;  // the film of its pack (1 = A)
};

struct PackStore {
  std::vector<PackSnapshot> packs;  // measured packs of the block, in pack order
  std::vector<AbandonedPack> abandoned;  // packs of the block abandoned, in pack order
  long end = 0;                     // where the next pack's records go in SPOTOD
  void clear() {
    packs.clear();
    abandoned.clear();
    end = 0;
  }
  // The entry of film `film` of `ipack`: the existing one when the film is
  // measured again (an image repeat), else a new one at the end.
  PackSnapshot& entry(int ipack, int film = 1);
  const PackSnapshot* find(int ipack, int film = 1) const;
  // Forgets the film (abandoned when measured again); its records' place in
  // SPOTOD is reused when it was the last.
  void drop(int ipack, int film = 1);
};

// The reflection list (its NREF entries) into `s.refl`.
void save_reflections(core::Program& p, PackSnapshot& s);
// The geometry blocks and the refinement result into `s`.
void save_geometry(core::Program& p, PackSnapshot& s);
// Both back into the program (the list into its full-size arrays).
void restore_pack(core::Program& p, const PackSnapshot& s);

}  // namespace rav::control
