/*
 * Performs the start-up loading on the first timer tick and, in autoload mode, polls a status file
 * for new images on that tick and later ones. The first tick settles whether polling goes on: if
 * the status file could not be opened, autoload is switched off. Each poll reads one line, splits
 * it into counter and path, and loads the image when the counter has changed.
 */
#include "startup/autoload.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "display/loading.hpp"
#include "spots/spot_loading.hpp"
#include "startup/file_chooser.hpp"

namespace viewer {

// The line "17 /data/run 1/a.img" gives counter 17 and path "/data/run 1/a.img": the number ends
// at the first blank, and trimming takes off only the outer white space.
void parse_status_line(const std::string& line, int* counter, std::string* path) {
  *counter = 0;
  path->clear();
  std::size_t i = 0;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  char* end = nullptr;
  const long v = std::strtol(line.c_str() + i, &end, 10);
  if (end == line.c_str() + i) return;  // no number: counter 0, no path
  *counter = static_cast<int>(v);
  i = static_cast<std::size_t>(end - line.c_str());
  // The path is the rest of the line: the folders of a run may hold blanks.
  *path = line.substr(std::min(i, line.size()));
  trim_spaces(*path);
}

bool timer_func(ViewerContext& ctx) {
  ImageState& im = ctx.img;
  if (ctx.first_tick) {
    ctx.first_tick = false;
    bool opened = false;
    if (ctx.opt.autoload) {
      const char* env = std::getenv("QWELSTATUSFILE");
      if (env) {
        ctx.status_file = env;
        std::ifstream f(ctx.status_file);
        opened = f.good();
        if (!opened) text(ctx, "Can not open QWELSTATUSFILE: " + ctx.status_file + "\n");
      } else {
        text(ctx, "Warning: environment variable QWELSTATUSFILE not set");
      }
    } else if (im.image_filename.empty()) {
      ctx.ui->raise_file_chooser();
    } else {
      std::string name = im.image_filename;
      // A plain name that is missing falls back to its ".Z" form.
      if (!isfile(name) && isfile(name + ".Z")) name += ".Z";
      if (!isfile(name)) {
        text(ctx, "No such file: " + im.image_filename + "\n");
        ctx.ui->raise_file_chooser();
      } else if (load_image_file(ctx, name) == -1) {
        ctx.ui->raise_file_chooser();
      }
      if (!im.pred_filename.empty()) load_prediction_file(ctx, im.pred_filename);
    }
    // Comes after the image load, so that the parameters can be used to predict the image just
    // shown.
    if (!im.param_filename.empty()) denzo_load_param(ctx, im.param_filename);
    ctx.ui->draw_image();  // the spot list loaded here goes over the image
    // Clearing this also makes the function return false, which ends the polling.
    if (!opened) ctx.opt.autoload = 0;
  }
  if (ctx.opt.autoload) {
    std::ifstream f(ctx.status_file);
    if (!f) {
      // Once polling has begun, a file that can not be opened is only reported, and the next tick
      // tries again.
      std::fprintf(stderr, "lorp: Can not open QWELSTATUSFILE: \"%s\"\n", ctx.status_file.c_str());
    } else {
      std::string line;
      std::getline(f, line);
      if (line.size() > 255) line.resize(255);
      int counter;
      std::string path;
      parse_status_line(line, &counter, &path);
      if (path.empty()) {
        std::fprintf(stderr, "lorp: No image in QWELSTATUSFILE: \"%s\"\n", ctx.status_file.c_str());
      } else if (counter != 0 && counter != ctx.last_count) {
        // Recorded before the load, so a failed image is not tried again until the counter
        // changes. A counter of 0 never starts a load.
        ctx.last_count = counter;
        im.image_filename = path;
        std::fprintf(stderr, "Auto Loading: %s\n", path.c_str());
        if (!isfile(path)) im.image_filename = path + ".Z";
        if (isfile(im.image_filename)) load_image_file(ctx, im.image_filename);
      } else if (ctx.opt.debug) {
        std::fprintf(stderr, "qwel_count=%d prev_qwel_count=%d file=%s\n", counter, ctx.last_count,
                     path.c_str());
      }
    }
  }
  return ctx.opt.autoload != 0;
}

}  // namespace viewer
