// The window view-object library: windows on an X display for a program that
// computes and has no event loop of its own. Every window-bearing thing (plain
// window, blank panel, image, io_window, menu_area, text_table, param_table,
// progress bar) is a view object in one process-wide registry, named by an
// integer handle the caller chooses. Public routines take the handle, check
// the object's type and return a small status: 0 success, 1 unknown handle,
// 2 another type, 4 no memory (or a position/setting the object cannot take).
//
// The integration program reaches the library through the by-reference
// `qmvf_` entries (qmvf.hpp); C++ callers use the routines declared here.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qmv {

// --- type codes -------------------------------------------------------------
inline constexpr int QMV_WINDOW = 1001;
inline constexpr int QMV_TEXT_TABLE = 1021;
inline constexpr int QMV_IO_WINDOW = 1031;
inline constexpr int QMV_PARAM_TABLE = 1041;
inline constexpr int QMV_MENU_AREA = 1051;
inline constexpr int QMV_IMAGE = 1085;
inline constexpr int QMV_BLANK = 1091;
inline constexpr int QMV_PROGRESS_BAR = 2001;

// Room for the library's colour tables: table 0 and at most 19 caller tables.
inline constexpr int QMV_MAX_COLOUR_TABLES = 20;
// Ring of string slots of the by-reference entries.
inline constexpr int QMV_STRING_SLOTS = 20;
// Terminal line of the terminal wait.
inline constexpr int QMV_STDIN_LINE = 120;

// --- callbacks ----------------------------------------------------------------
// expose / event: (X window, event, registry index, client pointer, extra)
using ExposeCallback = void (*)(Window, XEvent*, int, void*, long);
using EventCallback = void (*)(Window, XEvent*, int, void*, long);
using ActivateCallback = void (*)(int index, int active);
// Releases everything the object's data owns, the data record included.
using DestroyCallback = void (*)(void* data);
using ReleaseFunction = void (*)(void* owner);

struct LibData {
  void* owner = nullptr;       // the piece's own record (passed to the callbacks)
  long extra = 0;              // fifth callback argument
  ReleaseFunction release = nullptr;  // frees owner
};

struct Subwindow {
  Window window = 0;
  ExposeCallback expose = nullptr;
  EventCallback event = nullptr;
  LibData* libdata = nullptr;
};

struct ViewObject {
  int handle = 0;
  Window window = 0;  // the object's outer window
  int parent = 0;     // handle of the parent object, 0 for top level
  int type = 0;
  void* data = nullptr;  // type-specific record, freed by `destroy`
  int active = 0;        // 1 while a wait routine waits on it
  std::vector<Subwindow> windows;  // entry 0: the outer window
  ActivateCallback activate = nullptr;
  DestroyCallback destroy = nullptr;
  // Set when its creating routine ran out of memory after registering it: the
  // object keeps its handle (it can be deleted) but its buffers are missing,
  // so its typed routines return 4, its windows take no events and wait
  // routines do not activate it.
  bool unbuilt = false;
  int nwin() const { return static_cast<int>(windows.size()); }
};

// --- colours and fonts --------------------------------------------------------
struct ColourTable {
  Colormap colormap = 0;
  int ncolours = 0;
  std::vector<unsigned long> pixels;
  int nplanes = 0;
  std::vector<unsigned long> planes;
};

enum StandardPixel { QMV_WHITE, QMV_BLACK, QMV_RED, QMV_YELLOW, QMV_GREEN, QMV_CYAN, QMV_BLUE, QMV_MAGENTA };

// The display state of the process (opened once by qmv_open_view).
struct DisplayState {
  int opened = 0;
  ::Display* display = nullptr;
  int screen = 0;
  Window root = 0;
  std::array<std::array<XFontStruct*, 2>, 5> fonts{};  // [size-1][0 normal, 1 bold]
  Cursor cursor = 0;
  Visual* visual = nullptr;
  int depth = 0;
  int visual_class = 0;
  int colormap_entries = 0;
  Colormap colormap = 0;
  int private_colormap = 0;  // X errors are ignored once set
  int colour_mode = 0;       // 0 monochrome, 1 grey, 2 colour
  std::array<unsigned long, 8> std_pixels{};
  std::vector<ColourTable> tables;  // table 0 + caller tables
  int tables_allocated = 0;
  GC gc = nullptr;
  Window hidden = 0;
  Atom paste_atom = 0;
  int screen_width() const { return DisplayWidth(display, screen); }
  int screen_height() const { return DisplayHeight(display, screen); }
};

