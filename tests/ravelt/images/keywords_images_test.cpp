// The image keywords through CONTROL: the values they store in the image
// state, on a table of lines.
#include "ravelt/control/keywords_images.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ravelt/control/control.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/images/image_state.hpp"

namespace {

using rav::control::ControlArgs;
using rav::core::Program;
using rav::images::ImageState;

// Runs CONTROL in the constructor, so a test only has to read the results. END is added to each
// input here. A ProgramStop is caught and leaves its status, while -1 remains if CONTROL returns
// or throws something else. An InputError is not caught and leaves the constructor, which the test
// of the directory limit relies on.
struct Session {
  std::istringstream in;
  std::ostringstream log, out;
  Program p;
  ControlArgs a;
  explicit Session(const std::string& input) : in(input + "END\n") {
    p.units.in = &in;
    p.units.log = &log;
    p.units.stdout_ = &out;
    try {
      rav::control::CONTROL(p, a);
    } catch (const rav::core::ProgramStop& s) {
      status = s.status;
    }
  }
  int status = -1;
  ImageState& img() { return p.block<ImageState>(); }
  bool logged(const std::string& s) const { return log.str().find(s) != std::string::npos; }
};

TEST(ImageKeywords, NamesDirectoriesAndExtensions) {
  {
    // With quotes the identifier ends at the closing quote, so the word after it is dropped.
    Session s("IDENT 'lyso a'  more\n");
    EXPECT_EQ(s.img().set.IDENT, "lyso a");
    EXPECT_TRUE(s.img().set.IDENTSET);
  }
  {
    // Without quotes the rest of the line is taken, and the two blanks inside it are kept.
    Session s("IDENT lyso  run 2\n");
    EXPECT_EQ(s.img().set.IDENT, "lyso  run 2");
  }
  {
    Session s("TEMPLATE 'img_###.osc'\n");
    EXPECT_TRUE(s.img().set.TEMPLFLAG);
    EXPECT_EQ(s.img().set.TPREFIX, "img_");
    EXPECT_EQ(s.img().set.TSUFFIX, ".osc");
    EXPECT_EQ(s.img().set.NDIGIT, 3);
    // TEMPLATE also fills the identifier from its prefix, and the next case shows the fallback X
    // when the prefix is empty.
    EXPECT_EQ(s.img().set.IDENT, "img_");
  }
  {
    Session s("TEMPLATE '###'\n");
    EXPECT_EQ(s.img().set.IDENT, "X");
  }
  {
    // A slash is added only where it is missing, and a second DIRECTORY line appends to the list
    // instead of replacing it.
    Session s("DIRECTORY /data/a /data/b/\nDIRECTORY c\n");
    const std::vector<std::string> want = {"/data/a/", "/data/b/", "c/"};
    EXPECT_EQ(s.img().set.DIRNAMES, want);
  }
  try {
    Session s("DIRECTORY a b c d e f g h i j k\n");
    ADD_FAILURE() << "an eleventh directory was accepted";
  } catch (const rav::core::InputError& e) {
    EXPECT_EQ(e.where(), "limit MAXDIR");
    EXPECT_NE(std::string(e.what()).find("at most 10 directories"), std::string::npos);
  }
  struct Ext {
    const char* line;
    const char* ext;
    bool packed;
  };
  // Packing needs the whole extension to be pck in either case, so pckx does not count. Names are
  // cut to eight characters but keep their case.
  for (const Ext e : {Ext{"EXTENSION pck\n", "pck", true}, Ext{"EXTENSION PCK\n", "PCK", true},
                      Ext{"EXTENSION pckx\n", "pckx", false},
                      Ext{"EXTENSION verylongext\n", "verylong", false}}) {
    Session s(e.line);
    EXPECT_EQ(s.img().set.EXTENSION, e.ext);
    EXPECT_EQ(s.img().set.PACKED, e.packed);
    EXPECT_TRUE(s.img().set.EXTSET);
  }
}

TEST(ImageKeywords, WaitBiasSwapAndUnpack) {
  Session s("WAIT 1.5\nBIAS 10\nBSWA\nUNPACK 7 9\n");
  EXPECT_DOUBLE_EQ(s.img().set.WAITTIME, 1.5);
  EXPECT_EQ(s.img().set.BIAS, 10);
  // BIAS 10 moves the ADC offset with it, which the logged message announces.
  EXPECT_EQ(s.img().set.ADCOFFSET, 10);
  EXPECT_EQ(s.img().set.BYTESWAPTOGGLE, 1);
  EXPECT_EQ(s.img().set.UNPACK_FIRST, 7);
  EXPECT_EQ(s.img().set.UNPACK_LAST, 9);
  EXPECT_TRUE(
      s.logged(" The ADC offset will also be reset to 10 so that sigma estimates are still "
               "correct"));

  // A negative bias is not stored, so the value stays at 0.
  Session neg("BIAS -3\n");
  EXPECT_EQ(neg.img().set.BIAS, 0);

  // The scanner type is the image state's: R-AXIS images refuse the bias.
  Program p;
  ControlArgs a;
  std::istringstream in("SCANNER RAXIS\nBIAS 10\nEND\n");
  std::ostringstream log;
  p.units.in = &in;
  p.units.log = &log;
  try {
    rav::control::CONTROL(p, a);
  } catch (const rav::core::ProgramStop&) {
  }
  // The message does not undo the keyword: 10 is still stored.
  EXPECT_EQ(p.block<ImageState>().set.BIAS, 10);
  EXPECT_NE(log.str().find(" ***** BIAS keyword not implemented for RAXIS images"),
            std::string::npos);
}

}  // namespace
