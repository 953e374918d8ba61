#include "symmetry.hpp"

#include <ccp4/csymlib.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/units.hpp"
#include "crystal.hpp"

namespace rav::geometry {

using rav::core::InputError;
using rav::core::strf;
using rav::core::upper_case;

namespace {

bool is_integer(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtol(s.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

// Parses the operators of `text` with the library's parser and appends them.
void append_operators(const std::string& text, Symmetry& s, const std::string& where) {
  const std::unique_ptr<float[][4][4]> rot(new float[MAXSYMOPS][4][4]);
  // the parser has no bound of its own: never hand it more than the
  // operators that could fit
  size_t seps = 1;
  for (char c : text)
    if (c == '*') ++seps;
  if (seps > static_cast<size_t>(MAXSYMOPS) || static_cast<int>(s.RSYM.size()) + 1 > MAXSYMOPS)
    rav::core::limit_exceeded("MAXSYMOPS", MAXSYMOPS, "symmetry operators");
  // The parser never returns on a decimal point that no digit follows
  // ("1. 1.", "X."): such text is refused before it is handed over.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '.' && (i + 1 == text.size() || std::isdigit(static_cast<unsigned char>(text[i + 1])) == 0))
      throw InputError(where, "cannot interpret the symmetry operators \"" + text + "\"");
  const int n = CSym::symfr_driver(text.c_str(), rot.get());
  if (n < 0) throw InputError(where, "cannot interpret the symmetry operators \"" + text + "\"");
  for (int k = 0; k < n; ++k) {
    if (static_cast<int>(s.RSYM.size()) >= MAXSYMOPS)
      rav::core::limit_exceeded("MAXSYMOPS", MAXSYMOPS, "symmetry operators");
    SymOp op{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) op[static_cast<size_t>(4 * i + j)] = rot[k][i][j];
    s.RSYM.push_back(op);
  }
  s.NSYM = static_cast<int>(s.RSYM.size());
}

}  // namespace

std::string symop_library_path() {
  const char* v = std::getenv("SYMOP");
  if (v != nullptr && *v != '\0') return v;
  return std::string(SUITE_CCP4_DATA_DIR) + "/symop.lib";
}

void MSYMLB(int nspg, const std::string& name, Symmetry& s, int& err) {
  // step 1
  err = 0;
  const std::string path = symop_library_path();
  std::ifstream in(path);
  if (!in) throw InputError(path, "cannot open the symmetry library file (SYMOP) " + path);
  s.RSYM.clear();
  s.NSYM = 0;
  s.NSYMP = 0;
  const std::string want = upper_case(name);
  std::string line;
  while (std::getline(in, line)) {  // step 2
    // step 3
    line = upper_case(line);
    std::istringstream ls(line);
    std::vector<std::string> f;
    for (std::string w; f.size() < 5 && ls >> w;) f.push_back(w);
    if (f.empty()) continue;
    if (f.size() < 3 || !is_integer(f[0]) || !is_integer(f[1]) || !is_integer(f[2]))
      throw InputError(path, "MSYMLB: Error in format of SYMOP file: " + line);
    const int num = std::atoi(f[0].c_str());
    const int total = std::atoi(f[1].c_str());
    const int prim = std::atoi(f[2].c_str());
    const std::string hname = f.size() > 3 ? f[3] : "";
    // step 4
    const bool match = nspg > 0 ? nspg == num : (!want.empty() && want == hname);
    if (!match) {
      for (int i = 0; i < total && std::getline(in, line); ++i) {
      }
      continue;
    }
    // step 5
    s.NSPG = num;
    s.SPGNAME = hname.substr(0, 10);
    s.PGNAME = (f.size() > 4 ? f[4] : "").substr(0, 10);
    for (int i = 0; i < total; ++i) {
      if (!std::getline(in, line))
        throw InputError(path, strf("symmetry library file ends inside space group %d", num));
      append_operators(upper_case(line), s, path);
      if (i + 1 == prim) s.NSYMP = s.NSYM;
    }
    if (prim >= total) s.NSYMP = s.NSYM;
    return;
  }
  // step 6
  err = 1;
}

void GETSYMM(rav::core::Units& u, int j, const rav::core::Tokens& t, Symmetry& s, int& err) {
  err = 0;
  // step 1
  if (t.NTOK < j) {
    u.stdout_line(" No symmetry data !!!");
    return;
  }
  // step 2
  if (t.NTOK == j) {
    s.SPGNAME.clear();
    if (s.NSYM > 0) u.stdout_line(" Warning: symmetry already given");
    int nspg = 0;
    std::string name;
    if (t.ITYP[j] == rav::core::TOK_NUMBER)
      nspg = static_cast<int>(std::lround(t.VALUE[j]));
    else
      name = t.upper(j);
    MSYMLB(nspg, name, s, err);
    if (err != 0) {
      s.NSPG = nspg;
      s.SPGNAME = name.substr(0, 10);
    }
    return;
  }
  // step 3: explicit operators from the first character of token j on
  s.NSYMP = s.NSYM + 1;
  const std::string ops = upper_case(t.LINE.substr(static_cast<size_t>(t.IBEG[j] - 1)));
  append_operators(ops, s, "SYMMETRY");
  s.NSPG = 0;
  s.SPGNAME.clear();
  s.PGNAME.clear();
}

std::string symmetry_not_found_message(int nspg, const std::string& name) {
  std::string n = name.substr(0, 10);
  n.resize(10, ' ');
  return strf(" *** ERROR *** Spacegroup number%5d name %s not found in SYMOP library", nspg,
              n.c_str());
}

void* load_ccp4_spacegroup(int nspg) {
  if (nspg <= 0) return nullptr;
  // The library reads and parses the whole of syminfo.lib for every group
  // it loads (a run's MTZ output and its index reduction each asked for
  // one, 4 % of a run's instructions), so each group is loaded once and
  // shared for the rest of the process (an unknown one is remembered too).
  struct Groups {
    std::map<int, CSym::CCP4SPG*> by_number;
    Groups() = default;
    Groups(const Groups&) = delete;
    Groups& operator=(const Groups&) = delete;
    ~Groups() {
      for (auto& entry : by_number)
        if (entry.second != nullptr) CSym::ccp4spg_free(&entry.second);
    }
  };
  static Groups groups;
  if (const auto it = groups.by_number.find(nspg); it != groups.by_number.end()) return it->second;
  if (std::getenv("SYMINFO") == nullptr && std::getenv("CLIBD") == nullptr) {
    const std::string path = std::string(SUITE_CCP4_DATA_DIR) + "/syminfo.lib";
    setenv("SYMINFO", path.c_str(), 0);
  }
  CSym::CCP4SPG* g = CSym::ccp4spg_load_by_ccp4_num(nspg);
  groups.by_number.emplace(nspg, g);
  return g;
}

namespace {

// The library's space group of the stored asymmetric-unit indices (the
// shared one of its number).
struct AsuGroup {
  int number = -1;
  CSym::CCP4SPG* spg = nullptr;
};

}  // namespace

bool ASUGET(core::Program& p, int isym, int hr, int kr, int lr, int& h, int& k, int& l) {
  h = hr;
  k = kr;
  l = lr;
  if (isym <= 0) return false;
  auto& g = p.block<AsuGroup>();
  const int nspg = p.block<Crystal>().NSPGRP;
  if (g.number != nspg) {
    g.spg = static_cast<CSym::CCP4SPG*>(load_ccp4_spacegroup(nspg));
    g.number = nspg;
  }
  if (g.spg == nullptr) return false;
  CSym::ccp4spg_generate_indices(g.spg, isym, hr, kr, lr, &h, &k, &l);
  return true;
}

}  // namespace rav::geometry