// The registry, the completion slot and the string ring.
struct Registry {
  std::vector<std::unique_ptr<ViewObject>> objects;
  int completed_handle = 0;
  std::array<const char*, QMV_STRING_SLOTS> slots{};
  int slot = QMV_STRING_SLOTS;
};

// Terminal wait and event pump.
struct TerminalState {
  std::string line;   // at most QMV_STDIN_LINE characters
  int fresh_line = 1;
  int pump_on = 0;
  double pump_last = 0;  // monotonic seconds of the last pump dispatch
  int dispatch_depth = 0;
  int stdin_eof = 0;
  double stdin_eof_time = 0;
  std::string pending_input;  // read past a completed line, used by the next wait
};

DisplayState& display();
Registry& registry();
TerminalState& terminal();

// --- registry (4.101) ---------------------------------------------------------
int qmv_new_view_object(int handle, Window window, int parent, void* data, int type,
                        ActivateCallback activate, DestroyCallback destroy);
void qmv_add_window(int handle, Window window, ExposeCallback expose, EventCallback event);
void qmv_add_libwin(int handle, Window window, void* owner, ExposeCallback expose,
                    EventCallback event, long extra, ReleaseFunction release);
void qmv_set_window_callbacks(int handle, ExposeCallback expose, EventCallback event);
int qmv_view_index(int handle);
void* qmv_window_data(Window window);
int qmv_window_handle(Window window);
void qmv_remove_libwin(int handle, Window window);
int qmv_has_children(int handle);
int qmv_delete_view_object(int handle);
ViewObject* qmv_object_at(int index);
// Looks `handle` up for routine `routine`: reports and returns 1 (unknown) or
// 2 (not of `type`, named `type_name`); 0 with `out` set otherwise.
int qmv_lookup(const char* routine, int handle, int type, const char* type_name, ViewObject*& out);

void qmv_error(const char* routine, const char* message);
void qmv_error_no_handle(const char* routine, int handle);
void qmv_error_wrong_type(const char* routine, int handle, const char* type_name);
[[noreturn]] void qmv_fatal(const char* routine, const std::string& message);

// Runs an allocating step and tells whether memory was found for it: a full
// memory (or a size no container can hold) gives false in place of an
// exception, so that a public routine can return its status for it.
template <class Step>
bool qmv_allocated(Step&& step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}
// The same for a step whose failure ends the program: reports `message`
// under `routine` and stops with exit status 1.
template <class Step>
void qmv_allocate_or_stop(const char* routine, const char* message, Step&& step) {
  if (!qmv_allocated(step)) qmv_fatal(routine, message);
}
// Marks a registered object whose creation stopped for want of memory (see
// ViewObject::unbuilt) and returns `status`.
int qmv_mark_unbuilt(int handle, int status);

int qmvf_string_slot(const char* text);
const char* qmv_slot_string(int slot);

void qmv_copy_string(const char* source, char* destination, int n);
int qmv_is_blank(const char* s);
void qmv_trim(char* s);
int qmv_digit_count(long value);
int qmv_upcase(char* s);
int qmv_downcase(char* s);
void qmv_upcase_char(char* c);
void qmv_downcase_char(char* c);
// A caller text of `length` characters (length < 1: zero-terminated) as a string.
std::string qmv_text(const char* text, int length);
// The same text, at most `limit` characters of it, without copying it.
std::string_view qmv_text_view(const char* text, int length, size_t limit);
// Characters up to the last non-blank one.
int qmv_trimmed_length(const char* s, int n);

