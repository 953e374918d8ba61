// fracmatch's output units, stop texts, keyword cards and indexing-file
// header.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "fortran_format.hpp"
#include "fracmatch.hpp"

namespace kyp::fracmatch {

// keyinput throws "ok" for an exit card and "9980" at end of input; these two count as success,
// other texts give status 1.
int stop_status(const std::string& text) { return text == "ok" || text == "9980" ? 0 : 1; }

void Out::p(const std::string& s) const { print() << s; }
void Out::pt(const std::string& s) const {
  print() << s;
  if (online) *term << s;
}
void Out::ptb(const std::string& s) const {
  pt(s);
  b(s);
}
void Out::t(const std::string& s) const { *term << s; }
// The brief stream is optional: with a null pointer the text is dropped.
void Out::b(const std::string& s) const {
  if (brief) *brief << s;
}

std::string Fracmatch::file_name(const std::string& logical_name) const {
  // The first pair with this name wins, and a name with no entry is returned unchanged.
  for (const auto& [name, value] : logical)
    if (name == logical_name) return value;
  return logical_name;
}

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The first n characters, blank-padded.
std::string key(const std::string& token, std::size_t n) {
  // Padding makes short words comparable: "fix" becomes "FIX ", while "fixed" becomes "FIXE" and
  // does not match the FIX card.
  std::string k = upper(token).substr(0, n);
  k.resize(n, ' ');
  return k;
}

bool is_number(const std::string& t, double& v) {
  if (t.empty()) return false;
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  return end != t.c_str() && *end == '\0' && std::isfinite(v);
}

// Cards split at blanks, tabs and commas; a quoted item keeps its blanks.
std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    // Runs of separators collapse, so "1,,2" gives two items and a value cannot be left out by
    // doubling the comma.
    while (i < line.size() &&
           (line[i] == ' ' || line[i] == '\t' || line[i] == ',' || line[i] == '\r'))
      ++i;
    if (i >= line.size()) break;
    if (line[i] == '\'' || line[i] == '"') {
      const char q = line[i++];
      // An unclosed quote takes the rest of the line.
      const std::size_t e = line.find(q, i);
      out.push_back(line.substr(i, e == std::string::npos ? std::string::npos : e - i));
      i = e == std::string::npos ? line.size() : e + 1;
      continue;
    }
    const std::size_t s = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',' &&
           line[i] != '\r')
      ++i;
    out.push_back(line.substr(s, i - s));
  }
  return out;
}

// A numeric value of the card; a missing or non-numeric one ends the
// program, naming the keyword.
double number(const std::vector<std::string>& t, std::size_t i, const Out& out) {
  double v = 0;
  // t[0] is the keyword, so i counts the values from 1.
  if (i >= t.size() || !is_number(t[i], v)) {
    const std::string msg = " ERROR - " + upper(t[0]) + ": value " + std::to_string(i) +
                            (i >= t.size() ? " missing" : " \"" + t[i] + "\" is not a number") +
                            "\n";
    out.t(msg);
    throw FracStop("", 1);
  }
  return v;
}

// Integer values: nearest, halves away from zero; out of range is an error.
int inumber(const std::vector<std::string>& t, std::size_t i, const Out& out) {
  const double v = number(t, i, out);
  // The limit keeps the rounded value inside a 32-bit int.
  if (std::fabs(v) > 1e9) {
    out.t(" ERROR - " + upper(t[0]) + ": value " + t[i] + " is out of range\n");
    throw FracStop("", 1);
  }
  return static_cast<int>(std::lround(v));
}

}  // namespace

