// Parameter lookups, prefix, run list, batch ranges, group names and the
// per-frame orientation data of kyp_merge_setup.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mat3d.hpp"
#include "setup.hpp"

namespace kyp::scaling::setup {

// An end tag in the first record makes an empty list for the lookups. The memset requires
// parameter_record to stay a plain struct.
Params::Params() : rec(MAX_PARAMETERS + 1) {
  std::memset(rec.data(), 0, rec.size() * sizeof(parameter_record));
  std::strcpy(rec[0].tag, PARAMETER_END_TAG);
}

void Params::read(const std::string& p) {
  path = p;
  set_parameter_message(1);
  // A failed read may have filled some records, so the list is emptied again; path is already set
  // and names the file when required() stops later.
  if (read_parameter_file(p.c_str(), rec.data()) != 0) {
    std::memset(rec.data(), 0, rec.size() * sizeof(parameter_record));
    std::strcpy(rec[0].tag, PARAMETER_END_TAG);
  }
  set_parameter_message(0);
}

bool Params::present(const char* tag) const { return find_tag(rec.data(), tag) >= 0; }

std::string Params::value(const char* tag) const {
  const int i = find_tag(rec.data(), tag);
  return i >= 0 ? std::string(rec[i].value) : std::string();
}

bool Params::on(const char* tag) const {
  const std::string v = value(tag);
  return !v.empty() && v != "0";
}

// Only a missing tag stops; a tag that is there with an empty value returns "".
std::string Params::required(const char* tag) const {
  if (!present(tag)) throw SetupStop("***Bad parameter file " + path + "\n");
  return value(tag);
}

void Params::set(const char* tag, const char* v) { modify_parameter_file(rec.data(), tag, v, ""); }

std::string make_prefix(const Params& p) {
  std::string prefix = p.required("Image_Prefix");
  const std::string run = p.value("Run_Number");
  if (!run.empty()) prefix += "_" + run;
  return prefix;
}

namespace {

bool exists(const std::string& name) {
  // The error_code form reports a failure as false instead of throwing, and a directory does not
  // count as a file.
  std::error_code ec;
  return std::filesystem::is_regular_file(name, ec);
}

int to_int(const std::string& s, const std::string& what) {
  std::size_t used = 0;
  int v = 0;
  try {
    v = std::stoi(s, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole word must be the number: "12a" uses 2 of 3 characters and stops, as do words that
  // stoi rejects or finds out of range.
  if (used == 0 || used != s.size()) throw SetupStop("***Malformed " + what + ": " + s + "\n");
  return v;
}

// Finds the MTZ file of one run list entry. A name given outright is returned without looking for
// the file; otherwise the name is built from the entry, with the parameter file filling the gaps,
// and must exist.
std::string run_file_name(const Params& p, const std::string& file, const std::string& image_prefix,
                          const std::string& run_text, int first, int last) {
  if (!file.empty()) return file;
  std::string base;
  if (!image_prefix.empty()) {
    base = image_prefix;
    if (!run_text.empty()) base += "_" + run_text;
  } else {
    base = p.required("Image_Prefix");
    // Run_Number is added only when the prefix also comes from the parameter file; an entry with
    // its own prefix and no run text gets none.
    if (!run_text.empty()) base += "_" + run_text;
    else if (!p.value("Run_Number").empty()) base += "_" + p.value("Run_Number");
  }
  base += "_";
  const std::string s = first != NOT_GIVEN ? std::to_string(first) : p.required("Start_Image_Number");
  const std::string l = last != NOT_GIVEN ? std::to_string(last) : p.required("Last_Image_Number");
  const std::string name = base + s + "_" + l + ".mtz";
  if (exists(name)) return name;
  // A run may use part of a longer file: for images 10 to 20 where the parameter file says 1 to
  // 90, "..._10_20.mtz" is tried first, then "..._1_90.mtz".
  const std::string fallback =
      base + p.required("Start_Image_Number") + "_" + p.required("Last_Image_Number") + ".mtz";
  if (exists(fallback)) return fallback;
  throw SetupStop("***Data file(s) not found\n");
}

}  // namespace

std::vector<Run> read_run_list(const Params& p, const std::string& prefix, bool& have_list) {
  const std::string list = prefix + ".runs";
  std::ifstream in(list);
  have_list = static_cast<bool>(in);
  std::vector<Run> runs;
  if (!have_list) {
    // first and last stay NOT_GIVEN here, with which choose_batches() leaves the ranges as they
    // are. The file is not looked for at this point.
    Run r;
    r.mtz = prefix + "_" + p.required("Start_Image_Number") + "_" + p.required("Last_Image_Number") +
            ".mtz";
    runs.push_back(r);
    return runs;
  }
  std::string word;
  if (!(in >> word)) return runs;  // an empty list: no runs
  const int n = to_int(word, "number of runs in " + list);
  if (n > MAX_RUNS) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "\n%d is too many runs - max %d!\nIncrease MAX_RUNS in kyp_merge_setup.",
                  n, MAX_RUNS);
    throw SetupStop(buf);
  }
  for (int i = 0; i < n; ++i) {
    std::string f[5];
    for (auto& w : f)
      if (!(in >> w))
        throw SetupStop("***Run list " + list + " ends before run " + std::to_string(i + 1) + "\n");
    // An entry is five words: file, image prefix, run text, first and last image. As >> cannot
    // read an empty word, "X" marks one of the first three as empty. The image numbers must be
    // integers, and -999 there equals NOT_GIVEN.
    for (int j = 0; j < 3; ++j)
      if (f[j] == "X") f[j].clear();
    const std::string what = "image number of run " + std::to_string(i + 1) + " in " + list;
    Run r;
    r.first = to_int(f[3], what);
    r.last = to_int(f[4], what);
    r.mtz = run_file_name(p, f[0], f[1], f[2], r.first, r.last);
    runs.push_back(r);
  }
  return runs;
}

std::vector<Range> batch_ranges(std::vector<int> b) {
  std::sort(b.begin(), b.end());
  std::vector<Range> out;
  for (int x : b) {
    // The test also takes in duplicates: 5, 1, 2, 2, 3 gives 1 to 3 and 5 to 5.
    if (!out.empty() && x <= out.back().last + 1) {
      out.back().last = std::max(out.back().last, x);
    } else {
      out.push_back({x, x});
    }
  }
  return out;
}

// Expects the sorted ranges of batch_ranges(). When no range meets the request, they stay
// unchanged; with both ends given, one single range has to hold them both.
void choose_batches(std::vector<Range>& r, int S, int L) {
  if (S != NOT_GIVEN && L != NOT_GIVEN) {
    for (const Range& x : r)
      if (x.first <= S && L <= x.last) {
        r = {Range{S, L}};
        return;
      }
  } else if (S != NOT_GIVEN) {
    for (std::size_t i = 0; i < r.size(); ++i)
      if (r[i].first <= S && S <= r[i].last) {
        // Ranges before the one holding S go, and that one is cut: 1-10 and 20-30 with S 22 leave
        // 22-30.
        r.erase(r.begin(), r.begin() + static_cast<long>(i));
        r[0].first = S;
        return;
      }
  } else if (L != NOT_GIVEN) {
    for (std::size_t i = 0; i < r.size(); ++i)
      if (r[i].last >= L) {
        r[i].last = L;
        r.resize(i + 1);
        return;
      }
  }
}

int range_frames(const std::vector<Range>& r) {
  int n = 0;
  // An L in a gap makes choose_batches() leave a range that ends before it starts: 1-10 and 20-30
  // with L 15 give 20-15, which counts as 0 frames here and not as -4.
  for (const Range& x : r) n += std::max(0, x.last - x.first + 1);
  return n;
}

std::string ulcase(const std::string& s) {
  std::string o = s;
  for (std::size_t i = 0; i < o.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(o[i]);
    // Only ASCII letters change, whatever the locale; "TETRAGONAL" becomes "Tetragonal", the
    // spelling group_names() compares with.
    if (i == 0 && c >= 'a' && c <= 'z') o[i] = static_cast<char>(c - 'a' + 'A');
    else if (i > 0 && c >= 'A' && c <= 'Z') o[i] = static_cast<char>(c - 'A' + 'a');
  }
  return o;
}

std::string uppcase(const std::string& s) {
  std::string o = s;
  for (char& ch : o)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return o;
}

GroupNames group_names(const Params& p) {
  GroupNames g;
  if (!p.value("Point_Group_Name").empty()) g.point_group = p.value("Point_Group_Name");
  if (!p.value("Crystal_System_Name").empty()) g.crystal_system = ulcase(p.value("Crystal_System_Name"));
  if (g.crystal_system == "Hexagonal") g.crystal_system = "Trigonal";
  const char* names[] = {"Triclinic", "Monoclinic", "Orthorhombic", "Tetragonal", "Trigonal", "Cubic"};
  // Triclinic, or a name not in the table, keeps code 0.
  for (int i = 1; i < 6; ++i)
    if (g.crystal_system == names[i]) g.crystal_system_code = i;
  if (!p.value("Space_Group_Name").empty()) g.space_group = uppcase(p.value("Space_Group_Name"));
  // H3 and H32 are the names of R3 and R32 on hexagonal axes, the axes the
  // table's R rows are on (by another name the group would be taken as P1,
  // its lattice as primitive and the completeness a third of what it is).
  if (g.space_group == "H3" || g.space_group == "H32") g.space_group[0] = 'R';
  // "32" names two point groups on hexagonal axes: twofold axes along a
  // (3 2 1, the point group of P321, P3121, P3221 and R32) or along a - b
  // (3 1 2). The table's "32" row is 3 1 2; given a 3 2 1 space group it
  // would take reflections that are not equivalent for mates. The space
  // group tells which.
  if (g.point_group == "32") {
    for (const char* s : {"P321", "P3121", "P3221", "R32"})
      if (g.space_group == s) g.point_group = "321";
    for (const char* s : {"P312", "P3112", "P3212"})
      if (g.space_group == s) g.point_group = "312";
  }
  return g;
}

namespace {

using M3 = kyp::M3d;
using kyp::mul;
using kyp::rot;

}  // namespace

// Returns the first fault found, worded to follow the name of the batch. Unusable numbers are
// sorted out first, so the cell tests work on ordinary values. frame_data() relies on these tests,
// as it divides by the edges, the sines and the cell volume.
std::string batch_header_fault(const BatchHeader& b) {
  auto bad = [](float v) { return !usable_value(v); };
  for (float v : b.cell)
    if (bad(v)) return "holds a cell value that is not a usable number";
  for (float v : b.umat)
    if (bad(v)) return "holds an orientation (U) value that is not a usable number";
  for (const auto& set : b.phixyz)
    for (float v : set)
      if (bad(v)) return "holds a missetting angle that is not a usable number";
  const float others[6] = {b.etad, b.phistt, b.phiend, b.alambd, b.divhd, b.divvd};
  for (float v : others)
    if (bad(v))
      return "holds a mosaicity, rotation, wavelength or divergence that is not a usable number";
  char text[160];
  if (!(b.cell[0] > 0 && b.cell[1] > 0 && b.cell[2] > 0) ||
      !(b.cell[3] > 0 && b.cell[3] < 180 && b.cell[4] > 0 && b.cell[4] < 180 && b.cell[5] > 0 &&
        b.cell[5] < 180)) {
    std::snprintf(text, sizeof text, "gives the cell %g %g %g %g %g %g, which is no cell", b.cell[0],
                  b.cell[1], b.cell[2], b.cell[3], b.cell[4], b.cell[5]);
    return text;
  }
  constexpr double d2r = 3.14159265358979323846 / 180.0;
  const double ca = std::cos(b.cell[3] * d2r), cb = std::cos(b.cell[4] * d2r),
               cg = std::cos(b.cell[5] * d2r);
  // This is the squared volume of a cell with unit edges: 1 for three right angles, 0 for 60, 60,
  // 120, where the axes lie in one plane.
  if (!(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg > 1e-9)) {
    std::snprintf(text, sizeof text, "gives the cell angles %g %g %g, which form no cell",
                  b.cell[3], b.cell[4], b.cell[5]);
    return text;
  }
  if (!(b.alambd > 0)) {
    std::snprintf(text, sizeof text, "gives the wavelength %g, not above 0", b.alambd);
    return text;
  }
  return "";
}

FrameData frame_data(const BatchHeader& b, int spindle_dir) {
  FrameData f;
  f.lambda = b.alambd;
  // Mosaic spread plus the mean of the two divergences: 0.5 with 0.1 and 0.3 gives 0.7.
  f.delta = b.etad + (b.divhd + b.divvd) / 2;
  if (spindle_dir != 0) {
    f.phi1 = b.phistt;
    f.phi2 = b.phiend;
  } else {
    // Reversing the rotation swaps the ends as well as the signs, so 10 to 11 becomes -11 to -10
    // and phi1 stays the lower.
    f.phi1 = -b.phiend;
    f.phi2 = -b.phistt;
  }
  constexpr double d2r = 3.14159265358979323846 / 180.0;
  const double a = b.cell[0], bb = b.cell[1], c = b.cell[2];
  const double ca = std::cos(b.cell[3] * d2r), cb = std::cos(b.cell[4] * d2r),
               cg = std::cos(b.cell[5] * d2r);
  const double sa = std::sin(b.cell[3] * d2r), sb = std::sin(b.cell[4] * d2r),
               sg = std::sin(b.cell[5] * d2r);
  // Volume divided by a * b * c; the max keeps rounding from giving sqrt a negative number.
  const double v = std::sqrt(std::max(0.0, 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg));
  // Reciprocal edges, then the cosines of reciprocal beta and gamma. With right angles and a = 50,
  // as is 1/50 = 0.02.
  const double as = sa / (a * v), bs = sb / (bb * v), cs = sg / (c * v);
  const double cbs = (ca * cg - cb) / (sa * sg), cgs = (ca * cb - cg) / (sa * sb);
  const double sbs = std::sqrt(std::max(0.0, 1 - cbs * cbs)), sgs = std::sqrt(std::max(0.0, 1 - cgs * cgs));
  // B turns h, k, l into a Cartesian reciprocal vector, with a* along x and b* in the xy plane.
  // The wavelength is not multiplied in; it travels separately in f.lambda.
  const M3 B{{{as, bs * cgs, cs * cbs}, {0, bs * sgs, -cs * sbs * ca}, {0, 0, 1 / c}}};
  M3 U{};
  // umat is stored column by column, so U[0][1] is umat[3]; reading it by rows would give the
  // transpose, which is the inverse rotation.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) U[i][j] = b.umat[j * 3 + i];
  double ph[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    // Flag 1 takes the first set of missetting angles, flag 2 the mean of both sets (0.2 and 0.4
    // give 0.3); with another flag the angles stay 0.
    if (b.misflg == 1) ph[i] = b.phixyz[0][i];
    else if (b.misflg == 2) ph[i] = (b.phixyz[0][i] + b.phixyz[1][i]) / 2;
  }
  const M3 P{{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};
  // The rightmost factor acts first: B, U, the missetting turns about axes 0, 1 and 2, then P,
  // which reorders x, y, z to y, z, x and keeps the hand. Rotations do not commute, so the order
  // matters.
  M3 A = mul(P, mul(rot(2, ph[2] * d2r), mul(rot(1, ph[1] * d2r), mul(rot(0, ph[0] * d2r), mul(U, B)))));
  // Negating two rows is a half turn about the third axis, so the hand of the matrix is kept; it
  // goes with the reversed phi range above.
  if (spindle_dir == 0)
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j) A[i][j] = -A[i][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) f.amat.mat[i].vec[j] = static_cast<float>(A[i][j]);
  return f;
}

}  // namespace kyp::scaling::setup
