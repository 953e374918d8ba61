// PostScript plot of an image view: the question dialogue in a prompt/reply
// item at the top of the image window, and the writer. The plot goes to a
// temporary file in the target's directory that is renamed onto the target
// once complete, so an abandoned dialogue leaves no empty file and keeps an
// older one intact.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "image.hpp"

namespace qmv {

namespace {

// Runs a chain of questions whose answers collect in the ps_ fields of the ImageRecord, then
// writes the plot from those fields and the current view. Each reply arrives in one callback,
// whose tag tells which question was answered and which comes next. The file name comes first,
// because it opens the temporary file that the later steps depend on. The writer emits title,
// annotation, frame, raster and overlays in that order, and the coordinate system it sets up on
// the way serves the parts that follow. All ways out of the dialogue lead through one cleanup
// routine, which also makes room for the next dialogue.
constexpr float kPointsPerMm = 2.8346f;
// PostScript works in points, so page positions are given in millimetres and converted: 105 mm is
// 297.63 points.
float mm(float v) { return v * kPointsPerMm; }

// Gives null for an index with no object or with one of another type, so callbacks must test the
// result before use.
ImageRecord* record_at(int index) {
  ViewObject* o = qmv_object_at(index);
  return (o && o->type == QMV_IMAGE) ? static_cast<ImageRecord*>(o->data) : nullptr;
}

// The position is given relative to the image window and converted to root coordinates. A null b2
// leaves just one button.
int popup(ImageRecord& r, const char* msg, const char* b1, const char* b2) {
  int rx, ry;
  qmv_root_xy(r.image_window, 2, 30, rx, ry);
  return qmv_popup_query(rx, ry, msg, 0, "", -1, b1, 0, b2 ? b2 : "", b2 ? 0 : -1, 2, 0);
}

void cleanup(ImageRecord& r, int index) {
  // An open ps_file means that the plot is unfinished, so its temporary file goes too. After a
  // completed write the pointer is already null and nothing is deleted.
  if (r.ps_file) {
    std::fclose(r.ps_file);
    r.ps_file = nullptr;
    std::remove(r.ps_temp.c_str());
  }
  r.ps_title.clear();
  for (auto& c : r.ps_comments) c.clear();
  ViewObject* o = qmv_object_at(index);
  if (r.ps_reply && o) {
    qmv_remove_libwin(o->handle, r.ps_reply->window);
    // qmv_image_ps_button refuses to start while this pointer is set, so clearing it permits a new
    // dialogue.
    r.ps_reply = nullptr;
  }
}

bool first_word_starts(const char* reply, const char* letters) {
  while (*reply == ' ') ++reply;
  // The test for the end of the string is needed because strchr also finds the terminating null,
  // which would make an empty reply match. With letters "yY", a reply of "  yes" matches.
  return *reply && std::strchr(letters, *reply) != nullptr;
}

// The tag picks the prompt and comes back with the reply, so the order of this table and the cases
// of the reply switch must change together. Valid tags are 1 to 13, and the last four are the
// comment lines.
void ask(ImageRecord& r, int tag) {
  static const char* const kPrompts[14] = {"",
                                           "Postscript file name: ",
                                           "Colour postscript [n]: ",
                                           "Automatic (a) or user defined (u) scaling [a]: ",
                                           "Required width in cms (w/h<=18.0 cms) [15.0]: ",
                                           "Short title: ",
                                           "Add further annotation [y]: ",
                                           "Add heading with date [y]: ",
                                           "Add key [y]: ",
                                           "Add comments [y]: ",
                                           ": ", ": ", ": ", ": "};
  qmv_panel_io_start(r.ps_reply, kPrompts[tag], 0, tag);
}

// Red, green, blue intensities of a pixel value in the display's colormap.
void pixel_rgb(unsigned long pixel, unsigned short& red, unsigned short& green, unsigned short& blue) {
  auto& d = display();
  // Zeroed first, so without a display the result is black.
  XColor c{};
  c.pixel = pixel;
  if (d.display) XQueryColor(d.display, d.colormap, &c);
  red = c.red;
  green = c.green;
  blue = c.blue;
}

// Needs an open ps_file. It ends the dialogue whether or not the write succeeds.
void write_and_finish(ImageRecord& r, int index) {
  if (r.ps_reply) qmv_panel_io_stop(r.ps_reply);
  qmv_image_readout(r, " W O R K I N G ", 1);
  qmv_image_write_postscript(r, r.ps_file);
  // Flushing first pushes buffered data out, so a full disk shows up here and not after the
  // rename.
  bool failed = std::fflush(r.ps_file) != 0 || std::ferror(r.ps_file);
  // fclose stands first in the expression so that it runs even when an error is already known.
  failed = (std::fclose(r.ps_file) != 0) || failed;
  // Keeps cleanup from closing the stream a second time and from removing the temporary name.
  r.ps_file = nullptr;
  // Both names are in the same directory, so the rename replaces an older plot in one step. If it
  // fails, the older plot is still there.
  if (!failed && std::rename(r.ps_temp.c_str(), r.ps_path.c_str()) != 0) failed = true;
  if (failed) {
    std::remove(r.ps_temp.c_str());
    popup(r, "**Cannot write file**", "Continue", nullptr);
  }
  qmv_image_readout(r, " ", 0);
  cleanup(r, index);
}

}  // namespace

// Parentheses delimit PostScript strings and the backslash is their escape character, so each of
// these gets a backslash in front. All text that comes from the user or the image has to pass
// through here, or an unmatched parenthesis would end the string in the wrong place.
std::string qmv_ps_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '(' || c == ')') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Writes to a stream that the caller opened and will close. Write errors are not checked here;
// they stay recorded in the stream for the caller.
void qmv_image_write_postscript(ImageRecord& r, std::FILE* f) {
  // In schemes 2 and 5 low values are black, in the others high values are. This decides the key
  // text and whether the grey raster is inverted.
  bool black_high = !(r.colour_scheme == 2 || r.colour_scheme == 5);
  // Image pixels per screen pixel: 0.25 at zoom 4 without binning, 2 at binning 2 and zoom 1.
  double fz = static_cast<double>(r.binning) / r.zoom;
  // step 2: title.
  std::fprintf(f, "%%!\nnewpath\n/Helvetica findfont 20 scalefont setfont\n");
  std::fprintf(f, "%.2f %.2f moveto\n", mm(105), mm(75));
  // The PostScript measures the string and moves left by half its width before showing it, which
  // centres it on the current point. The heading and the pixel values use the same sequence.
  std::fprintf(f, "(%s)\ndup stringwidth pop 2 div neg 0 rmoveto show\n", qmv_ps_escape(r.ps_title).c_str());
  if (r.ps_annotate && r.ps_heading) {
    std::fprintf(f, "/Helvetica findfont 12 scalefont setfont\n%.2f %.2f moveto\n", mm(105), mm(270));
    std::fprintf(f, "(Image Plot: %s)\ndup stringwidth pop 2 div neg 0 rmoveto show\n", r.ps_date);
  }
  if (r.ps_annotate && r.ps_key) {
    std::fprintf(f, "/Helvetica findfont 15 scalefont setfont\n%.2f %.2f moveto\n(Key) show\n", mm(8), mm(35));
    std::fprintf(f, "/Helvetica findfont 12 scalefont setfont\n");
    int a1, b1, a2, b2;
    qmv_screen_to_user(r.view_orientation, 1, r.oriented_width, r.oriented_height, r.origin_x, r.origin_y, a1, b1);
    // Finds the last image pixel in view. With 512 screen pixels at zoom 4, 511 * 0.25 + 0.125 +
    // 0.5 = 128.375 is cut to 128, less 1 gives 127, so 128 pixels are shown from the origin on.
    int ex = static_cast<int>((r.disp_width - 1) * fz + fz / 2 + 0.5) - 1 + r.origin_x;
    int ey = static_cast<int>((r.disp_height - 1) * fz + fz / 2 + 0.5) - 1 + r.origin_y;
    qmv_screen_to_user(r.view_orientation, 1, r.oriented_width, r.oriented_height, ex, ey, a2, b2);
    // In some views a user axis runs against the screen, so the two ends are put in ascending
    // order for the key.
    if (a1 > a2) std::swap(a1, a2);
    if (b1 > b2) std::swap(b1, b2);
    // From view 5 on the user axes are exchanged on the screen, so the full lengths are exchanged
    // as well.
    int e1 = r.view_orientation <= 4 ? r.oriented_width : r.oriented_height;
    int e2 = r.view_orientation <= 4 ? r.oriented_height : r.oriented_width;
    std::string n1 = qmv_ps_escape(r.axis_name1), n2 = qmv_ps_escape(r.axis_name2);
    // Writes one row of the key, 5 mm below the one before: row 0 at 35 mm, row 3 at 20 mm. The
    // label is plain text, but value must be a complete PostScript fragment with its own show.
    auto line = [&](int k, const char* label, const std::string& value) {
      std::fprintf(f, "%.2f %.2f moveto\n(%s) show\n", mm(20), mm(35.0f - 5.0f * static_cast<float>(k)), label);
      std::fprintf(f, "%.2f %.2f moveto\n%s\n", mm(61), mm(35.0f - 5.0f * static_cast<float>(k)), value.c_str());
    };
    char buf[400];
    std::snprintf(buf, sizeof buf, "(: %s %d to %d of %d,  %s %d to %d of %d) show", n1.c_str(), a1, a2, e1,
                  n2.c_str(), b1, b2, e2);
    line(0, "Image section details", buf);
    static const char* const kOrient[8] = {
        "(: %s to the right, %s down) show", "(: %s to the right, %s up) show",
        "(: %s to the left, %s down) show",  "(: %s to the left, %s up) show",
        "(: %s down, %s to the right) show", "(: %s up, %s to the right) show",
        "(: %s down, %s to the left) show",  "(: %s up, %s to the left) show"};
    // view_orientation must lie in 1 to 8. Each format takes the first axis name and then the
    // second, in every view.
    std::snprintf(buf, sizeof buf, kOrient[r.view_orientation - 1], n1.c_str(), n2.c_str());
    line(1, "Image orientation", buf);
    std::snprintf(buf, sizeof buf, "(: %ld) show", static_cast<long>(r.value_max));
    line(2, "Maximum pixel value", buf);
    std::snprintf(buf, sizeof buf, "(: minimum = %ld, maximum = %ld, black is %s) show", static_cast<long>(r.disp_min),
                  static_cast<long>(r.disp_max), black_high ? "high" : "low");
    line(3, "Scaling thresholds", buf);
  }
  if (r.ps_annotate && r.ps_comments_on && r.ps_comment_count > 0) {
    std::fprintf(f, "/Helvetica findfont 12 scalefont setfont\n");
    // All comment lines start at the same offset, taken from the longest one, so they form a
    // left-aligned block centred on 105 mm. ps_longest counts from 1 and is chosen by number of
    // characters, not by printed width.
    std::fprintf(f, "/xoff (%s) stringwidth pop 2 div neg def\n",
                 qmv_ps_escape(r.ps_comments[static_cast<size_t>(r.ps_longest - 1)]).c_str());
    // Four lines start 5 mm higher than three, so in both cases the last one stands at 50 mm.
    float y0 = r.ps_comment_count > 3 ? 65.0f : 60.0f;
    for (int i = 0; i < r.ps_comment_count; ++i) {
      std::fprintf(f, "%.2f %.2f moveto\nxoff 0 rmoveto\n(%s) show\n", mm(105), mm(y0 - 5.0f * static_cast<float>(i)),
                   qmv_ps_escape(r.ps_comments[static_cast<size_t>(i)]).c_str());
    }
  }
  // step 6: frame and scale.
  std::fprintf(f, "stroke\n");
  // Points per screen pixel. A width of 15 cm over 600 pixels gives 2.8346 * 150 / 600 = 0.709;
  // automatic scaling makes the longer side 432 points, so 864 by 432 pixels give 0.5.
  float s = r.ps_user_width ? kPointsPerMm * r.ps_width_cm * 10 / static_cast<float>(r.disp_width)
                            : 432.0f / static_cast<float>(std::max(r.disp_width, r.disp_height));
  float W = s * static_cast<float>(r.disp_width), H = s * static_cast<float>(r.disp_height);
  // Puts the middle of the frame at 105 mm, 175 mm; x0 and y0 are its lower left corner.
  float x0 = mm(105) - static_cast<float>(r.disp_width / 2) * s;
  float y0 = mm(175) - static_cast<float>(r.disp_height / 2) * s;
  // The frame path is built twice because stroke consumes it. The second copy becomes the clip
  // path, which cuts off overlays that reach past the frame.
  for (int pass = 0; pass < 2; ++pass) {
    std::fprintf(f, "%.2f %.2f moveto\n%.2f 0 rlineto\n0 %.2f rlineto\n%.2f 0 rlineto\n0 %.2f rlineto\n", x0, y0, W,
                 H, -W, -H);
    std::fprintf(f, pass == 0 ? "stroke\n" : "closepath clip\n");
  }
  // The translation lies outside the gsave and the scaling inside it. The later grestore thus
  // drops the scaling to the unit square but keeps the origin at the frame corner, where the
  // overlays need it.
  std::fprintf(f, "0 0 moveto\nsave\n%.2f %.2f translate\ngsave\n%.2f %.2f scale\n", x0, y0, W, H);
  // step 7: raster.
  bool colour = r.ps_colour != 0;
  // The buffer holds exactly one raster row: one byte per pixel in grey, three in colour.
  std::fprintf(f, "/picstr %d string def\n", r.disp_width * (colour ? 3 : 1));
  // The matrix has a negative height because the rows are sent from the top down, while PostScript
  // y runs upwards. The hex data must follow this line directly, since the procedure reads it from
  // the program file itself.
  std::fprintf(f, "%d %d 8\n[ %d 0 0 %d 0 %d ]\n{ currentfile picstr readhexstring pop }\n%s\n", r.disp_width,
               r.disp_height, r.disp_width, -r.disp_height, r.disp_height, colour ? "false 3 colorimage" : "image");
  std::array<std::array<unsigned short, 3>, 64> level_rgb{};
  // Each colour query is a round trip to the X server, so the 64 levels are fetched once here and
  // not per pixel.
  if (colour)
    for (int i = 0; i < 64; ++i)
      pixel_rgb(r.level_pixels[static_cast<size_t>(i)], level_rgb[static_cast<size_t>(i)][0],
                level_rgb[static_cast<size_t>(i)][1], level_rgb[static_cast<size_t>(i)][2]);
  // Keeps the lines short: 12 pixels of 6 hex digits make 72 characters, 40 of 2 digits make 80.
  const int per_line = colour ? 12 : 40;
  for (int row = 0; row < r.disp_height; ++row) {
    int count = 0;
    for (int col = 0; col < r.disp_width; ++col) {
      int X, Y;
      if (r.binning < 2) {
        // When zoomed, neighbouring columns repeat one image pixel: at zoom 4, columns 0 to 3 all
        // give the origin.
        X = col / r.zoom + r.origin_x;
        Y = row / r.zoom + r.origin_y;
      } else {
        // With binning, the middle pixel of the group stands for all of it: at binning 3, column 2
        // covers 6 to 8 and takes 2 * 3 + 1 = 7.
        X = col * r.binning + r.binning / 2 + r.origin_x;
        Y = row * r.binning + r.binning / 2 + r.origin_y;
      }
      int p, q;
      qmv_screen_to_store(r.orientation, 1, r.oriented_width, r.oriented_height, X, Y, p, q);
      // The store coordinates count from 1, but this call takes them from 0.
      long long v = qmv_image_store_value(r, p - 1, q - 1, false);
      if (colour) {
        auto& c = level_rgb[static_cast<size_t>(qmv_level(v, r.disp_min, r.disp_max))];
        // Intensities have 16 bits; the raster takes the upper 8.
        std::fprintf(f, "%02X%02X%02X", c[0] >> 8, c[1] >> 8, c[2] >> 8);
      } else {
        // Values at or beyond the limits are settled first, so equal limits never reach the
        // division. With limits 0 and 1000, a value of 250 gives 63, or 192 once inverted.
        int g = v <= r.disp_min ? 0 : v >= r.disp_max ? 255
                                : static_cast<int>((v - r.disp_min) * 255 / (static_cast<long long>(r.disp_max) - r.disp_min));
        if (black_high) g = 255 - g;
        std::fprintf(f, "%02X", g);
      }
      if (++count == per_line) {
        std::fputc('\n', f);
        count = 0;
      }
    }
    // Ends a partly filled line, so each raster row starts on a new one. Line breaks between hex
    // digits are ignored when read.
    if (count) std::fputc('\n', f);
  }
  std::fprintf(f, "grestore\n");
  // step 8: overlays in screen pixels.
  std::fprintf(f, "/M {moveto} def /L {lineto} def /S {stroke} def\n/color0 {0.0 0.0 0.0 setrgbcolor} def\n");
  // A grey plot defines all seven colours as black, so the overlay code below can select colours
  // the same way in both modes.
  for (int k = 1; k <= 7; ++k) {
    if (colour) {
      unsigned short rr, gg, bb;
      pixel_rgb(r.overlay_pixels[static_cast<size_t>(k - 1)], rr, gg, bb);
      std::fprintf(f, "/color%d {%.4f %.4f %.4f setrgbcolor} def\n", k, rr / 65535.0, gg / 65535.0, bb / 65535.0);
    } else {
      std::fprintf(f, "/color%d {0.0 0.0 0.0 setrgbcolor} def\n", k);
    }
  }
  // From here on one unit is one screen pixel, and the shift by half a unit puts whole coordinates
  // on pixel centres, so stored overlay positions can be written as they are.
  std::fprintf(f, "color1\n%.5f %.5f scale\n0.5 0.5 translate\n1 setlinewidth\n", s, s);
  // Matches the color1 just written. A colour command is written only when an item differs from
  // the one before.
  int current = 1;
  auto use_colour = [&](int c) {
    if (c != current) {
      std::fprintf(f, "color%d\n", c);
      current = c;
    }
  };
  if (r.show_set1 || r.show_set2) {
    if (!r.symbols.empty())
      std::fprintf(f,
                   "/P { /ys exch def /xs exch def\nxs 0.5 sub ys M xs 0.5 add L\nS } def\n"
                   "/VC { /hs exch def /ys exch def /xs exch def\nxs hs sub ys M xs hs add ys L\n"
                   "xs ys hs sub M xs ys hs add L\nS } def\n"
                   "/CX { /hs exch def /ys exch def /xs exch def\nxs hs sub ys hs sub M\nxs hs add ys hs add L\n"
                   "xs hs add ys hs sub M\nxs hs sub ys hs add L\nS } def\n"
                   "/SQ { /hs exch def /ys exch def /xs exch def\nxs hs sub ys hs sub M\nxs hs sub ys hs add L\n"
                   "xs hs add ys hs add L\nxs hs add ys hs sub L\nxs hs sub ys hs sub L\nstroke } def\n");
    for (const Symbol& sy : r.symbols) {
      if (!qmv_item_visible(r, sy.flags)) continue;
      int dx, dy;
      qmv_item_offset(r, sy.flags, dx, dy);
      // Turns a row counted from the top into one counted from the bottom: with a height of 400,
      // row 0 becomes 399 and row 399 becomes 0.
      int x = sy.sx + dx, y = r.disp_height - (sy.sy + dy + 1);
      // The shape number packs a family and a size. Shape 14 gives 13, so family 1 and size 3: a
      // diagonal cross reaching 3 pixels each way. Families 0 and 2 are the upright cross and the
      // square, size 0 is a dot in any family, and a sized shape from family 3 on draws nothing.
      int sz = (sy.shape - 1) % 10, fam = (sy.shape - 1) / 10;
      if (sz < 0) sz = -sz;
      use_colour(sy.flags & 0x0f);
      if (sz == 0 && (sy.shape - 1) % 10 == 0)
        std::fprintf(f, "%d %d P\n", x, y);
      else if (fam == 0)
        std::fprintf(f, "%d %d %d VC\n", x, y, sz);
      else if (fam == 1)
        std::fprintf(f, "%d %d %d CX\n", x, y, sz);
      else if (fam == 2)
        std::fprintf(f, "%d %d %d SQ\n", x, y, sz);
    }
    for (const Vector& v : r.vectors) {
      if (!qmv_item_visible(r, v.flags)) continue;
      int dx, dy;
      qmv_item_offset(r, v.flags, dx, dy);
      use_colour(v.flags & 0x0f);
      std::fprintf(f, "%d %d M %d %d L S\n", v.sx1 + dx, r.disp_height - (v.sy1 + dy + 1), v.sx2 + dx,
                   r.disp_height - (v.sy2 + dy + 1));
    }
    // The sizes belong to fonts 1 to 5. They are subject to the scale set above, so texts shrink
    // and grow with the picture.
    static const float kPoints[5] = {8, 12, 14, 18, 24};
    for (const Text& t : r.texts) {
      if (!qmv_item_visible(r, t.flags)) continue;
      int dx, dy;
      qmv_item_offset(r, t.flags, dx, dy);
      int c = t.flags & 0x0f;
      if (c != current) {
        std::fprintf(f, "color%d\n", c);
        current = c;
      }
      std::fprintf(f, "/%s findfont %.3f scalefont setfont\n", t.bold ? "Courier-Bold" : "Courier",
                   kPoints[std::clamp<int>(t.font, 1, 5) - 1]);
      std::fprintf(f, "%d %d M (%s) show\n", t.sx + dx, r.disp_height - (t.sy + dy + 1), qmv_ps_escape(t.text).c_str());
    }
  }
  if (r.mag_follow == 0) {
    int x = r.pick_box[0], y = r.disp_height - (r.pick_box[1] + 1), w = r.pick_box[2], h = r.pick_box[3];
    // The box includes its first pixel, hence the -1: x = 20 with a width of 10 runs from 20 to
    // 29.
    std::fprintf(f, "color7\n%d %d M\n%d %d L\n%d %d L\n%d %d L\n%d %d L S\n", x, y, x + w - 1, y, x + w - 1,
                 y - h + 1, x, y - h + 1, x, y);
  }
  if (r.show_values == 1 && r.digits_zoom <= r.zoom && r.colour_scheme < 4) {
    std::fprintf(f, "/Helvetica findfont 12 scalefont setfont\n");
    // Number of image pixels across the view, each printed once: 512 screen pixels at zoom 8 give
    // 64.
    int nx = static_cast<int>(std::lround(static_cast<double>(r.disp_width) / r.zoom));
    int ny = static_cast<int>(std::lround(static_cast<double>(r.disp_height) / r.zoom));
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        int a, b;
        qmv_screen_to_user(r.view_orientation, 1, r.oriented_width, r.oriented_height, r.origin_x + i, r.origin_y + j, a, b);
        long v = qmv_image_value_at(r, a, b);
        // Middle of the enlarged pixel: at zoom 8, pixel 2 covers 16 to 23 and its number is
        // centred on 20.
        int cx = i * r.zoom + r.zoom / 2, cy = j * r.zoom + r.zoom / 2;
        int lv = qmv_level(v, r.disp_min, r.disp_max);
        unsigned short rr, gg, bb;
        pixel_rgb(r.level_pixels[static_cast<size_t>(lv)], rr, gg, bb);
        // Picks black digits on bright pixels and white on dark ones, judged by the red intensity
        // alone.
        std::fprintf(f, "%s\n", rr > 40000 ? "0.0 0.0 0.0 setrgbcolor" : "1.0 1.0 1.0 setrgbcolor");
        std::fprintf(f, "%d %d M (%ld)\ndup stringwidth pop 2 div neg 0 rmoveto show\n", cx, r.disp_height - (cy + 1), v);
      }
  }
  // Undoes the save made before the raster, so the translation and scaling end with this page.
  std::fprintf(f, "color1\nrestore\nshowpage\n");
}

