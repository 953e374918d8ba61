/*
 * Turns an 8-bit indexed picture and its 256 colours into one EPS page held in a string. The page
 * geometry is worked out first, because the translate and scale lines, the image matrix and the
 * closing bounding box depend on it. Header, body and trailer are then appended in that order, the
 * body being either an encoded level 2 image or level 1 run pairs with their decoding procedure.
 * Writing to disk starts after the whole page exists, so a rejected picture leaves the target file
 * alone.
 */
#include "formats/postscript.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "formats/message_text.hpp"
#include "lib/common/output_file.hpp"

namespace viewer {

namespace {

// Sizes are in inches. The corners are those of the picture on the page, while X and Y are its
// extents along its own width and height, so in landscape the page box is Y wide and X tall.
struct Geometry {
  bool landscape = false;
  float llx = 0, lly = 0, urx = 0, ury = 0, X = 0, Y = 0;
};

// Fits the picture into 8 by 10.5 inches, centred on (4.25, 5.5), and turns it when that allows a
// larger scale. For 2000 x 1000 the scales are 0.004 upright and 0.00525 turned, so it is
// landscape with X = 10.5 and Y = 5.25, and the corners are (1.625, 0.25) and (6.875, 10.75).
Geometry page_geometry(int width, int height) {
  Geometry g;
  const float portrait = std::min(8.0f / width, 10.5f / height);
  const float landscape = std::min(10.5f / width, 8.0f / height);
  g.landscape = landscape > portrait;
  const float A = g.landscape ? 10.5f : 8.0f, B = g.landscape ? 8.0f : 10.5f;
  if (B * width <= A * height) {
    g.Y = B;
    g.X = B * width / height;
  } else {
    g.X = A;
    g.Y = A * height / width;
  }
  if (!g.landscape) {
    g.llx = 4.25f - g.X / 2;
    g.lly = 5.5f - g.Y / 2;
    g.urx = g.llx + g.X;
    g.ury = g.lly + g.Y;
  } else {
    g.llx = 4.25f - g.Y / 2;
    g.lly = 5.5f - g.X / 2;
    g.urx = g.llx + g.Y;
    g.ury = g.lly + g.X;
  }
  return g;
}

// Maps the scaled unit square to pixel positions. Upright, the negative height puts row 0 at the
// top. Turned, a pixel lies X * row / width to the right and Y * column / height up; since X / Y =
// width / height, the picture fills the Y by X box.
std::string image_matrix(const Geometry& g, int width, int height) {
  return g.landscape ? format_text("  [0 %d %d 0 0 0]", width, height)
                     : format_text("  [%d 0 0 -%d 0 %d]", width, height, height);
}

void header(std::string& o, const std::string& title) {
  const passwd* pw = getpwuid(getuid());
  char host[256] = "";
  // The last byte is held back, so the zeroed array stays terminated even if the name is cut.
  gethostname(host, sizeof host - 1);
  const std::time_t now = std::time(nullptr);
  // The default newline still ends the date line if localtime fails.
  char date[64] = "\n";
  if (const std::tm* t = std::localtime(&now)) std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y\n", t);
  o += "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox:(atend)\n%%Creator: lorp\n";
  o += format_text("%%%%For: %s@%s (%s)\n", pw ? pw->pw_name : "", host,
                   pw && pw->pw_gecos ? pw->pw_gecos : "");
  o += "%%CreationDate: ";
  o += date;
  o += "%%DocumentData: Clean7Bit\n%%Title: " + title + "\n";
  o += "%%Pages: 1\n%%Requirements: color\n%%Extensions: CMYK\n%%EndComments\n\n"
       "%%EndProlog\n%%Page: 1 1\n\ngsave\n/inch {72 mul} def\n";
}

// Supplies the box that the header deferred with (atend), rounded to whole points at 72 per inch,
// and closes the gsave opened there.
void trailer(std::string& o, const Geometry& g) {
  o += "showpage grestore\n\n%%Trailer\n";
  o += format_text("%%%%BoundingBox: %.0f %.0f %.0f %.0f\n", g.llx * 72.0, g.lly * 72.0,
                   g.urx * 72.0, g.ury * 72.0);
  o += "%%EOF\n";
}

// The colour table as hex, a newline after every 12 entries.
void colour_hex(std::string& o, const ColourTable& c) {
  for (int i = 0; i < 256; ++i) {
    // The shifts keep the high byte of the 16-bit channels, so 0xffff becomes ff.
    o += format_text("%02x%02x%02x", c[static_cast<std::size_t>(i)].red >> 8,
                     c[static_cast<std::size_t>(i)].green >> 8, c[static_cast<std::size_t>(i)].blue >> 8);
    if (i % 12 == 11) o += '\n';
  }
}

const char kGamma[] =
    "% [ { 1.0 exp } /exec load currenttransfer /exec load ] cvx settransfer % modify gamma\n";

}  // namespace

// Encodes 2 to 128 equal bytes as 257 - length and the byte, and other stretches as length - 1
// followed by the literals. The input A A B C C gives 255 A 0 B 255 C, so 6 is returned although
// the end byte makes 7.
std::size_t runlenencode(std::string& out, const std::uint8_t* in, std::size_t n) {
  const std::size_t start = out.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 1 < n && in[i] == in[i + 1]) {
      std::size_t run = 2;
      while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
      out += static_cast<char>(257 - run);
      out += static_cast<char>(in[i]);
      i += run;
    } else {
      std::size_t lit = 1;
      while (i + lit < n && lit < 128 && !(i + lit + 1 < n && in[i + lit] == in[i + lit + 1])) {
        if (lit == 127 && i + lit + 1 < n) break;
        ++lit;
      }
      out += static_cast<char>(lit - 1);
      out.append(reinterpret_cast<const char*>(in + i), lit);
      i += lit;
    }
  }
  const std::size_t written = out.size() - start;
  out += static_cast<char>(128);
  return written;
}

