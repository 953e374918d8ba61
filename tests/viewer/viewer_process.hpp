// A viewer started in the background for the window tests: its standard
// error goes to a file, its widget dump (LORP_WIDGET_DUMP) to another; it
// is ended by its pid when the object goes out of scope.
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace viewer_fixture {

class ViewerProcess {
 public:
  ViewerProcess(const std::string& program, const std::vector<std::string>& args,
                const std::string& display, const std::filesystem::path& scratch);
  ~ViewerProcess();
  ViewerProcess(const ViewerProcess&) = delete;
  ViewerProcess& operator=(const ViewerProcess&) = delete;

  // Waits until the dump holds `text` (or the program ended); true when it does.
  bool wait_dump(const std::string& text, int timeout_ms = 10000) const;
  std::string dump() const;
  std::string err() const;
  // "window NAME id x y w h" lines of the dump.
  struct Geometry {
    unsigned long id = 0;
    int x = 0, y = 0, w = 0, h = 0;
  };
  Geometry window(const std::string& name) const;
  // Where the image lies in its drawing area: x, y, width, height.
  std::array<int, 4> image_pos() const;
  // A "key: value" line of the dump.
  std::string value(const std::string& key) const;
  // The layout dump beside the widget dump: every managed widget of the
  // windows with its path of names from its shell, class, window, place
  // and size in its parent, the size it asks for (a text field: the width
  // its text needs) and the frame a manager draws inside its edges.
  struct Placed {
    std::string path, cls;
    unsigned long id = 0;
    int x = 0, y = 0, w = 0, h = 0, pref_w = 0, pref_h = 0, inset = 0;
  };
  std::vector<Placed> layout() const;
  // Waits for the program to end; its exit status (or -1 on time-out).
  int wait_exit(int timeout_ms = 10000);
  // Ends the program at once (SIGKILL) and reaps it, for programs that
  // take their time over SIGTERM (a window manager).
  void kill_now();

 private:
  pid_t pid_ = -1;
  std::filesystem::path dump_, err_;
};

}  // namespace viewer_fixture
