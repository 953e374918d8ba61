/*
 * Wraps the windowing library: lays out the main window, opens and closes the objects in it, and
 * carries text and questions to and from the user. VQZINI has to come first, because it opens the
 * connection and stores in DispCom the positions, sizes and pixel type that VQZIMG, VQZMNU and the
 * status boxes read. Flags in DispCom tell which objects exist and guard their use and deletion.
 * Questions take a scripted answer from Dialogs before they turn to the screen, and a failed
 * creation call ends the run through VQZERR.
 */
#include "layer.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "qmv/image.hpp"
#include "qmv/qmv.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/images/image_state.hpp"

namespace rav::display {

namespace {

// Horizontal text margin of the status boxes (characters on each side).
constexpr int kBoxMargin = 5;
// Colour cells of the display's colour table: 64 levels, 7 overlay colours.
constexpr int kColourCells = 72;

// The library's pixel type that decodes the pixel store's words as UNPKPIX does.
int pixel_type_of(const images::PEL& pel) {
  switch (pel.code) {
    case images::WordCode::raxis: return 5;
    case images::WordCode::raxis4: return 6;
    case images::WordCode::dip12: return 7;
    case images::WordCode::md: return 2;
    default: return 4;
  }
}

// Window, open flag and action index of a text-window code; false for a
// negative code.
struct TextWindow {
  int handle = H_TEXT1;
  bool* open = nullptr;
  int index = 0;
  int pages = 0;
};

// Codes below 10 mean window 1, below 20 window 2, and the rest window 3. The remainder is the
// action, 0 to open and anything else to close, so 10 opens window 2 and 11 closes it. Window 1
// also takes 2 to 9 as opening with pages: 4 becomes index 0 with 3 pages. w.open points into dc,
// so the caller sets the real flag through it.
bool text_window(DispCom& dc, int code, TextWindow& w) {
  if (code < 0) return false;
  if (code < 10) {
    w.handle = H_TEXT1;
    w.open = &dc.TEXT1OPEN;
    w.index = code;
    if (code >= 2) {
      w.index = 0;
      w.pages = code - 1;
    }
  } else if (code < 20) {
    w.handle = H_TEXT2;
    w.open = &dc.TEXT2OPEN;
    w.index = code - 10;
  } else {
    w.handle = H_TEXT3;
    w.open = &dc.TEXT3OPEN;
    w.index = code - 20;
  }
  return true;
}

void delete_if(bool& flag, int handle) {
  if (!flag) return;
  qmv::qmv_delete_view_object(handle);
  flag = false;
}

// One status box (object `handle`, shown flag `shown`) with its lines.
void status_box(DispCom& dc, int code, int handle, bool& shown, int table,
                std::initializer_list<std::string_view> lines) {
  // The old box is taken down whatever the code, so a negative code removes it without drawing a
  // new one.
  if (shown) qmv::qmv_delete_view_object(handle);
  shown = false;
  if (code < 0 || !dc.WINDOWOPEN) return;
  int longest = 0;
  for (std::string_view l : lines) longest = std::max(longest, static_cast<int>(trimmed(l).size()));
  const int cols = longest + 2 * kBoxMargin;
  int y = code == 0 ? dc.BOXYBOT : dc.BOXYMID;
  // The one-line box at the bottom would hide the two-line box (the colour
  // legend of the predicted pattern) that sits there already: it goes just
  // above it instead, where the window has room below the image object.
  if (code == 0 && handle == H_BOX1 && dc.BOX2SHOWN) {
    int w = 0, h = 0;
    qmv::qmv_text_table_size_noinput(cols, 3, 3, w, h);
    // With BOXYBOT at 730 and a height of 50 the box goes to 676, if the image ends no lower than
    // that. The place is chosen only when this box is drawn; a two-line box shown later does not
    // move it.
    const int above = dc.BOXYBOT - h - 4;
    if (above >= dc.IMGY + dc.IMGH) y = above;
  }
  qmv::qmv_text_table_noinput(handle, H_WINDOW, dc.BOXX, y, table, cols, 3, 0, 0, 3);
  int row = 2;
  for (std::string_view l : lines) {
    const std::string_view t = trimmed(l);
    qmv::qmv_text_table_text(handle, std::string(t).c_str(), static_cast<int>(t.size()), row++,
                             kBoxMargin + 1, 0);
  }
  shown = true;
}

}  // namespace

// The result is a view into the caller's characters with no terminator at the cut, so it is copied
// to a string wherever c_str() is needed. Leading blanks stay.
std::string_view trimmed(std::string_view s) {
  const auto e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

void flush_events() { qmv::qmv_flush_events(); }

bool image_shown(core::Program& p) { return p.block<DispCom>().IMAGEOPEN; }

// One factor serves both directions and comes from the larger side, so neither side shows more
// than 800 pixels: 3000 by 1200 gives 4, shown as 750 by 300. A side of exactly 800 already gives
// 2.
int display_binning(int nx, int ny) { return std::max(nx / 800 + 1, ny / 800 + 1); }

void close_all_objects(core::Program& p) {
  auto& dc = p.block<DispCom>();
  delete_if(dc.MENUOPEN, H_MENU);
  delete_if(dc.PANELOPEN, H_PANEL);
  delete_if(dc.NOTICEOPEN, H_NOTICE);
  delete_if(dc.IMAGEOPEN, H_IMAGE);
  delete_if(dc.TEXT1OPEN, H_TEXT1);
  delete_if(dc.TEXT2OPEN, H_TEXT2);
  delete_if(dc.TEXT3OPEN, H_TEXT3);
  delete_if(dc.BOX1SHOWN, H_BOX1);
  delete_if(dc.BOX2SHOWN, H_BOX2);
  delete_if(dc.FILLEROPEN, H_FILLER);
  // The main window goes last, after the objects placed in it. CONNECTED stays set, so VQZINI can
  // make a new layout without opening the connection again.
  delete_if(dc.WINDOWOPEN, H_WINDOW);
}

// The order of the steps matters: the library reports the size of each part, and later positions
// are sums of those sizes, so a position computed earlier would use old values. The pixel store
// must already describe its word type, since PIXTYPE is taken from it here and VQZIMG uses it
// later.
void VQZINI(core::Program& p, int nx, int ny) {
  auto& dc = p.block<DispCom>();
  // a layout made again while the window stands replaces it
  if (dc.WINDOWOPEN) close_all_objects(p);
  // step 1
  dc.TEXT1OPEN = dc.MENUOPEN = dc.PANELOPEN = dc.NOTICEOPEN = dc.IMAGEOPEN = dc.FILLEROPEN = false;
  // step 2
  int code = 0, flag = 0;
  const int st = qmv::qmv_axis_order_code("+x+y", 4, code, flag);
  if (code <= 0 || flag > 1 || st != 0) VQZERR(p, "VQZINI: error in axis order", flag, st);
  dc.AXISCODE = code;
  dc.VIEWCODE = 2;
  dc.PIXTYPE = pixel_type_of(p.block<images::ImageState>().pel);
  // step 3
  const int b = display_binning(nx, ny);
  dc.BINX = dc.BINY = b;
  dc.NX = nx;
  dc.NY = ny;
  // step 4: the connection, once
  if (!dc.CONNECTED) {
    int cells = kColourCells, second = 0;
    const int s = qmv::qmv_open_view(1, &cells, &second);
    // Both 0 and 1 count as success. CONNECTED is set only after the test, so the hooks stay inert
    // if opening fails.
    if (s != 0 && s != 1) VQZERR(p, "VQZINI", 1, s);
    dc.CONNECTED = true;
  }
  // steps 5 to 11
  dc.PANX = dc.PANY = 4;
  qmv::qmv_param_table_size(1, 50, 17, 7, 17, 2, 0, dc.PANW, dc.PANH);
  dc.MENUX = dc.PANW + 4 + 4;
  dc.MENUY = 4;
  qmv::qmv_menu_area_getsize(MENU_ITEMS, MENU_ITEM_CHARS, 4, 1, 9, dc.MENUW, dc.MENUH);
  dc.NOTX = dc.MENUX;
  dc.NOTY = dc.MENUH + 4 + 4;
  qmv::qmv_param_table_size(1, 18, 23, 0, 6, 2, 0, dc.NOTW, dc.NOTH);
  dc.FILX = 4;
  dc.FILY = std::max(dc.PANH, dc.MENUH + dc.NOTH + 4) + 4;
  dc.IMGX = dc.MENUW + 4 + dc.PANW + 4;
  dc.IMGY = 4;
  qmv::qmv_image_window_size(nx, ny, dc.AXISCODE, dc.VIEWCODE, b, dc.IMGW, dc.IMGH);
  // steps 12 and 13
  dc.WINW = dc.MENUW + dc.IMGW + dc.PANW + 16;
  dc.WINH = std::max({dc.IMGH + 8, dc.NOTH + dc.MENUH + 12, dc.PANH + 8});
  qmv::qmv_window(H_WINDOW, dc.WINW, dc.WINH, "RAVELT Image Display", 20, "RAVELT", 6, -1, -1);
  dc.WINDOWOPEN = true;
  // step 14
  dc.BOXX = dc.PANW + dc.MENUW + 8;
  dc.BOXYMID = dc.WINH / 2;
  dc.BOXYBOT = dc.WINH - 70;
  // step 15
  const int left = std::max(dc.NOTH + dc.MENUH + 4, dc.PANH);
  // Covers the space under the panel and notice when the image is taller. With left = 600 and IMGH
  // = 800 the blank object starts at y = 604 and is 200 high, ending level with the image.
  if (dc.IMGH > left) {
    qmv::qmv_blank_object(H_FILLER, H_WINDOW, dc.FILX, dc.FILY, 1, dc.PANW + dc.MENUW + 4,
                          dc.IMGH - left);
    dc.FILLEROPEN = true;
  }
}

void VQZIMG(core::Program& p, int& done, const std::int16_t* pixels, int vmax, int low, int high,
            std::string_view name) {
  auto& dc = p.block<DispCom>();
  done = 1;
  if (dc.IMAGEOPEN) qmv::qmv_delete_view_object(H_IMAGE);
  // Cleared before the new image is made: if that fails, VQZERR throws and the flag must not claim
  // the deleted object.
  dc.IMAGEOPEN = false;
  const int st = qmv::qmv_image(H_IMAGE, H_WINDOW, dc.IMGX, dc.IMGY, 1, pixels, dc.PIXTYPE, dc.NX,
                                dc.NY, dc.NY, 1, 1, dc.NX, dc.NY, dc.BINX, dc.AXISCODE,
                                dc.VIEWCODE, 0, vmax, low, high, 0, 0, 0, 1, 1000, 1);
  if (st != 0) VQZERR(p, "VQZIMG", 1, st);
  dc.IMAGEOPEN = true;
  const std::string t(trimmed(name).substr(0, 60));
  qmv::qmv_image_input_message(H_IMAGE, t.c_str(), static_cast<int>(t.size()));
}

void VQZMNU(core::Program& p, const std::array<std::string, MENU_ITEMS>& items,
            std::string_view extra) {
  auto& dc = p.block<DispCom>();
  if (!dc.MENUOPEN) {
    const int st = qmv::qmv_menu_area(H_MENU, H_WINDOW, dc.MENUX, dc.MENUY, 1, MENU_ITEMS,
                                      MENU_ITEM_CHARS, 4, 1, 9, 0, 0);
    if (st != 0) VQZERR(p, "VQZMNU: error", 1, st);
    dc.MENUOPEN = true;
  }
  std::string block;
  block.reserve(MENU_ITEMS * MENU_ITEM_CHARS);
  for (const std::string& it : items) {
    // The items go over as one block without separators, so each is cut or padded to exactly
    // MENU_ITEM_CHARS, and item k, counted from 0, starts at k * MENU_ITEM_CHARS.
    std::string f = it.substr(0, MENU_ITEM_CHARS);
    f.resize(MENU_ITEM_CHARS, ' ');
    block += f;
  }
  const std::string e(trimmed(extra));
  const int st = qmv::qmv_menu_area_setmenu(H_MENU, MENU_ITEMS, nullptr, block.c_str(),
                                            MENU_ITEM_CHARS, "Main menu", 9, e.c_str(),
                                            static_cast<int>(e.size()), 4);
  if (st != 0) VQZERR(p, "VQZMNU: error", 1, st);
}

void VQZCIO(core::Program& p, int code, int columns, int rows, int x, int y) {
  auto& dc = p.block<DispCom>();
  TextWindow w;
  if (!dc.CONNECTED || !text_window(dc, code, w)) return;
  if (w.index == 0) {
    // Opening a window that is already open changes nothing; its size, place and text stay.
    if (*w.open) return;
    if (x < 0 || y < 0) x = y = -1;
    const int st =
        qmv::qmv_io_window(w.handle, 0, x, y, 1, columns, rows, 0, 0, 2, w.pages);
    if (st != 0) VQZERR(p, "VQZCIO: Error", 1, st);
    const std::string title = text_window_title(dc, w.handle);
    qmv::qmv_view_title(w.handle, title.c_str(), title.c_str());
    *w.open = true;
    dc.LINEOPEN[static_cast<size_t>(w.handle == H_TEXT1 ? 0 : w.handle == H_TEXT2 ? 1 : 2)] = false;
  } else if (*w.open) {
    qmv::qmv_delete_view_object(w.handle);
    *w.open = false;
  }
}

std::string text_window_title(const DispCom& dc, int handle) {
  if (handle == H_TEXT2) return "RAVELT Pixel values";
  if (handle == H_TEXT3) return "RAVELT Profiles";
  return dc.TEXT1SUBJECT.empty() ? "RAVELT Dialog" : "RAVELT " + dc.TEXT1SUBJECT;
}

void text_window_subject(core::Program& p, std::string_view subject) {
  auto& dc = p.block<DispCom>();
  // The subject is kept even while the window is closed, and VQZCIO puts it in the title at the
  // next opening.
  dc.TEXT1SUBJECT = std::string(trimmed(subject));
  if (!dc.CONNECTED || !dc.TEXT1OPEN) return;
  const std::string title = text_window_title(dc, H_TEXT1);
  qmv::qmv_view_title(H_TEXT1, title.c_str(), title.c_str());
}

void VQZTXT(core::Program& p, std::string_view text, int code) {
  const auto& dc = p.block<DispCom>();
  // the recent lines, for tests and replays (a long session keeps the last ones)
  auto& written = p.block<core::Dialogs>().written;
  // Once 2000 lines are held the oldest 1000 go, so a position in this list does not stay valid
  // over later calls.
  if (written.size() >= 2000) written.erase(written.begin(), written.begin() + 1000);
  written.emplace_back(trimmed(text));
  const int handle = code >= 20 ? H_TEXT3 : code >= 10 ? H_TEXT2 : H_TEXT1;
  // a closed window shows nothing
  if (!(handle == H_TEXT1 ? dc.TEXT1OPEN : handle == H_TEXT2 ? dc.TEXT2OPEN : dc.TEXT3OPEN)) return;
  // lf places the line feeds: 0 none after the text (a prompt), 1 before, 2 after, 3 both. Code 21
  // thus prints in window 3 after a line feed.
  const int lf = code >= 20 ? code - 20 : code >= 11 ? code - 10 : code;
  qmv::qmv_pump_poll();
  const std::string t(trimmed(text));
  // a prompt after a line (or after a typed answer) starts a line of its own
  bool& open = p.block<DispCom>().LINEOPEN[static_cast<size_t>(handle == H_TEXT1 ? 0 : handle == H_TEXT2 ? 1 : 2)];
  int s = 0;
  // After one prompt open is true, so a second prompt starts with a line feed and does not run on
  // behind the first. Each later print is made only if those before it returned 0.
  if (lf == 1 || lf == 3 || (lf == 0 && open)) s = qmv::qmv_io_window_print(handle, "\n", 0);
  if (s == 0) s = qmv::qmv_io_window_print(handle, t.c_str(), static_cast<int>(t.size()));
  if (s == 0 && (lf == 2 || lf == 3)) qmv::qmv_io_window_print(handle, "\n", 0);
  open = lf == 0 || (lf == 1 && !t.empty());
}

// A scripted line is taken first, then one from the screen; with neither the answer is blank. It
// comes back 80 characters long in each case, so a longer scripted line is cut.
void VQZRDS(core::Program& p, std::string& answer) {
  auto& d = p.block<core::Dialogs>();
  answer.clear();
  if (!d.lines.empty()) {  // an answer scripted by a test or a replay
    answer = d.lines.front();
    d.lines.pop_front();
  } else if (p.block<DispCom>().CONNECTED) {
    // an answer can only come from text window 1: open it when it is closed
    if (!p.block<DispCom>().TEXT1OPEN) VQZCIO(p, 0, 80, 10, 200, 200);
    int h = H_TEXT1;
    while (qmv::qmv_wait_input(1, &h) != H_TEXT1) {
    }
    char buf[81];
    qmv::qmv_io_window_getstring(H_TEXT1, buf, -80);
    // Takes all 80 characters without looking for a terminator, so the call above has to fill
    // them.
    answer.assign(buf, 80);
  }
  answer.resize(80, ' ');
}

void VQZBOX(core::Program& p, int code, std::string_view text) {
  auto& dc = p.block<DispCom>();
  status_box(dc, code, H_BOX1, dc.BOX1SHOWN, 0, {text});
}

void VQZBX2(core::Program& p, int code, std::string_view first, std::string_view second) {
  auto& dc = p.block<DispCom>();
  status_box(dc, code, H_BOX2, dc.BOX2SHOWN, 1, {first, second});
}

// The prompt is logged in asked even when a script answers. A scripted name gives 1, but a blank
// or missing one gives 0. On the screen the library's own result is returned, of which
// Display::VQZDLG accepts only 1.
int VQZDLG(core::Program& p, std::string_view prompt, int x, int y, std::string& answer) {
  auto& d = p.block<core::Dialogs>();
  d.asked.emplace_back(prompt);
  if (!d.names.empty() || !p.block<DispCom>().CONNECTED) {  // scripted by a test, or no screen
    if (d.names.empty()) {
      answer.clear();
      return 0;
    }
    answer = d.names.front();
    d.names.pop_front();
    return answer.find_first_not_of(' ') == std::string::npos ? 0 : 1;
  }
  const std::string pr(trimmed(prompt));
  char buf[201];
  const int r = qmv::qmv_popup_dialog(x, y, pr.c_str(), static_cast<int>(pr.size()), 60, buf, -200,
                                      4, 1, 1);
  answer = std::string(trimmed(std::string_view(buf, 200)));
  return r;
}

int VQZPTI(core::Program& /*p*/, int panel, int newitem, int choice, std::string_view label,
           int item, std::string_view value) {
  if (qmv::qmv_view_index(panel) < 0) return 1;  // no such panel (not made yet, or closed)
  const std::string l(trimmed(label));
  std::string v(trimmed(value));
  // A nonzero choice is passed on in place of the text, so the value is dropped.
  if (choice != 0) v.clear();
  if (newitem != 0)
    return qmv::qmv_param_table_setitem(panel, item, l.c_str(), static_cast<int>(l.size()),
                                        v.c_str(), static_cast<int>(v.size()), choice, 0);
  // Without newitem only the value or choice is updated, and label is ignored.
  return qmv::qmv_param_table_setvalue(panel, item, v.c_str(), static_cast<int>(v.size()), choice);
}

void VQZCSY(core::Program& p) {
  if (p.block<DispCom>().IMAGEOPEN) qmv::qmv_image_clear_symbols(H_IMAGE);
}
void VQZCVC(core::Program& p) {
  if (p.block<DispCom>().IMAGEOPEN) qmv::qmv_image_clear_vects(H_IMAGE);
}
void VQZDVC(core::Program& p, int bundle) {
  if (p.block<DispCom>().IMAGEOPEN) qmv::qmv_image_del_vect(H_IMAGE, bundle);
}

// Does not return. The output is flushed before the throw so that the message is written before
// the stop. Callers rely on this: the lines after their status checks run only on success.
void VQZERR(core::Program& p, std::string_view routine, int number, int status) {
  std::ostream& out = p.units.stdout_ != nullptr ? *p.units.stdout_ : std::cout;
  out << " *** Error in routine: " << routine << core::strf(": number:%6d status: %6d", number, status)
      << '\n';
  out.flush();
  p.units.flush();
  throw core::ProgramStop{core::EXIT_FAILURE_STOP};
}

void popup_ok(core::Program& p, std::string_view message) {
  auto& d = p.block<core::Dialogs>();
  d.asked.emplace_back(trimmed(message));
  if (!d.buttons.empty()) {
    // Even a box with a single button uses up one scripted entry, so a script needs one for each
    // box, in the order they appear.
    d.buttons.pop_front();
    return;
  }
  if (!p.block<DispCom>().CONNECTED) return;  // no screen to show it on
  const std::string m(trimmed(message));
  qmv::qmv_popup_query(400, 400, m.c_str(), static_cast<int>(m.size()), "", -1, "OK", 2, "", -1,
                       3, 1);
}

int popup_two(core::Program& p, std::string_view line1, std::string_view line2,
              std::string_view button1, std::string_view button2) {
  auto& d = p.block<core::Dialogs>();
  d.asked.emplace_back(trimmed(line1));
  if (!d.buttons.empty()) {
    // The scripted number is returned as it stands. Only line1 was logged in asked, so a script
    // cannot tell boxes apart by their second line.
    const int b = d.buttons.front();
    d.buttons.pop_front();
    return b;
  }
  if (!p.block<DispCom>().CONNECTED) return 0;  // no screen: no choice
  const std::string a(trimmed(line1)), b(line2), c(trimmed(button1)), e(trimmed(button2));
  // a blank second line is shown as such (its length before cutting is positive)
  return qmv::qmv_popup_query(400, 400, a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), c.c_str(), static_cast<int>(c.size()),
                              e.c_str(), static_cast<int>(e.size()), 3, 1);
}

}  // namespace rav::display