// --- display (4.102) ------------------------------------------------------------
int qmv_open_view(int ntables, const int* colours, const int* planes);
// Deletes every object and closes the display (for tests that open a fresh
// server in the same process; programs keep the display to the end).
void qmv_close_view();
void qmv_font_size(int size, int kind, int& width, int& height, int& ascent, int& descent);
XFontStruct* qmv_font(int size, int bold);
Window qmv_top_window(const char* name, const char* icon, int x, int y, int width, int height);
// Renames the top-level window of object `handle` (its title and icon name);
// 1 when there is no such object.
int qmv_view_title(int handle, const char* title, const char* icon);
Window qmv_child_window(Window parent, int x, int y, int width, int height, int table);
Window qmv_inner_window(Window parent, int x, int y, int border, int width, int height, int table);
Window qmv_message_box(Window window, int handle, int width, ExposeCallback expose);
void qmv_draw_message(Window box, const char* text, int bold);
// The width a message box needs to show `text` whole beside its light.
int qmv_message_width(const char* text);
void qmv_clear_message(Window box);
int qmv_view_object_raise(int handle);
int qmv_view_object_lower(int handle);
int qmv_view_object_rootxy(int handle, int x, int y, int& root_x, int& root_y);
void qmv_root_xy(Window window, int x, int y, int& root_x, int& root_y);
void qmv_own_paste_buffer(Window window);
void qmv_release_paste_buffer();
void qmv_send_paste_buffer(XEvent* request, const char* text, int length);
void qmv_request_paste_buffer(XEvent* trigger, Window window);
int qmv_read_paste_buffer(XEvent* notify, Window window, std::string& text, int max_bytes);
int qmv_x_error_handler(::Display*, XErrorEvent*);
Colormap qmv_table_colormap(int table);
// An undecorated top-level window (override-redirect, save-under) on the root.
Window qmv_popup_window(int x, int y, int width, int height, int border);
// Allocates a shared colour; when it cannot be had, black or white by intensity.
unsigned long qmv_shared_colour(unsigned short red, unsigned short green, unsigned short blue);

// --- dispatch and waits (4.103) ---------------------------------------------------
void qmv_flush_events(int ignored = 0);
int qmv_wait_input(int n, const int* handles);
int qmv_wait_input_timeout(int n, const int* handles, int timeout_ms, int nreset, const int* reset);
int qmv_wait_input_stdin(int n, const int* handles);
int qmv_stdin_line(char* buffer, int length);
int qmv_wait_stdin_line(char* buffer, int length);
int qmv_event_pump(int on);
// Dispatches the queue when the pump is on, a second has passed and no
// dispatch is running (called by the library's entries).
void qmv_pump_poll();
void qmv_delay(int ms);
void qmv_sync(int mode);
void qmv_dispatch(XEvent& event);
// Takes off the queue every further event of `type` for `window` and keeps
// the last in `event`.
void qmv_last_queued(Window window, int type, XEvent& event);

// --- plain window, blank (4.104) ---------------------------------------------------
void qmv_window(int handle, int width, int height, const char* title, int title_length,
                const char* icon, int icon_length, int x, int y);
int qmv_blank_object(int handle, int parent, int x, int y, int table, int width, int height);

// --- io_window (4.105) --------------------------------------------------------------
int qmv_io_window(int handle, int parent, int x, int y, int table, int columns, int rows,
                  int width, int height, int font_size, int history_pages);
int qmv_io_window_print(int handle, const char* text, int length);
int qmv_io_window_getstring(int handle, char* buffer, int length);
// Empties the window's recall list of earlier replies (Up and Down then
// recall nothing); 0, or the status of an unknown handle.
int qmv_io_window_forget_replies(int handle);
int qmv_io_window_input_message(int handle, const char* text, int length);
int qmv_io_window_set_focus(int handle, int interval_ms, int tries);
int qmv_io_window_rootxy(int handle, int& root_x, int& root_y);
void qmv_io_window_size(int columns, int rows, int font_size, int history_pages, int& width,
                        int& height);

// --- popups (4.106) -----------------------------------------------------------------
int qmv_popup_dialog(int x, int y, const char* prompt, int prompt_length, int field_width,
                     char* answer, int answer_length, int font_size, int bold_mode, int corner);
int qmv_popup_menu(int x, int y, int n, const char* const* items, const char* block,
                   int item_length, int font_size, int frame_colour, int centre);
int qmv_popup_query(int x, int y, const char* line1, int length1, const char* line2, int length2,
                    const char* button1, int lengthb1, const char* button2, int lengthb2,
                    int font_size, int corner);

// --- progress bar (4.107) --------------------------------------------------------------
void qmv_progress_bar(int handle, int x, int y, const char* message, int message_length,
                      int bar_length, int full_value, int font_size, int colour);
int qmv_progress_bar_value(int handle, int value);

// --- menu area (4.116) -------------------------------------------------------------------
int qmv_menu_area(int handle, int parent, int x, int y, int table, int max_items, int item_width,
                  int font_size, int extra, int title_capacity, int min_width, int min_height);
int qmv_menu_area_setmenu(int handle, int n, const char* const* items, const char* block,
                          int item_length, const char* title, int title_length, const char* extra,
                          int extra_length, int font_size);
int qmv_menu_area_getitem(int handle, int& item, int& extra_flag);
// The window of a menu's items and the middle of item k (the extra item is
// the one after the last); 1 when there is no such item. For programs that
// drive a menu, such as tests.
int qmv_menu_area_item_xy(int handle, int k, Window& window, int& x, int& y);
int qmv_menu_area_getrootxy(int handle, int& x, int& y);
void qmv_menu_area_getsize(int max_items, int item_width, int font_size, int extra,
                           int title_capacity, int& width, int& height);

