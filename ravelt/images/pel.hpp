// The pixel store and the pixel words of the integration program.
//
// A pixel word holds intensities up to 32767 directly; larger intensities
// are folded into the negative range by a rule of the scanner type (and, for
// "RAXI" and "DIP2", of the model). The store IJBA holds one image, or two
// (slots) one after the other, each record after record.
//
// How to use:
//   rav::images::PEL pel;
//   pel.set_scanner("MAR ", "        ");
//   pel.NREC = 2000; pel.IYLEN = 2000; pel.reserve_slots(1);
//   LOADREC-style: pel.IRECBASE = pel.record_base(irec);
//   int i = GETPIX(pel, j);                  // pixel j of the current record
//   std::int16_t w = PACKPIX(pel, i);        // the word for intensity i
// Fatal cases (unknown R-AXIS model, unknown type in PACKPIX, a word out of
// range) write their message to pel.units (when set) and throw
// rav::core::ProgramStop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "limits.hpp"

namespace rav::core {
struct Units;
}

namespace rav::images {

// How negative words decode, from SCANNER and MODEL.
enum class WordCode : std::uint8_t {
  eightfold,  // -8w: "MAR ", "FUJI", "CCD1", "CCD2", "QPT ", "TORV", "SBC1", "MARC", "LIPS", "UNK "
  raxis,      // 8(w + 32768): "RAXI" "RAXIS   "
  raxis4,     // 32(w + 32768): "RAXI" "RAXISIV "
  raxis_bad,  // "RAXI" with any other model: fatal
  md,         // w + 65536: "MD  "
  dip12,      // 32512 - 256w: "DIP2" "12BIT   "
  dip16,      // -32(w + 1): "DIP2" any other model
  unknown,    // any other type: w itself; PACKPIX is fatal
};

WordCode word_code(const std::string& scanner, const std::string& model);

// Shared block PEL: the pixel store and its geometry.
struct PEL {
  std::vector<std::int16_t> IJBA;  // the store (1-based word indices in the routines)
  int NREC = 0;                    // records of the image (slow direction)
  int IYLEN = 0;                   // pixels per record (fast direction)
  int NBYTE = 0;                   // bytes per record in the file (2 * IYLEN for 16-bit files)
  int ISTART = 0;                  // first record of the current slot: 0 (slot 1) or NREC (slot 2)
  long IRECBASE = 1;               // 1-based word of the first pixel of the current record
  int WHOLEIMG = 1;                // the whole image is kept in memory
  std::vector<std::uint8_t> RECLOADED = std::vector<std::uint8_t>(IXWDTH + 1, 0);  // 1-based
  int PIXVAL = 0;                       // value of the last GETPIX / GETPIX2
  std::vector<std::int16_t> BOXPIX;     // measurement-box pixels (1-based: index 0 unused)
  std::vector<std::int16_t> PIXBUF2;    // second pixel buffer (1-based)
  std::string SCANNER = "MAR ";         // scanner type word (4 characters)
  std::string MODEL = "        ";       // scanner model word (8 characters)
  double NONLINEARITY = 0.0;            // quadratic non-linearity factor k
  WordCode code = WordCode::eightfold;  // from SCANNER and MODEL (set_scanner)
  long sum_distance = 0;  // SUMREC: words between the two slots, kept from call to call
  rav::core::Units* units = nullptr;  // where messages go (may be null)

  // Sets SCANNER and MODEL (blank-padded to 4 and 8 characters) and the code.
  void set_scanner(const std::string& scanner, const std::string& model);
  // Grows the store to hold `slots` images of NREC x IYLEN; throws
  // rav::core::InputError naming IXWDTH when the image is too large.
  void reserve_slots(int slots);
  // 1-based word of pixel 1 of record irec (1-based) of the current image.
  long record_base(int irec) const {
    return static_cast<long>(irec - 1) * IYLEN + static_cast<long>(ISTART) * IYLEN + 1;
  }
  // Pointer to word 0 of the slot that starts at record `first_record`.
  std::int16_t* slot_data(int first_record) {
    return IJBA.data() + static_cast<long>(first_record) * IYLEN;
  }
};

// Decoding of one word (the intensity); hot path.
int UNPKPIX(const PEL& pel, int w);
// As UNPKPIX, then NINT(I + k I^2) when NONLINEARITY k is not 0.
int UNPKPIX2(const PEL& pel, int w);
// The word for intensity i; i is replaced by the word, which is also returned.
int PACKPIX(const PEL& pel, int& i);
// into[k] = PACKPIX(UNPKPIX(into[k]) + UNPKPIX(other[k])) for k = 0..n-1:
// the pixelwise sum of two images' words (summed partials); hot path.
void SUMWORDS(const PEL& pel, std::int16_t* into, const std::int16_t* other, int n);
// out[k] = UNPKPIX(words[k]) for k = 0..n-1.
void UNPKRUN(const PEL& pel, const std::int16_t* words, int* out, int n);
// out[k] = UNPKPIX2(words[k]): UNPKRUN with the non-linearity correction
// (the decoding of the measurement boxes that the integration fits).
void UNPKRUN2(const PEL& pel, const std::int16_t* words, int* out, int n);
// Pixel j (1-based) of the current record; also left in PIXVAL.
int GETPIX(PEL& pel, int j);
// UNPKPIX2 of PIXBUF2(j); also left in PIXVAL.
int GETPIX2(PEL& pel, int j);
// Copies pixels j1..j2 of the current record into BOXPIX(r), ...; r advances.
void COPYREC(PEL& pel, int j1, int j2, int& r);
// Adds the same pixels of the other slot into BOXPIX(r), ...; r advances.
void SUMREC(PEL& pel, int j1, int j2, int& r);
// Pixel j of records i .. i+n-1 of slot 1 into out; n is first limited so that
// i + n - 1 does not exceed NREC (the number of records).
void GETCOL(const PEL& pel, int j, int i, int& n, std::int16_t* out);

// Raw file values to words: unsigned 16-bit values of the eight-fold types.
inline std::int16_t raw_to_word(std::uint16_t u) {
  return u <= 32767 ? static_cast<std::int16_t>(u) : static_cast<std::int16_t>(-((u + 4) / 8));
}
// The same with a bias added (the sum kept within the word range).
std::int16_t raw_to_word_biased(std::uint16_t u, int bias);
// n raw values of a record or image to words, with `bias` (0: none) added.
// In place: `words` may hold the raw values themselves (read as unsigned).
void raw_to_words(const std::uint16_t* raw, std::int16_t* words, std::size_t n, int bias);
void raw_to_words(std::int16_t* words, std::size_t n, int bias);
// "FUJI" log-scaled level v: I = NINT(10^(v * lat / max)), encoded eight-fold.
std::int16_t fuji_to_word(std::uint16_t v, double fujilat, double fujimax);

}  // namespace rav::images
