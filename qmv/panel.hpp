// Panel items: small controls that view objects place on their own windows
// (choice, button, label, slider, value field, prompt/reply). An item is an X
// child window registered on its owner with qmv_add_libwin; its callback gets
// the owner's registry index first.
#pragma once

#include <string>
#include <vector>

#include "qmv.hpp"

namespace qmv {

using ChoiceCallback = void (*)(int index, int choice);
using ButtonCallback = void (*)(int index, int value);
using SliderCallback = void (*)(int index, int value, int maximum);
using ValueCallback = void (*)(int index, const char* text, int typed, int width);
using IoCallback = void (*)(int index, const char* reply, int length, int maximum, int tag, int flag);

// Neither this struct nor the other item structs below have a destructor: deleting one releases
// its strings but not the X window or the graphics context. Those need XFreeGC and the destruction
// of the window or its parent. A copied struct would share both handles with the source.
struct PanelChoice {
  Window window = 0;
  std::string label;
  // The elements are std::string, so text stored here is a copy and does not depend on the
  // caller's character arrays staying alive.
  std::vector<std::string> choices;
  int inner_w = 0, inner_h = 0;
  int initial = 1, current = 1;
  GC gc = nullptr;
  int s = 12;
  int label_x = 4, label_y = 0, value_x = 0, value_y = 0, box_x = 0, box_y = 0;
  // XPoint is a plain C struct without default values; the braces zero the corners, which would
  // otherwise be indeterminate until the layout is computed.
  XPoint tri[3]{};
  int anchor_x = 0, anchor_y = 0;
  int cw = 0, lh = 0, asc = 0;
  int longest = 0;
  int font_size = 2;
  // The callback types carry no user pointer, so a handler finds its object through the index
  // argument. The pointer is null until set, and a call through a null function pointer is
  // undefined.
  ChoiceCallback callback = nullptr;
};

struct PanelButton {
  Window window = 0;
  int value = 0;
  int inner_w = 0, inner_h = 0;
  GC gc = nullptr;
  int cw = 0, lh = 0, asc = 0;
  int font_size = 2;
  std::string label;  // fixed width, blank padded
  int label_x = 4, label_y = 0;
  int used = 1;
  int bold = 0, highlighted = 0;
  ButtonCallback callback = nullptr;
};

// Has no callback and no interaction state, unlike the other items: there is only text to show.
struct PanelLabel {
  Window window = 0;
  int inner_w = 0, inner_h = 0;
  GC gc = nullptr;
  int cw = 0, lh = 0, asc = 0;
  int font_size = 2;
  std::string text;  // fixed width, blank padded
  int text_x = 4, text_y = 0;
  int bold = 0;
};

struct PanelSlider {
  std::string label;
  int inner_w = 0, inner_h = 0;
  GC gc = nullptr;
  Window window = 0;
  int label_x = 4, label_y = 0;
  int cw = 0, lh = 0, asc = 0;
  int font_size = 2;
  int track_x = 0, track_right = 0, inset = 2;
  int knob_top = 0, knob_w = 0, knob_h = 0, bar_top = 0, bar_h = 0;
  // drawn_value starts at -1 while value starts at 0, so the two differ until something has been
  // drawn, even for a slider at zero.
  int maximum = 0, value = 0, drawn_value = -1;
  // X delivers press, motion and release as separate events, so what is known about a drag has to
  // be kept in the item between them.
  int dragging = 0, last_x = 0, grab = 0;
  SliderCallback callback = nullptr;
};

struct PanelValue {
  Window window = 0;
  std::string label;
  // Both strings share one fixed width, so either can replace the other without moving anything on
  // the screen.
  std::string value, backup;  // vw characters each
  int vw = 0;
  int inner_w = 0, inner_h = 0;
  GC gc = nullptr;
  int cw = 0, lh = 0, asc = 0;
  int font_size = 2;
  int value_x = 0, base = 0;
  // -1 lies one before the first character index, so it cannot be mistaken for position 0.
  int last = -1, cursor = -1;
  int editing = 0, inside = 0, focus_by_click = 0;
  ValueCallback callback = nullptr;
};

struct PanelIo {
  Window window = 0;
  int prompt_width = 0, reply_width = 0, maximum = 0;
  int visible = 0;
  std::string prompt, reply;
  int insert = 0, scroll = 0;
  int reply_x = 0, base = 0;
  int inner_w = 0, inner_h = 0;
  GC gc = nullptr;
  int cw = 0, lh = 0, asc = 0, sw = 0;
  int font_size = 2;
  int count_flag = 0, digits = 0, count_x = 0;
  int active = 0, focus = 0, tag = 0;
  IoCallback callback = nullptr;
};

PanelChoice* qmv_panel_choice(int handle, Window parent, int x, int y, const char* label, int n,
                              const char* const* choices, int initial, int font_size, int border,
                              int min_width, int min_height, ChoiceCallback callback);
void qmv_panel_choice_set(PanelChoice* c, int n);
// Takes no item, window or handle, so a layout can ask for the size before the item exists. The
// result comes back through width and height. The minimum sizes given to the create function are
// not parameters here, so the result cannot reflect them.
void qmv_panel_choice_size(int label_length, int longest, int border, int font_size, int& width,
                           int& height);

PanelButton* qmv_panel_button(int handle, Window parent, int x, int y, const char* label,
                              int label_width, int font_size, int border, int min_width,
                              int min_height, int bold, int centre, int value,
                              ButtonCallback callback);
void qmv_panel_button_set(PanelButton* b, const char* label, int length, int bold, int centre);
void qmv_panel_button_size(int label_width, int font_size, int border, int& width, int& height);

PanelLabel* qmv_panel_label(int handle, Window parent, int x, int y, const char* text, int width,
                            int font_size, int border, int min_width, int min_height, int bold);
void qmv_panel_label_set(PanelLabel* l, const char* text, int length, int bold);
void qmv_panel_label_size(int width_chars, int font_size, int border, int& width, int& height);

PanelSlider* qmv_panel_slider(int handle, Window parent, int x, int y, const char* label,
                              int font_size, int maximum, int value, int border, int min_width,
                              int min_height, SliderCallback callback);
void qmv_panel_slider_set(PanelSlider* s, int value);
void qmv_panel_slider_size(int label_length, int font_size, int maximum, int border, int& width,
                           int& height);

PanelValue* qmv_panel_value(int handle, Window parent, int x, int y, const char* label,
                            const char* initial, int vw, int font_size, int border, int min_width,
                            int min_height, ValueCallback callback);
void qmv_panel_value_set(PanelValue* v, const char* text, int length);
void qmv_panel_value_size(int label_length, int vw, int font_size, int border, int& width,
                          int& height);

PanelIo* qmv_panel_io(int handle, Window parent, int x, int y, int prompt_width, int reply_width,
                      int maximum, int font_size, int border, int count_flag, int min_width,
                      int min_height, IoCallback callback);
// The prompt comes with an explicit length. The tag has the same type as PanelIo::tag and the tag
// argument of IoCallback.
void qmv_panel_io_start(PanelIo* p, const char* prompt, int length, int tag);
void qmv_panel_io_stop(PanelIo* p);
void qmv_panel_io_size(int prompt_width, int reply_width, int maximum, int font_size, int border,
                       int count_flag, int& width, int& height);

}  // namespace qmv
