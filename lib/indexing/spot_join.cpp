// Joining the peaks of consecutive images into reflections.
#include "spot_join.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace kyp {
namespace {

struct Group {
  double sx = 0.0, sy = 0.0;  // sums of the weighted peak positions
  double sw = 0.0;            // sum of the weights
  float phi_start = 0.0f, phi_end = 0.0f;
  float last_x = 0.0f, last_y = 0.0f;  // the peak on the latest image
};

// Cells of a grid of SPOT_JOIN_RADIUS on the detector.
std::int64_t cell_key(int cx, int cy) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx))
                                   << 32) ^
         static_cast<std::uint32_t>(cy);
}
// (positions beyond any detector share the outermost cells)
int cell_of(float v) {
  return static_cast<int>(std::fmax(-1e8, std::fmin(1e8, std::floor(v / SPOT_JOIN_RADIUS))));
}

bool same_angle(float a, float b) { return std::fabs(a - b) <= 1e-5f * (1.0f + std::fabs(a)); }

}  // namespace

std::vector<index_spot> join_spots(const std::vector<index_spot>& spots,
                                   const std::vector<float>& weights) {
  std::vector<Group> groups;
  // the groups that reached the previous image (or this one), by grid cell
  // of their latest peak
  std::unordered_multimap<std::int64_t, std::size_t> open, next;
  std::size_t i = 0;
  bool have_previous = false;
  float previous_end = 0.0f;
  while (i < spots.size()) {
    // the peaks of one image: those sharing its range
    std::size_t j = i;
    while (j < spots.size() && same_angle(spots[j].phi_start, spots[i].phi_start) &&
           same_angle(spots[j].phi_end, spots[i].phi_end))
      ++j;
    const bool continues = have_previous && same_angle(previous_end, spots[i].phi_start);
    if (!continues) open.clear();
    next.clear();
    for (std::size_t k = i; k < j; ++k) {
      const index_spot& s = spots[k];
      const int cx = cell_of(s.x), cy = cell_of(s.y);
      std::size_t best = groups.size();
      float best_d2 = SPOT_JOIN_RADIUS * SPOT_JOIN_RADIUS;
      bool repeated = false;
      for (const auto* map : {&open, &next})
        for (int dx = -1; dx <= 1 && !repeated; ++dx)
          for (int dy = -1; dy <= 1 && !repeated; ++dy) {
            auto range = map->equal_range(cell_key(cx + dx, cy + dy));
            for (auto it = range.first; it != range.second; ++it) {
              const Group& g = groups[it->second];
              const float ex = g.last_x - s.x, ey = g.last_y - s.y;
              const float d2 = ex * ex + ey * ey;
              if (map == &next) {
                // this image's peak met again
                if (d2 < 1e-6f) repeated = true;
                continue;
              }
              if (!same_angle(g.phi_end, s.phi_start)) continue;  // taken on this image
              if (d2 <= best_d2) {
                best_d2 = d2;
                best = it->second;
              }
            }
          }
      if (repeated) continue;
      if (best == groups.size()) {
        Group g;
        g.phi_start = s.phi_start;
        groups.push_back(g);
      }
      Group& g = groups[best];
      const double w = k < weights.size() && weights[k] > 0.0f ? weights[k] : 1.0;
      g.sx += w * s.x;
      g.sy += w * s.y;
      g.sw += w;
      g.phi_end = s.phi_end;
      g.last_x = s.x;
      g.last_y = s.y;
      next.emplace(cell_key(cx, cy), best);
    }
    open.swap(next);
    have_previous = true;
    previous_end = spots[i].phi_end;
    i = j;
  }
  std::vector<index_spot> out;
  out.reserve(groups.size());
  for (const Group& g : groups)
    out.push_back({static_cast<float>(g.sx / g.sw), static_cast<float>(g.sy / g.sw), g.phi_start,
                   g.phi_end});
  return out;
}

std::vector<index_spot> interior_joined(const std::vector<index_spot>& spots,
                                        const std::vector<index_spot>& joined) {
  // the starts and ends of the runs of consecutive images
  std::vector<float> starts, ends;
  for (std::size_t i = 0; i < spots.size(); ++i) {
    if (i > 0 && same_angle(spots[i].phi_start, spots[i - 1].phi_start) &&
        same_angle(spots[i].phi_end, spots[i - 1].phi_end))
      continue;  // the same image
    if (ends.empty() || !same_angle(ends.back(), spots[i].phi_start)) {
      starts.push_back(spots[i].phi_start);
      ends.push_back(spots[i].phi_end);
    } else {
      ends.back() = spots[i].phi_end;
    }
  }
  auto at_end = [&](const index_spot& s) {
    for (std::size_t k = 0; k < starts.size(); ++k)
      if (same_angle(s.phi_start, starts[k]) || same_angle(s.phi_end, ends[k])) return true;
    return false;
  };
  std::vector<index_spot> inside;
  inside.reserve(joined.size());
  for (const index_spot& s : joined)
    if (!at_end(s)) inside.push_back(s);
  if (inside.size() < JOIN_INTERIOR_MIN || 3 * inside.size() < joined.size()) inside.clear();
  return inside;
}

}  // namespace kyp
