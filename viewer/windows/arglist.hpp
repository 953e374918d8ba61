// A toolkit argument list and the visual resources every builder begins
// its list with.
#pragma once

#include <Xm/Xm.h>

#include <vector>

#include "windows/x_viewer.hpp"

namespace viewer {

struct ArgList {
  std::vector<Arg> v;
  template <typename T>
  void add(const char* name, T value) {
    Arg g;
    XtSetArg(g, const_cast<char*>(name), (XtArgVal)(value));
    v.push_back(g);
  }
  Arg* data() { return v.data(); }
  Cardinal size() const { return static_cast<Cardinal>(v.size()); }
};

// Depth, visual and colormap of the viewer's own visual when it is not the
// screen's default one (or the colormap alone with a private colormap).
ArgList setupvisual(const XState& x);

}  // namespace viewer
