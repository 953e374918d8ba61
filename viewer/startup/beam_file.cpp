#include "startup/beam_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "display/mapping.hpp"
#include "formats/numeric.hpp"

namespace viewer {

std::string get_beamfile(const ViewerContext& ctx) {
  const std::string& name = ctx.img.image_filename;
  if (name.empty()) return "";
  std::string dir;
  const auto slash = name.rfind('/');
  if (slash == std::string::npos)
    dir = ".";
  else if (slash == 0)
    dir = "";  // a file in the root: "/.lorp_beam_center"
  else
    dir = name.substr(0, slash);
  // The image's own directory as it is named: a blank in it is part of the
  // name (taking white space out named a directory that is not there, and
  // the beam position was then neither kept nor found again).
  return dir + "/.lorp_beam_center";
}

void store_beam_position(ViewerContext& ctx, double x, double y) {
  const std::string path = get_beamfile(ctx);
  if (path.empty()) return;
  if (x == ctx.last_beam_x && y == ctx.last_beam_y && path == ctx.last_beam_file) return;
  ctx.last_beam_file = path;
  ctx.last_beam_x = x;
  ctx.last_beam_y = y;
  // O_NOFOLLOW: a link planted under the name is not written through.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char b[96];
  const int n = std::snprintf(b, sizeof b, "%d %d %d %d", irint(x), irint(y), ctx.img.image_width,
                              ctx.img.image_height);
  if (n > 0 && ::write(fd, b, static_cast<std::size_t>(n)) != n) {
    // A failed write is silent, as a failed open is.
  }
  ::close(fd);
}

void get_beam_position(const ViewerContext& ctx, double* x, double* y) {
  if (ctx.img.argv_beam_x != -1000 && ctx.img.argv_beam_y != -1000) {
    mm_to_pixel(ctx, ctx.img.argv_beam_x, ctx.img.argv_beam_y, x, y);
    return;
  }
  *x = *y = -1;
  const std::string path = get_beamfile(ctx);
  if (path.empty()) return;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return;
  double bx, by;
  int w, h;
  if (std::fscanf(f, "%lf%lf%d%d", &bx, &by, &w, &h) == 4 && w == ctx.img.image_width &&
      h == ctx.img.image_height) {
    *x = bx;
    *y = by;
  }
  std::fclose(f);
}

}  // namespace viewer
