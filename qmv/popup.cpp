// The three modal popups: one-line dialog, item menu and one- or two-button
// query. Each runs its own event loop on its own undecorated window. The
// dialog and the menu hand exposures of other windows to their owners and
// drop only other windows' input; the query leaves other events queued.
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qmv.hpp"

namespace qmv {

namespace {

// Column pitch, line height and ascent of one font size, with its normal and bold faces. The faces
// come from qmv_font and are only borrowed: no popup frees them.
struct Metrics {
  int w = 0, lh = 0, asc = 0, desc = 0;
  XFontStruct* normal = nullptr;
  XFontStruct* bold = nullptr;
};

// The size must lie in 1 to 5, the range of the font table in DisplayState, so each popup clamps
// its argument before calling.
Metrics metrics(int size) {
  Metrics m;
  qmv_font_size(size, 2, m.w, m.lh, m.asc, m.desc);
  m.normal = qmv_font(size, 0);
  m.bold = qmv_font(size, 1);
  return m;
}

// Moves (x, y) so that a width x height window fits the screen; returns
// whether it was moved (the corner mark is then not drawn).
bool fit_screen(int& x, int& y, int width, int height) {
  auto& d = display();
  bool moved = false;
  // The size leaves out the window border; the 2 stands for one border pixel on either side. With
  // a 1280 pixel screen, x = 1100 and width = 200, 1302 >= 1280 holds and x becomes 1078.
  if (x + width + 2 >= d.screen_width()) {
    x = d.screen_width() - width - 2;
    moved = true;
  }
  if (y + height + 2 >= d.screen_height()) {
    y = d.screen_height() - height - 2;
    moved = true;
  }
  // The clamp comes last because a window larger than the screen has just been given a negative
  // position; its top left corner then stays visible.
  x = std::max(x, 0);
  y = std::max(y, 0);
  return moved;
}

// Draws a small arrow whose tip is the window's top left corner, the point the caller asked for.
// It first clears the frame's corner, so it has to run after frame().
void corner_mark(Window w, GC gc) {
  ::Display* dpy = display().display;
  XClearArea(dpy, w, 0, 0, 7, 7, False);
  XSegment s[7] = {{0, 0, 4, 0}, {0, 1, 4, 1}, {0, 0, 0, 4}, {1, 0, 1, 4},
                   {0, 0, 9, 9}, {4, 3, 9, 8}, {3, 4, 8, 9}};
  XDrawSegments(dpy, w, gc, s, 7);
}

// Draws three nested rectangles in `colour`, or in black unless the display is in colour mode 2,
// and a black line inside them. XDrawRectangle covers one pixel more than the width it is given,
// hence the extra 1 taken off each size. The foreground is left black, as the text drawing that
// follows relies on it.
void frame(Window w, GC gc, int width, int height, unsigned long colour) {
  auto& d = display();
  ::Display* dpy = d.display;
  XSetForeground(dpy, gc, d.std_pixels[QMV_BLACK]);
  XDrawRectangle(dpy, w, gc, 3, 3, static_cast<unsigned>(width - 7), static_cast<unsigned>(height - 7));
  XSetForeground(dpy, gc, d.colour_mode == 2 ? colour : d.std_pixels[QMV_BLACK]);
  for (int i = 0; i < 3; ++i)
    XDrawRectangle(dpy, w, gc, i, i, static_cast<unsigned>(width - 2 * i - 1),
                   static_cast<unsigned>(height - 2 * i - 1));
  XSetForeground(dpy, gc, d.std_pixels[QMV_BLACK]);
}

// Places every character at its own multiple of `pitch`, so that text keeps its columns whichever
// face is used. The view need not be zero-terminated, since one character is sent at a time. The
// GC is left with font `f` selected.
void draw_chars(Window w, GC gc, XFontStruct* f, int x, int y, int pitch, std::string_view s,
                bool skip_blanks = false) {
  ::Display* dpy = display().display;
  XSetFont(dpy, gc, f->fid);
  for (size_t i = 0; i < s.size(); ++i) {
    if (skip_blanks && s[i] == ' ') continue;
    XDrawString(dpy, w, gc, x + static_cast<int>(i) * pitch, y, &s[i], 1);
  }
}

// Events of other windows while a grabbing popup is open: exposures go to
// their owners, input is dropped.
void pass_on(XEvent& e) {
  // The event has already left the queue, so whatever is not dispatched here is lost. Configure
  // and map changes go on as well, to let the owners keep their windows up to date.
  if (e.type == Expose || e.type == GraphicsExpose || e.type == ConfigureNotify ||
      e.type == MapNotify || e.type == UnmapNotify)
    qmv_dispatch(e);
}

// The caller owns the GC and frees it with XFreeGC once its loop has ended.
GC popup_gc(Window w) {
  auto& d = display();
  GC gc = XCreateGC(d.display, w, 0, nullptr);
  XSetBackground(d.display, gc, d.std_pixels[QMV_WHITE]);
  XSetForeground(d.display, gc, d.std_pixels[QMV_BLACK]);
  return gc;
}

// Returns a view into the same characters, so the text must outlive it. Only spaces are cut, not
// tabs; an all-blank text gives an empty view.
std::string_view cut_blanks(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

}  // namespace

// Edits `ans` in a local event loop and copies it to the caller once the window is gone. Escape or
// lack of memory returns -1, too little room for an answer returns -4, and Return gives 0 or 1.
int qmv_popup_dialog(int x, int y, const char* prompt, int prompt_length, int field_width,
                     char* answer, int answer_length, int font_size, int bold_mode, int corner) {
  auto& d = display();
  ::Display* dpy = d.display;
  font_size = std::clamp(font_size, 1, 5);
  Metrics m = metrics(font_size);
  // Typing is limited by the magnitude of the length; its sign is passed on untouched to
  // qmv_copy_string.
  int maxlen = std::abs(answer_length);
  std::string ans;
  // The answer's whole room first, so that typing never allocates; without it
  // the dialog is not shown and gives an empty answer, as Escape does.
  if (!qmv_allocated([&] { ans.reserve(static_cast<size_t>(maxlen) + 1); })) {
    qmv_error("qmv_popup_dialog", "Unable to allocate memory for temporary input string");
    qmv_copy_string("", answer, answer_length);
    return -1;
  }
  // step 2: the prompt up to its last non-blank, one trailing blank kept.
  std::string_view p = qmv_text_view(prompt, prompt_length, SIZE_MAX);
  std::string_view shown = cut_blanks(p);
  if (shown.size() < p.size()) shown = p.substr(0, shown.size() + 1);  // the blank that follows
  int np = static_cast<int>(shown.size());
  // The field width counts the prompt too. "Name:" followed by three blanks is shown as six
  // characters, so a field width of 20 leaves 14 columns for the answer.
  int V = field_width - np;
  // Leaves before any window or grab exists, so there is nothing to release; `answer` is not
  // written.
  if (V < 1) return -4;
  int width = (field_width + 2) * m.w + 8;
  int height = 2 * m.lh + 8;
  bool moved = fit_screen(x, y, width, height);
  // Text keeps a margin of one column and 4 pixels at both ends. With m.w = 8, field width 20 and
  // a prompt of 6, the window is 184 wide and the answer runs from 60 to 172, leaving 12 on the
  // right as on the left.
  int x0 = (np + 1) * m.w + 4;
  int base = (m.lh + 8) / 2 + m.asc;
  int top = (m.lh + 8) / 2;
  Window w = qmv_popup_window(x, y, width, height, 1);
  // Events are selected before mapping; otherwise the first Expose could be missed and the window
  // would stay empty.
  XSelectInput(dpy, w, ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask);
  XMapRaised(dpy, w);
  GC gc = popup_gc(w);
  // Grabs are retried while the window maps.
  for (int i = 0; i < 50; ++i) {
    // A grab fails until the window is viewable. Fifty tries 10 ms apart wait about half a second,
    // after which the dialog goes on without the grab. With owner events off, clicks on the
    // program's other windows are reported to this one too.
    if (XGrabPointer(dpy, w, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                     CurrentTime) == GrabSuccess)
      break;
    qmv_delay(10);
  }
  for (int i = 0; i < 50; ++i) {
    if (XGrabKeyboard(dpy, w, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) break;
    qmv_delay(10);
  }
  // `cursor` is an index into `ans` and `first` the index of the leftmost visible character; every
  // edit keeps first <= cursor <= ans.size().
  int cursor = 0, first = 0;
  auto draw_field = [&](bool with_cursor) {
    XClearArea(dpy, w, x0, top, static_cast<unsigned>(V * m.w), static_cast<unsigned>(m.lh), False);
    std::string_view vis = std::string_view(ans).substr(
        static_cast<size_t>(std::min<int>(first, static_cast<int>(ans.size()))), static_cast<size_t>(V));
    // Bit 2 of bold_mode makes the answer bold, bit 1 the prompt.
    draw_chars(w, gc, (bold_mode & 2) ? m.bold : m.normal, x0, base, m.w, vis);
    if (with_cursor) {
      // The cursor is an open-topped bracket at the foot of its cell, so the character there stays
      // readable.
      int cx = x0 + (cursor - first) * m.w;
      int b = top + m.lh;
      XDrawLine(dpy, w, gc, cx + 1, b - 3, cx + 1, b - 1);
      XDrawLine(dpy, w, gc, cx + 1, b - 1, cx + m.w - 2, b - 1);
      XDrawLine(dpy, w, gc, cx + m.w - 2, b - 3, cx + m.w - 2, b - 1);
    }
  };
  int result = 0;
  bool done = false;
  while (!done) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.xany.window != w) {
      pass_on(e);
      continue;
    }
    switch (e.type) {
      case Expose:
      case ConfigureNotify:
        XClearWindow(dpy, w);
        frame(w, gc, width, height, d.std_pixels[QMV_BLUE]);
        if (corner && !moved) corner_mark(w, gc);
        draw_chars(w, gc, (bold_mode & 1) ? m.bold : m.normal, m.w + 4, base, m.w, shown);
        draw_field(true);
        break;
      case ButtonPress:
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        break;
      case KeyPress: {
        char buf[4];
        KeySym ks;
        // Only the keysym is used, with Shift already applied; the characters in `buf` are
        // ignored.
        XLookupString(&e.xkey, buf, sizeof buf, &ks, nullptr);
        int len = static_cast<int>(ans.size());
        // Both keys delete the character before the cursor. At the left edge of a scrolled field
        // the view moves back along with the cursor, which would otherwise drop out of sight.
        if (ks == XK_BackSpace || ks == XK_Delete) {
          if (cursor > 0) {
            ans.erase(static_cast<size_t>(cursor - 1), 1);
            if (cursor == first && first > 0) --first;
            --cursor;
            draw_field(true);
          }
        } else if (ks == XK_Escape) {
          // Clearing the text makes the copy after the loop hand back an empty answer.
          ans.clear();
          result = -1;
          done = true;
        } else if (ks == XK_Return || ks == XK_KP_Enter || ks == XK_Linefeed) {
          draw_field(false);
          result = 0;
          for (int i = first; i < len && i < first + V; ++i)
            if (ans[static_cast<size_t>(i)] != ' ') result = 1;
          done = true;
        } else if (ks >= 0x20 && ks <= 0x7e) {
          if (len < maxlen) {
            ans.insert(ans.begin() + cursor, static_cast<char>(ks));
            bool at_end = cursor == len;
            ++cursor;
            // `len` is the length before the insertion. Typing at the end scrolls early and keeps
            // a free column after the cursor: with V = 10 the ninth character sets `first` to 1
            // and leaves the cursor in column 8. An insertion further left scrolls only when the
            // cursor would leave the field.
            if (at_end ? (cursor - 1 - first >= V - 2) : (cursor - first >= V)) ++first;
            draw_field(true);
          }
        } else if (ks == XK_Left || ks == XK_Up) {
          if (len > 0 && cursor > 0) {
            if (cursor == first && first > 0) --first;
            --cursor;
            draw_field(true);
          }
        } else if (ks == XK_Right || ks == XK_Down) {
          if (cursor < len) {
            ++cursor;
            if (cursor - first >= V) ++first;
            draw_field(true);
          }
        }
        break;
      }
      default:
        break;
    }
  }
  XUngrabKeyboard(dpy, CurrentTime);
  XUngrabPointer(dpy, CurrentTime);
  XDestroyWindow(dpy, w);
  XFreeGC(dpy, gc);
  // The caller may compute for a long time without touching the display, so the requests are sent
  // now; otherwise the closed popup could linger on the screen.
  XFlush(dpy);
  qmv_copy_string(ans.c_str(), answer, answer_length);
  return result;
}

// Returns the picked item counted from 1, or 0 when nothing is picked or the arguments give no
// menu. A positive item_length reads fixed-length items from `block`; 0 reads zero-terminated
// strings from `items`.
int qmv_popup_menu(int x, int y, int n, const char* const* items, const char* block,
                   int item_length, int font_size, int frame_colour, int centre) {
  auto& d = display();
  ::Display* dpy = d.display;
  font_size = std::clamp(font_size, 1, 5);
  if (frame_colour < 0 || frame_colour > 6) frame_colour = 0;
  if (item_length < 0 || n < 1) return 0;
  // The items are read in place; without memory for their list the menu is
  // not shown and nothing is picked.
  std::vector<std::string_view> texts;
  if (!qmv_allocated([&] { texts.resize(static_cast<size_t>(n)); })) return 0;
  for (int i = 0; i < n; ++i) {
    // Null texts become empty items, keeping the numbering intact. The views point into the
    // caller's memory, which must stay unchanged while the menu is open.
    if (item_length > 0)
      texts[static_cast<size_t>(i)] =
          block ? qmv_text_view(block + static_cast<long>(i) * item_length, item_length, SIZE_MAX) : "";
    else
      texts[static_cast<size_t>(i)] = items && items[i] ? std::string_view(items[i]) : "";
  }
  int mlen = 0;
  for (auto& t : texts) mlen = std::max(mlen, static_cast<int>(cut_blanks(t).size()));
  // A menu of nothing but blank items is not shown.
  if (mlen == 0) return 0;
  Metrics m = metrics(font_size);
  int k = frame_colour ? 1 : 0;
  int width = 6 * k + (mlen + 1) * m.w + 2;
  // Each item takes a text line and 5 pixels, the last of them its separator. For the last item
  // the frame's lower line falls on that pixel: with a frame, n = 3 and m.lh = 15, the height is
  // 67 and both fall on y = 63.
  int height = 6 * k + n * (m.lh + 5) + 1;
  fit_screen(x, y, width, height);
  int o = k ? 4 : 1;
  int pick_right = (mlen + 1) * m.w + o - 1;
  Window w = qmv_popup_window(x, y, width, height, 1);
  XSelectInput(dpy, w, ExposureMask | StructureNotifyMask | LeaveWindowMask | PointerMotionMask |
                           ButtonPressMask | ButtonReleaseMask);
  XMapRaised(dpy, w);
  GC gc = popup_gc(w);
  for (int i = 0; i < 50; ++i) {
    if (XGrabPointer(dpy, w, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess)
      break;
    qmv_delay(10);
  }
  static const int kFrame[7] = {QMV_BLACK, QMV_RED, QMV_YELLOW, QMV_GREEN, QMV_CYAN, QMV_BLUE, QMV_MAGENTA};
  // Maps a window position to an item number, 0 when outside. With o = 4 and m.lh = 15, y = 43
  // gives item 2 and y = 44 item 3. Under the grab positions can be negative, and the division
  // would round a small negative offset to item 1, so the lower bounds are tested first.
  auto item_at = [&](int px, int py) {
    if (px < o || px > pick_right || py < o) return 0;
    int i = (py - o) / (m.lh + 5) + 1;
    return i <= n ? i : 0;
  };
  auto draw_item = [&](int i, bool bold) {
    int top = o + (i - 1) * (m.lh + 5);
    // Clears one pixel less than the row's height to spare the separator; the old text must go
    // because normal and bold glyphs would overlay each other.
    XClearArea(dpy, w, o, top, static_cast<unsigned>(pick_right - o + 1),
               static_cast<unsigned>(m.lh + 4), False);
    std::string_view t = texts[static_cast<size_t>(i - 1)];
    int shift = 0;
    if (centre) {
      int tl = static_cast<int>(cut_blanks(t).size());
      int fl = item_length > 0 ? item_length : static_cast<int>(t.size());
      shift = m.w * (fl - tl) / 2;
    }
    draw_chars(w, gc, bold ? m.bold : m.normal, o + m.w / 2 + shift, top + m.asc + 1, m.w, t, true);
  };
  int highlighted = 0, result = 0;
  bool pressed = false, done = false;
  while (!done) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.xany.window != w) {
      pass_on(e);
      continue;
    }
    switch (e.type) {
      case ButtonPress:
        if (e.xbutton.button == 1 || e.xbutton.button == 3) pressed = true;
        break;
      case ButtonRelease:
        // A release on an item picks it even if the press came before the menu opened, so one
        // press, drag and release can choose. A release elsewhere closes the menu only after a
        // press seen here; the release of an opening click therefore leaves it up.
        if (e.xbutton.button == 1 || e.xbutton.button == 3) {
          int i = item_at(e.xbutton.x, e.xbutton.y);
          if (i) {
            result = i;
            done = true;
          } else if (pressed) {
            result = 0;
            done = true;
          }
        }
        break;
      case MotionNotify: {
        // Skips to the newest queued position, so the highlight does not trail behind a fast
        // pointer.
        qmv_last_queued(w, MotionNotify, e);
        int i = item_at(e.xmotion.x, e.xmotion.y);
        if (i != highlighted) {
          if (highlighted) draw_item(highlighted, false);
          if (i) draw_item(i, true);
          highlighted = i;
        }
        break;
      }
      case LeaveNotify:
        if (highlighted) draw_item(highlighted, false);
        highlighted = 0;
        break;
      case Expose:
      case ConfigureNotify: {
        XClearWindow(dpy, w);
        if (k) {
          XSetForeground(dpy, gc, d.colour_mode == 2 ? d.std_pixels[static_cast<size_t>(kFrame[frame_colour])]
                                                     : d.std_pixels[QMV_BLACK]);
          for (int i = 0; i < 3; ++i)
            XDrawRectangle(dpy, w, gc, i, i, static_cast<unsigned>(width - 2 * i - 1),
                           static_cast<unsigned>(height - 2 * i - 1));
          XSetForeground(dpy, gc, d.std_pixels[QMV_BLACK]);
          XDrawRectangle(dpy, w, gc, 3, 3, static_cast<unsigned>(width - 7), static_cast<unsigned>(height - 7));
        } else {
          XDrawRectangle(dpy, w, gc, 0, 0, static_cast<unsigned>(width - 1), static_cast<unsigned>(height - 1));
        }
        for (int i = 1; i < n; ++i) {
          int yy = o + i * (m.lh + 5) - 1;
          XDrawLine(dpy, w, gc, o, yy, pick_right, yy);
        }
        for (int i = 1; i <= n; ++i) draw_item(i, i == highlighted);
        break;
      }
      default:
        break;
    }
  }
  XUngrabPointer(dpy, CurrentTime);
  XDestroyWindow(dpy, w);
  XFreeGC(dpy, gc);
  XFlush(dpy);
  return result;
}