// Cards that set values keep the loop going. Control returns at ADD, at RUN, at SERIAL ADD and at
// a SERIAL PAIR that has to wait; exit cards and end of input leave through a FracStop.
void keyinput(Fracmatch& f, std::istream& in) {
  Keys& k = f.k;
  const Out& out = f.out;
  for (;;) {
    std::vector<std::string> t;
    // No line is read or echoed in this case. The SERIAL branch clears backstep, which stops the
    // same card from being taken forever.
    if (f.backstep && !f.last_card.empty()) {
      // the SERIAL PAIR card that ended the last input is taken again
      t = f.last_card;
    } else {
      if (out.online) out.t(" FRACMATCH => ");
      std::string line;
      if (!std::getline(in, line)) throw FracStop("9980", 0);
      out.p(" Data line--- " + line + "\n");
      t = tokens(line);
    }
    if (t.empty()) continue;
    f.last_card = t;
    // END and BYE are matched on three letters, so longer words that start with them also exit.
    const std::string k4 = key(t[0], 4), k3 = key(t[0], 3);
    if (k4 == "FILE") {
      if (t.size() == 1) {
        out.t(" ERROR - No filename given\n");
      } else if (t.size() == 3) {
        k.file1 = t[1];
        k.file2 = t[2];
        k.twofiles = true;
      } else {
        k.file1 = t[1];
        k.file2.clear();
        k.twofiles = false;
      }
    } else if (k4 == "EXIT" || k3 == "END" || k4 == "STOP" || k4 == "QUIT" || k3 == "BYE") {
      throw FracStop("ok", 0);
    } else if (k4 == "SDFA") {
      f.anal.SDFA = static_cast<float>(number(t, 1, out));
    } else if (k4 == "SCAL") {
      k.SCAL = static_cast<float>(number(t, 1, out));
    } else if (k4 == "RMAX") {
      k.RMAX = static_cast<float>(number(t, 1, out));
    } else if (k4 == "BEAM") {
      k.BEAM = inumber(t, 1, out);
    } else if (k4 == "PRIN") {
      k.PRIN = inumber(t, 1, out);
    } else if (k4 == "NOID") {
      k.write_idx = false;
    } else if (k4 == "INNE") {
      k.INNE = true;
    } else if (k4 == "OUTE") {
      k.OUTE = true;
    } else if (k4 == "WEIG") {
      k.WEIG = true;
    } else if (k4 == "PROF") {
      k.PROF = true;
    } else if (k4 == "PACK") {
      // Both values are read before either is stored, so a bad second value leaves P1 and P2 as
      // they were.
      const int a = inumber(t, 1, out), b = inumber(t, 2, out);
      k.P1 = a;
      k.P2 = b;
    } else if (k4 == "FIX ") {
      // FIX alone fixes all six cell values. Names pick single ones and are compared as padded
      // four-letter keys, so ALPHA matches ALPH; other words are passed over.
      static const char* names[6] = {"A   ", "B   ", "C   ", "ALPH", "BETA", "GAMM"};
      if (t.size() == 1) k.FIX.fill(1);
      for (std::size_t i = 1; i < t.size(); ++i)
        for (int j = 0; j < 6; ++j)
          if (key(t[i], 4) == names[j]) k.FIX[static_cast<std::size_t>(j)] = 1;
    } else if (k4 == "BRIE") {
      k.brief = true;
    } else if (k4 == "OUTF") {
      if (t.size() == 1) {
        k.outfile = "matrix.dat";
      } else {
        k.outfile = t[1];
        for (std::size_t i = 2; i < t.size(); ++i) k.outfile += " " + t[i];
      }
    } else if (k4 == "ADD ") {
      k.run = false;
      return;
    } else if (k4 == "RUN ") {
      k.run = true;
      // Marks the serial data as refined, so a following SERIAL PAIR card goes ahead at once
      // instead of asking for a run first.
      if (k.ser_active) f.serrun = true;
      return;
    } else if (k4 == "SERI") {
      double dummy = 0;
      if (t.size() < 2 || is_number(t[1], dummy))
        throw FracStop(" SERIAL card requires 'ADD' or 'PAIR' qualifier", 1);
      const std::string q = key(t[1], 4);
      if (q != "ADD " && q != "PAIR") {
        out.t("!!!INVALID SERIAL CARD QUALIFIER!!!\n" + upper(t[1]).substr(0, 4) + "\n");
        throw FracStop("Valid  SERIAL card qualifiers are 'ADD' or 'PAIR'", 1);
      }
      f.backstep = false;
      // A PAIR card met while serrun is false takes two calls: this one returns with run set, and
      // the next takes the card from last_card, finds serrun true and goes on to read the range
      // below.
      if (q == "PAIR" && !f.serrun) {
        // the pending ADD accumulation is refined first; this card is
        // taken again by the next call
        k.run = true;
        f.backstep = true;
        f.serrun = true;
        return;
      }
      f.serrun = false;
      k.pair_ended = false;
      k.ser_first = inumber(t, 2, out);
      k.ser_last = inumber(t, 3, out);
      k.ser_active = k.ser_start = k.ser_given = true;
      // ADD hands its range over at once; PAIR stays in the loop, so more cards can follow until
      // one of them returns.
      if (q == "ADD ") return;
      k.pair_mode = true;
    } else {
      out.t(" ERROR - Line ignored \n");
    }
  }
}

void wrhead(Fracmatch& f) {
  const Gen& g = f.gen;
  const Keys& k = f.k;
  f.postidx.close();
  // close sets failbit on a stream that is not open, and clear removes it before the file is
  // opened again.
  f.postidx.clear();
  f.postidx_name = f.file_name("postidx.dat");
  f.postidx.open(f.postidx_name, std::ios::out | std::ios::trunc);
  if (!f.postidx) {
    f.out.t(" Cannot open the indexing file " + f.postidx_name + "\n");
    throw FracStop("", 1);
  }
  if (!k.brief) f.out.p(" Indexing file " + f.postidx_name + " opened\n");
  // The widths here and below must agree with those rpost passes to fields: six of 10 and three of
  // 5, then lines of three 12s, then six of 5. A change here needs the same change there.
  f.postidx << fortran_fmt("(6F10.5,3I5)", g.wavelength, g.mosaic, g.divh, g.divv, g.disp,
                           g.corrdisp, g.synch, k.BEAM, k.PRIN);
  f.postidx << fortran_fmt("(3F12.5)", g.misset[0], g.misset[1], g.misset[2]);
  for (int c = 0; c < 3; ++c)
    f.postidx << fortran_fmt("(3F12.7)", g.amat[static_cast<std::size_t>(3 * c)],
                             g.amat[static_cast<std::size_t>(3 * c + 1)],
                             g.amat[static_cast<std::size_t>(3 * c + 2)]);
  f.postidx << fortran_fmt("(6I5)", g.flags[0], g.flags[1], g.flags[2], g.flags[3], g.flags[4],
                           g.flags[5]);
}

}  // namespace kyp::fracmatch
