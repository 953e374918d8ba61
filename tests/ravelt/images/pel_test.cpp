// Pixel words per scanner type and model, the summed-pixel limits with their
// messages, and the store accessors.
#include "ravelt/images/pel.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <sstream>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"

namespace {

using rav::images::PEL;

// Sets nothing but the scanner and model; tests that read messages attach units to the result
// themselves, and the correction test sets NONLINEARITY.
PEL make(const char* scanner, const char* model) {
  PEL p;
  p.set_scanner(scanner, model);
  return p;
}

TEST(PixelWords, DecodeTable) {
  struct Case {
    const char* scanner;
    const char* model;
    int word, intensity;
  };
  // Each scanner unfolds negative words by its own rule. MAR multiplies by -8, so -1 gives 8.
  // RAXIS gives 8 * (word + 32768), so -1 gives 8 * 32767 = 262136, and RAXISIV uses 32 in place
  // of 8. MD adds 65536. DIP2 16BIT gives 32 * (-word - 1), so -3 gives 64. Non-negative words,
  // and words of an unknown scanner, come back unchanged.
  const Case cases[] = {
      {"MAR ", "", -1, 8},
      {"MAR ", "", 1234, 1234},
      {"FUJI", "", -4096, 32768},
      {"CCD1", "", -32766, 262128},
      {"LIPS", "", -2, 16},
      {"RAXI", "RAXIS", -1, 262136},
      {"RAXI", "RAXISIV", -1, 1048544},
      {"MD", "", -1, 65535},
      {"DIP2", "12BIT", -1, 32768},
      {"DIP2", "16BIT", -1, 0},
      {"DIP2", "16BIT", -3, 64},
      {"XYZ", "", -5, -5},
  };
  for (const auto& c : cases) {
    const PEL p = make(c.scanner, c.model);
    EXPECT_EQ(rav::images::UNPKPIX(p, c.word), c.intensity) << c.scanner << "/" << c.model;
  }
}

TEST(PixelWords, EncodeTable) {
  struct Case {
    const char* scanner;
    const char* model;
    int intensity, word;
  };
  // Intensities up to 32767 are stored as they are; larger ones are folded with the fraction
  // dropped. MAR 262127 / 8 = 32765.875 becomes -32765, and 300000 is held at -32766. RAXIS 40000
  // / 8 - 32768 = -27768. DIP2 12BIT counts steps of 256 above 32768: 7232 / 256 gives 28, stored
  // as -(28 + 1) = -29.
  const Case cases[] = {
      {"MAR ", "", 32767, 32767},       {"MAR ", "", 32768, -4096},
      {"MAR ", "", 300000, -32766},     {"MAR ", "", 262135, -32766},
      {"MAR ", "", 262127, -32765},     {"TORV", "", -50, -50},
      {"RAXI", "RAXIS", 32767, 32767},  {"RAXI", "RAXIS", 262143, -1},
      {"RAXI", "RAXIS", 40000, -27768}, {"RAXI", "RAXISIV", 1048543, -2},
      {"RAXI", "RAXISIV", 1048576, -1}, {"MD", "", 98303, 32767},
      {"MD", "", 40000, -25536},        {"DIP2", "12BIT", 40000, -29},
      {"DIP2", "16BIT", 40000, -1251},
  };
  for (const auto& c : cases) {
    const PEL p = make(c.scanner, c.model);
    int i = c.intensity;
    EXPECT_EQ(rav::images::PACKPIX(p, i), c.word) << c.scanner << " " << c.intensity;
    // PACKPIX takes the intensity by reference and leaves the word in it as well as returning it,
    // so callers that still need the intensity must keep a copy.
    EXPECT_EQ(i, c.word);
  }
}

TEST(PixelWords, NegativeWordsRoundTripExceptTheEdges) {
  struct Type {
    const char* scanner;
    const char* model;
  };
  const Type types[] = {{"MAR ", ""}, {"RAXI", "RAXIS"}, {"RAXI", "RAXISIV"},
                        {"MD", ""},   {"DIP2", "12BIT"}, {"DIP2", "16BIT"}};
  for (const auto& t : types) {
    const PEL p = make(t.scanner, t.model);
    for (int w = -1; w >= -32766; --w) {
      int i = rav::images::UNPKPIX(p, w);
      // A small decoded value packs to itself rather than to the word it came from: MAR -1 decodes
      // to 8, which packs as 8. The round trip therefore holds only above 32767.
      if (i <= 32767) continue;  // not a folded intensity
      ASSERT_EQ(rav::images::PACKPIX(p, i), w) << t.scanner << "/" << t.model;
    }
  }
  const PEL mar = make("MAR ", "");
  // These two decode to 262136 and 262144, beyond what -32766 stands for, so packing holds them at
  // -32766.
  for (int w : {-32767, -32768}) {
    int i = rav::images::UNPKPIX(mar, w);
    EXPECT_EQ(rav::images::PACKPIX(mar, i), -32766);
  }
}

TEST(PixelWords, SummedPixelLimitsAndFatalCases) {
  rav::core::Units u;
  std::ostringstream log, out;
  u.log = &log;
  u.stdout_ = &out;
  PEL raxis = make("RAXI", "RAXIS");
  raxis.units = &u;
  // 262144 / 8 = 32768 is one step past the top of the RAXIS range (262143 still packs to -1 by
  // itself), so the value is held at -1 with a message and the run goes on.
  int i = 262144;
  EXPECT_EQ(rav::images::PACKPIX(raxis, i), -1);
  EXPECT_NE(log.str().find("*** summed pixel too large ***"), std::string::npos);

  struct Fatal {
    const char* scanner;
    const char* model;
    int intensity;
    bool decode;  // the fatal case is reached by decoding the word -1
    const char* text;
  };
  // Unlike the limit above, these end in ProgramStop. An unknown scanner stops only when packing,
  // since decoding passes its words through. For MD, 98304 - 65536 = 32768 no longer fits a 16-bit
  // word, while 98303 does.
  const Fatal cases[] = {
      {"RAXI", "OTHER", 0, true, "***** unknown model for RAXIS scanners:OTHER"},
      {"RAXI", "OTHER", 40000, false, "***** unknown model for RAXIS scanners:"},
      {"XYZ ", "", 40000, false, "Scanner type not recognised, cannot pack pixel values"},
      {"MD  ", "", 98304, false, "Illegal value for packed pixel"},
      {"DIP2", "12BIT", 8421120, false, "Illegal value for packed pixel"},
  };
  for (const auto& c : cases) {
    // Both streams are emptied for each case, so that a text found below cannot come from an
    // earlier one.
    log.str("");
    out.str("");
    PEL p = make(c.scanner, c.model);
    p.units = &u;
    int v = c.intensity;
    try {
      if (c.decode)
        rav::images::UNPKPIX(p, -1);
      else
        rav::images::PACKPIX(p, v);
      ADD_FAILURE() << c.text << ": no stop";
    } catch (const rav::core::ProgramStop& s) {
      EXPECT_NE(s.status, 0);
      EXPECT_NE((log.str() + out.str()).find(c.text), std::string::npos) << c.text;
    }
  }
}

TEST(PixelWords, NonLinearityCorrection) {
  PEL p = make("MAR ", "");
  EXPECT_EQ(rav::images::UNPKPIX2(p, 1000), 1000);
  p.NONLINEARITY = 1e-5;
  // The correction adds NONLINEARITY times the square of the decoded intensity: 1000 + 1e-5 *
  // 1000^2 = 1010.
  EXPECT_EQ(rav::images::UNPKPIX2(p, 1000), 1010);
  EXPECT_EQ(rav::images::UNPKPIX2(p, -4096), 32768 + 10737);  // 32768 + 1e-5 * 32768^2
  // the run decoder of the measurement boxes gives the same values, in the
  // vector part and the tail of the run alike
  const std::vector<std::int16_t> words = {1000, 0, -4096, 7, 1000, 1000, 1000, 1000, 1000, -1};
  std::vector<int> out(words.size());
  rav::images::UNPKRUN2(p, words.data(), out.data(), static_cast<int>(words.size()));
  for (std::size_t k = 0; k < words.size(); ++k)
    EXPECT_EQ(out[k], rav::images::UNPKPIX2(p, words[k])) << k;
  EXPECT_EQ(out[9], 8);  // 8 + 6.4e-4 rounds to 8
  // a factor that would carry the largest intensity out of the integer range
  p.NONLINEARITY = 1.0;
  // The word decodes to 262128, whose square is about 6.9e10; the result is held at 2^30 instead
  // of overflowing an int.
  EXPECT_EQ(rav::images::UNPKPIX2(p, -32766), 1073741824);
  p.NONLINEARITY = 0.0;
  rav::images::UNPKRUN2(p, words.data(), out.data(), static_cast<int>(words.size()));
  EXPECT_EQ(out[2], 32768);
}

TEST(PixelWords, RawFileValues) {
  EXPECT_EQ(rav::images::raw_to_word(32767), 32767);
  // Raw values above 32767 fold by eighths, rounded to nearest: 65535 / 8 = 8191.875 gives -8192,
  // where PACKPIX would drop the fraction.
  EXPECT_EQ(rav::images::raw_to_word(40000), -5000);
  EXPECT_EQ(rav::images::raw_to_word(65535), -8192);
  EXPECT_EQ(rav::images::raw_to_word_biased(100, 10), 110);
  EXPECT_EQ(rav::images::raw_to_word_biased(32760, 10), -4096);  // kept in range
  // A sum below zero becomes 0, because a negative word would be read as a folded intensity.
  EXPECT_EQ(rav::images::raw_to_word_biased(5, -10), 0);
  // Whole runs, from unsigned values or in place, with and without a bias.
  const std::vector<std::uint16_t> raw = {0, 32767, 40000, 65535};
  for (int bias : {0, 10}) {
    const std::vector<std::int16_t> want = bias == 0
                                               ? std::vector<std::int16_t>{0, 32767, -5000, -8192}
                                               : std::vector<std::int16_t>{10, -4097, -5001, -8193};
    std::vector<std::int16_t> words(raw.size());
    rav::images::raw_to_words(raw.data(), words.data(), raw.size(), bias);
    EXPECT_EQ(words, want) << bias;
    // 40000 becomes the word -25536 here, so the in-place form must read the bits as unsigned
    // before it adds the bias and folds.
    std::vector<std::int16_t> same(raw.begin(), raw.end());  // the raw bits as words
    rav::images::raw_to_words(same.data(), same.size(), bias);
    EXPECT_EQ(same, want) << bias;
  }
  // The value is an exponent of ten scaled to the full range, 10^(4 * raw / 1023): raw 0 gives 1
  // and raw 1023 gives 10^4.
  EXPECT_EQ(rav::images::fuji_to_word(0, 4.0, 1023.0), 1);
  EXPECT_EQ(rav::images::fuji_to_word(1023, 4.0, 1023.0), 10000);
  EXPECT_EQ(rav::images::fuji_to_word(255, 1.0, 255.0), 10);
}

// A 3-record image of 4 pixels in each of two slots.
PEL two_slot_store() {
  PEL p = make("MAR ", "");
  p.NREC = 3;
  p.IYLEN = 4;
  p.reserve_slots(2);
  // The first slot holds 0 to 11 and the second 112 to 123, so a value tells both its slot and its
  // position.
  for (int k = 0; k < 24; ++k) p.IJBA[k] = static_cast<std::int16_t>(k < 12 ? k : 100 + k);
  return p;
}

TEST(PixelStore, AccessorsAndSlots) {
  PEL p = two_slot_store();
  p.IRECBASE = p.record_base(2);
  // Records and pixels count from 1: pixel 3 of record 2 lies at index 4 + 2 = 6.
  EXPECT_EQ(rav::images::GETPIX(p, 3), 6);
  EXPECT_EQ(p.PIXVAL, 6);

  p.BOXPIX.assign(1, 0);
  int r = 1;
  // Pixels 2 to 4 go to BOXPIX from index r on, and r moves past the last one written; BOXPIX
  // grows from its single element as needed.
  rav::images::COPYREC(p, 2, 4, r);
  EXPECT_EQ(r, 4);
  EXPECT_EQ(p.BOXPIX[1], 5);
  EXPECT_EQ(p.BOXPIX[3], 7);

  // ISTART 0: the other slot lies after; ISTART = NREC: before.
  r = 1;
  rav::images::SUMREC(p, 2, 4, r);
  EXPECT_EQ(p.BOXPIX[1], 5 + 117);
  p.ISTART = 3;
  // The base depends on ISTART, so it is taken again after the change; record 2 now lies in the
  // second slot, and SUMREC adds pixel 5 from the first.
  p.IRECBASE = p.record_base(2);
  p.BOXPIX[1] = 0;
  r = 1;
  rav::images::SUMREC(p, 2, 2, r);
  EXPECT_EQ(p.BOXPIX[1], 5);

  std::int16_t col[10] = {};
  int n = 10;
  // Takes pixel 2 of successive records from record 3 on. n is cut to the records left, and the
  // value 9 comes from the first slot although ISTART is 3.
  rav::images::GETCOL(p, 2, 3, n, col);  // i = NREC: one pixel
  EXPECT_EQ(n, 1);
  EXPECT_EQ(col[0], 9);
  n = 3;
  rav::images::GETCOL(p, 1, 1, n, col);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(col[2], 8);
}

TEST(PixelStore, OversizedImageNamesTheLimit) {
  PEL p;
  // 9000 x 100 is only 900000 pixels, far fewer than the store holds, so it is the length of the
  // side that is refused.
  p.NREC = 9000;
  p.IYLEN = 100;
  try {
    p.reserve_slots(1);
    ADD_FAILURE();
  } catch (const rav::core::InputError& e) {
    EXPECT_NE(std::string(e.where()).find("IXWDTH"), std::string::npos);
  }
  // Two slots share the store of IXWDTH x IXWDTH words: two images of 6000 x
  // 6000 pixels do not fit it, although each alone would.
  p.NREC = 6000;
  p.IYLEN = 6000;
  try {
    p.reserve_slots(2);
    ADD_FAILURE() << "two slots beyond the store were accepted";
  } catch (const rav::core::InputError& e) {
    EXPECT_NE(std::string(e.where()).find("IXWDTH"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("two slots"), std::string::npos);
  }
  EXPECT_TRUE(p.IJBA.empty());  // nothing was allocated for them
}

}  // namespace
