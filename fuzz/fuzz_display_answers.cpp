// Answers typed into the display session's text window, one per line: the
// image numbers and file names of "Read image", the slot numbers of "Select
// images", the indices of "Find hkl" and the number of orders of "Measure
// cell", and the measurement box of the box check (no display is open:
// nothing is drawn and the answers run out into empty ones, which end each
// dialog).
#include <sstream>
#include <string>

#include "input_helpers.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/display/session.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/chkras.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kyp_fuzz::as_text(data, size));
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  p.units.stdout_ = &log;
  auto& d = p.block<rav::core::Dialogs>();
  std::istringstream in(text);
  for (std::string line; std::getline(in, line) && d.lines.size() < 64;) d.lines.push_back(line);
  const std::deque<std::string> answers = d.lines;
  int mode = 0, request = 0, first_pack = 0;
  bool first_image = true, first_of_pass = true;
  rav::display::SessionCall c{mode, first_image, request, first_pack, first_of_pass};
  p.block<rav::geometry::SpotCom>().NUMBER[1] = 1;
  // no image exists: the names are read and refused, no file of the
  // machine is opened
  p.block<rav::images::ImageState>().file_exists = [](const std::string&) { return false; };
  rav::display::read_image(p, c);
  d.lines = answers;
  rav::display::select_images(p);
  d.lines = answers;
  rav::display::find_hkl(p);
  d.lines = answers;
  auto& ss = p.block<rav::display::SessionState>();
  ss.measure = 2;
  rav::display::measure_click(p, 10, 20);
  // the box question is asked only with the display active, which a run
  // has only online (where a wrong number is reported and asked again)
  d.lines = answers;
  p.units.ONLINE = true;
  rav::integrate::raster_window_dialogue(p);
  return 0;
}