void qmv_image_ps_button(int index, int) {
  ImageRecord* r = record_at(index);
  ViewObject* o = qmv_object_at(index);
  // Allows one dialogue per image at a time.
  if (!r || !o || r->ps_reply) return;
  // The callback captures nothing and receives the object index instead, so it looks the record up
  // again at every reply and does nothing if the image no longer exists.
  r->ps_reply = qmv_panel_io(o->handle, r->image_window, 2, 2, 50, 10, 100, 2, 1, 1, r->disp_width - 4, 0,
                             [](int idx, const char* reply, int, int, int tag, int flag) {
                               ImageRecord* rr = record_at(idx);
                               if (!rr) return;
                               ImageRecord& r = *rr;
                               // The dialogue was abandoned; cleanup also removes the temporary
                               // file if one was already open.
                               if (flag == -1) {
                                 cleanup(r, idx);
                                 return;
                               }
                               std::string_view rep(reply);
                               switch (tag) {
                                 case 1: {
                                   // A flag of 0 ends the dialogue at the file name, whereas at
                                   // the later questions it selects the default.
                                   if (flag == 0) {
                                     cleanup(r, idx);
                                     return;
                                   }
                                   std::string path(rep.substr(rep.find_first_not_of(' ')));
                                   path.resize(static_cast<size_t>(qmv_trimmed_length(path.c_str(), static_cast<int>(path.size()))));
                                   // Writable target: an existing file must be writable, and
                                   // a temporary beside it must be creatable.
                                   std::string tmp = path + ".XXXXXX";
                                   // mkstemp writes the final name over the X characters, so it
                                   // needs a modifiable, null-terminated buffer; the real name is
                                   // read back from it below.
                                   std::vector<char> tbuf(tmp.begin(), tmp.end());
                                   tbuf.push_back('\0');
                                   int fd = -1;
                                   // Renaming onto a file does not ask for write permission on
                                   // that file, so a write-protected target has to be refused
                                   // here.
                                   if (access(path.c_str(), F_OK) != 0 || access(path.c_str(), W_OK) == 0)
                                     fd = mkstemp(tbuf.data());
                                   if (fd < 0) {
                                     if (popup(r, "**Cannot open file**", "Retry", "Cancel") == 1)
                                       ask(r, 1);
                                     else
                                       cleanup(r, idx);
                                     return;
                                   }
                                   // mkstemp creates the file readable by its owner only, and
                                   // these permissions stay with it when it becomes the plot.
                                   fchmod(fd, 0644);
                                   // The stream takes over the descriptor, so closing ps_file
                                   // closes both.
                                   r.ps_file = fdopen(fd, "w");
                                   r.ps_path = path;
                                   r.ps_temp = tbuf.data();
                                   // The title and the four comment lines get their 80
                                   // characters now; without them the dialogue ends.
                                   r.ps_title.clear();
                                   for (auto& c : r.ps_comments) c.clear();
                                   if (!qmv_allocated([&] { r.ps_title.reserve(81); })) {
                                     popup(r, "**Unable to allocate required memory for title**", "Continue", nullptr);
                                     cleanup(r, idx);
                                     return;
                                   }
                                   if (!qmv_allocated([&] {
                                         for (auto& c : r.ps_comments) c.reserve(81);
                                       })) {
                                     popup(r, "**Unable to allocate required memory for comments**", "Continue",
                                           nullptr);
                                     cleanup(r, idx);
                                     return;
                                   }
                                   // Sets every answer to its default now, so the writer finds
                                   // defined values even when questions are skipped.
                                   r.ps_colour = 0;
                                   r.ps_user_width = 0;
                                   r.ps_width_cm = 15.0f;
                                   r.ps_annotate = r.ps_heading = r.ps_key = r.ps_comments_on = 1;
                                   r.ps_comment_count = 0;
                                   ask(r, 2);
                                   return;
                                 }
                                 case 2:
                                   r.ps_colour = flag && first_word_starts(reply, "yY");
                                   ask(r, 3);
                                   return;
                                 case 3:
                                   r.ps_user_width = flag && first_word_starts(reply, "uU");
                                   // The width question is asked only for user scaling.
                                   ask(r, r.ps_user_width ? 4 : 5);
                                   return;
                                 case 4: {
                                   char* end = nullptr;
                                   float w = std::strtof(reply, &end);
                                   // Text without a leading number leaves end at the start of the
                                   // reply, and zero or negative widths are refused as well; each
                                   // gives 15 cm. A reply of "12 cm" is read as 12.
                                   r.ps_width_cm = (flag && end != reply && w > 0) ? w : 15.0f;
                                   ask(r, 5);
                                   return;
                                 }
                                 case 5:
                                   r.ps_title = rep.substr(0, 80);
                                   ask(r, 6);
                                   return;
                                 case 6:
                                   // The default is yes here and in the next three questions, so
                                   // only a reply starting with n or N switches the part off.
                                   // Declining annotation skips all remaining questions and writes
                                   // the plot at once.
                                   r.ps_annotate = !(flag && first_word_starts(reply, "nN"));
                                   if (r.ps_annotate)
                                     ask(r, 7);
                                   else
                                     write_and_finish(r, idx);
                                   return;
                                 case 7: {
                                   r.ps_heading = !(flag && first_word_starts(reply, "nN"));
                                   if (r.ps_heading) {
                                     std::time_t now = std::time(nullptr);
                                     char buf[32];
                                     ctime_r(&now, buf);
                                     // ctime_r ends its 24 characters with a newline, which the
                                     // precision cuts off.
                                     std::snprintf(r.ps_date, sizeof r.ps_date, "%.24s", buf);
                                   }
                                   ask(r, 8);
                                   return;
                                 }
                                 case 8:
                                   r.ps_key = !(flag && first_word_starts(reply, "nN"));
                                   ask(r, 9);
                                   return;
                                 case 9:
                                   r.ps_comments_on = !(flag && first_word_starts(reply, "nN"));
                                   if (r.ps_comments_on) {
                                     r.ps_comment_count = 0;
                                     // Counts from 1, unlike ps_line, which counts from 0.
                                     r.ps_longest = 1;
                                     r.ps_longest_len = 0;
                                     r.ps_line = 0;
                                     ask(r, 10);
                                   } else {
                                     write_and_finish(r, idx);
                                   }
                                   return;
                                 default: {
                                   std::string_view c = rep.substr(0, 80);
                                   if (c.find_first_not_of(' ') != std::string_view::npos) {
                                     r.ps_comments[static_cast<size_t>(r.ps_line)].assign(c);
                                     r.ps_comment_count = r.ps_line + 1;
                                     if (static_cast<int>(c.size()) > r.ps_longest_len) {
                                       r.ps_longest = r.ps_line + 1;
                                       r.ps_longest_len = static_cast<int>(c.size());
                                     }
                                   }
                                   // Advances for blank lines too, which keeps ps_line equal to
                                   // tag - 10.
                                   ++r.ps_line;
                                   if (tag < 13)
                                     ask(r, tag + 1);
                                   else
                                     write_and_finish(r, idx);
                                   return;
                                 }
                               }
                             });
  XWindowAttributes a;
  // The item is mapped by its creation; give it the focus once viewable.
  for (int i = 0; i < 20; ++i) {
    if (XGetWindowAttributes(display().display, r->ps_reply->window, &a) && a.map_state == IsViewable) break;
    // Sends the pending requests and waits until the server has handled them, so the next query
    // sees their effect. After 20 attempts the dialogue goes on regardless.
    XSync(display().display, False);
    qmv_delay(5);
  }
  ask(*r, 1);
}

}  // namespace qmv
