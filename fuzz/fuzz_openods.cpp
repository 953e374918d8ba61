// The integration program's image input through OPENODS: header, record
// reader (RDREC), overload records (RDOVFL), the DIP2 tail record (RDTAIL),
// the packed-image reader, the MAR plate reader and the TIFF reader, into
// the pixel store, with or without the DEBUG OPEN listings. The first input
// byte picks the scanner type and file extension and a few switches; the
// rest is image 1 of the run.
#include <filesystem>
#include <sstream>
#include <string>

#include "input_helpers.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/limits.hpp"
#include "ravelt/images/openods.hpp"

namespace {

struct Kind {
  const char* scanner;
  const char* model;
  const char* extension;
};
constexpr Kind kKinds[] = {
    {"MAR ", "", "image"},      {"MAR ", "", "pck"},        {"CCD1", "", "tif"},
    {"RAXI", "RAXIS", "image"}, {"RAXI", "RAXISIV", "osc"}, {"MARC", "", "image"},
    {"TORV", "", "image"},      {"UNK ", "", "image"},      {"DIP2", "12BIT", "ipf"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pick = data[0];
  const Kind& k = kKinds[pick % std::size(kKinds)];
  const std::string dir = kyp_fuzz::scratch_dir() + "/";
  const std::string name = dir + "img_001." + k.extension;
  {
    // The image under the name OPENODS builds from IDENT and EXTENSION.
    const std::string& path = kyp_fuzz::write_input(data + 1, size - 1);
    std::error_code ec;
    std::filesystem::rename(path, name, ec);
    if (ec) return 0;
  }
  rav::core::Units u;
  std::ostringstream sink;
  u.log = &sink;
  u.stdout_ = &sink;
  if ((pick >> 7) & 1) {
    u.DEBUGSW[rav::images::DEBUG_OPEN] = 1;  // DEBUG OPEN 4: the listings, 4 pixels a record
    u.DEBUGLEVEL[rav::images::DEBUG_OPEN] = 4;
  }
  rav::images::ImageState s;
  s.sleep_seconds = [](int) {};
  s.set.DIRNAMES = {dir};
  s.set.IDENT = "img";
  s.set.EXTENSION = k.extension;
  s.set.PACKED = std::string(k.extension) == "pck";
  s.set.INVERTX = (pick >> 3) & 1;
  s.set.BYTESWAPTOGGLE = (pick >> 4) & 1;
  s.set.ONLINE_DISPLAY = (pick >> 5) & 1;
  s.hdr.NHEADREC = 1;
  s.pel.set_scanner(k.scanner, k.model);
  s.pel.units = &u;
  const std::string type = k.scanner;
  if (type == "DIP2") s.hdr.NHEADREC = 0;  // a headerless image and its tail record
  if (type == "UNK " || type == "CCD1" || type == "DIP2") {
    // Types whose size comes from the keywords, not the header.
    s.pel.NREC = 1 + (pick >> 6) * 7;
    s.pel.IYLEN = 16;
    s.pel.NBYTE = 32;
  }
  int n = 1;
  int mode = 1;
  bool packed = false, force = false;
  std::string opened;
  try {
    rav::images::OPENODS(s, u, n, 1, mode, packed, opened, force, 0);
  } catch (const rav::core::ProgramStop&) {
  } catch (const rav::core::InputError&) {
  }
  return 0;
}
