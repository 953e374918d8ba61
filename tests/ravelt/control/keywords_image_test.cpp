// IMAGE and AUTOINDEX through CONTROL.
#include "ravelt/control/keywords_image.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keyword_session.hpp"
#include "ravelt/autoindex/autoindex_request.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/images/image_state.hpp"

using keyword_test::Session;
using rav::images::ImageState;

TEST(ImageKeyword, FileNameTakenApart) {
  // The name splits at its last slash, its underscore and its dot: directory /data/run2/, ident
  // lyso, digits 012 read as image 12, extension osc. The image number goes in element 1, while
  // the directories start at 0.
  Session s("IMAGE /data/run2/lyso_012.osc\n");
  ASSERT_EQ(s.status, 0) << s.log.str();
  auto& set = s.block<ImageState>().set;
  EXPECT_EQ(set.DIRNAMES.at(0), "/data/run2/");
  EXPECT_EQ(set.IDENT, "lyso");
  EXPECT_EQ(set.EXTENSION, "osc");
  EXPECT_EQ(s.block<rav::control::ProcessList>().IMAGENUM[1], 12);
  EXPECT_TRUE(s.block<ImageState>().keys.IMAGESET);
  EXPECT_TRUE(s.p.run.DISPREQ);
  Session p("IMAGE lyso-1_012.pck\n");
  EXPECT_EQ(p.block<ImageState>().set.IDENT, "lyso-1");
  EXPECT_TRUE(p.block<ImageState>().set.PACKED);
  EXPECT_FALSE(p.block<ImageState>().keys.HEADERVALUES);
  Session noext("IMAGE x_001\n");
  EXPECT_EQ(noext.block<ImageState>().set.EXTENSION, "image");
  EXPECT_EQ(noext.block<rav::control::ProcessList>().IMAGENUM[1], 1);
  // Angles given in falling order are exchanged, so 10 TO 9 begins at 9 and ends at 10.
  Session phi("IMAGE f_001.img PHI 10 TO 9\n");
  EXPECT_DOUBLE_EQ(phi.block<ImageState>().keys.PHIBEG, 9.0);
  EXPECT_DOUBLE_EQ(phi.block<ImageState>().keys.PHIEND, 10.0);
  // The first name has two digits where three are needed; the second has no underscore before its
  // digits.
  for (const char* bad : {"IMAGE lyso_12.img\n", "IMAGE lyso012.img\n"}) {
    Session b(bad);
    EXPECT_EQ(b.status, 1) << bad;
    EXPECT_TRUE(b.logged("Image filenames must be of the form ABCDE_###.ext")) << bad;
  }
  // The two keywords exclude each other in either order; with IMAGE first, the later PROCESS adds
  // no pack.
  Session after("PROCESS 1 10\nIMAGE x_001.img\n");
  EXPECT_TRUE(after.logged("IMAGE and PROCESS keywords must NOT be given in the same \"run\"."));
  Session before("IMAGE x_001.img\nPROCESS 1 10\n");
  EXPECT_EQ(before.p.run.NPACK, 0);
}

TEST(AutoindexKeyword, RequestAndRefusals) {
  // The numbers are a list and not a range: 1 90 means two images, with 90 in element 1.
  Session s("AUTOINDEX IMAGES 1 90 NODISPLAY THRESHOLD 20\n");
  const auto& a = s.block<rav::autoindex::AutoindexRequest>();
  EXPECT_TRUE(a.AUTOINDEX);
  EXPECT_EQ(a.NAUTO, 2);
  EXPECT_EQ(a.AUTOIMG[1], 90);
  EXPECT_TRUE(a.SEVERAL);
  EXPECT_EQ(a.THRESHOLD, 20);
  // PHI 0 1 is stored as the middle of the range and its width: 0.5 and 1.0.
  Session one("AUTOINDEX IMAGES 5 PHI 0 1 IDENT lyso_###.img\n");
  const auto& b = one.block<rav::autoindex::AutoindexRequest>();
  EXPECT_FLOAT_EQ(b.AUTOPHI[0], 0.5f);
  EXPECT_FLOAT_EQ(b.AUTOWIDTH[0], 1.0f);
  EXPECT_EQ(b.AUTOIDENT[0], "lyso_");  // "#" starts a comment on a keyword line
  // One PHI range cannot serve two images, so the line is refused.
  Session bad("AUTOINDEX IMAGES 1 90 PHI 0 1\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.logged("PHI subkeyword is given...see Help library."));
  // With true the session acts as a terminal, where the request is dropped with a message.
  Session online("AUTOINDEX IMAGES 1\n", true);
  EXPECT_FALSE(online.block<rav::autoindex::AutoindexRequest>().AUTOINDEX);
  EXPECT_TRUE(online.logged("The AUTOINDEX keyword should ONLY be used for backgrounded jobs."));
}
