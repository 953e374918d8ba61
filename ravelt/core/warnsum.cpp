/*
 * Turns a set of warning flags into a report of plain-language advice for the summary file, the
 * log and, when online, the terminal. WARNSUM() goes through the flags in a fixed order, and a
 * raised flag adds a section filled in with figures from the context held in the same object. Some
 * sections also look at other flags or at the options in use, so that the advice fits the run. The
 * text passes through Out, which adds the leading blank and hands each line to Units. Flags and
 * figures are only read here, so they must be complete before the call.
 */
#include "warnsum.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "errors.hpp"
#include "units.hpp"

namespace rav::core {

namespace {

// Every line of the report goes to the summary file, the log and (online)
// the terminal, after the carriage-control blank.
struct Out {
  // A reference, not a copy: an Out must not outlive the Units it was made from, and it writes to
  // whatever streams are set there at the moment of each line.
  Units& u;
  void line(const std::string& s) {
    // An empty string still gives a line holding one blank, which is how the sections space
    // themselves out. Percent signs in s come out as they stand, because the text goes to msg()
    // and not to msgf(); only text that has been through strf() needs them doubled.
    const std::string t = " " + s;
    // msg() reaches the log and the online terminal but not the summary, hence the two calls. With
    // no summary stream set, this one does nothing and the other copies are still written.
    u.sum_line(t);
    u.msg(t);
  }
  // The whole list, including the strf() calls inside it, is built before its first line is
  // written.
  void lines(std::initializer_list<std::string> ls) {
    for (const std::string& s : ls) line(s);
  }
};

// Joins the leading elements of v into one string, stopping after `most` of them or at the end of
// v, whichever comes first. fmt is applied to one element at a time and must suit T. Nothing is
// put between the elements, so the gaps come from the field width alone: 3 and 12 under "%4d" give
// "   3  12". An empty v gives an empty string, which Out prints as a blank line.
template <typename T>
std::string list(const std::vector<T>& v, const char* fmt, size_t most) {
  std::string s;
  for (size_t i = 0; i < std::min(v.size(), most); ++i) s += strf(fmt, v[i]);
  return s;
}

}  // namespace

// Writes the report, or nothing at all, not even the heading, when w.any() is false. The sections
// follow the order of the code and not the flag numbers, and some texts refer to advice "given
// above", so moving a section can break such a reference. A raised flag does not by itself promise
// a section: 13, 14, 15, 19, 21 and 22 have further conditions.
void WARNSUM(Units& u, const WarnFlags& w) {
  if (!w.any()) return;
  Out o{u};
  const WarnContext& c = w.ctx;
  // Looks a flag up by its warning number, used directly as the index. There is no range check, so
  // w.on must reach at least index 28, the highest number asked for below.
  auto on = [&](int i) { return w.on[static_cast<size_t>(i)]; };
  o.line("");
  o.line("");
  o.line("*** Warning messages ***");
  // Placed first because it affects how the data must be scaled afterwards. In this and later
  // texts a number often follows a word with no space, as the field width supplies the gap: a
  // width of 0.35 under "%7.2f" gives "of   0.35 degrees".
  if (on(27))
    o.lines({"", "***** IMPORTANT *****", "***** IMPORTANT *****",
             strf("In order to integrate spots with an angular width of%7.2f degrees, the", c.width_deg),
             "partiality flags in the MTZ file have had to be changed.",
             "It is ESSENTIAL that the data is scaled with SCALA version 2.4.1",
             "(dated 5/1/98) or later versions, or else some reflections will be rejected.",
             "If using earlier versions, you MUST include thekeywords:", "PARTIALS NOCHECK",
             "when running SCALA."});
  // A joint notice for the three instability flags, given once however many of them are raised.
  // The brackets matter, since && binds tighter than ||: without them flags 2 and 3 would print it
  // even with ADDPART off.
  if ((on(2) || on(3) || on(12)) && c.addpart)
    o.lines({"", " **** IMPORTANT ****", "The ADDPART option MUST NOT be used if ROFF or TOFF are unstable",
             "Turn it off using keyword ADDPART OFF"});
  // max_roff and pixel_mm are both printed in millimetres so that the reader can compare them. A
  // spread close to one pixel, say 0.15 against a pixel of 0.15, is the pattern the text connects
  // with the scanner's locking mechanism.
  if (on(2)) {
    o.lines({"", "RADIAL OFFSET UNSTABLE", "======================",
             "The radial offset parameter (ROFF) is varying more than it should.",
             strf("(Maximum variation is%6.2fmm)", c.max_roff),
             "This may be due to poor positional refinement, but if the ROFF values",
             strf("fall into two or more sets of values which differ by one pixel (%4.2fmm)", c.pixel_mm),
             "then there may be a problem with the locking mechanism of the scanner.",
             "Instability in TOFF may also cause large changes in ROFF."});
    // The advice is dropped only when both parameters are fixed already. With just one of them
    // fixed it is still printed, and its keyword line names both.
    if (!(c.fix_rdroff && c.fix_rdtoff))
      o.lines({"Try fixing RDROFF and RDTOFF first with keywords:", "REFINEMENT FIX RDROFF RDTOFF.",
               "It may also be necessary to fix TOFF (but then the correct value",
               "for this scanner should be specified using keywords DISTORTION TOFF x)."});
  }
  // The TOFF counterpart of the section on flag 2. Both can appear in one report, and each quotes
  // its own maximum, so large changes in the two offsets can be read side by side.
  if (on(12)) {
    o.lines({"", "TANGENTIAL OFFSET UNSTABLE", "==========================",
             "The tangential offset parameter (TOFF) is varying more than it should.",
             strf("(Maximum variation is%6.2fmm)", c.max_toff),
             "If there are large changes in both TOFF and RDTOFF or CCOMEGA, this ",
             "suggests that the refinement is unstable and RDTOFF should not be refined.",
             "To do this use keywords: REFINEMENT FIX RDTOFF", "This can happen on weak images or those with few spots.",
             "It may also be necessary to fix TOFF (but then the correct value",
             "for this scanner should be specified using keywords DISTORTION TOFF x)."});
    // Comes on top of the joint ADDPART notice near the start of the report, which has been
    // printed already whenever this line is reached.
    if (c.addpart) o.line("If this is happening frequently, ADDPART should not be used");
  }
  // max_ccom is an angle in degrees, unlike the offsets in the two sections before it, which are
  // in millimetres. The text offers two explanations, slippage and poor refinement, and leaves the
  // choice to the reader.
  if (on(3)) {
    o.lines({"", "CCOMEGA UNSTABLE", "================", "The parameter CCOMEGA is varying more than it should.",
             strf("(Maximum variation is%6.2f degrees)", c.max_ccom), "",
             "This could be due to crystal slippage (look at  summary file) in which",
             "case the intensities of partially recorded reflections may have serious ",
             "errors (check by using FULLS ONLY in SCALA/AGROVATA)", "",
             "It may be also due to poor positional refinement if the images are weak",
             "OR there are not many spots on each image."});
    // Only fix_rdroff decides here; fix_rdtoff plays no part. The last two lines of the advice
    // warn against fixing CCOMEGA too, so they appear only together with the suggestion to fix the
    // other parameters.
    if (!c.fix_rdroff)
      o.lines({"If there are large changes in both TOFF, RDTOFF and CCOMEGA, this ",
               "suggests that the refinement is unstable and RDROFF and RDTOFF should not be refined.",
               "To do this use keywords: REFINEMENT FIX RDROFF RDTOFF.",
               "It may also be necessary to fix TOFF (but then the correct value",
               "for this scanner should be specified using keywords DISTORTION TOFF x).",
               "It is NOT recommended to FIX CCOMEGA as well (REFINEMENT FIX CCOMEGA).",
               "as CCOMEGA allows for crystal slippage around the X-ray beam direction."});
  }
  // Fixed text with no figures from the context: the flag alone decides, and the reader is sent to
  // the graphics option for the cause.
  if (on(4))
    o.lines({"", "NOT ENOUGH SPOTS FOR REFINEMENT", "===============================",
             "Refinement failed because there were not enough spots found in the central region",
             "of the detector. This is almost certainly because of errors in the ",
             "camera constants (beam position or CCOMEGA) or in the prediction for",
             "this image. You are strongly advised to use the graphics option to find the source of the error."});
  // The limit of a quarter of the beam divergence and mosaic spread is only wording here, and
  // nothing in this function compares max_slip with it. If the rule for raising the flag changes,
  // this sentence has to change as well.
  if (on(5))
    o.lines({"", "CRYSTAL SLIPPAGE", "================", "There is significant slippage between successive images",
             strf("(Maximum slippage is%8.2f degrees which is more than a quarter of the sum", c.max_slip),
             "of the beam divergence and mosaic spread.",
             "There may be serious errors in the intensities of partially recorded",
             "reflections. This can be checked by merging only fully recorded reflections",
             "in SCALA/AGROVATA. In extreme cases it may be helpful to increase the",
             "mosaic spread or beam divergence parameters to improve processing."});
  // The text names unity as the ideal so that max_wresid can be judged at once: 1.05 is close to
  // it, 3.20 is not. The field is five wide, so 3.20 prints as " 3.20" after "value".
  if (on(6))
    o.lines({"", "LARGE WEIGHTED RESIDUAL", "=======================",
             strf("The weighted residual is rather large (it should be unity, actual maximum value%5.2f).",
                  c.max_wresid),
             "This is usually due to poor cell parameters..check these and possibly try post-refinement"});
  // Three pairs of sizes in millimetres are set against each other: the separation asked for, the
  // spot size at the centre and the largest spot size. With a separation of 1.0 by 1.0 and a
  // centre spot of 1.2 by 1.1, the reader sees that the separation is below the size the text
  // calls for. Flag 1 is looked at again under flag 10, whose text points back to this advice, so
  // this section has to stay ahead of that one.
  if (on(1)) {
    o.lines({"", "SPOT OVERLAP", "============",
             "Adjacent spots overlap. This will produce systematic errors in the intensities.",
             "Note that this warning will arise even if only one pair of spots in",
             "one area of the detector overlap. Look at the standard profiles to see how", "serious the overlap is.",
             strf("The minimum allowed spot separation (SEPARATION keyword) was %4.1f%4.1fmm.", c.sep[0], c.sep[1]),
             strf("The actual spot size determined by the mask optimisation is%4.1f by%4.1fmm", c.spot_centre[0],
                  c.spot_centre[1]),
             strf("in the centre of the image and the largest spot size is%4.1f by%4.1fmm.", c.spot_largest[0],
                  c.spot_largest[1]),
             "The separation given should be at least as large as the spot size",
             "in the centre of the image (keyword SEPARATION).",
             "Check standard profiles carefully to ensure that the optimisation of the",
             "raster parameters has worked correctly.",
             "The effective size of the spots can be controlled by PROFILE TOLERANCE ",
             "keywords. If the peak regions look too large (ie they include too much of the",
             strf("tails of the spot), try increasing TOLERANCE (current value%6.3f) by", c.tolerance),
             "eg 0.005 and see if profiles look better.", "(Increasing TOLERANCE will decrease spot size).",
             "As a last resort the profile optimisation can be turned off using keywords", "PROFILE NOOPT."});
    // Left out when SEPARATION CLOSE is in use already, since the paragraph does nothing but
    // recommend it and the profile option that goes with it.
    if (!c.sepclose)
      o.lines({"In cases of serious overlap, (ie if the patternis very dense), then the",
               "SEPARATION CLOSE option should be used (eg SEPARATION  1.0 1.0 CLOSE)",
               "and it may also help to suppress profile optimisation in these cases",
               "(PROFILE NOOPT)keyword. See help library for details."});
  }
  // max_bad is the largest number on one image, not a total over the run. The rejection limits in
  // the list, such as PKRATIO above 3 and 5 sigma, are fixed wording and do not follow values set
  // by keyword.
  if (on(7))
    o.lines({"", "EXCESSIVE NUMBER OF BADSPOTS", "============================",
             strf("At least some images have rather a lot of badspots (Maximum number%4d)", c.max_bad),
             "They are rejected on the basis of: ", "1) Poor profile fit (PKRATIO >3, controlled by REJECTION PKRATIO).",
             "2) Too large a BGRATIO (too much background variation, controlled by", "   REJECTION BGRATIO).",
             "3) Too large a background gradient (controlled by REJECTION GRADMAX)",
             "4) Intensity negative and more than 5 sigma.",
             "Look at the list of badspots to see what category they fall under.", "",
             "Poor profile fit is often the result of changes in ROFF, TOFF or CCOMEGA",
             "between successive images when using the ADDPART option.",
             "Very intense images can have unusually large gradients, GRADMAX may have to",
             "be changed from the default", "A pixel dump of the BADSPOTS can be obtained using REJECTION PLOT",
             "if the reason for their rejection is not clear"});
  // No list of the averaged profiles is given, only the two ways to avoid averaging: more images
  // for each block, or fewer spots that are not really there.
  if (on(8))
    o.lines({"", "AVERAGING OF STANDARD PROFILES", "==============================",
             "Profile averaging has been performed for some of the standard profiles",
             "If possible this should be avoided, either by accumulating the profiles",
             "over more images (BLOCK parameter on PROCESS keyword) or by not",
             "attempting to process spots that are not really there !"});
  // Both extremes are printed because either end of the range can be the one that was passed: 0.95
  // and 1.24 show a ratio too high, 0.82 and 1.03 one too low. By the rule in the text, an input
  // gain of 1.0 with a ratio of 1.2 means a true gain of 1.0 * 1.2 * 1.2 = 1.44. The limits 0.9
  // and 1.1 are wording only and are not tested here.
  if (on(9))
    o.lines({"", "OVERALL BACKGROUND RATIO (BGRATIO)", "==================================",
             "The average background ratio lies outside the range 0.9 to 1.1",
             strf("Actual values: minimum:%6.2f  maximum:%6.2f", c.bgmin, c.bgmax),
             "This may be because the GAIN for the scanner is not set correctly.",
             "The true gain is the input gain multiplied by BGRATIO**2.",
             "NOTE however that diffuse scatter can lead to an increased value of BGRATIO",
             "even if the gain is correct.",
             "Since the gain for any scanner should remain constant, it should be worked out",
             "for a crystal giving strong diffraction and \"clean\" spots (ie no disorder or",
             "diffuse scatter)and kept at this value.", "Processing data with an incorrect gain will result in a systematic ",
             "overestimate of very weak reflections and incorrect standard deviations."});
  // The section describes the rejection first and then picks its explanation from two other flags.
  // One of two texts on overlap and one of two on gain is printed in every case, which makes four
  // possible endings.
  if (on(10)) {
    o.lines({"", "BACKGROUND PIXEL REJECTION", "==========================",
             strf("Too many spots (%4d) have been rejected because they have less than%3d", c.max_shortbg, c.minb),
             "background pixels after rejection (Number set by MINB on REJECTION keyword)",
             "Background pixels are rejected either because they are overlapped by",
             "the peak of a neighbouring spot, or because they deviate by",
             strf("more than%4.1f sigma (BGSIG on BACKGROUND keyword) from the best background", c.bgsig), "plane"});
    // Flag 1 serves as evidence: raised, it makes overlapping neighbours the likely cause and the
    // reader is sent back to the overlap section; not raised, the plane fitting is blamed instead.
    if (on(1))
      o.lines({"In this case there is a problem with overlap of neighbouring spots, so follow advice",
               "given above to alleviate the problem"});
    else
      o.lines({"In this case there is no apparent overlap of neighbouring spots, so the problem",
               "must be in the plane fitting."});
    // Flag 9 is used in the same way. A background ratio out of range points to the gain;
    // otherwise the gain is taken to be right and BGSIG is suggested. With flags 1 and 9 both
    // raised, the reader gets both causes.
    if (on(9))
      o.lines({"The value of BGRATIO suggest that the GAIN is not set correctly, which might",
               "be the causeof the problem"});
    else
      o.lines({"The value of BGRATIO suggests the gain is correctly set, so you may have to change",
               "BGSIG on the BACKGROUND keyword"});
  }
  // broad_pct is printed as it is, so it must hold a percentage and not a fraction: 12.5 means
  // 12.5 per cent. The doubled percent sign in that line is needed because it goes through strf(),
  // which turns "5%%" into "5%".
  if (on(11))
    o.lines({"", "BROAD PROFILES", "==============", "At least some of the standard profiles have rather long tails",
             strf("Percentage of peak pixels with values less than 5%% of maximum value is%6.1f", c.broad_pct),
             "This may be genuine, but may also arise if there is significant diffuse",
             "scatter which is (incorrectly) being included in the Bragg peak.",
             "Check the profiles carefully and also inspect the images.",
             "If the optimisation of the measurement boxes is making the profiles too broad",
             "(eg a significant number of \"0\" in the peak regions of the printed profiles)",
             "then the effective size of the spots can be controlled by PROFILE TOLERANCE", "keywords.",
             strf("Try increasing TOLERANCE (current value%6.3f) by eg 0.005 and see if the", c.tolerance),
             "profiles look better. (Increasing TOLERANCE  will decrease spot size)."});
  // Depends on addpart as well, because the whole point of the section is that partial addition is
  // not valid when exposure times vary; with ADDPART off there would be nothing to advise.
  // nexposure is the full count while the lists stop at 19, so 25 affected images print as a total
  // of 25 followed by 19 numbers. The "first 19" in the text and the limit in the two list() calls
  // have to be changed together.
  if (on(13) && c.addpart)
    o.lines({"", "VARIATION IN EFFECTIVE EXPOSURE TIMES", "=====================================",
             strf("A total of%4d images show more than 5%% variation in exposure time between", c.nexposure),
             "Successive images (as judged by the level of the background)",
             "If this variation is genuine, then the partial addition option is NOT VALID.",
             "Partial addition should be suppressed using keywords: ADDPART OFF",
             "The images in question (only the first 19 will be listed) are:", list(c.exposure_images, "%6d", 19),
             "The relative exposure times are:", list(c.exposure_ratios, "%6.3f", 19)});
  // Printed only when NULLPIX is zero and BIAS is not set. A non-zero NULLPIX is described in the
  // text as a deliberate way to reject spots behind the backstop, and BIAS is the remedy offered,
  // so in either case the warning would be out of place. It follows that the three lines quoting
  // nullpix show 0 whenever they appear.
  if (on(14) && !c.bias && c.nullpix == 0)
    o.lines({"", "****   IMPORTANT   ****", "=======================",
             strf("PIXELS IN CENTRE OF DETECTOR WITH VALUES OF LESS THAN (OR EQUAL TO)%5d", c.nullpix),
             "========================================================================",
             strf("Spots with pixel values less than (or equal to)%5d in the measurement box", c.nullpix),
             "(in the peak or background) have been found in the central region of the",
             strf("detector (within%4dmm of the direct beam position). These pixels are assumed to", c.central_mm),
             "be in the inactive area of the detector.",
             "(The pixel value is set with keyword NULLPIX, and assigning a non-zero value",
             "for NULLPIX can be used to reject spots that lie behind the backstop shadow).", "",
             "If this is happening because the X-ray background is extremely low, then the",
             "program may be incorrectly rejecting some spots.",
             "You should check if this is indeed the case using the \"pick\" menu option of",
             "the X-window graphics to inspect the image.",
             "To avoid rejecting spots, use the keyword BIAS to add a constant to all pixel",
             "values. The adc offset will also automatically be adjusted, do NOT reset it", "with an ADCOFFSET keyword.",
             "In addition, reduce RMAX or RSCAN (LIMITS keyword) to ensure that no spots are",
             "predicted which have any part of their measurement box outside the scanned area.",
             strf("ALL SPOTS CONTAINING A PIXEL WITH A VALUE LESS THAN OR EQUAL TO%5d WILL", c.nullpix),
             "BE REJECTED UNLESS \"BIAS\" IS SET."});
  // Skipped when partials are already in the refinement, as including them is the first remedy
  // offered. The closing example adds up as follows: three XLINES bound two strips, three YLINES
  // bound two more, and 2 * 2 gives the 4 standard profiles named.
  if (on(15) && !c.partials_in_refinement)
    o.lines({"", "RATHER FEW FULLY RECORDED REFLECTIONS", "=====================================",
             "If there are not many fully recorded reflections on an image and the",
             "ADDPART option is not suitable (eg due to ROFF/TOFF variations)",
             "then there can be problems with the positional refinement and profile fitting",
             "To ensure there are enough reflections for positional refinement you", "may have to include partials",
             "REFINEMENT INCLUDE PARTIALS", "or overloads", "REFINEMENT INCLUDE OVERLOADS",
             "or decrease the minimum allowed number of reflections", "REFINEMENT NREF 15 (say)",
             "To get enough reflections to form the profiles try accumulating",
             "over a large number of images (BLOCK subkeyword on SERIAL keyword)",
             "or reduce the number of standard profiles using the PROFILES XLINES/YLINES option:",
             "PROFILES XLINES 0 90 180 YLINES 0 90 180", "will give 4 standard profiles.",
             "Alternatively actually include partials in the profiles. Providing several (at least 5",
             "and preferably 10) images are included, the two halves of the  great majority",
             "of reflections will be included, giving the fully recorded reflection. Use", "PROFILE PARTIALS",
             "to do this"});
  // The fixed explanation comes first, followed by up to two lines that depend on how many beam
  // parameters are refined and on whether a negative value was replaced.
  if (on(16)) {
    o.lines({"", "NEGATIVE MOSAIC SPREAD OR BEAM DIVERGENCE", "=========================================",
             "The combined mosaic spread and beam divergence has refined to a negative value.",
             "This may be indicative of large crystal slippage, incorrect oscillation angle",
             "or simply unstable refinement. (Look at the sds.)",
             "Inaccurate cell parameters can also result in the mosaic spread refining to", "a negative value.",
             "If you have not already done so, use the  POSTREF SEGMENT option (or \"Refine",
             "cell\" menu option) to determine an accurate cell."});
    // Offered only while two beam parameters are refined, since a run with one has nothing left to
    // reduce.
    if (c.beam_mode == 2) o.line("It may be advisable to refine one beam parameter rather than 2 (POSTREF BEAM 1)");
    // Tells the reader that the value was replaced, in words that fit the mode: mosaic spread for
    // mode 1, beam divergence for the rest. The 0.05 is part of the text and is not read from the
    // context, so it has to agree with the value used for the reset. In mode 2 this line follows
    // the POSTREF BEAM 1 suggestion.
    if (c.beam_reset)
      o.line(c.beam_mode == 1 ? "The refined mosaic spread was reset to 0.05."
                              : "The offending beam divergence (horizontal or vertical) was reset to 0.05.");
  }
  // Names the cell parameters that are poorly determined, then gives the standard deviations of
  // all six, so the good ones can be compared with the bad.
  if (on(18)) {
    // The order has to match cell_poor, which is read with the same index, and the one used for
    // cell_sd below. Each name carries its own leading blank so that they can simply be joined:
    // entries 0 and 3 set give " A ALPHA".
    static const char* kNames[6] = {" A", " B", " C", " ALPHA", " BETA", " GAMMA"};
    // Stays empty when no entry of cell_poor is set; the line after the introduction is then
    // blank.
    std::string poor;
    for (size_t i = 0; i < 6; ++i)
      if (c.cell_poor[i]) poor += kNames[i];
    // Entries 0 to 2 are the cell lengths, printed with an A for their unit, and 3 to 5 are the
    // angles in degrees. Another order in cell_sd would put the figures under the wrong names
    // without any error.
    const auto& s = c.cell_sd;
    o.lines({"", "INACCURATE CELL PARAMETERS", "==========================",
             "The following cell parameters are not well defined in the post refinement", poor,
             "The largest sd (at any point in the processing) of the cell parameters are:",
             strf("a%5.2fA, b%5.2fA, c%5.2fA, alpha%5.2f, beta%5.2f, gamma%5.2f (degrees)", s[0], s[1], s[2], s[3],
                  s[4], s[5]),
             "It may be better to refine the cell using a large width (POSTREF WIDTH)",
             "or using the POSTREF SEGMENT option and then fixing the cell parameters",
             "(POSTREF FIX ALL) during the processing run as an unstable cell can lead",
             "to instability in the refinement of crystal orientation."});
  }
  // Not printed after a reset, because the value in use is then the replacement and not the
  // refined one, and a comparison with the input would mislead. Flag 16 has the line that reports
  // a reset.
  if (on(19) && !c.beam_reset) {
    // Mode 1 is worded for a single mosaic spread and any other mode for the beam divergences. The
    // "10%" has a single percent sign because these lines do not go through strf().
    if (c.beam_mode == 1)
      o.lines({"", "MOSAIC SPREAD REFINEMENT", "========================",
               "The refined mosaic spread differs from the input value by more than 10%",
               "(See above for actual values)",
               "Remember that the refined value is used ONLY if keywords: POSTREF USEBEAM are",
               "included. Underestimating the true mosaic spread will produce systematic",
               "errors in the integrated intensities while overestimating it will result in a",
               "deterioration in the signal to noise for weak reflections.",
               "You may wish to revise your estimate of the mosaic spread."});
    else
      o.lines({"", "BEAM DIVERGENCE REFINEMENT", "========================",
               "The refined beam divergence differs from the input values by more than 10%",
               "(See above for actual values)",
               "Remember that the refined values are used ONLY if keywords: POSTREF USEBEAM are included.",
               "Underestimating the true divergence will produce systematic errors in the integrated intensities",
               "while overestimating it will result in a deterioration in the signal", "to noise for weak reflections",
               "You may wish to revise your estimate of the beam divergences"});
  }
  // nwide is the number of profiles affected, and the two lists at the end of the section say
  // which they are and how much of each lies outside the peak.
  if (on(20)) {
    o.lines({"", "STANDARD PROFILES SEEM TO EXTEND WELL BEYOND PEAK AREA",
             "======================================================",
             strf("For %3d of the standard profiles, there is more than 10%% of the total", c.nwide),
             "counts in the profile outside the peak region."});
    // Here ADDPART is named as a possible cause of the wide profiles, so the hint makes sense only
    // while the option is on.
    if (c.addpart) o.line("Try turning off addition of partials over adjacent images: ADDPART OFF.");
    // The hint starts somewhat below the 0.035 named in its text: a tolerance of 0.032 brings it
    // up, one of 0.025 does not. The current value is quoted so that the reader can see which side
    // of 0.035 it lies on.
    if (c.tolerance > 0.03f)
      o.lines({strf("This may well be because the TOLERANCE is too high, current value is%6.3f", c.tolerance),
               "values above 0.035 are not recommended"});
    // The general advice comes after the two conditional hints, so the simpler remedies are read
    // first and switching off the optimisation remains the last resort. Each list stops at 19
    // entries, although nwide above may be larger. The reader matches the two lists by position,
    // so wide_fractions must be in the same order as wide_profiles.
    o.lines({"Examine the printout of the standard profiles (in the logfile)",
             "This can be a result of rather noisy profiles (weak data) or ", "poor profile optimisation. As a last resort",
             "it can be turned off using keywords PROFILE NOOPT.", "If this does not help, try turning off the",
             "weighting when forming the standard profiles (PROFILE NOWSUM)", "The following profiles are affected",
             list(c.wide_profiles, "%4d", 19),
             "The fraction of the profile outside the peak for these profile is given below",
             list(c.wide_fractions, "%4.2f", 19)});
  }
  // The only remedy offered is SEPARATION CLOSE, so the whole section is dropped when that is in
  // use. overlap_pct is a percentage for the worst profile: 62.5 prints as "  62.5%", the sign
  // coming from the doubled one in the format, and the sentence ends on the next line.
  if (on(21) && !c.sepclose)
    o.lines({"", "TOO MANY BACKGROUND PIXELS OVERLAPPED BY NEIGHBOURING SPOTS",
             "===========================================================",
             "For some of the standard profiles, more than half the background pixels are",
             strf("flagged as being overlapped by neighbouring spots (in the worst case,%6.1f%%", c.overlap_pct),
             " are overlapped).", "You should use the SEPARATION CLOSE keywords, eg SEPARATION 1.0 1.0 CLOSE"});
  // Flag 23 covers partials in the refinement and in the profiles alike, so when both flags are
  // raised its section replaces this one and the reader does not get two accounts of the same
  // thing.
  if (on(22) && !on(23)) {
    // The number after "image" says which image it was; it is not a count of partials. With
    // partial_image 12 the line reads "of image   12 partials have been included".
    o.lines({"", "PARTIALS INCLUDED IN POSITIONAL REFINEMENT", "==========================================",
             "Because there were rather few fully recorded reflections in the central region",
             strf("of image%5d partials have been included in positional refinement.", c.partial_image),
             "(The minimum number (eg 20) is set by keywords: REFINEMENT NREF 20 )",
             "This is equivalent to including keywords:", strf("REFINEMENT INCLUDE PARTIALS%5.2f", c.partial_frac)});
    // Suggests taking partials into the profiles too, and explains why that was not done
    // automatically. It is left out when the run uses them there already.
    if (!c.profile_partials)
      o.lines({"It may now be an advantage to also include partials in profile formation.",
               "This was not done automatically because the first image to be processed DID have",
               "enough fully recorded reflections, and if partials are to be included",
               "in the profiles this should be done for all images.",
               "Use keywords PROFILE PARTIALS to include partials in profile formation",
               "but preferably use a block size of AT LEAST 5 images (given on SERIAL keyword)"});
  }
  // The wider case of the section before, where the first image itself had too few full
  // reflections. Both sections quote partial_frac as the keyword value that would give the same
  // result, so the reader can repeat the run with it set explicitly.
  if (on(23))
    o.lines({"", "PARTIALS INCLUDED IN POSITIONAL REFINEMENT AND PROFILES",
             "=======================================================",
             "Because there were rather few fully recorded reflections in the central region",
             "of the first image, partials have been included both in the positional",
             "refinement and in profile formation.", "(The minimum number (eg 20) is set by keywords: REFINEMENT NREF 20 )",
             "This is equivalent to including keywords:", strf("REFINEMENT INCLUDE PARTIALS%5.2f", c.partial_frac),
             "PROFILE PARTIALS"});
  // Gives no count of reflections, only the two ways of bringing more images into the cell
  // refinement.
  if (on(24))
    o.lines({"", "RATHER FEW REFLECTIONS IN POSTREFINEMENT", "========================================",
             "There were not many reflections available to refine the cell parameters.",
             "Consider using more images to refine the cell (POSTREF ADD or POSTREF WIDTH", "options)."});
  // yscale_dev is the distance from the default and not YSCALE itself: with a default of 1.0, a
  // scale of 1.0125 would be shown as 0.0125. Four decimals are kept because deviations of that
  // size would be lost with two.
  if (on(25))
    o.lines({"", "LARGE ERROR IN YSCALE PARAMETER", "===============================",
             strf("YSCALE differs from the default value by a maximum of%8.4f", c.yscale_dev),
             "YSCALE determines the relative pixel size in the fast changing direction in",
             "the image. For detectors with equal pixel sizes in X and Y it should be unity.",
             "(R-axis detectors are an exception to this).",
             "Significantly different values of YSCALE usually indicate errors in cell",
             "parameters which are being compensated by changing YSCALE. If YSCALE changes",
             "as a function of rotation angle this is almost certainly the reason.",
             "Try getting better cell parameters using the POSTREF SEGMENT option.",
             "If the images contain a lot of diffuse scatter, then the range of",
             "partiality of reflections included in post-refinement should be restricted:",
             "eg POSTREF FRMIN 0.4 FRMAX 0.6", "to only use reflection between 0.4 and 0.6 recorded. This can",
             "improve the cell parameters and give YSCAL values closer to the correct value."});
  // Flag 26 has two outcomes. With part_sets true, post-refinement went ahead using partials
  // spread over several images, and the text is put together from this title, one of two openings
  // and one of two endings. With part_sets false, only the last block of the group is printed.
  if (on(26) && c.part_sets)
    o.lines({"", "POST-REFINEMENT FROM PARTIALS OVER SEVERAL IMAGES", "=================================================="});
  // First opening: too few partials stay within two images, so the fractions over three or more
  // images were used. It stops in mid-sentence at "each of their image", and the ending that
  // follows supplies "boundaries", so the two may not be separated or swapped.
  if (on(26) && c.part_sets && !c.part_sets_wide)
    o.lines({strf("On at least some images there are fewer than %3d partials extending over only", c.min_partials),
             "2 images (the mosaic spread plus beam divergence is more than twice the oscillation",
             "angle). The missetting angles and the beam parameters have been post-refined from",
             "the fractions of partials over three or more images at each of their image"});
  // Second opening, for the case where partials over two images were used alongside the wider
  // ones. It breaks off at the same words as the first, so either ending fits either opening.
  // min_partials is not quoted here.
  if (on(26) && c.part_sets && c.part_sets_wide)
    o.lines({"On at least some images most partials extend over three or more images (the mosaic",
             "spread plus beam divergence is more than the oscillation angle). The missetting angles",
             "and the beam parameters have been post-refined from the fractions of partials over two",
             "images and of those over three or more images at each of their image"});
  // First ending: the cell was held during the run and refined at its end, and then only under
  // steady exposures.
  if (on(26) && c.part_sets && c.part_sets_cell_held)
    o.lines({"boundaries; the cell has been kept as it was given through the run, and refined",
             "from those fractions at the run's end only where the images' exposures were steady."});
  // Second ending: the cell was refined along with the rest, because the wider partials came in
  // only on a repeated pass. The test is the exact opposite of the one before, so one ending is
  // always printed and never both.
  if (on(26) && c.part_sets && !c.part_sets_cell_held)
    o.lines({"boundaries, and so has the cell: these partials came into use only on a repeated",
             "pass (the refined rocking width had grown), after the cell had been refined from",
             "partials over two images; it is refined on with the images' pools."});
  // The outcome without part_sets: post-refinement was not possible, and the remedies concern how
  // the data are collected or processed in blocks. It quotes the same min_partials limit as the
  // first opening above.
  if (on(26) && !c.part_sets)
    o.lines({"", "CANNOT PERFORM POST-REFINEMENT", "==============================",
             strf("On at least some images there are fewer than %3d partials extending over only", c.min_partials),
             "2 images.Post-refinement can ONLY be carried out using reflections that extend",
             "over 2 images. Thus if the mosaic spread (plus beam diveregence) is more than",
             "twice the oscillation angle, post-refinement is not possible.",
             "Either increase the oscillation angle, or integrate the data in blocks",
             " determining a new orientation by autoindexing for each block"});
  // The last section: it reports a setting that was changed so that the run could go on, and asks
  // the user to check the measurement box all the same.
  if (on(28)) {
    // A reclevel of exactly zero counts as not given, and the number stored with the flag itself
    // is used in its place. With reclevel 0 and 7.5 in value[28] the text says "reduced to 7.5";
    // with reclevel 5.0 it says 5.0, whatever value[28] holds.
    const float rec = c.reclevel != 0.0f ? c.reclevel : w.value[28];
    o.lines({"", "TOO FEW BACKGROUND PIXELS", "=========================",
             strf("With the input or default values for RECLEVEL and NBGMIN (%3d)", c.nbgmin),
             "it was not possible to recover enough background pixels for a spot", "or standard profile.",
             strf("To allow the program to proceed, RECLEVEL was reduced to%4.1f.", rec),
             "However, you should examine the measurement box and try to allow more",
             "background. REMEMBER that if a RASTER keyword is supplied the overall",
             "dimensions of the box are NOT increased unless the keywords:", "PROFILE NOFIXBOX", " are included."});
  }
}

}  // namespace rav::core
