// Trial-vector list: sorting, merging and cutting.
#include "tvector_list.hpp"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "nrutil.hpp"
#include "vector_math.hpp"

namespace kyp {
namespace {

// The order must be strict: a pair with equal keys is then never exchanged, which keeps the sort
// stable. With last at 0 or -1 nothing is compared.
template <class Before>
void bubble_sort(int last, t_vector* list, Before second_first) {
  for (int pass = 0; pass <= last; ++pass)
    for (int j = 0; j < last; ++j)
      if (second_first(list[j], list[j + 1])) t_vector_exchange(&list[j], &list[j + 1]);
}

// Skipping these entries also keeps zero-length vectors away from unit(), which divides by the
// length.
bool consumed(const t_vector& v) { return v.x == 0.0f || v.y == 0.0f || v.z == 0.0f; }

vector3 unit(const t_vector& v) {
  const float l = vec_lenf({v.x, v.y, v.z});
  return {v.x / l, v.y / l, v.z / l};
}

}  // namespace

void t_vector_exchange(t_vector* a, t_vector* b) { std::swap(*a, *b); }

void sort_tvectors_on_l(int last, t_vector* list) {
  bubble_sort(last, list, [](const t_vector& a, const t_vector& b) { return b.length < a.length; });
}

void sort_tvectors_on_n(int last, t_vector* list) {
  bubble_sort(last, list, [](const t_vector& a, const t_vector& b) { return b.n > a.n; });
}

void sort_tvectors_on_n_and_l(int last, t_vector* list) {
  bubble_sort(last, list, [](const t_vector& a, const t_vector& b) {
    return b.n > a.n || (b.n == a.n && b.length < a.length);
  });
}

// Greedy grouping: the first unconsumed entry seeds a group, and later ones are compared with the
// seed's direction but with the group's running mean length. The result therefore depends on the
// order of the list.
int merge_tvectors_same_n(int last, t_vector* list) {
  struct Group {
    float x = 0, y = 0, z = 0, n = 0, length = 0;
    int members = 0;
  };
  std::vector<Group> groups;
  const std::size_t room = static_cast<std::size_t>(last + 1 > 0 ? last + 1 : 0);
  kyp_allocate("merge_tvectors_same_n", "res",
               static_cast<long long>(room) * static_cast<long long>(sizeof(Group)),
               [&] { groups.reserve(room); });
  // step 2
  for (int i = 0; i <= last; ++i) {
    if (consumed(list[i])) continue;
    Group g;
    const t_vector& vi = list[i];
    g.x = vi.n * vi.x;
    g.y = vi.n * vi.y;
    g.z = vi.n * vi.z;
    g.n = vi.n;
    g.length = vi.length;
    g.members = 1;
    const vector3 u = unit(vi);
    // vi refers to this entry, so everything needed from it has to be read before it is cleared.
    list[i] = t_vector{};
    for (int j = i + 1; j <= last; ++j) {
      t_vector& vj = list[j];
      if (consumed(vj)) continue;
      const float c = scalar_prodf(u, unit(vj));
      // Rounding can put c just beyond +-1 for (anti)parallel vectors; the
      // sine of their angle is then 0, not a NaN that would keep them apart.
      const float s = std::fabs(std::sin(std::atan2(std::sqrt(std::fmax(0.0f, 1.0f - c * c)), c)));
      // Lengths 100 and 104 give a mean of 102, so 107 still joins (ratio 1.049) although it is 7
      // % longer than the seed.
      const float ratio = vj.length / (g.length / static_cast<float>(g.members));
      if (s <= 0.1f && 0.952381f < ratio && ratio < 1.05f) {
        // An antiparallel vector is turned round first; added as it stands, it would cancel the
        // sum.
        const float sign = c > 0 ? 1.0f : -1.0f;
        g.x += sign * vj.n * vj.x;
        g.y += sign * vj.n * vj.y;
        g.z += sign * vj.n * vj.z;
        g.n += vj.n;
        g.length += vj.length;
        ++g.members;
        vj = t_vector{};
      }
    }
    groups.push_back(g);
  }
  // step 3
  const int count = static_cast<int>(groups.size());
  for (int k = 0; k < count; ++k) {
    const Group& g = groups[k];
    t_vector& out = list[k];
    out.x = g.x / g.n;
    out.y = g.y / g.n;
    out.z = g.z / g.n;
    out.length = vec_lenf({out.x, out.y, out.z});
    // The position is weighted by n, but the new n is a plain mean: fits 10 and 20 give 15, with
    // position weights 1/3 and 2/3.
    out.n = g.n / static_cast<float>(g.members);
  }
  // Gives -1 when no group was formed; entries beyond the returned index are no longer part of the
  // list.
  return count - 1;
}

int cut_tvector_list(int last, float fraction, const t_vector* list) {
  if (last < 3) return last;
  float s = list[0].n + list[1].n + list[2].n;
  for (int i = 3; i <= last; ++i) {
    // For a constant n the sum settles at 3n. With s = 90, an entry of 12 gives next = 72; the
    // change of 18 exceeds 0.15 * 90 = 13.5, so a fraction of 0.15 cuts there. A sharp rise cuts
    // too.
    const float next = 0.6666666f * s + list[i].n;
    if (fraction * s < std::fabs(next - s)) return i - 1;
    s = next;
  }
  return last;
}

void print_tvector_list(int last, const t_vector* list) {
  std::printf("List of generated direct space vectors:\n");
  std::printf("No.      x        y        z       len       fit\n");
  for (int i = 0; i <= last; ++i)
    std::printf("%3d: % 8.3f % 8.3f % 8.3f %8.2f %7.2f\n", i, list[i].x, list[i].y, list[i].z,
                list[i].length, list[i].n);
}

}  // namespace kyp
