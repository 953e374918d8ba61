// The dispatch table of CONTROL: keywords in the order they are tested (the
// first match wins) and the default setters run when a new input starts.
// Every entry points at its handler, declared in the keywords_*.hpp headers.
#include "help.hpp"
#include "keywords.hpp"
#include "keywords_beam.hpp"
#include "keywords_crystal.hpp"
#include "keywords_debug.hpp"
#include "keywords_detector.hpp"
#include "keywords_image.hpp"
#include "keywords_images.hpp"
#include "keywords_options.hpp"
#include "keywords_process.hpp"
#include "keywords_profile.hpp"
#include "keywords_scanner.hpp"
#include "keywords_strategy.hpp"
#include "ravelt/images/image_state.hpp"
#include "wrsave.hpp"

namespace rav::control {

namespace {

// The first DIST test takes only the lines whose second token is a number;
// the others reach the second DIST test further down.
bool second_token_is_number(const KeywordCall& c) { return c.tok().is_number(2); }

// Declared ahead because kDefaults takes its address before the definition further down.
void control_defaults(core::Program& p, bool rptfirst);

// An entry holds the keyword text, the number of characters that count, the handler and, for some,
// a condition that must also hold. Order matters where texts repeat: DIST 150 has a number as its
// second token and goes to KEY_DISTANCE, while DIST followed by a word fails that condition and is
// caught by the later entry for KEY_DISTORTION. AUTOMA and AUTOIN, like BACKGR and BACKST, agree
// in their first four letters, so they need six. Several spellings may share one handler, as MACH,
// SCAN and DETE do.
constexpr KeywordEntry kTable[] = {
    {"TITL", 4, KEY_TITLE},
    {"UCWD", 4, KEY_UCWD},
    {"PNAM", 4, KEY_PNAM},
    {"DNAM", 4, KEY_DNAM},
    {"XDET", 4, KEY_UCWD},
    {"IDEN", 4, KEY_IDENT},
    {"TEMP", 4, KEY_TEMPLATE},
    {"NEWM", 4, KEY_NEWMAT},
    {"MATR", 4, KEY_MATRIX},
    {"TARG", 4, KEY_TARGET},
    {"UMAT", 4, KEY_UMATRIX},
    {"ANGL", 4, KEY_MISSET},
    {"MISS", 4, KEY_MISSET},
    {"DIST", 4, KEY_DISTANCE, second_token_is_number},
    {"CRYS", 4, KEY_CRYSTAL},
    {"WAVE", 4, KEY_WAVELENGTH},
    {"DSTA", 4, KEY_DSTA},
    {"RESO", 4, KEY_RESOLUTION},
    {"SYNC", 4, KEY_SYNC},
    {"SERI", 4, KEY_SERIAL},
    {"PROC", 4, KEY_PROCESS},
    {"INTE", 4, KEY_INTE},
    {"SEPA", 4, KEY_SEPARATION},
    {"RAST", 4, KEY_RASTER},
    {"PIXE", 4, KEY_PIXEL},
    {"DISP", 4, KEY_DISPERSION},
    {"LIMI", 4, KEY_LIMITS},
    {"DIVE", 4, KEY_DIVERGENCE},
    {"MOSA", 4, KEY_MOSAIC},
    {"CELL", 4, KEY_CELL},
    {"STRA", 4, KEY_STRATEGY},
    {"ABOR", 4, KEY_ABORT, strategy_pending},
    {"SYMM", 4, KEY_SYMMETRY},
    {"TEST", 4, KEY_TESTGEN},
    {"GENF", 4, KEY_GENFILE},
    {"HKLO", 4, KEY_HKLOUT},
    {"SITE", 4, KEY_SITE},
    {"MACH", 4, KEY_SCANNER},
    {"SCAN", 4, KEY_SCANNER},
    {"DETE", 4, KEY_SCANNER},
    {"AVPR", 4, KEY_AVPR},
    {"PLOT", 4, KEY_PLOT},
    {"CASS", 4, KEY_NOT_FOR_IMAGE_PLATES},
    {"NOME", 4, KEY_NOME},
    {"ALLO", 4, KEY_ALLO},
    {"MOD", 4, KEY_MOD},
    {"DEBU", 4, KEY_DEBUG},
    {"BAD", 4, KEY_BAD},
    {"GRAP", 4, KEY_GRAPHICS},
    {"NOPR", 4, KEY_NOPR},
    {"PROF", 4, KEY_PROFILE},
    {"DUMP", 4, KEY_DUMP},
    {"SDFA", 4, KEY_SDFA},
    {"PRIN", 4, KEY_PRINT},
    {"FOIL", 4, KEY_FOIL},
    {"SHIF", 4, KEY_SHIFT},
    {"READ", 4, KEY_READ},
    {"PREC", 4, KEY_PRECESSION},
    {"NOFI", 4, KEY_NOFIDUCIALS},
    {"INTE", 4, KEY_INTE},
    {"@", 1, KEY_COMMAND_FILE},
    {"AUTOMA", 6, KEY_AUTOMATCH},
    {"BEAM", 4, KEY_BEAM},
    {"GAIN", 4, KEY_GAIN},
    {"ADCO", 4, KEY_ADCOFFSET},
    {"OFFS", 4, KEY_ADCOFFSET},
    {"HELP", 4, KEY_HELP},
    {"ORIE", 4, KEY_ORIENT},
    {"FILM", 4, KEY_FILM},
    {"SIZE", 4, KEY_SIZE},
    {"FIDU", 4, KEY_FIDUCIAL},
    {"DIST", 4, KEY_DISTORTION},
    {"CAMC", 4, KEY_CAMCONSTANTS},
    {"OVER", 4, KEY_OVERLOAD},
    {"ADDP", 4, KEY_ADDPART},
    {"THIC", 4, KEY_THICKNESS},
    {"DIRE", 4, KEY_DIRECTORY},
    {"EXTE", 4, KEY_EXTENSION},
    {"BACKGR", 6, KEY_BACKGROUND},
    {"REFI", 4, KEY_REFINEMENT},
    {"REJE", 4, KEY_REJECT},
    {"POST", 4, KEY_POSTREF},
    {"BRIE", 4, KEY_BRIEF},
    {"IMAG", 4, KEY_IMAGE},
    {"POWD", 4, KEY_IMAGE},
    {"ERRO", 4, KEY_ERRORS},
    {"NORE", 4, KEY_NOREFINE},
    {"WAIT", 4, KEY_WAIT},
    {"BIAS", 4, KEY_BIAS},
    {"POLA", 4, KEY_POLARISATION},
    {"MAXW", 4, KEY_MAXWIDTH},
    {"SDMO", 4, KEY_SDMO},
    {"BSWA", 4, KEY_BSWA},
    {"TWOT", 4, KEY_TWOTHETA},
    {"FIND", 4, KEY_FIND},
    {"NULL", 4, KEY_NULLPIX},
    {"AUTOIN", 6, KEY_AUTOINDEX},
    {"SPOT", 4, KEY_SPOT},
    {"NONL", 4, KEY_NONLINEARITY},
    {"BACKST", 6, KEY_BACKSTOP},
    {"TIME", 4, KEY_TIME},
    {"UNPA", 4, KEY_UNPACK},
    {"SAVE", 4, KEY_SAVE},
    {"NOLP", 4, KEY_NOLP},
    {"RUN", 4, KEY_RUN},
    {"GO", 4, KEY_RUN},
    {"END", 4, KEY_END},
    {"EXIT", 4, KEY_END},
    {"STOP", 4, KEY_END},
    {"QUIT", 4, KEY_END},
};

// A keyword group whose values must not carry over into the next input needs its setter in this
// list. The entry for strategy_defaults is also what installs the read_further_input hook.
constexpr DefaultsSetter kDefaults[] = {
    control_defaults,
    images_defaults,
    process_defaults,
    crystal_defaults,
    strategy_defaults,
    settings_defaults,
    beam_defaults,
    detector_defaults,
    options_defaults,
    image_request_defaults,
    scanner_defaults,
};

// Defaults of the values the frame itself resets when a new input starts.
void control_defaults(core::Program& p, bool rptfirst) {
  // Puts the run counters back to zero, so that the checks on RUN and PROCESS lines start from a
  // clean count, and restores the switches a previous input may have changed.
  core::RunState& r = p.run;
  r.NRUN = 0;
  r.NPROCRUN = 0;
  r.HKLOUT = "HKLOUT";
  // The matrix file name is the one value here that depends on rptfirst: it is kept when the flag
  // is set, while the rest are reset either way.
  if (!rptfirst) r.NEWMAT = "NEWMAT";
  // SUMPART and POSTREF start switched on, so post-refinement is active without a POSTREF line and
  // POSTREF OFF is needed to stop it.
  p.block<rav::images::ImageState>().set.SUMPART = true;
  r.POSTREF = true;
  r.ADDPART = false;
  r.NBLOCK = 10;
  p.units.SEPFILES = true;
  p.units.reset_debug();
}

}  // namespace

// The span refers to the constant array itself, which lasts as long as the program, and carries
// its length. A new entry therefore needs no count to be updated.
std::span<const KeywordEntry> keyword_table() { return kTable; }
// As with the keyword table, callers get a view of the constant array and not a copy.
std::span<const DefaultsSetter> keyword_defaults() { return kDefaults; }

}  // namespace rav::control