std::size_t ascii85encode(std::string& out, const std::uint8_t* in, std::size_t n) {
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < n; i += 4) {
    std::uint8_t g[4] = {0, 0, 0, 0};
    const std::size_t k = std::min<std::size_t>(4, n - i);
    for (std::size_t j = 0; j < k; ++j) g[j] = in[i + j];
    std::uint32_t v = (std::uint32_t{g[0]} << 24) | (std::uint32_t{g[1]} << 16) |
                      (std::uint32_t{g[2]} << 8) | g[3];
    // The z shortcut stands for four real zero bytes, hence the test that the group is full.
    if (v == 0 && k == 4) {
      out += 'z';
      continue;
    }
    char d[5];
    // Digits come out least significant first, so they are filled from the back; adding 33 makes
    // them printable.
    for (int j = 4; j >= 0; --j) {
      d[j] = static_cast<char>(v % 85 + 33);
      v /= 85;
    }
    out.append(d, 5);
  }
  out += "~>";
  return out.size() - start;
}

bool postscript_page(const std::uint8_t* px, int width, int height, const ColourTable& colours,
                     const std::string& title, int level, std::string& o, std::string& error) {
  o.clear();
  // Tested before the geometry, which divides by both sizes.
  if (width > PS_MAX_WIDTH || width < 1 || height < 1) {
    error = format_text("Lorp: image is too wide (%d), %d is max supported width", width,
                        PS_MAX_WIDTH);
    return false;
  }
  const Geometry g = page_geometry(width, height);
  const std::string translate = format_text("%f inch %f inch translate", g.llx, g.lly);
  const std::string scale = format_text("%f inch %f inch scale", g.X, g.Y);
  header(o, title);
  if (level == 2) {
    o += format_text("/ncolors %d def\n/width %d def\n/height %d def\n\n", 256, width, height);
    o += kGamma;
    o += "% sclippath 0 0 0 setrgbcolor fill % Black background\n\n";
    o += "[/Indexed /DeviceRGB ncolors 1 sub\n<";
    colour_hex(o, colours);
    o += ">\n] setcolorspace\n\n" + translate + "\n" + scale + "\n\n";
    o += "<<\n     /ImageType 1\n     /Width width /Height height\n     /BitsPerComponent 8\n"
         "     /MultipleDataSources false\n     /Decode [0 ncolors 1 sub]\n     /ImageMatrix" +
         image_matrix(g, width, height) +
         "\n     /Interpolate true\n"
         "     /DataSource currentfile /ASCII85Decode filter /RunLengthDecode filter\n>>\nimage\n";
    std::string rle, a85;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    rle.reserve(n + n / 127 + 8);
    runlenencode(rle, px, n);
    a85.reserve(rle.size() * 5 / 4 + 8);
    ascii85encode(a85, reinterpret_cast<const std::uint8_t*>(rle.data()), rle.size());
    // Starting at 12 ends the first line after 68 characters; later full lines hold 81, as the
    // character after a break is not counted.
    int count = 12;
    for (char c : a85) {
      if (count == 80) {
        o += '\n';
        count = 0;
        o += c;
        continue;
      }
      o += c;
      ++count;
    }
    o += '\n';
  } else {
    o += kGamma;
    o += "/buffer 2 string def\n";
    o += format_text("/rgbmap %4d string def\n", 768);
    o += "/rgb (000) def\n";
    o += format_text("/pixelbuf %d 3 mul string def %% 3 times max runlength possible\n", width);
    o += "\n/drawcolorimage {\n";
    o += format_text("  %4d %4d %2d\n", width, height, 8);
    o += image_matrix(g, width, height) + "\n";
    o += "  {currentfile buffer readhexstring pop pop  % get run length & color info\n"
         "    /npixels buffer 0 get 1 add 3 mul store  % number of pixels (run length)\n"
         "    /color buffer 1 get 3 mul store          % color of pixels\n"
         "    /pixels pixelbuf 0 npixels getinterval store % substring to hold colors\n"
         "    /rgb rgbmap color 3 getinterval store    % get rgb value\n"
         "    0 3 npixels -1 add {\n"
         "\t  pixels exch rgb putinterval\n"
         "    } for\n"
         "    pixels                                   % Return color values\n"
         "  }\n  false 3\n  colorimage\n} bind def\n";
    o += translate + "\n" + scale + "\n";
    o += "%clippath 0 0 0 setrgbcolor fill % Black background\n";
    o += "\n% get rgb color table\ncurrentfile rgbmap readhexstring pop pop\n";
    colour_hex(o, colours);
    o += "\n\ndrawcolorimage\n";
    int digits = 0;
    char pair[16];
    // Runs end with their row, so one needs at most width pixels of pixelbuf.
    for (int r = 0; r < height; ++r) {
      const std::uint8_t* row = px + static_cast<std::size_t>(r) * width;
      int run = 0;
      std::uint8_t colour = row[0];
      for (int c = 0; c < width; ++c) {
        // The stored byte is run - 1, so 256 pixels, written as ff, is the longest run it can
        // hold.
        if (row[c] != colour || run == 256) {
          std::snprintf(pair, sizeof pair, "%02x%02x", static_cast<unsigned>(run - 1) & 0xffu, unsigned{colour});
          o += pair;
          digits += 4;
          colour = row[c];
          run = 0;
        }
        ++run;
        if (digits >= 80) {
          o += '\n';
          digits = 0;
        }
      }
      std::snprintf(pair, sizeof pair, "%02x%02x", static_cast<unsigned>(run - 1) & 0xffu, unsigned{colour});
      o += pair;
      digits += 4;
    }
    o += '\n';
  }
  trailer(o, g);
  return true;
}

bool write_postscript(const std::string& path, const std::uint8_t* px, int width, int height,
                      const ColourTable& colours, const std::string& title, int level,
                      std::string& error) {
  std::string page;
  if (!postscript_page(px, width, height, colours, title, level, page, error)) return false;
  if (level == 2) std::fprintf(stderr, "Using Level 2 Postscript.\n");
  if (!kyp::write_file_replacing(path, page)) {
    error = "write error on " + path;
    return false;
  }
  return true;
}

}  // namespace viewer
