// Pixel-word decoding and encoding and the small accessors of the store.
#include "pel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"

namespace rav::images {
namespace {

// A longer string is cut to n characters as well as a shorter one filled with blanks, so
// comparisons with fixed-width names see exactly n characters.
std::string padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

[[noreturn]] void stop_with(const PEL& pel, const std::string& line, bool to_stdout = false) {
  if (pel.units != nullptr) {
    if (to_stdout)
      pel.units->stdout_line(line);
    else
      pel.units->msg(line);
  }
  throw rav::core::ProgramStop{rav::core::EXIT_FAILURE_STOP};
}

[[noreturn]] void unknown_raxis_model(const PEL& pel) {
  stop_with(pel, " ***** unknown model for RAXIS scanners:" + pel.MODEL);
}

int nint(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// A bad "RAXI" model is only recorded here. The stop comes later, when a negative word is decoded
// or an intensity above 32767 is packed.
WordCode word_code(const std::string& scanner_in, const std::string& model_in) {
  const std::string scanner = padded(scanner_in, 4);
  const std::string model = padded(model_in, 8);
  static constexpr const char* kEightfold[] = {"MAR ", "FUJI", "CCD1", "CCD2", "QPT ",
                                               "TORV", "SBC1", "MARC", "LIPS", "UNK "};
  for (const char* s : kEightfold)
    if (scanner == s) return WordCode::eightfold;
  if (scanner == "RAXI") {
    if (model == "RAXIS   ") return WordCode::raxis;
    if (model == "RAXISIV ") return WordCode::raxis4;
    return WordCode::raxis_bad;
  }
  if (scanner == "MD  ") return WordCode::md;
  if (scanner == "DIP2") return model == "12BIT   " ? WordCode::dip12 : WordCode::dip16;
  return WordCode::unknown;
}

// The decoding routines switch on code alone, so assigning SCANNER or MODEL directly would leave
// the old rule in force.
void PEL::set_scanner(const std::string& scanner, const std::string& model) {
  SCANNER = padded(scanner, 4);
  MODEL = padded(model, 8);
  code = word_code(SCANNER, MODEL);
}

// NREC and IYLEN must be set first. The store only grows, and words already in it stay, so a
// smaller image leaves the surplus behind.
void PEL::reserve_slots(int slots) {
  if (NREC < 1 || IYLEN < 1 || NREC > IXWDTH || IYLEN > IXWDTH)
    rav::core::limit_exceeded("IXWDTH", IXWDTH,
                              "records and pixels per record (the image has " +
                                  std::to_string(NREC) + " records of " + std::to_string(IYLEN) +
                                  " pixels)");
  const std::size_t need = static_cast<std::size_t>(NREC) * IYLEN * slots;
  if (need > STORE_WORDS)
    rav::core::limit_exceeded("IXWDTH", IXWDTH, "records and pixels per record in two slots");
  if (IJBA.size() < need) IJBA.resize(need, 0);
}

// With w = -5000 the eight-fold rule gives 40000, while "RAXIS   " needs w = -27768 for the same
// intensity: 8 * -27768 + 262144.
int UNPKPIX(const PEL& pel, int w) {
  if (w >= 0) return w;
  switch (pel.code) {
    case WordCode::eightfold:
      return -8 * w;
    case WordCode::raxis:
      return 8 * w + 262144;
    case WordCode::raxis4:
      return (w + 32768) * 32;
    case WordCode::raxis_bad:
      unknown_raxis_model(pel);
    case WordCode::md:
      return w + 65536;
    case WordCode::dip12:
      return 32768 - 256 * (w + 1);
    case WordCode::dip16:
      return -32 * (w + 1);
    case WordCode::unknown:
      return w;
  }
  return w;
}

namespace {

// The quadratic non-linearity correction NINT(I + k I^2), held within
// +-2^30 so that a large k cannot carry a pixel out of the integer range.
int nonlinear(double k, int i) {
  // The square is formed in double because an int product would overflow for large intensities.
  const double d = i;
  return nint(std::clamp(d + k * d * d, -1073741824.0, 1073741824.0));
}

}  // namespace

int UNPKPIX2(const PEL& pel, int w) {
  const int i = UNPKPIX(pel, w);
  if (pel.NONLINEARITY == 0.0) return i;
  return nonlinear(pel.NONLINEARITY, i);
}

void UNPKRUN2(const PEL& pel, const std::int16_t* words, int* out, int n) {
  UNPKRUN(pel, words, out, n);
  if (pel.NONLINEARITY == 0.0) return;
  for (int k = 0; k < n; ++k) out[k] = nonlinear(pel.NONLINEARITY, out[k]);
}

// Division drops the remainder, so packing loses precision: eight-fold 40007 becomes -5000, which
// decodes to 40000. For 12BIT, 40000 gives -(7232 / 256) - 1 = -29, which decodes to 39936.
int PACKPIX(const PEL& pel, int& i) {
  if (i <= 32767) return i;
  int w = 0;
  switch (pel.code) {
    case WordCode::eightfold:
      // The cap keeps the word inside the range check below, so an eight-fold intensity saturates
      // at 8 * 32766 = 262128 instead of stopping the program.
      w = -std::min(i / 8, 32766);
      break;
    case WordCode::raxis:
    case WordCode::raxis4:
      w = (pel.code == WordCode::raxis ? i / 8 : i / 32) - 32768;
      // A word of 0 or more would be read back as a plain small intensity. Overflow, from 262144
      // for raxis and 1048576 for raxis4, is therefore reported and held at -1, the largest packed
      // value.
      if (w >= 0) {
        if (pel.units != nullptr) pel.units->msg(" *** summed pixel too large ***");
        w = -1;
      }
      break;
    case WordCode::raxis_bad:
      unknown_raxis_model(pel);
    case WordCode::md:
      w = i - 65536;
      break;
    case WordCode::dip12:
      w = -((i - 32768) / 256) - 1;
      break;
    case WordCode::dip16:
      w = -(i / 32) - 1;
      break;
    case WordCode::unknown:
      stop_with(pel, " Scanner type not recognised, cannot pack pixel values");
  }
  if (w > 32767 || w < -32767)
    stop_with(pel, " Illegal value for packed pixel " + std::to_string(w), true);
  // The caller's intensity is overwritten, so a caller that still needs it must keep a copy.
  i = w;
  return w;
}

// Built for AVX2 too where the compiler can (one widening instruction for
// eight words).
#if defined(__x86_64__) && defined(__GNUC__)
#define RAV_PEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RAV_PEL_CLONES
#endif

// The words are read again in the last pass, after out has been written, so the two arrays must
// not overlap.
RAV_PEL_CLONES void UNPKRUN(const PEL& pel, const std::int16_t* words, int* out, int n) {
  // non-negative words are their value: widened in one pass, and only the
  // few packed (negative) words decoded afterwards
  typedef std::int16_t V8w __attribute__((vector_size(16)));
  typedef int V8v __attribute__((vector_size(32)));
  V8w bits{};  // negative lanes where a word is
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    V8w v;
    std::memcpy(&v, words + k, sizeof v);
    // OR keeps a sign bit once it is set, so one look at the eight lanes after the loop tells
    // whether any word in the full blocks was negative.
    bits |= v;
    const V8v wide = __builtin_convertvector(v, V8v);
    std::memcpy(out + k, &wide, sizeof wide);
  }
  bool packed = false;
  for (int j = 0; j < 8; ++j) packed |= bits[j] < 0;
  for (; k < n; ++k) {
    out[k] = words[k];
    packed |= words[k] < 0;
  }
  if (!packed) return;
  for (int j = 0; j < n; ++j)
    if (words[j] < 0) out[j] = UNPKPIX(pel, words[j]);
}

int GETPIX(PEL& pel, int j) {
  // IRECBASE and j both count from 1, hence the 2: record base 1 and pixel 1 give index 0. There
  // is no bounds check here, so IRECBASE must be set for the current record first.
  pel.PIXVAL = UNPKPIX(pel, pel.IJBA[static_cast<std::size_t>(pel.IRECBASE + j - 2)]);
  return pel.PIXVAL;
}

int GETPIX2(PEL& pel, int j) {
  pel.PIXVAL = UNPKPIX2(pel, pel.PIXBUF2.at(static_cast<std::size_t>(j)));
  return pel.PIXVAL;
}

// With j1 = 3, j2 = 7 and r = 1, five words go to BOXPIX(1) to BOXPIX(5) and r becomes 6. The
// words are copied still packed.
void COPYREC(PEL& pel, int j1, int j2, int& r) {
  if (j2 < j1) return;
  const std::size_t n = static_cast<std::size_t>(j2 - j1 + 1);
  if (pel.BOXPIX.size() < static_cast<std::size_t>(r) + n) pel.BOXPIX.resize(r + n, 0);
  const std::int16_t* src = pel.IJBA.data() + pel.IRECBASE + j1 - 2;
  std::copy(src, src + n, pel.BOXPIX.begin() + r);
  r += static_cast<int>(n);
}

void SUMWORDS(const PEL& pel, std::int16_t* into, const std::int16_t* other, int n) {
  auto one = [&](int k) {
    // The sum needs its own variable because PACKPIX replaces its argument by the word. Packed
    // words cannot be added directly, as their values are scaled or offset.
    int s = UNPKPIX(pel, into[k]) + UNPKPIX(pel, other[k]);
    into[k] = static_cast<std::int16_t>(PACKPIX(pel, s));
  };
  // eight words at a time where both halves are plain intensities whose sum
  // is one too (a word is then the sum itself); others one by one. In
  // unsigned 16-bit lanes: both words and their sum below 2^15.
  typedef std::uint16_t V8u __attribute__((vector_size(16)));
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    V8u a, b;
    std::memcpy(&a, into + k, sizeof a);
    std::memcpy(&b, other + k, sizeof b);
    // The inputs are tested along with the sum because a packed word can wrap to a
    // harmless-looking result: -1 + 1 gives 0. Two plain words add up to at most 65534, so their
    // sum cannot wrap, and 20000 + 20000 = 40000 shows its top bit.
    const V8u sum = a + b, high = a | b | sum;
    std::uint64_t h[2];
    std::memcpy(h, &high, sizeof h);
    if (((h[0] | h[1]) & 0x8000800080008000ULL) == 0) {
      std::memcpy(into + k, &sum, sizeof sum);
    } else {
      for (int j = 0; j < 8; ++j) one(k + j);
    }
  }
  for (; k < n; ++k) one(k);
}

// This adds to what BOXPIX already holds, so r must be the start that COPYREC was given for the
// same pixels, not the value it advanced to.
void SUMREC(PEL& pel, int j1, int j2, int& r) {
  const long slot = static_cast<long>(pel.NREC) * pel.IYLEN;
  // The other slot lies ahead of slot 1 and behind slot 2. For any other ISTART the distance of
  // the previous call stays in use.
  if (pel.ISTART == 0)
    pel.sum_distance = slot;
  else if (pel.ISTART == pel.NREC)
    pel.sum_distance = -slot;
  if (j2 < j1) return;
  const std::size_t n = static_cast<std::size_t>(j2 - j1 + 1);
  // Words added here are 0, so summing into them yields just the other slot's intensity.
  if (pel.BOXPIX.size() < static_cast<std::size_t>(r) + n) pel.BOXPIX.resize(r + n, 0);
  const long other = pel.IRECBASE + j1 - 2 + pel.sum_distance;
  if (other < 0 || static_cast<std::size_t>(other) + n > pel.IJBA.size())
    throw std::out_of_range("SUMREC: the other slot lies outside the pixel store");
  SUMWORDS(pel, pel.BOXPIX.data() + r, pel.IJBA.data() + other, static_cast<int>(n));
  r += static_cast<int>(n);
}

// The words come out undecoded, and ISTART plays no part. With NREC = 2000, i = 1999 and n = 5, n
// is cut to 2; a start beyond the last record gives 0.
void GETCOL(const PEL& pel, int j, int i, int& n, std::int16_t* out) {
  // Checked against the number of records (the column's length).
  n = std::max(0, std::min(n, pel.NREC - i + 1));
  for (int k = 0; k < n; ++k)
    out[k] = pel.IJBA[static_cast<std::size_t>(i - 1 + k) * pel.IYLEN + (j - 1)];
}

std::int16_t raw_to_word_biased(std::uint16_t u, int bias) {
  // A negative bias can push the value below 0, where it would be taken for a packed word, so it
  // is held at 0.
  const int v = std::max(0, static_cast<int>(u) + bias);
  if (v <= 32767) return static_cast<std::int16_t>(v);
  // Adding 4 rounds to the nearest multiple of 8, unlike PACKPIX: 40004 becomes -5001, which
  // decodes to 40008.
  return static_cast<std::int16_t>(-std::min((v + 4) / 8, 32767));
}

void raw_to_words(const std::uint16_t* raw, std::int16_t* words, std::size_t n, int bias) {
  if (bias == 0) {
    for (std::size_t k = 0; k < n; ++k) words[k] = raw_to_word(raw[k]);
  } else {
    for (std::size_t k = 0; k < n; ++k) words[k] = raw_to_word_biased(raw[k], bias);
  }
}

// Run this once per buffer: a second pass would take a packed word for a raw value, turning -5000
// (60536 unsigned) into -7567.
void raw_to_words(std::int16_t* words, std::size_t n, int bias) {
  if (bias == 0) {
    // Raw values up to 32767 are their own words: only runs of eight that
    // hold a larger value (a negative word as read) are converted.
    typedef std::int16_t V8w __attribute__((vector_size(16)));
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      V8w v;
      std::memcpy(&v, words + k, sizeof v);
      // The comparison sets all bits of a lane whose word is negative, so two zero halves mean the
      // block needs no change.
      const V8w neg = v < 0;
      std::int64_t any[2];
      std::memcpy(any, &neg, sizeof any);
      if ((any[0] | any[1]) == 0) continue;
      for (std::size_t j = k; j < k + 8; ++j) words[j] = raw_to_word(static_cast<std::uint16_t>(words[j]));
    }
    for (; k < n; ++k) words[k] = raw_to_word(static_cast<std::uint16_t>(words[k]));
  } else {
    for (std::size_t k = 0; k < n; ++k)
      words[k] = raw_to_word_biased(static_cast<std::uint16_t>(words[k]), bias);
  }
}

std::int16_t fuji_to_word(std::uint16_t v, double fujilat, double fujimax) {
  const double e = static_cast<double>(v) * fujilat / fujimax;
  // The exponent is limited before the power is taken, so the result stays at or below 10^9 and
  // fits a long. Level 0 gives intensity 1; v = fujimax with fujilat 5 gives 100000, stored as
  // -12500.
  const long i = std::lround(std::pow(10.0, std::min(e, 9.0)));
  if (i <= 32767) return static_cast<std::int16_t>(i);
  return static_cast<std::int16_t>(-std::min<long>((i + 4) / 8, 32767));
}

}  // namespace rav::images
