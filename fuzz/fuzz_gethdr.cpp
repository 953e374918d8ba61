// GETHDR, the integration program's image header reader, for every scanner
// type: the first input byte picks the type (and R-AXIS model), the rest is
// the image file. The values read are then taken as the run set-up takes
// them (no keyword given): whatever the header holds, a value taken lies in
// the range its keyword accepts.
#include <sstream>
#include <string>

#include "input_helpers.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/images/gethdr.hpp"
#include "ravelt/images/header_values.hpp"

namespace {

struct Scanner {
  const char* type;
  const char* model;
};
// Every branch of GETHDR, and a type that only skips header records.
constexpr Scanner kScanners[] = {
    {"MAR ", ""}, {"CCD1", ""},      {"RAXI", "RAXIS"}, {"RAXI", "RAXISIV"}, {"RAXI", "RAXISII"},
    {"TORV", ""}, {"SBC1", ""},      {"LIPS", ""},      {"MARC", ""},        {"FUJI", ""},
    {"UNK ", ""}, {"DIP2", "12BIT"}, {"MD  ", ""},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Scanner& s = kScanners[data[0] % std::size(kScanners)];
  const std::string& path = kyp_fuzz::write_input(data + 1, size - 1);
  rav::images::PEL pel;
  pel.set_scanner(s.type, s.model);
  rav::images::HDR hdr;
  hdr.NHEADREC = 1 + (data[0] >> 6);
  hdr.IMGDEBUG = (data[0] & 0x20) != 0;
  rav::core::Units u;
  std::ostringstream sink;
  u.log = &sink;
  u.stdout_ = &sink;
  pel.units = &u;
  rav::images::ImageFile file;
  if (!file.open(path)) return 0;
  int novfl = 0, nrecovfl = 0;
  try {
    const int status = rav::images::GETHDR(pel, hdr, file, u, novfl, nrecovfl);
    if (status == 0 && pel.NREC != 0) {
      // A header that gave a size describes an image that fits the store
      // (types without a size header leave it to the keywords).
      if (pel.NREC < 1 || pel.NREC > rav::images::IXWDTH || pel.IYLEN < 1 ||
          pel.IYLEN > rav::images::IXWDTH || novfl < 0 || nrecovfl < 0)
        __builtin_trap();
    }
    if (status == 0) {
      rav::images::KeywordValues k;
      k.HEADERVALUES = true;
      const bool in_range =
          rav::images::take_header_values(k, hdr, pel, u, rav::images::HeaderVariant::run, 1, 3, "fuzz.img");
      if (k.DISTSET && !rav::images::distance_fault(k.DIST / 100.0).empty()) __builtin_trap();
      if (k.WAVESET == 1 && !rav::images::wavelength_fault(k.WAVELENGTH).empty()) __builtin_trap();
      // (the R-AXIS IV rule sets the pixel size from the image size itself)
      if (k.PIXSET && !rav::images::pixel_fault(k.PIXEL).empty()) __builtin_trap();
      if (in_range && !rav::images::oscillation_fault(k.OSCANGLE).empty()) __builtin_trap();
    }
  } catch (const rav::core::ProgramStop&) {
  } catch (const rav::core::InputError&) {
  }
  return 0;
}
