// qmv_show [RAW] [-axes TEXT] FILE [binning] [view] [peaks]
//
// Shows a detector frame as the integration program's display shows it:
// an image view object of the whole frame at scan orientation 1, view
// orientation 2 (default) and the display's binning (the larger of
// width / 800 + 1 and height / 800 + 1, default), with the spots of a peaks
// file as green plus signs. A click on the image prints the pixel (first
// coordinate the line, second the column, from 1) and its value; "Quit"
// ends the program.
//
// RAW reads FILE with the window library's own readers instead, showing
// their "Read progress" bar: "-raw8 R C", "-raw16 R C", "-raw16swap R C"
// (bytes of each word exchanged) and "-rawlog R C" read a headerless file of
// R records of C values (bytes, 16-bit words, logarithmic bytes); "-plate"
// reads an image-plate file with its overflow records. "-axes TEXT" (for
// example "+y+x") names the order in which a raw file's records lie; the
// image is shown at that scan orientation.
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
  std::fprintf(stderr,
               "Usage: qmv_show FRAME [binning] [view] [peaks]\n"
               "       qmv_show -raw8|-raw16|-raw16swap|-rawlog R C [-axes TEXT] FILE [binning] [view] [peaks]\n"
               "       qmv_show -plate FILE [binning] [view] [peaks]\n");
  return 1;
}

// The message for a reader's status.
std::string reader_error(int st) {
  if (st == -1) return "not enough memory";
  if (st == -2) return "the 24 header bytes could not be read";
  if (st == -3) return "an overflow record could not be read whole";
  if (st == -4) return "the image is larger than 100000 x 100000 pixels";
  return "record " + std::to_string(st) + " could not be read whole (the file is short)";
}

