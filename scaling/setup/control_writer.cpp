// The data-dependent part of kyp_merge's control file, with the operator
// blocks of the point groups and of the space groups without mirrors or
// inversion.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <cctype>
#include <fstream>
#include <sstream>

#include <ccp4/csymlib.h>

#include "setup.hpp"

namespace kyp::scaling::setup {

namespace {

// One point group's reflection operators as text in h, k, l. Each row starts with the identity,
// and the strings are literals that are copied into the control text unchanged, so their spelling
// is part of the output.
struct PgRow {
  const char* name;
  std::vector<const char*> ops;
};

// The table is built on the first call and never changed afterwards, so point_group_symops can
// keep pointers into it. The position of the last row matters: it serves as the fallback, so a new
// group has to be inserted before it. The operators of "23" are kept apart because "432" begins
// with the same twelve and adds twelve more, 24 in all.
const std::vector<PgRow>& pg_table() {
  static const std::vector<const char*> ops23 = {
      "h, k, l",  "-h, -k, l", "-h, k, -l", "h, -k, -l", "k, l, h",   "-k, -l, h",
      "-k, l, -h", "k, -l, -h", "l, h, k",   "-l, -h, k", "-l, h, -k", "l, -h, -k"};
  static const std::vector<PgRow> t = [] {
    std::vector<PgRow> r = {
        {"1", {"h, k, l"}},
        {"2", {"h, k, l", "-h, k, -l"}},
        {"222", {"h, k, l", "-h, k, -l", "-h, -k, l", "h, -k, -l"}},
        {"4", {"h, k, l", "-k, h, l", "-h, -k, l", "k, -h, l"}},
        {"422", {"h, k, l", "-k, h, l", "-h, -k, l", "k, -h, l", "-h, k, -l", "h, -k, -l",
                 "-k, -h, -l", "k, h, -l"}},
        {"3", {"h, k, l", "k, -h-k, l", "-h-k, h, l"}},
        {"312", {"h, k, l", "-k, -h, -l", "-h-k, h, l", "-h, h+k, -l", "k, -h-k, l", "h+k, -k, -l"}},
        {"321", {"h, k, l", "k, h, -l", "-h-k, h, l", "h, -h-k, -l", "k, -h-k, l", "-h-k, k, -l"}},
        {"32", {"h, k, l", "k, -h-k, l", "-h-k, h, l", "-k, -h, -l", "-h, h+k, -l", "h+k, -k, -l"}},
        {"6", {"h, k, l", "k, -h-k, l", "-h-k, h, l", "-h, -k, l", "-k, h+k, l", "h+k, -h, l"}},
        {"622", {"h, k, l", "k, -h-k, l", "-h-k, h, l", "-h, -k, l", "-k, h+k, l", "h+k, -h, l",
                 "k, h, -l", "h, -h-k, -l", "-h-k, k, -l", "-k, -h, -l", "-h, h+k, -l",
                 "h+k, -k, -l"}},
        {"23", ops23},
    };
    // Starts as a copy of the twelve operators of "23"; the loop appends the other twelve, so the
    // order within the block is fixed here.
    PgRow p432{"432", ops23};
    for (const char* o : {"k, h, -l", "-k, -h, -l", "-k, h, l", "k, -h, l", "h, -l, k", "-h, l, k",
                          "-h, -l, -k", "h, l, -k", "-l, k, h", "l, -k, h", "l, k, -h", "-l, -k, -h"})
      p432.ops.push_back(o);
    r.push_back(p432);
    // Has to stay the last row, since point_group_symops reads it with back() when no name
    // matches.
    r.push_back({"", {"h, k, l", "-h, -k, -l"}});  // any other name
    return r;
  }();
  return t;
}

// The space groups of the table and the primitive group whose general
// position each one lists ("" for itself).
const std::vector<std::pair<const char*, const char*>>& sg_table() {
  static const std::vector<std::pair<const char*, const char*>> t = {
      {"P1", ""},       {"P2", ""},       {"P21", ""},      {"C2", "P2"},     {"P222", ""},
      {"P2221", ""},    {"P21212", ""},   {"P212121", ""},  {"C222", "P222"}, {"C2221", "P2221"},
      {"F222", "P222"}, {"I222", "P222"}, {"I212121", "P212121"}, {"P4", ""}, {"P41", ""},
      {"P42", ""},      {"P43", ""},      {"I4", "P4"},     {"I41", "P41"},   {"P422", ""},
      {"P4212", ""},    {"P4122", ""},    {"P41212", ""},   {"P4222", ""},    {"P42212", ""},
      {"P43212", ""},   {"P4322", ""},    {"I422", "P422"}, {"I4122", "*"},   {"P3", ""},
      {"P31", ""},      {"P32", ""},      {"R3", "P3"},     {"P312", ""},     {"P321", ""},
      {"P3121", ""},    {"P3221", ""},    {"P3112", ""},    {"P3212", ""},    {"R32", "P321"},
      {"P6", ""},       {"P61", ""},      {"P65", ""},      {"P62", ""},      {"P64", ""},
      {"P63", ""},      {"P622", ""},     {"P6122", ""},    {"P6522", ""},    {"P6222", ""},
      {"P6422", ""},    {"P6322", ""},    {"P23", ""},      {"I23", "P23"},   {"F23", "P23"},
      {"P213", ""},     {"I213", "P213"}, {"P432", ""},     {"I432", "P432"}, {"F432", "P432"},
      {"P4132", ""},    {"P4332", ""},    {"I4132", "P4132"}, {"F4132", "P4132"}, {"P4232", ""}};
  return t;
}

// Writes a translation as a fraction in lowest terms, or as nothing when it is zero. Whole cells
// are removed first, so -0.25 becomes 0.75 and gives "3/4".
std::string fraction(double t) {
  t -= std::floor(t);
  // The smallest denominator that fits wins, which keeps the fraction reduced: 0.5 stops at 2 as
  // "1/2" and never reaches "2/4". The tolerance of 1e-4 absorbs values such as 0.3333333 that are
  // not exact in binary.
  for (int d : {2, 3, 4, 6}) {
    const double n = t * d;
    if (std::fabs(n - std::round(n)) < 1e-4 && std::round(n) > 0)
      return std::to_string(static_cast<int>(std::round(n))) + "/" + std::to_string(d);
  }
  return "";
}

// One coordinate expression: the translation, then the positive terms,
// then the negative ones ("1/2+Y", "3/4-Z", "Y-X").
std::string coordinate(const float r[3], double t) {
  // The matrix entries are floats standing for -1, 0 or 1, so they are compared with plus and
  // minus 0.5 instead of exactly. Positive and negative terms are collected apart: the row (-1, 1,
  // 0) gives "Y-X", not "-X+Y". The lists in table_order use this same spelling and would no
  // longer match if it changed.
  const char* xyz = "XYZ";
  std::string pos, neg;
  for (int j = 0; j < 3; ++j) {
    if (r[j] > 0.5f) pos += (pos.empty() ? "" : "+") + std::string(1, xyz[j]);
    if (r[j] < -0.5f) neg += "-" + std::string(1, xyz[j]);
  }
  const std::string tr = fraction(t);
  std::string out = tr;
  // A plus sign is needed only after a translation; negative terms bring their own sign. With t =
  // 0.5, the row (0, 1, 0) gives "1/2+Y" and (0, -1, 0) gives "1/2-Y".
  if (!pos.empty()) out += (out.empty() ? "" : "+") + pos;
  return out + neg;
}

// The rotation parts of the general positions in the order of the
// International Tables, per crystal family.
const std::vector<std::string>& table_order(const std::string& name) {
  // These strings are compared character by character with the rotations that library_triplets
  // builds, including the blank after each comma.
  static const std::vector<std::string> cubic = {
      "X, Y, Z",   "-X, -Y, Z", "-X, Y, -Z", "X, -Y, -Z", "Z, X, Y",    "Z, -X, -Y",
      "-Z, -X, Y", "-Z, X, -Y", "Y, Z, X",   "-Y, Z, -X", "Y, -Z, -X",  "-Y, -Z, X",
      "Y, X, -Z",  "-Y, -X, -Z", "Y, -X, Z", "-Y, X, Z",  "X, Z, -Y",   "-X, Z, Y",
      "-X, -Z, -Y", "X, -Z, Y", "Z, Y, -X",  "Z, -Y, X",  "-Z, Y, X",   "-Z, -Y, -X"};
  static const std::vector<std::string> tetragonal = {"X, Y, Z",   "-X, -Y, Z", "-Y, X, Z",
                                                      "Y, -X, Z",  "-X, Y, -Z", "X, -Y, -Z",
                                                      "Y, X, -Z",  "-Y, -X, -Z"};
  static const std::vector<std::string> hexagonal = {
      "X, Y, Z",    "-Y, X-Y, Z",  "Y-X, -X, Z", "-X, -Y, Z", "Y, Y-X, Z",   "X-Y, X, Z",
      "Y, X, -Z",   "X-Y, -Y, -Z", "-X, Y-X, -Z", "-Y, -X, -Z", "Y-X, Y, -Z", "X, X-Y, -Z"};
  static const std::vector<std::string> cubic_names = {"P23",   "I23",   "F23",   "P213",  "I213",
                                                       "P432",  "I432",  "F432",  "P4132", "P4332",
                                                       "I4132", "F4132", "P4232"};
  // The cubic names are tested before the second character, because P432 and P4132 also have a '4'
  // there and would otherwise be ordered as tetragonal.
  if (std::find(cubic_names.begin(), cubic_names.end(), name) != cubic_names.end()) return cubic;
  if (name.size() > 1 && name[1] == '4') return tetragonal;
  if (name.size() > 1 && (name[1] == '3' || name[1] == '6')) return hexagonal;
  return cubic;  // its first four are those of the orthorhombic groups
}

// Turns the library's operators into coordinate triplets and puts them in the order of
// table_order. Only the primitive operators are read, since the caller writes the centring
// translations itself. An unknown name stops the set-up with SetupStop.
std::vector<std::string> library_triplets(const std::string& name) {
  // Comes before the lookup, which needs the symmetry data to be available.
  ensure_symmetry_data();
  CSym::CCP4SPG* sp = CSym::ccp4spg_load_by_ccp4_spgname(name.c_str());
  if (sp == nullptr) throw SetupStop("***Space group " + name + " missing in the CCP4 symmetry data\n");
  const std::vector<std::string>& order = table_order(name);
  std::vector<std::pair<std::size_t, std::string>> ops;
  for (int i = 0; i < sp->nsymop_prim; ++i) {
    std::string line, rot;
    for (int row = 0; row < 3; ++row) {
      // The comma operator puts both appends under the one condition, so neither string starts
      // with a separator.
      if (row) line += ", ", rot += ", ";
      line += coordinate(sp->symop[i].rot[row], sp->symop[i].trn[row]);
      // The same row without its translation: the key for the order. A screw axis such as "-X, -Y,
      // 1/2+Z" is thus ranked like "-X, -Y, Z".
      rot += coordinate(sp->symop[i].rot[row], 0);
    }
    // A rotation that is not in the list gets the list's size as its rank and so goes after all
    // the known ones.
    const std::size_t rank = std::find(order.begin(), order.end(), rot) - order.begin();
    ops.emplace_back(rank, line);
  }
  // The operators have been copied into strings by now, so nothing refers to the library's
  // structure after it is freed.
  CSym::ccp4spg_free(&sp);
  // Stable, so operators of equal rank, such as several that are not in the list, keep the
  // library's order.
  std::stable_sort(ops.begin(), ops.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& o : ops) out.push_back(o.second);
  return out;
}

}  // namespace

// The count line comes first and each operator ends with a newline. control_point_group in the
// driver relies on this: it skips to the first newline and takes the remaining lines as operators.
// Names are compared exactly, and one without a row gets the last row's h, k, l and -h, -k, -l.
std::string point_group_symops(const std::string& name) {
  const auto& t = pg_table();
  const PgRow* row = &t.back();
  for (const PgRow& r : t)
    if (name == r.name) {
      row = &r;
      break;
    }
  std::string s = "KYP_Scale_Point_Grp_N_Symops = " + std::to_string(row->ops.size()) + "\n";
  for (const char* o : row->ops) s += std::string(" ") + o + "\n";
  return s;
}

// Builds the block of centring lines followed by the general positions. A name is accepted as the
// table spells it or with only its first letter in lower case ("p212121"); any other name is
// written as P1.
std::string space_group_symops(const std::string& name) {
  static std::map<std::string, std::string> cache;
  const auto& t = sg_table();
  std::pair<const char*, const char*> row = t.front();
  for (const auto& r : t) {
    std::string lower = r.first;
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    if (name == r.first || name == lower) {
      row = r;
      break;
    }
  }
  // The key is the table's spelling, so "P212121" and "p212121" share one entry, as do all unknown
  // names with P1. A hit also avoids loading the library's symmetry data again.
  auto hit = cache.find(row.first);
  if (hit != cache.end()) return hit->second;
  std::vector<std::string> centring = {"( 0, 0, 0 )+"};
  // The lattice letter comes from the matched row, not from the caller's name, so a lower case
  // first letter still finds its case. Primitive groups keep just the zero translation.
  switch (row.first[0]) {
    case 'C': centring.push_back("( 1/2, 1/2, 0 )+"); break;
    case 'I': centring.push_back("( 1/2, 1/2, 1/2 )+"); break;
    case 'F':
      centring.insert(centring.end(), {"( 0, 1/2, 1/2 )+", "( 1/2, 0, 1/2 )+", "( 1/2, 1/2, 0 )+"});
      break;
    case 'R': centring.insert(centring.end(), {"( 2/3, 1/3, 1/3 )+", "( 1/3, 2/3, 2/3 )+"}); break;
    default: break;
  }
  std::vector<std::string> ops;
  if (std::string(row.second) == "*") {
    // Already in the order in which it is written, so it bypasses the sort in library_triplets.
    ops = {"X, Y, Z",        "1/2-X, 1/2-Y, 1/2+Z", "-Y, 1/2+X, 1/4+Z", "1/2+Y, -X, 3/4+Z",
           "1/2-X, Y, 3/4-Z", "X, 1/2-Y, 1/4-Z",    "1/2+Y, 1/2+X, 1/2-Z", "-Y, -X, -Z"};
  } else {
    ops = library_triplets(*row.second ? row.second : row.first);
  }
  // The count is the number of lines that follow, centring lines included, not the number of
  // symmetry positions. I4122 has 2 centring lines and 8 operators, so it says 10 and not 16.
  std::string s = "KYP_Scale_Space_Grp_N_Symops = " + std::to_string(centring.size() + ops.size()) + "\n";
  for (const auto& c : centring) s += " " + c + "\n";
  for (const auto& o : ops) s += " " + o + "\n";
  cache[row.first] = s;
  return s;
}

namespace {

// Both ends are inclusive; a single frame has first equal to last.
struct Item {
  int first, last;  // frames from 0
};

// The frame list of `key`: items "a-b" or "n" separated by "_", frames
// counted from 1 and checked against 1..frames.
std::vector<Item> frame_list(const std::string& value, const char* key, int frames) {
  // With enough frames, "3-5_8" gives {2, 4} and {7, 7}. Items keep their written order and may
  // overlap or repeat. An empty value counts as one empty item and is refused as malformed, so
  // callers deal with "no list" before they call.
  std::vector<Item> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = value.find('_', start);
    const std::string w = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The dash becomes a blank so that the stream does not read "-5" as a negative number. The
    // original item stays in `w`, both for the error message and to tell "4" from "4-".
    std::string t = w;
    for (char& c : t)
      if (c == '-') c = ' ';
    std::istringstream in(t);
    int a = 0, b = 0;
    bool ok = static_cast<bool>(in >> a);
    if (ok && w.find('-') != std::string::npos) ok = static_cast<bool>(in >> b);
    else b = a;
    std::string rest;
    // Anything left after the numbers is an error, which catches "1-2-3" and "4x".
    if (ok && (in >> rest)) ok = false;
    if (!ok) throw SetupStop("***Malformed frame item \"" + w + "\" in " + key + "\n");
    if (a < 1 || b < a || b > frames)
      throw SetupStop("***Frame item \"" + w + "\" in " + key + " lies outside the frames 1 to " +
                      std::to_string(frames) + "\n");
    out.push_back({a - 1, b - 1});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Writes each run's first and last frame, counted from 0 across all runs. Runs of 10 and 5 frames
// give "0 9" and "10 14". A single run takes its end from in.frames, which therefore has to agree
// with frames_per_run.
void per_run_lines(std::ostringstream& o, const ControlInput& in) {
  if (in.frames_per_run.size() == 1) {
    o << "    0 " << in.frames - 1 << "\n";
    return;
  }
  int first = 0;
  for (int n : in.frames_per_run) {
    o << " " << first << " " << first + n - 1 << "\n";
    first += n;
  }
}

// Mode "0" writes no group and mode "2" writes the groups listed under `group_key`, or none if
// that list is empty. An absent key or another mode ties all frames into one group: 20 frames give
// a count of 1 and the line "0 19".
void constraint(std::ostringstream& o, const ControlInput& in, const char* mode_key,
                const char* group_key, const char* out_key) {
  const Params& p = *in.params;
  const std::string mode = p.value(mode_key);
  const bool present = p.present(mode_key);
  if (present && mode == "0") {
    o << out_key << " = 0\n";
  } else if (present && mode == "2") {
    const std::string g = p.value(group_key);
    if (g.empty()) {
      o << out_key << " = 0\n";
    } else {
      const auto items = frame_list(g, group_key, in.frames);
      o << out_key << " = " << items.size() << "\n";
      for (const Item& it : items) o << " " << it.first << " " << it.last << "\n";
    }
  } else {
    o << out_key << " = 1\n    0 " << in.frames - 1 << "\n";
  }
}

// kyp_merge takes one fixed frame per line: a range gives one line per frame.
void fixed(std::ostringstream& o, const ControlInput& in, const char* key, const char* out_key) {
  const std::string v = in.params->value(key);
  if (v.empty() || v == "0") {
    o << out_key << " = 0\n";
    return;
  }
  // The frames are collected first because their count is printed ahead of them. "3-5" gives 3,
  // then "2 2", "3 3" and "4 4".
  std::vector<int> frames;
  for (const Item& it : frame_list(v, key, in.frames))
    for (int f = it.first; f <= it.last; ++f) frames.push_back(f);
  o << out_key << " = " << frames.size() << "\n";
  for (int f : frames) o << " " << f << " " << f << "\n";
}

}  // namespace

// Writes the part of the control file that depends on the parameters, the groups and the frames.
// Every count line is directly followed by the lines it counts, so a block has to be moved or
// changed as a whole. A bad frame list leaves through SetupStop before any text is returned.
std::string control_text(const ControlInput& in) {
  const Params& p = *in.params;
  std::ostringstream o;
  auto yn = [](bool b) { return b ? "Y" : "N"; };
  o << "KYP_Scale_Run_Sort_Combine = N\n";
  // Scaling needs refinement cycles and at least one of scale and B to refine; with both modes "0"
  // there is nothing left to vary.
  const bool scaling = p.on("Max_Ref_Cycles") && (p.value("Scale_Mode") != "0" || p.value("Bfac_Mode") != "0");
  o << "KYP_Scale_Run_Scaling = " << yn(scaling) << "\n";
  o << "KYP_Scale_Run_Post_Refine = " << yn(p.on("Post_Refine")) << "\n";
  o << "KYP_Scale_Run_Averaging = " << yn(p.value("Scale_Output_Format") != "none") << "\n";
  o << "KYP_Scale_Run_Collect_Statistics = " << yn(p.value("Scale_Statistics") != "none") << "\n";
  o << "KYP_Scale_Input_Directory = .\nKYP_Scale_Output_Directory = .\n";
  o << "KYP_Scale_Read_Start_File = " << in.prefix << ".kyp_merge_inp\n";
  o << "KYP_Scale_Write_Cycle_File = " << in.prefix << ".cycle\n";
  o << "KYP_Scale_N_IIFrames = " << in.frames << "\n";
  // The clamp keeps a negative frame count from turning into a huge unsigned size. The indices set
  // below stay in range because frame_list has checked them against in.frames.
  std::vector<char> flag(static_cast<std::size_t>(std::max(in.frames, 0)), 'N');
  // One frame's scale and B stay fixed, so that the scale of the merged
  // intensities is that of the first frame (without one the common factor
  // is free and drifts); a parameter file that has the key chooses.
  const std::string fixed_scale = p.present("Fix_Frame_Scale_Group") ? p.value("Fix_Frame_Scale_Group") : "1";
  // A key that is present but empty leaves every flag at 'N', so no frame is held fixed.
  if (!fixed_scale.empty())
    for (const Item& it : frame_list(fixed_scale, "Fix_Frame_Scale_Group", in.frames))
      for (int f = it.first; f <= it.last; ++f) flag[f] = 'Y';
  char line[64];
  for (int f = 0; f < in.frames; ++f) {
    // The driver names its blocks in INFO.lst by the same pattern, so the two have to change
    // together. Three digits is a minimum: frame 7 is "dummy_file_007.mx" and frame 1000 takes
    // four digits. The longest int still fits the buffer.
    std::snprintf(line, sizeof line, "  dummy_file_%3.3d.mx    %c\n", f, flag[f]);
    o << line;
  }
  o << "KYP_Scale_Point_Group = " << in.names.point_group << " " << in.names.crystal_system << "\n";
  o << point_group_symops(in.names.point_group);
  o << "KYP_Scale_Space_Group = " << in.names.space_group << " " << in.names.crystal_system << "\n";
  o << space_group_symops(in.names.space_group);

  const std::string reindex = p.value("Reindex_Refls");
  if (reindex == "1") {
    const std::string rf = p.value("Reindex_Frames");
    // With no frames named, or "0", each run becomes its own group; "all" makes a single group of
    // every frame.
    std::vector<Item> groups;
    if (rf.empty() || rf == "0") {
      int first = 0;
      for (int n : in.frames_per_run) {
        groups.push_back({first, first + n - 1});
        first += n;
      }
    } else if (rf == "all") {
      groups.push_back({0, in.frames - 1});
    } else {
      groups = frame_list(rf, "Reindex_Frames", in.frames);
    }
    // kyp_merge reads per group "first last key" and a transformation line,
    // then one allowance line when any group is reindexed automatically.
    o << "KYP_Scale_N_Reindex_Group = " << groups.size() << "\n";
    // Each group is given the identity transformation, so only its frame range differs from one
    // group to the next.
    for (const Item& g : groups) o << " " << g.first << " " << g.last << " 0\n h, k, l\n";
    o << "Allowence_For_Automatic_Reindexing = 0.1\n";
  } else if (reindex != "2") {
    o << "KYP_Scale_N_Reindex_Group = 0\n";
  }

  const std::string up = p.value("Use_Partials");
  // Only an explicit "0" or "2" turns the groups off; if the key is absent, partials are added
  // within each run.
  if (p.present("Use_Partials") && (up == "0" || up == "2")) {
    o << "KYP_Scale_N_Add_Partials_Group = 0\n";
  } else {
    o << "KYP_Scale_N_Add_Partials_Group = " << in.frames_per_run.size() << "\n";
    per_run_lines(o, in);
  }
  constraint(o, in, "S_Postref_Constrain_Mos", "S_Postref_Mos_Group", "KYP_Scale_N_Constrain_Mosaicity_Group");
  fixed(o, in, "Fix_Frame_Mos_Group", "KYP_Scale_N_Fix_Mosaicity_Frame");
  constraint(o, in, "S_Postref_Constrain_Rot", "S_Postref_Rot_Group", "KYP_Scale_N_Constrain_SetAngle_Group");
  fixed(o, in, "Fix_Frame_Rot_Group", "KYP_Scale_N_Fix_SetAngle_Frame");
  constraint(o, in, "S_Postref_Constrain_Cell", "S_Postref_Cell_Group", "KYP_Scale_N_Constrain_Cell_Dim_Group");
  fixed(o, in, "Fix_Frame_Cell_Group", "KYP_Scale_N_Fix_Cell_Dim_Frame");
  return o.str();
}

namespace {

// The defaults with the parameter file's choices: the scaling cycles' scale
// and B letters (four characters apart after the cycle number), every
// cycle's iteration count, and the rejection list the set-up converted.
std::string apply_choices(const std::string& text, const Params& p) {
  // Stays empty unless reading is switched on and a file is named; an empty name leaves the
  // rejection lines of the defaults untouched.
  const std::string rejections =
      p.value("Scale_Read_Rej") == "1" ? p.value("Rej_File_In") : std::string();
  bool rejection_name_next = false;
  const bool no_scale = p.value("Scale_Mode") == "0", no_b = p.value("Bfac_Mode") == "0";
  int iterations = 0;
  {
    // Only a whole number from 1 to 999 replaces the iteration counts. For "0", "5x" or an empty
    // value `iterations` stays 0, which means the defaults keep theirs.
    const std::string v = p.value("Max_Ref_Cycles");
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (!v.empty() && *end == '\0' && n > 0 && n < 1000) iterations = static_cast<int>(n);
  }
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  // Cycle lines still expected after a count line. Only non-blank lines that begin with a blank
  // use them up, so empty lines and lines starting in the first column may stand between the
  // cycles.
  int scaling_left = 0, postref_left = 0;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string key, eq;
    int count = 0;
    if (rejection_name_next) {
      rejection_name_next = false;
      // Replaces whatever line comes next without looking at it, so the defaults need the file
      // name directly below KYP_Scale_Read_Rej.
      line = "  KYP_Scale_Rej_File = " + rejections;
    } else if (!rejections.empty() && line.rfind("KYP_Scale_Read_Rej", 0) == 0) {
      line = "KYP_Scale_Read_Rej = Y";
      rejection_name_next = true;
    } else if (scaling_left > 0 && line.find_first_not_of(" \t") != std::string::npos && line[0] == ' ') {
      --scaling_left;
      // "  1    Y    Y    Y   5 ...": number, then letters at +5, +10, +15
      std::size_t q = line.find_first_not_of(" \t");
      while (q < line.size() && std::isdigit(static_cast<unsigned char>(line[q]))) ++q;
      // Offsets run from the character after the number, so cycle 10 works like cycle 1. In "  1
      // Y    Y    Y   5" the number ends before column 3, which puts the letters at columns 7, 12
      // and 17, counted from 0. A line too short to reach the third letter is passed on unchanged.
      const std::size_t s_at = q + 4, b_at = q + 9, m_at = q + 14;
      if (m_at < line.size()) {
        if (no_scale) line[s_at] = 'N';
        if (no_b) line[b_at] = 'N';
        if (iterations > 0) {
          std::istringstream r(line.substr(m_at + 1));
          std::string n, rest;
          r >> n;
          std::getline(r, rest);
          // Replaces just the first word after the third letter; `rest` still holds its leading
          // blank, so the fields behind it remain separated.
          line = line.substr(0, m_at + 1) + "   " + std::to_string(iterations) + rest;
        }
      }
    } else if (postref_left > 0 && line.find_first_not_of(" \t") != std::string::npos && line[0] == ' ') {
      --postref_left;
      // "  1  Y Y Y N Y   5 ...": number, five letters, iterations
      std::istringstream r(line);
      std::vector<std::string> f;
      std::string x;
      while (r >> x) f.push_back(x);
      // Field 0 is the cycle number, 1 to 5 are the letters and 6 is the iteration count. The line
      // is rebuilt from its words, so its column spacing is lost: "  1  Y Y Y N Y   5" with 12
      // iterations becomes "  1 Y Y Y N Y 12".
      if (iterations > 0 && f.size() > 6) {
        f[6] = std::to_string(iterations);
        line = " ";
        for (const std::string& y : f) line += " " + y;
      }
    } else if (w >> key >> eq >> count) {
      // Reached only by lines of the form "key = number" with blanks around the sign. The count
      // takes effect from the next line on.
      if (key == "KYP_Scale_N_Scaling_Cycle") scaling_left = count;
      if (key == "KYP_Scale_N_Post_Refine_Cycle") postref_left = count;
    }
    out << line << "\n";
  }
  return out.str();
}

}  // namespace

// Returns the fixed part of the control file with the parameter file's choices applied. A
// kyp_merge.defaults in the suite's command directory replaces the built-in text as a whole; the
// two are not merged. `source` may be null, otherwise it receives the path used or "built in".
std::string companion_text(const Params& p, std::string* source) {
  std::string text = KYP_MERGE_DEFAULTS;
  std::string from = "built in";
  const std::string dir = suite_command_dir();
  if (!dir.empty()) {
    const std::string path = dir + "/kyp_merge.defaults";
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      text = ss.str();
      from = path;
    }
  }
  if (source) *source = from;
  return apply_choices(text, p);
}

// The data-dependent keys come first and the defaults follow. Both ways through run_setup end
// here, so a run on existing files gets the same layout as a full set-up.
std::string control_file_text(const ControlInput& in) { return control_text(in) + companion_text(*in.params); }

}  // namespace kyp::scaling::setup