// Returns 1 or 2 for the button clicked with mouse button 1; nothing else ends the loop. No grab
// is taken, so the other windows of the program are not served until the query is answered.
int qmv_popup_query(int x, int y, const char* line1, int length1, const char* line2, int length2,
                    const char* button1, int lengthb1, const char* button2, int lengthb2,
                    int font_size, int corner) {
  auto& d = display();
  ::Display* dpy = d.display;
  font_size = std::clamp(font_size, 1, 5);
  Metrics m = metrics(font_size);
  bool two_lines = length2 > 0;
  bool two_buttons = lengthb2 > 0;
  // A length of 0 means a zero-terminated text for the first line and first button, and a negative
  // one an empty text. The second line and second button exist only with a positive length.
  std::string_view l1 = cut_blanks(length1 >= 0 ? qmv_text_view(line1, length1, SIZE_MAX) : "");
  std::string_view l2 = two_lines ? cut_blanks(qmv_text_view(line2, length2, SIZE_MAX)) : "";
  std::string_view b1 = cut_blanks(lengthb1 >= 0 ? qmv_text_view(button1, lengthb1, SIZE_MAX) : "");
  std::string_view b2 = two_buttons ? cut_blanks(qmv_text_view(button2, lengthb2, SIZE_MAX)) : "";
  int n1 = static_cast<int>(l1.size()), n2 = static_cast<int>(l2.size());
  int nb1 = static_cast<int>(b1.size()), nb2 = static_cast<int>(b2.size());
  int width = std::max(n1, n2) * m.w + 20;
  // The first button has a double outline and so gets 6 pixels beside its text, the second 4.
  int B1 = nb1 * m.w + 12, B2 = nb2 * m.w + 8;
  if (!two_buttons)
    width = std::max(width, B1 + 20);
  else
    width = std::max(width, (nb1 + nb2) * m.w + 50);
  int height = two_lines ? 3 * m.lh + 50 : 2 * m.lh + 44;
  bool moved = fit_screen(x, y, width, height);
  int btop = two_lines ? 2 * m.lh + 28 : m.lh + 22;
  int left1, left2 = 0;
  if (!two_buttons) {
    left1 = (width - B1) / 2;
  } else {
    // Shares the spare width among three gaps. Labels of 3 and 6 characters with m.w = 8 give
    // buttons of 36 and 56; at the least width of 122, g is 10, left1 10 and left2 56, leaving 10
    // on the right.
    int g = (width - B1 - B2) / 3;
    left1 = g;
    left2 = (width - B1 - B2 - g) / 2 + B1 + g;
  }
  Window w = qmv_popup_window(x, y, width, height, 1);
  XSelectInput(dpy, w, ExposureMask | StructureNotifyMask | PointerMotionMask | ButtonPressMask);
  XMapRaised(dpy, w);
  GC gc = popup_gc(w);
  auto label = [&](int b) {
    if (b == 1)
      draw_chars(w, gc, m.bold, left1 + 6, m.asc + btop + 6, m.w, b1);
    else
      draw_chars(w, gc, m.bold, left2 + 4, m.asc + btop + 6, m.w, b2);
  };
  // The fill stays inside the outline, 2 pixels in for the double one and 1 for the single. It
  // covers the label, which is drawn again after the foreground is back to black.
  auto fill_button = [&](int b, bool on) {
    unsigned long px = on ? d.std_pixels[b == 1 ? QMV_GREEN : QMV_RED] : d.std_pixels[QMV_WHITE];
    XSetForeground(dpy, gc, px);
    if (b == 1)
      XFillRectangle(dpy, w, gc, left1 + 2, btop + 2, static_cast<unsigned>(B1 - 4),
                     static_cast<unsigned>(m.lh + 8));
    else
      XFillRectangle(dpy, w, gc, left2 + 1, btop + 1, static_cast<unsigned>(B2 - 2),
                     static_cast<unsigned>(m.lh + 10));
    XSetForeground(dpy, gc, d.std_pixels[QMV_BLACK]);
    label(b);
  };
  auto button_at = [&](int px, int py) {
    if (py < btop || py > btop + m.lh + 11) return 0;
    if (px >= left1 && px <= left1 + B1 - 1) return 1;
    if (two_buttons && px >= left2 && px <= left2 + B2 - 1) return 2;
    return 0;
  };
  int lit = 0, result = 0;
  while (!result) {
    XEvent e;
    // Only this window's events; the others stay queued.
    XWindowEvent(dpy, w, ExposureMask | StructureNotifyMask | PointerMotionMask | ButtonPressMask, &e);
    switch (e.type) {
      case Expose:
      case ConfigureNotify:
        XClearWindow(dpy, w);
        frame(w, gc, width, height, d.std_pixels[QMV_RED]);
        if (corner && !moved) corner_mark(w, gc);
        draw_chars(w, gc, m.normal, (width - n1 * m.w) / 2, m.asc + 16, m.w, l1);
        if (two_lines) draw_chars(w, gc, m.normal, (width - n2 * m.w) / 2, m.asc + m.lh + 22, m.w, l2);
        XDrawRectangle(dpy, w, gc, left1, btop, static_cast<unsigned>(B1 - 1), static_cast<unsigned>(m.lh + 11));
        XDrawRectangle(dpy, w, gc, left1 + 1, btop + 1, static_cast<unsigned>(B1 - 3), static_cast<unsigned>(m.lh + 9));
        if (two_buttons)
          XDrawRectangle(dpy, w, gc, left2, btop, static_cast<unsigned>(B2 - 1), static_cast<unsigned>(m.lh + 11));
        label(1);
        if (two_buttons) label(2);
        // Clearing the window removed the highlight too; the next motion over a button lights it
        // again.
        lit = 0;
        break;
      case ButtonPress:
        if (e.xbutton.button == 1) result = button_at(e.xbutton.x, e.xbutton.y);
        break;
      case MotionNotify:
        if (d.colour_mode == 2) {
          int b = button_at(e.xmotion.x, e.xmotion.y);
          if (b != lit) {
            if (lit) fill_button(lit, false);
            if (b) fill_button(b, true);
            lit = b;
          }
        }
        break;
      default:
        break;
    }
  }
  XDestroyWindow(dpy, w);
  XFreeGC(dpy, gc);
  XFlush(dpy);
  return result;
}

}  // namespace qmv