// --- param table (4.118) -----------------------------------------------------------------
int qmv_param_table(int handle, int parent, int x, int y, int table, int ncols, int nrows, int L,
                    int V, int M, const char* title, int title_length, int font_size, int menus);
int qmv_param_table_getvalue(int handle, int& item, char* buffer, int length);
int qmv_param_table_error(int handle, int item, const char* message, int length);
// The label of item `item` as shown, without trailing blanks (empty for no such item).
std::string qmv_param_table_label(int handle, int item);
int qmv_param_table_setitem(int handle, int item, const char* label, int label_length,
                            const char* value, int value_length, int state, int style);
int qmv_param_table_setvalue(int handle, int item, const char* value, int value_length, int state);
int qmv_param_table_setmenu(int handle, int item, int count, const char* const* list,
                            const char* block, int entry_length);
int qmv_param_table_setbutton(int handle, int item, const char* const* list, const char* block,
                              int entry_length);
int qmv_param_table_clrmenu(int handle, int item);
int qmv_param_table_silent(int handle, int count, const int* items);
int qmv_param_table_normal(int handle, int count, const int* items);
int qmv_param_table_bold(int handle, int count, const int* items);
int qmv_param_table_all_normal(int handle);
int qmv_param_table_delitem(int handle, int item);
int qmv_param_table_clearitems(int handle);
int qmv_param_table_newtitle(int handle, const char* title, int title_length);
void qmv_param_table_size(int ncols, int nrows, int L, int V, int title_length, int font_size,
                          int menus, int& width, int& height);

// --- text table (4.119) --------------------------------------------------------------------
using HighlightRoutine = void (*)(int* handle, int* cell, int* on);
int qmv_text_table(int handle, int parent, int x, int y, int table, int input, int ncells,
                   int ncols, int nrows, int width, int height, int font_size,
                   HighlightRoutine highlight);
int qmv_text_table_noinput(int handle, int parent, int x, int y, int table, int ncols, int nrows,
                           int width, int height, int font_size);
int qmv_text_table_text(int handle, const char* text, int length, int row, int column, int attribute);
int qmv_text_table_symbol(int handle, int shape, int row, int column, int colour);
int qmv_text_table_clear(int handle);
int qmv_text_table_clearsect(int handle, int row1, int col1, int row2, int col2);
int qmv_text_table_input_message(int handle, const char* text, int length);
int qmv_text_table_define_cell(int handle, int cell, int row1, int col1, int row2, int col2,
                               int active_style, int inactive_style, int fill, int line);
int qmv_text_table_clear_cell(int handle, int cell);
int qmv_text_table_getinp(int handle, int& cell);
void qmv_text_table_size(int ncols, int nrows, int font_size, int input, int& width, int& height);
void qmv_text_table_size_noinput(int ncols, int nrows, int font_size, int& width, int& height);

// --- raw readers, window size, axis order (4.115) -----------------------------------------------
int qmv_raw8_open(const char* path, int length, int& fd);
int qmv_raw8_close(int fd);
int qmv_raw16_open(const char* path, int length, int& fd);
int qmv_raw16_close(int fd);
int qmv_raw8_read(int fd, int orientation, int R, int C, int bar, int bar_x, int bar_y,
                  std::uint8_t* dest, long capacity);
int qmv_raw16_read(int fd, int orientation, int R, int C, int bar, int bar_x, int bar_y,
                   std::uint16_t* dest, long capacity, int& minimum, int& maximum);
int qmv_rawlog_read(int fd, int orientation, int R, int C, int bar, int bar_x, int bar_y,
                    std::uint16_t* dest, long capacity);
int qmv_plate_read32(int fd, int bar, int bar_x, int bar_y, std::int32_t* dest, long capacity,
                     int& rows, int& row_length, int& rows2, int& row_length2, int& minimum,
                     int& maximum);
int qmv_plate_read16(int fd, int bar, int bar_x, int bar_y, std::int16_t* dest, long capacity,
                     int& rows, int& row_length, int& rows2, int& row_length2, int& minimum,
                     int& maximum);
void qmv_image_window_size(int extent1, int extent2, int scan, int view, int binning, int& width,
                           int& height);
int qmv_axis_order_code(const char* text, int length, int& code, int& flag);

}  // namespace qmv
