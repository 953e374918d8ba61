// check_header: the machine dialog's look at the run's first image.
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "header_check.hpp"
#include "panel.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

// Fills the machine dialog with the defaults of the chosen detector type and then, if the run's
// first image can be opened, with what its header states. check_header takes the type from the
// shared McState, writes the table's texts into the dialog, builds the file name from the dialog's
// fields and lets header_from_bytes read into a copy. The state receives the copy only after a
// successful read, so the defaults are what remains when no image is found.
struct TypeDefaults {
  const char *org, *fast, *dtype, *suffix;
};
// Indexed by detector code minus 1. The rows of codes 3 and 7 hold null pointers, which the early
// return in check_header keeps from set_text.
constexpr TypeDefaults kDefaults[7] = {
    {"upper right", "horizontal", "unsigned 2-byte integer", "img"},
    {"upper left", "horizontal", "unsigned 2-byte integer", "tif"},
    {nullptr, nullptr, nullptr, nullptr},
    {"lower right", "horizontal", "unsigned 2-byte integer", "osc"},
    {"lower right", "vertical", "unsigned 2-byte integer", "image"},
    {"upper right", "horizontal", "unsigned 2-byte integer", "img"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Folder "/data", prefix "lys", run "1", start 1 and suffix "img" give "/data/lys_1_001.img";
// without a run that part drops out. An empty result means there is no start number.
std::string first_image_path(Panel& p) {
  const auto start = leading_int(p.text(Dlg::kyg, 9));
  if (!start) return "";
  // The folder and the prefix are names: blanks inside them belong to them.
  std::string name = trim(p.text(Dlg::kyg, 4)) + "/" + trim(p.text(Dlg::kyg, 5)) + "_";
  const std::string run = first_word(p.text(Dlg::kyg, 14));
  if (!run.empty()) name += run + "_";
  return name + fmt("%3.3ld", *start) + "." + p.text(Dlg::mc, 80);
}

int check_header(Panel& p, int keep_origin, int keep_fast, int keep_type, int keep_suffix, int item,
                 float* result) {
  McState& m = p.mc;
  *result = 0;
  const int code = m.detector;
  if (code == 0) return 0;
  m.gain = static_cast<float>(leading_real(p.text(Dlg::vq, 16)).value_or(0));
  // an empty gain field takes the gain the image header states, else the
  // detector type's
  const bool gain_entered = m.gain != 0;
  m.overload = static_cast<int>(leading_int(p.text(Dlg::vq, 30)).value_or(0));
  if (code == 3 || code == 7 || code < 1 || code > 7) return 0;
  const TypeDefaults& d = kDefaults[code - 1];
  if (!keep_origin) p.set_text(Dlg::mc, 58, d.org);
  if (!keep_fast) p.set_text(Dlg::mc, 66, d.fast);
  if (!keep_type) p.set_text(Dlg::mc, 72, d.dtype);
  // The suffix must be set before first_image_path below, which reads this same field.
  if (!keep_suffix) p.set_text(Dlg::mc, 80, d.suffix);
  if (code == 1) {
    if (m.overload == 0) m.overload = 65500;
    if (m.gain == 0) m.gain = 0.5f;
  } else if (code == 2) {
    if (m.gain == 0) m.gain = 0.3f;
  } else if (code == 5 || code == 6) {
    if (m.gain == 0) m.gain = 1.0f;
  }
  const std::string path = first_image_path(p);
  if (path.empty()) return 0;
  std::ifstream f(path, std::ios::binary);
  if (!f) return 0;
  std::vector<char> buf(header_read_size(code));
  f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  const std::string_view bytes(buf.data(), static_cast<std::size_t>(f.gcount()));
  std::error_code ec;
  const auto file_size = std::filesystem::file_size(path, ec);
  // The header reader works on a copy: a header that cannot be read
  // leaves the dialog's geometry as it was.
  HeaderGeometry g{m.gain,       m.overload,   m.npixfast,   m.npixslow,
                   m.rasterfast, m.rasterslow, m.headerbytes};
  std::string dtype;
  if (!header_from_bytes(code, bytes, item, g, result, &dtype,
                         ec ? -1 : static_cast<long long>(file_size)))
    return 0;
  // With an empty gain field and type 1, the 0.5 set above gives way to a header gain of 0.37; an
  // entered 0.8 stays.
  if (!gain_entered && g.header_gain > 0) g.gain = g.header_gain;
  std::tie(m.gain, m.overload, m.npixfast, m.npixslow, m.rasterfast, m.rasterslow, m.headerbytes) =
      std::tie(g.gain, g.overload, g.npixfast, g.npixslow, g.rasterfast, g.rasterslow,
               g.headerbytes);
  if (!dtype.empty()) p.set_text(Dlg::mc, 72, dtype);
  return 1;
}

}  // namespace kyg