bool parse_int(const char* s, int lo, int hi, int& out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// The value below which 99 % of the pixels lie (the smallest value that at
// least that share of them does not exceed).
long long percentile99(std::vector<long long> v) {
  if (v.empty()) return 0;
  size_t k = std::max<size_t>(v.size() * 99 / 100, 1) - 1;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// A frame in one of the image view object's pixel types.
struct Shown {
  int type = 2;  // 1 bytes, 2 unsigned 16-bit, 3 signed 32-bit
  std::vector<std::uint8_t> u8;
  std::vector<std::uint16_t> u16;
  std::vector<std::int32_t> s32;
  int lines = 0, columns = 0, scan = 1;
  long long minimum = 0, maximum = 0;
  const void* data() const {
    return type == 1 ? static_cast<const void*>(u8.data())
                     : type == 3 ? static_cast<const void*>(s32.data()) : static_cast<const void*>(u16.data());
  }
  std::vector<long long> values() const {
    std::vector<long long> v;
    if (type == 1) v.assign(u8.begin(), u8.end());
    else if (type == 3) v.assign(s32.begin(), s32.end());
    else v.assign(u16.begin(), u16.end());
    return v;
  }
};

// Reads FILE with the library's raw or plate readers, a progress bar of
// handle 9 showing how far it got. Returns an error message or "".
std::string read_raw(const std::string& form, int R, int C, int scan, const char* path, Shown& out) {
  int fd = -1;
  if (qmv::qmv_raw16_open(path, 0, fd) != 0) return "cannot open the file";
  const long n = static_cast<long>(R) * C;
  int st = 0, mn = 0, mx = 0;
  out.scan = scan;
  out.lines = R;
  out.columns = C;
  if (form == "-raw8") {
    out.type = 1;
    out.u8.assign(static_cast<size_t>(n), 0);
    st = qmv::qmv_raw8_read(fd, scan, R, C, 9, 100, 100, out.u8.data(), n);
  } else if (form == "-rawlog") {
    out.u16.assign(static_cast<size_t>(n), 0);
    st = qmv::qmv_rawlog_read(fd, scan, R, C, 9, 100, 100, out.u16.data(), n);
  } else if (form == "-raw16" || form == "-raw16swap") {
    out.u16.assign(static_cast<size_t>(n), 0);
    st = qmv::qmv_raw16_read(fd, form == "-raw16swap" ? -scan : scan, R, C, 9, 100, 100, out.u16.data(), n, mn, mx);
  } else {  // -plate: its header gives the size
    out.type = 3;
    int rows = 0, len = 0, rows2, len2;
    st = qmv::qmv_plate_read32(fd, 0, 0, 0, nullptr, 0, rows, len, rows2, len2, mn, mx);
    if (st == -4 && rows > 0 && len > 0 && static_cast<long long>(rows) * len <= 100000LL * 100000LL) {
      out.s32.assign(static_cast<size_t>(rows) * static_cast<size_t>(len), 0);
      out.lines = rows;
      out.columns = len;
      st = qmv::qmv_plate_read32(fd, 9, 100, 100, out.s32.data(), static_cast<long>(out.s32.size()), rows, len, rows2,
                                 len2, mn, mx);
    } else if (st == 0) {
      st = -4;  // an empty plate
    }
  }
  qmv::qmv_raw16_close(fd);
  if (st != 0) return reader_error(st);
  std::vector<long long> v = out.values();
  if (v.empty()) return "the image is empty";
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  out.minimum = *lo;
  out.maximum = *hi;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  kyp::check_output_at_exit("qmv_show");
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string form;
  int R = 0, C = 0, scan = 1;
  size_t at = 0;
  if (!args.empty() && (args[0] == "-raw8" || args[0] == "-raw16" || args[0] == "-raw16swap" ||
                        args[0] == "-rawlog")) {
    form = args[0];
    if (args.size() < 3 || !parse_int(args[1].c_str(), 1, 100000, R) || !parse_int(args[2].c_str(), 1, 100000, C)) {
      std::fprintf(stderr, "qmv_show: %s needs the number of records and their length (1 to 100000)\n",
                   form.c_str());
      return 1;
    }
    at = 3;
    if (args.size() > at + 1 && args[at] == "-axes") {
      int flag = 0;
      if (qmv::qmv_axis_order_code(args[at + 1].c_str(), 0, scan, flag) != 0 || scan == 0) {
        std::fprintf(stderr, "qmv_show: -axes \"%s\" is not an axis order such as +x+y or -y+x\n",
                     args[at + 1].c_str());
        return 1;
      }
      at += 2;
    }
  } else if (!args.empty() && args[0] == "-plate") {
    form = args[0];
    at = 1;
  }
  if (args.size() < at + 1 || args.size() > at + 4 || (form.empty() && args[0][0] == '-' && args[0].size() > 1 &&
                                                      args[0] != "-"))
    return usage();
  const char* file = argv[1 + at];
  const int nopt = static_cast<int>(args.size() - at);  // FILE and what follows
  char** opt = argv + 1 + at;
  Shown shown;
  if (form.empty()) {
    kyp::FrameInfo info;
    std::uint16_t* raw = nullptr;
    int st = kyp::read_frame(file, &info, &raw);
    if (st != 0) {
      std::fprintf(stderr, "qmv_show: %s: %s\n", file,
                   st == 1 ? "cannot open the file" : st == 2 ? "not a recognised image" : "not enough memory");
      std::free(raw);
      return 1;
    }
    shown.u16.assign(raw, raw + static_cast<size_t>(info.width) * info.height);
    std::free(raw);
    shown.lines = info.height;
    shown.columns = info.width;
    shown.minimum = info.minimum;
    shown.maximum = info.maximum;
  }
  int binning = std::max(shown.columns / 800 + 1, shown.lines / 800 + 1);
  int view = 2;
  if (nopt > 1 && !parse_int(opt[1], 1, 64, binning)) {
    std::fprintf(stderr, "qmv_show: binning \"%s\" is not a number from 1 to 64\n", opt[1]);
    return 1;
  }
  if (nopt > 2 && !parse_int(opt[2], 1, 8, view)) {
    std::fprintf(stderr, "qmv_show: view \"%s\" is not an orientation from 1 to 8\n", opt[2]);
    return 1;
  }
  std::vector<kyp::index_spot> spots;
  if (nopt > 3) {
    try {
      kyp::index_control::peaks_file_entry e;
      e.name = opt[3];
      kyp::index_control::read_rs(e, spots);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "qmv_show: %s\n", ex.what());
      return 1;
    }
  }
  int colours = 72, planes = 0;
  qmv::qmv_open_view(1, &colours, &planes);
  if (!form.empty()) {
    // The library's readers show their progress bar on the display.
    std::string err = read_raw(form, R, C, scan, file, shown);
    if (!err.empty()) {
      std::fprintf(stderr, "qmv_show: %s: %s\n", file, err.c_str());
      return 1;
    }
    if (nopt <= 1) binning = std::max(shown.columns / 800 + 1, shown.lines / 800 + 1);
  }
  // The display range: from the frame's minimum to the value 99 % of its
  // pixels stay below.
  const long long low = shown.minimum;
  const long long vmax = std::max(shown.maximum, low + 1);
  const long long high = std::clamp(percentile99(shown.values()), low + 1, vmax);
  const int E1 = shown.lines, E2 = shown.columns;
  scan = shown.scan;
  // Scan orientation 1 (a frame): the caller's first coordinate is the line.
  int w, h;
  qmv::qmv_image_window_size(E1, E2, scan, view, binning, w, h);
  // the menu as wide as its own prompt "Select item" needs
  const int menu_min_w = qmv::qmv_message_width("Select item") + 10;
  int mw, mh;
  qmv::qmv_menu_area_getsize(1, 6, 2, 0, 0, mw, mh);
  mw = std::max(mw, menu_min_w);
  qmv::qmv_window(1, w + mw + 8, std::max(h, mh) + 4, "qmv_show", 0, "qmv_show", 0, 0, 0);
  int st = qmv::qmv_image(2, 1, 2, 2, 1, shown.data(), shown.type, E1, E2, E2, 1, 1, E1, E2, binning, scan, view,
                          static_cast<int>(low), static_cast<int>(vmax), static_cast<int>(low), static_cast<int>(high),
                          0, 0, 0, 2, 1000, 1);
  if (st != 0) {
    std::fprintf(stderr, "qmv_show: the image view could not be made (status %d)\n", st);
    return 1;
  }
  std::printf("qmv_show: %s, %d x %d pixels, values %lld to %lld, shown %lld to %lld, binning %d, view %d, %zu spots\n",
              file, E2, E1, shown.minimum, shown.maximum, low, high, binning, view, spots.size());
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
