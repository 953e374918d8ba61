// Goodness of fit of a candidate cell to the 44 reduced-cell lattice
// characters. All arithmetic is single precision: each partial sum is a
// float before the next term is added, so results do not depend on the
// compiler keeping intermediates in wider registers.
#include "bravais_goof.hpp"

#include <cmath>
#include <cstdio>

#include "exit_cleanly.hpp"

namespace kyp {

// Scores how far a cell is from a lattice character by summing absolute deviations from that
// character's conditions. calc_tensor first reduces nine floats to six size-free ratios and
// cosines. goof_of_normalised then looks up the character's row in RULES, adds the shared
// penalties of goof_general and goof_group, and finally the conditions peculiar to that character.
// get_goof chains both steps for one cell, while a search over many characters can keep the
// normalised tensor and call goof_of_normalised directly. Nothing is stored between calls, and an
// unknown character, group or cell type ends the program.
const std::array<const char*, NUM_LATTICE_CHARACTERS + 1> BRAVAIS_SYMBOLS = {
    "00", "cF", "hR", "cP", "hR", "cI", "tI", "tI", "oI", "hR", "mC", "tP", "hP", "oC", "mC",
    "tI", "oF", "mC", "tI", "oI", "mC", "tP", "hP", "oC", "hR", "mC", "oF", "mC", "mC", "mC",
    "mC", "aP", "oP", "mP", "mP", "mP", "oC", "mC", "oC", "mC", "oC", "mC", "oI", "mI", "aP"};

namespace {

// A programming error in the caller: report it, leave the one-line failure
// message in "POST_ERROR" for the processing GUI and end with status 2.
[[noreturn]] void internal_error(const char* format, int value) {
  // The format is a run-time string, so each caller's message must hold exactly one %d for
  // `value`.
  std::printf(format, value);
  std::fflush(stdout);
  exit_cleanly(2, "Internal error in kyp_bravais.", nullptr);
}

float dot(const float* u, const float* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }

// Group, order and cell type of each character (index 0 unused).
struct CharacterRule {
  signed char group, order, type;
};
// The character number is the direct index, so rows must stay in order. Row 16, {2, 4, 2}, reads
// a=b, b<=c, all angles non-acute. Row 0 only keeps the numbering from 1; its type 0 would be
// rejected by goof_general.
constexpr std::array<CharacterRule, NUM_LATTICE_CHARACTERS + 1> RULES = {{
    {0, 0, 0},                                                         // unused
    {1, 0, 1}, {1, 0, 1}, {1, 0, 2}, {1, 0, 2}, {1, 0, 2}, {1, 0, 2},  // 1-6
    {1, 0, 2}, {1, 0, 2}, {2, 0, 1}, {2, 0, 1}, {2, 0, 2}, {2, 0, 2},  // 7-12
    {2, 0, 2}, {2, 0, 2}, {2, 0, 2}, {2, 4, 2}, {2, 0, 2}, {3, 0, 1},  // 13-18
    {3, 0, 1}, {3, 0, 1}, {3, 0, 2}, {3, 0, 2}, {3, 0, 2}, {3, 0, 2},  // 19-24
    {3, 0, 2}, {4, 4, 1}, {4, 4, 1}, {4, 2, 1}, {4, 3, 1}, {4, 0, 1},  // 25-30
    {4, 1, 1}, {4, 1, 2}, {4, 3, 2}, {4, 2, 2}, {4, 4, 2}, {4, 2, 2},  // 31-36
    {4, 0, 2}, {4, 3, 2}, {4, 0, 2}, {4, 0, 2}, {4, 0, 2}, {4, 2, 2},  // 37-42
    {4, 2, 2}, {4, 1, 2},                                              // 43-44
}};

}  // namespace

void calc_tensor(const float* cell, float* tensor, float* normalised) {
  const float* a = cell;
  const float* b = cell + 3;
  const float* c = cell + 6;
  const float A = dot(a, a), B = dot(b, b), C = dot(c, c);
  const float D = dot(b, c), E = dot(a, c), F = dot(a, b);
  tensor[0] = A;
  tensor[1] = B;
  tensor[2] = C;
  tensor[3] = D;
  tensor[4] = E;
  tensor[5] = F;
  for (int i = 0; i < 6; ++i) normalised[i] = 0.0f;
  if (B > 0.0f) normalised[0] = std::sqrt(A / B);
  if (C > 0.0f) {
    normalised[1] = std::sqrt(A / C);
    normalised[2] = std::sqrt(B / C);
  }
  if (D != 0.0f) normalised[3] = D / std::sqrt(B * C);
  if (E != 0.0f) normalised[4] = E / std::sqrt(A * C);
  if (F != 0.0f) normalised[5] = F / std::sqrt(A * B);
}

// Group 1 tests only a/b and b/c, since a=c follows from those two. With a=9 and b=c=10 it gives
// 0.1, which becomes 1.0 after the final factor of 10.
float goof_group(int group, const float* t) {
  switch (group) {
    case 1: {
      float s = std::fabs(t[0] - 1.0f);
      s += std::fabs(t[2] - 1.0f);
      return s;
    }
    case 2:
      return std::fabs(t[0] - 1.0f);
    case 3:
      return std::fabs(t[2] - 1.0f);
    case 4:
      return 0.0f;
    default:
      internal_error("Internal Error: Unknown group %d in goof_general!!\n", group);
  }
}

// Sums one-sided penalties: fmax with 0 lets a condition that holds add nothing and a violated one
// add its excess. An order outside 1..4 simply adds no axis-order term, whereas an unknown cell
// type is fatal.
float goof_general(int order, int cell_type, const float* t) {
  const float ab = t[0], ac = t[1], bc = t[2], ca = t[3], cb = t[4], cg = t[5];
  float s = 0.0f;
  switch (order) {
    case 1:
      s += std::fmax(0.0f, ab - 1.0f);
      s += std::fmax(0.0f, bc - 1.0f);
      break;
    case 2:
      s += std::fmax(0.0f, ab - 1.0f);
      break;
    case 3:
      s += std::fmax(0.0f, ac - 1.0f);
      break;
    case 4:
      s += std::fmax(0.0f, bc - 1.0f);
      break;
    default:
      break;
  }
  if (cell_type != 1 && cell_type != 2)
    internal_error("Internal Error: Unknown type %d in goof_general!!\n", cell_type);
  // |D| <= B/2, |E| <= A/2, |F| <= A/2
  s += std::fmax(0.0f, std::fabs(ca) - bc / 2.0f);
  // Dividing |E| <= A/2 by a*c gives |cos beta| <= (a/c)/2, so a=10 and c=20 allow a cosine of up
  // to 0.25 in size. The neighbouring lines follow the same pattern.
  s += std::fmax(0.0f, std::fabs(cb) - ac / 2.0f);
  s += std::fmax(0.0f, std::fabs(cg) - ab / 2.0f);
  if (cell_type == 1) {
    // all angles acute: every cosine must be positive
    if (ca < 0.0f) s += -ca;
    if (cb < 0.0f) s += -cb;
    if (cg < 0.0f) s += -cg;
  } else {
    // |D| + |E| + |F| <= (A + B)/2, divided by C
    float sum = bc * std::fabs(ca);
    // E/C equals (a/c) cos beta; D/C and F/C are formed likewise. Each term is taken by size here,
    // unlike in T of goof_of_normalised, where opposite signs can cancel.
    sum += ac * std::fabs(cb);
    sum += ac * bc * std::fabs(cg);
    s += std::fmax(0.0f, sum - (ac * ac + bc * bc) / 2.0f);
    // all angles non-acute: no cosine may be positive
    if (ca > 0.0f) s += ca;
    if (cb > 0.0f) s += cb;
    if (cg > 0.0f) s += cg;
  }
  return s;
}

float get_goof(int character, const float* cell) {
  float tensor[6], t[6];
  calc_tensor(cell, tensor, t);
  return goof_of_normalised(character, t);
}

// The range check has to come before the RULES lookup, which has no bounds test of its own. `t`
// must be the normalised output of calc_tensor, not its metric tensor.
float goof_of_normalised(int character, const float* t) {
  if (character < 1 || character > NUM_LATTICE_CHARACTERS)
    internal_error("Internal Error: Unknown lattice type %d in get_goof!!\n", character);
  const float ab = t[0], ac = t[1], bc = t[2], ca = t[3], cb = t[4], cg = t[5];
  // 2|D + E + F| = A + B, divided by 2C (the inner sum keeps its sign)
  auto T = [&] {
    float inner = bc * ca;
    inner += ac * cb;
    inner += ac * bc * cg;
    return std::fabs(std::fabs(inner) - (ac * ac + bc * bc) / 2.0f);
  };
  const CharacterRule& rule = RULES[static_cast<size_t>(character)];
  float s = goof_general(rule.order, rule.type, t);
  s += goof_group(rule.group, t);
  auto add = [&s](float term) { s += std::fabs(term); };
  // The cases restate conditions on D, E and F as cosines, by dividing D by b*c, E by a*c and F by
  // a*b. For example D = A/2 becomes cos alpha = (a/b)(a/c)/2, and D = -B/2 becomes cos alpha =
  // -(b/c)/2. Characters sharing a case have the same angle conditions and are told apart by their
  // RULES row: 1 needs a=b=c, 9 only a=b.
  switch (character) {
    case 1:
    case 9:
      add(ca - ab * ac / 2.0f);
      add(cb - ac / 2.0f);
      add(cg - ab / 2.0f);
      break;
    case 2:
    case 4:
      add(ca - cb);
      add(ca - cg);
      break;
    case 3:
    case 11:
    case 21:
    case 32:
      add(ca);
      add(cb);
      add(cg);
      break;
    case 5:
      add(ca + ab * ac / 3.0f);
      add(cb + ac / 3.0f);
      add(cg + ab / 3.0f);
      break;
    case 6:
    case 16:
      add(T());
      add(ca - cb);
      break;
    case 7:
      add(T());
      add(cb - cg);
      break;
    case 8:
    case 17:
      add(T());
      break;
    case 10:
    case 14:
      add(ca - cb);
      break;
    case 12:
    case 38:
      add(ca);
      add(cb);
      add(cg + ab / 2.0f);
      break;
    case 13:
    case 34:
      add(ca);
      add(cb);
      break;
    case 15:
      add(ca + ab * ac / 2.0f);
      add(cb + ac / 2.0f);
      add(cg);
      break;
    case 18:
    case 26:
      add(ca - ab * ac / 4.0f);
      add(cb - ac / 2.0f);
      add(cg - ab / 2.0f);
      break;
    case 19:
    case 27:
      add(cb - ac / 2.0f);
      add(cg - ab / 2.0f);
      break;
    case 20:
    case 25:
      add(cb - cg);
      break;
    case 22:
    case 40:
      add(ca + bc / 2.0f);
      add(cb);
      add(cg);
      break;
    case 23:
    case 35:
      add(cb);
      add(cg);
      break;
    case 24:
      add(T());
      add(cb + ac / 3.0f);
      add(cg + ab / 3.0f);
      break;
    case 28:
      add(cb - ac / 2.0f);
      // F = 2D, written as D = F/2 and divided by b*c, which leaves (a/c) cos gamma / 2. Cases 29
      // and 30 treat E = 2D and F = 2E in the same way.
      add(ca - ac * cg / 2.0f);
      break;
    case 29:
      add(ca - ab * cb / 2.0f);
      add(cg - ab / 2.0f);
      break;
    case 30:
      add(ca - bc / 2.0f);
      add(cb - bc * cg / 2.0f);
      break;
    // The triclinic characters have no special conditions, so their penalty comes from
    // goof_general alone.
    case 31:
    case 44:
      break;
    case 33:
      add(ca);
      add(cg);
      break;
    case 36:
      add(ca);
      add(cb + ac / 2.0f);
      add(cg);
      break;
    case 37:
      add(cb + ac / 2.0f);
      add(cg);
      break;
    case 39:
      add(cb);
      add(cg + ab / 2.0f);
      break;
    case 41:
      add(ca + bc / 2.0f);
      add(cg);
      break;
    case 42:
      add(ca + bc / 2.0f);
      add(cb + ac / 2.0f);
      add(cg);
      break;
    case 43:
      add(T());
      // |2D + F| = B, divided by 2*b*c.
      add(std::fabs(ca + ac * cg / 2.0f) - bc / 2.0f);
      break;
    default:
      break;
  }
  return 10.0f * s;
}

}  // namespace kyp
