// The parameter echo's profile-fitting, integration, other-option and
// pattern-matching sections.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "keyword_input.hpp"
#include "keyword_tools.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "run_setup.hpp"

namespace rav::control {

namespace {

// Lines collected for the log, then repeated to the terminal when online.
struct Section {
  // The two vectors grow together in add, so entry i of one belongs to entry i of the other.
  // Pushing to only one of them would make write hide or show the wrong lines on the terminal.
  std::vector<std::string> lines;
  std::vector<bool> log_only;
  void add(const std::string& l, bool only_log = false) {
    lines.push_back(l);
    log_only.push_back(only_log);
  }
  // The whole section goes to the log first, with the log_only lines, and is then walked again
  // from the start for the terminal without them. An offline run ends after the log.
  void write(core::Units& u) const {
    for (const auto& l : lines) u.log_line(l);
    if (!u.ONLINE) return;
    for (size_t i = 0; i < lines.size(); ++i)
      if (!log_only[i]) u.term_line(lines[i]);
  }
};

// Prints head and then the first n entries of v, turned from hundredths of a millimetre into
// millimetres, so 7500 is shown as 75.0. The array has six entries, so n must not exceed 6. With n
// equal to 0 only the heading is added.
void values_lines(Section& s, const char* head, int n, const std::array<float, 6>& v) {
  s.add(head);
  std::string l;
  for (int i = 0; i < n; ++i) {
    l += core::strf("%6.1f", v[static_cast<size_t>(i)] / 100.0);
    if (i % 9 == 8) {
      s.add(" " + l);
      l.clear();
    }
  }
  // The loop adds full rows only, so a partly filled last row has to be added here or its values
  // would be lost.
  if (!l.empty()) s.add(" " + l);
}

}  // namespace

// Echoes steps 12 to 16.2 and settles conflicting profile options on the way, so it changes the
// shared settings as well as printing them. It returns false only near the end, when an online
// user still has to give PROFILE. A true return with stop_echo set is the early end taken for a
// multi-segment run.
bool profile_sections(KeywordCall& c, bool& stop_echo) {
  core::Program& p = c.prog;
  core::Units& u = c.units();
  core::RunState& r = c.run();
  // Cleared first so that every return path leaves the caller a defined value; only the
  // multi-segment exit raises it.
  stop_echo = false;
  auto& integ = p.block<geometry::IntegrationSettings>();
  auto& pf = integ.profile;
  auto& d = p.block<core::RunDerived>();
  auto& in = p.block<KeywordInput>();
  const auto& ref = p.block<geometry::RefinementSettings>();
  const auto& img = p.block<images::ImageState>();
  const auto& o = p.block<geometry::Orient>();
  // The integration section of step 13 sits inside this block too, so without profile fitting
  // neither section is printed and control goes straight to step 14.
  if (pf.PROFFIT) {
    // step 12.1
    if (pf.BFILM || (pf.CFILM && !pf.PROFREAD)) {
      if (!pf.ACCUMULATE) {
        const char* lines[] = {"", "", " **** WARNING ****",
                               " if using the B or C films to form the standard profiles, then",
                               " ACCUMULATE must  be turned on. this has been done."};
        // This warning is written directly and not through a Section: none exists yet, and the
        // multi-segment exit below would return before one could be written.
        if (u.ONLINE)
          for (const char* l : lines) u.term_line(l);
        for (const char* l : lines) u.log_line(l);
        pf.ACCUMULATE = true;
      }
      // C films imply B films from here on, which is why the later text on accumulation can test
      // CFILM first and take the remaining case as B films alone.
      if (pf.CFILM) pf.BFILM = true;
      // BMARK is filled for both cases because CFILM has just switched BFILM on; CMARK is filled
      // only when C films were asked for.
      std::fill(d.BMARK.begin(), d.BMARK.end(), 1);
      if (pf.CFILM) std::fill(d.CMARK.begin(), d.CMARK.end(), 1);
    }
    // Comes after the B and C film step so that reading profiles from a file has the last word.
    // With BFILM and PROFREAD both set, ACCUMULATE is switched on above and off again here,
    // together with both film flags.
    if (pf.PROFREAD) {
      pf.ACCUMULATE = false;
      d.FIRSTPASS = false;
      pf.BFILM = pf.CFILM = false;
    }
    // step 12.2
    if (r.MULTISEG) {
      // The option changes of step 12.1 are kept, but none of the text below is produced, and the
      // checks of steps 15 and 16.2 are not reached. The return value stays true because this is a
      // normal end and not an error.
      stop_echo = true;
      return true;
    }
    // step 12.3
    Section s;
    s.add("");
    s.add("");
    s.add(" PROFILE FITTING");
    s.add(" ===============");
    s.add(" (Use PROFILE OFF to suppress profile fitting)");
    // Applies when partials are refined on but not summed, and the user chose neither PROFILE
    // FULLS nor PROFILE PARTIALS. Either of those two flags counts as an explicit choice and
    // suppresses the warning.
    if (ref.INCLPARTIALS && !r.ADDPART && !pf.PROFFULLS && !pf.PROFPARTIALS) {
      s.add("");
      s.add("");
      for (int i = 0; i < 5; ++i) s.add(" ***** WARNING *****");
      s.add(" Because you have requested inclusion of partials in refinement (REFINEMENT ");
      s.add(" INCLUDE PARTIALS) partials will ALSO be used in forming the standard profiles.");
      s.add(" This is equivalent to including keywords: PROFILE PARTIALS");
      s.add(" If you do NOT want to include partials in forming profiles, use keywords: ");
      s.add(" PROFILE FULLS");
      // Setting the flag makes the rest of this call behave as if PROFILE PARTIALS had been given:
      // when the profiles are formed in this run, the WSUM text is skipped and WSUM is cleared
      // below.
      pf.PROFPARTIALS = true;
    }
    if (pf.PROFREAD) {
      s.add(" PROFILES for this run will be read from logical file PROFILE (READ)");
      s.add(" Filename: " + pf.PROFREADFILE);
    } else {
      // Resolution in Angstroms is the wavelength divided by DSTMAX: 1.0 and 0.5 give 2.0. A
      // DSTMAX of zero would divide by zero, so it gives 0.0, which selects the text for 21
      // profiles.
      const double res = o.DSTMAX > 0.0f ? img.keys.WAVELENGTH / o.DSTMAX : 0.0;
      // The first match wins, so an explicit line layout comes before the HIGHRES and LOWRES
      // choices. Without PROFLINES the resolution decides: 2.0 gives the text for 21 profiles,
      // while exactly 2.5 already gives the one for 9. PROFLINES with none of the three companion
      // flags prints nothing.
      if (pf.PROFLINES && pf.PROFLAYOUT) {
        s.add(" The coordinates of the lines (in mm) defining the standard areas are:");
        values_lines(s, " In X direction", pf.NXLINE, pf.XLINE);
        values_lines(s, " In Y direction", pf.NYLINE, pf.YLINE);
      } else if (pf.PROFLINES && pf.HIGHRES) {
        s.add(" High resolution profile binning (21 standard profiles) has been selected");
      } else if (pf.PROFLINES && pf.LOWRES) {
        s.add(" Low resolution profile binning (9 standard profiles) has been selected");
      } else if (!pf.PROFLINES && res < 2.5) {
        s.add(" The default profile binning for this resolution giving 21 standard profiles");
        s.add(" will be used (Default is 21 bins above 2.5A, 9 below.)");
        s.add(" To change this use XLINES/YLINES to define the areas you want");
      } else if (!pf.PROFLINES) {
        s.add(" The default profile binning for this resolution giving 9 standard profiles");
        s.add(" will be used (Default is 21 bins above 2.5A, 9 below)");
        s.add(" To change this use XLINES/YLINES to define the areas you want");
      }
      // Built once because both optimisation branches below print the same limits. When neither
      // OPTIMISE nor OPTCENTRAL is set, it is not printed.
      const std::string tol =
          core::strf(" Tolerance (TOLERANCE) Minimum %5.3f Maximum %5.3f  Boundary (BOUNDARY)%3d",
                     static_cast<double>(pf.TOLMIN), static_cast<double>(pf.TOLMAX), pf.BOUNDARY);
      if (pf.OPTIMISE) {
        s.add(" The measurement box parameters will be optimised for every standard");
        s.add(" profile independantly (OPTIMISE). The parameters used in the optimisation are:");
        s.add(tol);
        s.add(" See the help library for a description of these parameters");
        s.add(" (To switch off optimisation for all standard profiles use NOOPT, to turn it off");
        s.add(" for the average central spot profile also use NOOPT ATALL)");
      } else if (pf.OPTCENTRAL) {
        s.add(" The measurement box parameters will be optimised for the central region");
        s.add(" only (NOOPTIMISE).  The parameters used in the optimisation are:");
        s.add(tol);
        s.add(" See the help library for a description of these parameters");
        s.add(" (To switch off optimisation completely use NOOPTIMISE ATALL)");
      }
      // Tested on its own and not under the optimisation flags, so one of these two texts appears
      // even when no optimisation text was printed above.
      if (pf.FIXBOX) {
        s.add(
            " The overall dimensions of the box will not be altered in the optimisation (FIXBOX)");
      } else {
        s.add(" The overall dimensions will be set to achieve a minimum ratio of background");
        s.add(core::strf(" to peak pixels of%5.2f (RATIO)", static_cast<double>(pf.RATIO)));
        s.add(" The expansion in either direction to achieve this will be");
        s.add(core::strf(" halted when more than%5.2f of the pixels are rejected (STOP)",
                         static_cast<double>(pf.STOPFRAC)));
        s.add(" (Use FIXBOX to switch off optimisation of OVERALL dimensions of box)");
      }
      s.add(core::strf(" Reflections with peak pixel intensity less than%3d times (ISDR) the rms",
                       pf.ISDRPROF));
      s.add(" variation in background density will be rejected from the STANDARD PROFILES");
      s.add(core::strf(" (partials need%2d times that)", geometry::kPartialProfileFactor));
      s.add(" For the standard profiles, background points which lie more than");
      s.add(core::strf(" %5.1f sigma (BGSIG) from the best least squares plane will be rejected",
                       static_cast<double>(pf.BGSIGPROF)));
      // NOVPIX is shared with the overload text of step 13, but the pixel limit is not: forming
      // profiles uses PROFCUTOFF, while integration uses overload.CUTOFF. Changing one limit
      // leaves the other as it was.
      s.add(core::strf(" Spots with more than%3d (NOVPIX under OVERLOADS) pixel values greater",
                       integ.overload.NOVPIX));
      s.add(core::strf(" than%8d (CUTOFF) will be treated as OVERLOADS and excluded.",
                       pf.PROFCUTOFF));
      s.add(" The rejection criteria applied to each profile are:");
      s.add(core::strf(" Minimum number of reflections contributing to profile%4d (NREF)",
                       pf.NREFPROF));
      s.add(core::strf(
          " Maximum rms variation in background (after scaling peak to 255)%5.1f (RMSBG)",
          static_cast<double>(pf.RMSBG)));
      if (pf.PRUPDATE) {
        s.add("");
        s.add(" For the first block of images, the profiles will be redetermined");
        s.add(" after the raster box parameters have beeen optimised.");
        s.add(" For succeeding blocks, the optimised parameters of the previous block");
        s.add(" will be used (use PRUPDATE/NOPRUPDATE)");
      }
      if (pf.INTERPOLATE) {
        s.add("");
        s.add(" Pixel values will be interpolated to place CALCULATED spot position");
        s.add(" in centre of measurement box (INTERPOLATE)");
      }
      if (pf.CHANGEMASK) {
        s.add("");
        s.add(" The background mask for each measurement box will be updated on the basis of");
        s.add(" background points rejected from the standard profile for that box.");
        s.add(" The updated mask will be used in the integration pass (CHANGEMASK)");
      }
      // The film flags can still be set here because this branch is entered only without PROFREAD,
      // which would have cleared them in step 12.1.
      if (pf.ACCUMULATE && (pf.CFILM || pf.BFILM)) {
        s.add("");
        if (pf.CFILM) {
          s.add(
              " Profiles will be accumulated from the A,B and C films of all the packs specified");
          s.add(" prior to measuring all the films in each pack");
          s.add(
              " in order to achieve this, B and C films will be treated as A films for positional "
              "refinement");
        } else {
          s.add(" Profiles will be accumulated from the A and B films of all the packs specified");
          s.add(" prior to measuring first all the A+B films and then the subsequent films in");
          s.add(" each pack");
          s.add(
              " in order to achieve this, B films will be treated as A films for positional "
              "refinement");
        }
        s.add("  that is, starting with reflections from the central region");
        s.add(" and then using the whole film");
      } else if (pf.ACCUMULATE) {
        s.add("");
        s.add(core::strf(
            " Profiles will be accumulated over%3d images (BLOCK subkeyword on PROCESS line)",
            r.NBLOCK));
        s.add(" prior to integration (ACCUMULATE)");
      }
      if (pf.PROFPRINT) {
        s.add("");
        s.add(" All profiles will be printed (PRINT)");
      }
      if (pf.PROFSAVE) {
        s.add("");
        // The n in the printed name is literal text; the next line explains it as the number of
        // the data block.
        s.add(" The PROFILES will be written to " + pf.PROFSAVEFILE + "_00n.PRF");
        s.add("  where n is 1,2,3 etc for each succeeding block of data (SAVE)");
      }
      if (pf.WEIGHT) {
        s.add("");
        s.add(" The least-squares fit of the standard profiles to individual spot pixel");
        s.add(" values will be weighted (WEIGHT)");
      }
      if (pf.PEAKONLY) {
        s.add(" The profile will be fitted to the peak pixels only, rather than fittin");
        s.add(" a plane plus the scaled profile to the entire box");
      }
      // PROFPARTIALS has to be tested as well because WSUM is cleared only further down. Without
      // that test the echo would announce weighting and then say that it has been suppressed.
      if (pf.WSUM && !pf.PROFPARTIALS) {
        s.add(" In the formation of the standard profiles, each reflection will");
        s.add(" be weighted using counting statistics (WSUM)");
      }
      if (pf.VARIABLE) {
        s.add("");
        s.add(" A separate profile will be calculated for every reflection as a");
        s.add(" weighted sum of neighbouring profiles (VARIABLE)");
      }
      if (pf.PROFPARTIALS) {
        s.add("");
        s.add(" ** PARTIALS will be included in forming the standard PROFILES **");
        s.add(" This should normally ONLY be done if the ADDPART option CANNOT");
        s.add(" be used because of instability in the scanner");
        s.add(" ****** In this case it is not valid to use weighting in the formation of");
        s.add(" the standard profiles so this has been suppressed");
        // This changes the stored setting and not just the text, so weighting stays off after the
        // echo. It must follow the WSUM message above, whose condition already allows for it.
        pf.WSUM = false;
      }
      if (pf.DISCARD) {
        s.add("");
        s.add(" Spots for which the highest pixel value (after  background subtraction)");
        s.add(core::strf(" is less than%6.1f times greater than the largest pixel value in",
                         static_cast<double>(pf.PKBGRATIO)));
        s.add(" the background region will be eliminated from the standard profiles.");
      }
      s.add("");
      s.add(" For fully recorded reflections, individual peak pixels will be rejected");
      s.add(" from profile fitting if their fit to the scaled profile deviates by more");
      s.add(core::strf(" than%7.1f times the expected error (WDLIM1).",
                       static_cast<double>(pf.WDLIM1)));
      s.add(" For ALL reflections, for pixels adjacent to overlapped pixels, the");
      s.add(core::strf(" rejection factor is%7.1f (WDLIM2).", static_cast<double>(pf.WDLIM2)));
      // A WDLIMOUT of zero means that this extra test is off, so its limits are not shown.
      if (pf.WDLIMOUT != 0.0f) {
        s.add(core::strf(" In addition, peak pixels with values between %6d and%6d which deviate",
                         pf.WDLOW, pf.WDHIGH));
        s.add(core::strf(" by more than%7.1f times the expected error will be rejected.",
                         static_cast<double>(pf.WDLIMOUT)));
      }
    }
    // step 13: integration
    const auto& b = integ.background;
    const auto& rj = integ.reject;
    s.add("");
    s.add("");
    s.add(" REFLECTION INTEGRATION");
    s.add(" ======================");
    s.add(" OVERLOADS (OVERLOAD):");
    s.add(core::strf(" Any reflection with more than%3d (NOVER) pixels with a",
                     integ.overload.NOVPIX));
    s.add(core::strf(" value greater than%7d (CUTOFF) will be flagged as overloads.",
                     integ.overload.CUTOFF));
    if (pf.PROFOVERLOAD) {
      s.add("");
      s.add(" The intensity of overloaded reflections will be estimated by profile fitting.");
    }
    s.add("");
    s.add(" Background evaluation (BACKGROUND):");
    s.add(core::strf(" A fraction%5.2f (BGFRAC) of the background pixels",
                     static_cast<double>(b.BGFRAC)));
    s.add(" will be used in the initial determination of the plane constants");
    s.add(core::strf(" Pixels deviating by more than%5.1f (BGSIG) sigma from this initial",
                     static_cast<double>(b.BGSIG)));
    s.add(" plane will be rejected.");
    if (b.RECOVER) {
      // The same number is both the trigger and the target: with NBGMIN 20 and RECLEVEL 0.5 it is
      // 10, so recovery starts below 10 background pixels and stops once 10 are reached.
      const int n = nint(rj.NBGMIN * b.RECLEVEL);
      s.add("");
      s.add(
          core::strf(" If there are fewer than%3d background pixels remaining after rejecting", n));
      s.add(" those overlapped by neighbouring spots, background pixels with");
      s.add(core::strf(
          " the lowest values in the standard profile will be included until%3d background", n));
      s.add(" pixels are obtained. This number is RECLEVEL*NBGMIN where RECLEVEL is set by");
      s.add(" keywords BACKGROUND RECOVER RECLEVEL and NBGMIN by REJECTION MINBG NBGMIN");
    }
    s.add("");
    s.add(" REJECTION CRITERIA (REJECTION):");
    s.add(" Reflections for which the (background gradient)/(average background) is");
    s.add(core::strf(" greater than%6.3f will be rejected (GRADMAX)",
                     static_cast<double>(rj.GRADMAX)));
    s.add(" Minimum number of background pixels remaining after rejection of");
    s.add(core::strf(" outliers%4d (MINB)", rj.NBGMIN));
    s.add(core::strf(" Maximum BGRATIO %4.1f (BGRATIO)", static_cast<double>(rj.BGRATIO)));
    s.add(core::strf(" Maximum PKRATIO %4.1f (PKRATIO)", static_cast<double>(rj.PKRATIO)));
    if (rj.PKACCEPT) {
      s.add(" For reflections which fail the PKRATIO test, the profile fitted intensity");
      s.add(" and sd will be replaced by the summation integration intensity and sd.");
    } else {
      s.add(" Reflections failing the PKRATIO test will be rejected (use REJECT PKRATIO ACCEPT");
      s.add("  to keep the summation integration value.)");
    }
    s.add("");
    s.add(" Rejected reflections will be omitted from the MTZ file.");
    // The lines in this block carry the log_only mark, so an online user does not see them on the
    // terminal.
    if (rj.BADPLOT && !integ.BADDUMP) {
      // A value below -900 marks an error factor that has not been set; print_image_source and
      // processing_banner test against the same limit.
      if (integ.ERRFACTOR < -900.0f) {
        s.add("", true);
        s.add(" **** WARNING ****", true);
        s.add(" Pixel values for \"badspots\" have been requested (PLOT)", true);
        s.add(" but the scanner error has not been assigned (SCANNER keyword)", true);
        s.add(" To get pixel values the scanner error MUST be assigned a value", true);
      } else {
        s.add(" Pixel values of \"badspots\" will be printed", true);
      }
    }
    if (pf.PROFEDGE) {
      s.add("");
      s.add(" The intensity of reflections with up to half the pixels outside the");
      s.add(" scanned area will be estimated by profile fitting");
    }
    if (r.ADDPART) {
      s.add("");
      s.add(" PARTIALS:");
      s.add(" Partials spanning two images will be summed to give the fully recorded");
      s.add(" reflection (ADDPART... Use ADDPART OFF to suppress)");
    }
    if (img.keys.ANGLESET) {
      s.add("");
      s.add(core::strf(" Partial reflections spanning more than%2d images will NOT be integrated",
                       p.block<geometry::GenPar>().MAXWIDTH));
      s.add(" (use MAXWIDTH to change)");
    }
    // Nothing of steps 12.3 and 13 has been output until this call, and the Section ends with the
    // block, so any new line for them has to be added before it.
    s.write(u);
  }
  // step 14: other options
  if (in.OTHEROPTIONS) {
    // The heading is written whenever OTHEROPTIONS is set, even if neither of the two options
    // below is on.
    u.log_line("");
    u.log_line("");
    u.log_line(" Other options");
    u.log_line(" =============");
    if (in.AVGPROFPRINT) u.msg(" Average spot profile will be printed for all packs");
    if (in.EXTRAPRINT) {
      u.msg(" Additional printout for the following:");
      u.msg(std::string(" Refinement, ") + " " + " Intensity statistics ");
    }
  }
  // step 15: pattern matching
  if (ref.AUTO) {
    // OTHEROPTIONS governs only the description of the pattern matching. The check on the number
    // of images further down lies outside this test and applies to every AUTO run.
    if (in.OTHEROPTIONS) {
      if (ref.DIVREFINE) {
        // Picks the finer of the two resolutions. RESOL2 is zero when there is a single pass, and
        // that zero must not win: 6 and 3 give 3, whereas 4 and 0 give 4.
        const float lo = std::min(ref.RESOL, ref.RESOL2), hi = std::max(ref.RESOL, ref.RESOL2);
        const float res = lo == 0.0f ? hi : lo;
        u.msg("");
        u.msg(" Beam divergence refinement");
        u.msg(" ==========================");
        u.msg(core::strf(
            " The beam divergence will be refined using pattern matching and data to%5.1fA",
            static_cast<double>(res)));
        u.msg(core::strf(" The divergence will be varied between 0.0 and%4.1f degrees",
                         static_cast<double>(ref.DIVMAXREF)));
        // DIVMODEL 1 stands for a single isotropic divergence; every other value is described as
        // separate horizontal and vertical ones.
        if (ref.DIVMODEL != 1) {
          u.msg(
              " Horizontal and vertical divergence will be refined separately (refined parameters");
          u.msg(" are the sum of mosaic spread and beam divergence).");
        } else {
          u.msg(" An isotropic divergence will be refined (this is the sum of mosaic");
          u.msg(" spread and beam divergence).");
        }
        u.msg(
            ref.AUTONOREFINE
                ? " No orientation refinement will be carried out."
                : " Mosaic spread refinement will be carried out following orientation refinement");
        u.msg(" Intensities will NOT be measured");
      }
      // Independent of DIVREFINE, so a run can print both the divergence and the orientation
      // sections.
      if (!ref.AUTONOREFINE) {
        u.msg("");
        u.msg(" Orientation refinement");
        u.msg(" ======================");
        u.msg(" Automatic pattern matching will be performed (AUTO)");
        u.msg(core::strf(" The radius of convergence has been set to %5.1f degrees (RCONV)",
                         static_cast<double>(ref.RCONV)));
        u.msg(core::strf(
            " Minimum overlap of calculated and observed patterns is%5.1f Degrees (OVERLAP)",
            static_cast<double>(ref.OVERLAPMIN)));
        u.msg(core::strf(" Number of steps used in the matching%3d (NSTEP)", ref.NSTEP));
        u.msg(core::strf(" The acceptance semi-angle is%6.1f Degrees (ANGLE)",
                         static_cast<double>(ref.ANGLE)));
        u.msg(core::strf(
            " %2d Passes (NPASS) will be made at each resolution with a step damping factor",
            ref.NPASS));
        u.msg(core::strf(" of%5.2f (DAMP)", static_cast<double>(ref.DAMP)));
        u.msg(core::strf(
            " The camera constant ccomega will be set to%6.2f degrees (CCOMEGA) after the",
            static_cast<double>(ref.CCOMEGA)));
        u.msg(" central refinement and the missetting angle PSIX adjusted accordingly");
        u.msg(" (This should be the nominally correct value of this camera constant)");
        if (ref.RESOL2 == 0.0f) {
          u.msg(core::strf(" Resolution for pattern matching is %5.1f Angstroms (RESOL)",
                           static_cast<double>(ref.RESOL)));
        } else {
          u.msg(
              core::strf(" Two passes will be made using data to %5.1fAngstroms in the first pass",
                         static_cast<double>(ref.RESOL)));
          u.msg(core::strf(" and%5.1f Angstroms in the second (RESOL)",
                           static_cast<double>(ref.RESOL2)));
        }
        if (ref.NOCENT) {
          u.msg("");
          u.msg(" CENTRS Refinement will be skipped (NOCENT)");
        } else {
          u.msg("");
          u.msg(core::strf(
              " The initial refinement of the central region will consist of%2d cycles (NCYC)",
              ref.NCYC));
          // With weighting the residuals are printed without a unit, and the initial limit is the
          // constant 2.0 and not a setting. Without weighting, ELIMIT and RESIDMM are held in
          // hundredths of a millimetre, so an ELIMIT of 15 is printed as 0.150 mm.
          if (ref.REFWEIGHT) {
            u.msg(" The refinement will be repeated if the initial weighted residual");
            u.msg(core::strf("  exceeds%4.1f", 2.0));
            u.msg(core::strf("  and if the final weighted residual exceeds%4.1f",
                             static_cast<double>(d.RESIDFINAL)));
          } else {
            u.msg(
                core::strf(" The refinement will be repeated if the initial residual exceeds%6.3f",
                           ref.ELIMIT / 100.0));
            u.msg(core::strf(" mm (ELIMIT) and if the final residual exceeds%6.3f mm ",
                             d.RESIDMM / 100.0));
          }
          u.msg("  (RESID) then processing will be abandoned");
        }
        if (ref.AUTONOMEAS) {
          u.msg("");
          u.msg(" *** The film will not be measured after orientation refinement (NOMEAS)***");
        }
      }
    }
    // Pattern matching deals with the first image only, so a run of two or more needs
    // post-refinement to carry the orientation on to the others.
    if (d.NIMGRUN >= 2) {
      if (!r.POSTREF) {
        u.msg("");
        u.msg("");
        u.msg(" ***** fatal error *****");
        u.msg(" If AUTO orientation refinement is to be performed, then only ONE pack can");
        u.msg(" be processed UNLESS post refinement (POSTREF) is also specified.");
        u.msg(" If post refinement is requested then only the FIRST image will be refined");
        u.msg(" using pattern matching");
        // The code relies on this call not returning; otherwise the text below would promise post
        // refinement to a run that has none.
        plain_stop(u);
      }
      u.msg("");
      u.msg(" Orientation refinement using AUTO will ONLY be performed on the first image");
      u.msg(" Post refinement will be carried out on all images");
    }
  }
  // step 16.2
  if (d.INTPASS && !pf.PROFFIT) {
    // An online user is asked to decide and the false return hands control back, with PROFFIT
    // unchanged. Offline there is nobody to ask, so the option is switched on and the run goes on.
    if (u.ONLINE) {
      u.term_line("");
      u.term_line(" **** PROCESS Option has been requested but not PROFILE ***");
      u.term_line(" Please give PROFILE keyword or end this run");
      return false;
    }
    u.log_line(" *** PROCESS Keyword has been given which requires PROFILE fitting ***");
    u.log_line(" PROFILE has therefore been turned on");
    // postref_values also switches PROFFIT on for post-refined runs, so if it has been called
    // before this function, such a run does not get as far as this step.
    pf.PROFFIT = true;
  }
  return true;
}

}  // namespace rav::control
