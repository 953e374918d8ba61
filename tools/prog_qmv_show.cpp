// qmv_show FRAME [binning] [view] [peaks]
//
// Shows a detector frame as the integration program's display shows it:
// an image view object of the whole frame at scan orientation 1, view
// orientation 2 (default) and the display's binning (the larger of
// width / 800 + 1 and height / 800 + 1, default), with the spots of a peaks
// file as green plus signs. A click on the image prints the pixel (first
// coordinate the line, second the column, from 1) and its value; "Quit"
// ends the program.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image.hpp"
#include "index_control.hpp"
#include "qmv.hpp"
#include "read_frame.hpp"
#include "lib/common/output_file.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "Usage: qmv_show FRAME [binning] [view] [peaks]\n");
  return 1;
}

bool parse_int(const char* s, int lo, int hi, int& out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kyp::check_output_at_exit("qmv_show");
  if (argc < 2 || argc > 5) return usage();
  kyp::FrameInfo info;
  std::uint16_t* raw = nullptr;
  int st = kyp::read_frame(argv[1], &info, &raw);
  if (st != 0) {
    std::fprintf(stderr, "qmv_show: %s: %s\n", argv[1],
                 st == 1 ? "cannot open the file" : st == 2 ? "not a recognised image" : "not enough memory");
    std::free(raw);
    return 1;
  }
  std::vector<std::uint16_t> pixels(raw, raw + static_cast<size_t>(info.width) * info.height);
  std::free(raw);
  int binning = std::max(info.width / 800 + 1, info.height / 800 + 1);
  int view = 2;
  if (argc > 2 && !parse_int(argv[2], 1, 64, binning)) {
    std::fprintf(stderr, "qmv_show: binning \"%s\" is not a number from 1 to 64\n", argv[2]);
    return 1;
  }
  if (argc > 3 && !parse_int(argv[3], 1, 8, view)) {
    std::fprintf(stderr, "qmv_show: view \"%s\" is not an orientation from 1 to 8\n", argv[3]);
    return 1;
  }
  std::vector<kyp::index_spot> spots;
  if (argc > 4) {
    try {
      kyp::index_control::peaks_file_entry e;
      e.name = argv[4];
      kyp::index_control::read_rs(e, spots);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "qmv_show: %s\n", ex.what());
      return 1;
    }
  }
  // The display range: from the frame's minimum to the value 99 % of its
  // pixels stay below.
  std::vector<std::uint32_t> hist(65536, 0);
  for (std::uint16_t v : pixels) ++hist[v];
  size_t target = pixels.size() * 99 / 100, seen = 0;
  int high = info.maximum;
  for (int v = 0; v < 65536; ++v) {
    seen += hist[static_cast<size_t>(v)];
    if (seen >= target) {
      high = v;
      break;
    }
  }
  int low = info.minimum;
  int vmax = std::max<int>(info.maximum, low + 1);
  high = std::clamp(high, low + 1, vmax);

  int colours = 72, planes = 0;
  qmv::qmv_open_view(1, &colours, &planes);
  // Scan orientation 1: the caller's first coordinate is the line.
  const int E1 = info.height, E2 = info.width;
  int w, h;
  qmv::qmv_image_window_size(E1, E2, 1, view, binning, w, h);
  // the menu as wide as its own prompt "Select item" needs
  const int menu_min_w = qmv::qmv_message_width("Select item") + 10;
  int mw, mh;
  qmv::qmv_menu_area_getsize(1, 6, 2, 0, 0, mw, mh);
  mw = std::max(mw, menu_min_w);
  qmv::qmv_window(1, w + mw + 8, std::max(h, mh) + 4, "qmv_show", 0, "qmv_show", 0, 0, 0);
  st = qmv::qmv_image(2, 1, 2, 2, 1, pixels.data(), 2, E1, E2, E2, 1, 1, E1, E2, binning, 1, view, low, vmax, low,
                      high, 0, 0, 0, 2, 1000, 1);
  if (st != 0) {
    std::fprintf(stderr, "qmv_show: the image view could not be made (status %d)\n", st);
    return 1;
  }
  std::printf("qmv_show: %s, %d x %d pixels, values %d to %d, shown %d to %d, binning %d, view %d, %zu spots\n",
              argv[1], info.width, info.height, info.minimum, info.maximum, low, high, binning, view, spots.size());
  if (!spots.empty()) {
    std::vector<int> xs, ys;
    for (const auto& s : spots) {
      xs.push_back(static_cast<int>(s.y) + 1);  // line, from 1
      ys.push_back(static_cast<int>(s.x) + 1);  // column, from 1
    }
    int shape = 5, colour = 3, set = 2;
    qmv::qmv_image_symbols(2, static_cast<int>(xs.size()), xs.data(), ys.data(), &shape, &colour, &set, 1);
  }
  qmv::qmv_image_axnames(2, "line", 0, "col", 0);
  qmv::qmv_image_input_message(2, "Click a pixel for its value", 0);
  qmv::qmv_menu_area(3, 1, w + 4, 2, 0, 1, 6, 2, 0, 0, menu_min_w, 0);
  qmv::qmv_menu_area_setmenu(3, 1, nullptr, "Quit  ", 6, "", -1, "", -1, 2);
  std::fflush(stdout);
  int handles[2] = {2, 3};
  for (;;) {
    int got = qmv::qmv_wait_input(2, handles);
    if (got == 3) break;
    int x = 0, y = 0;
    qmv::qmv_image_getpix(2, x, y);
    qmv::ImageRecord* r = qmv::qmv_image_record_of(2);
    std::printf("pixel %d %d value %ld\n", x, y, qmv::qmv_image_value_at(*r, x, y));
    std::fflush(stdout);
  }
  qmv::qmv_close_view();
  return 0;
}
