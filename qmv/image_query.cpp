// Image queries and settings, the pick box, the rubber band and the pixel
// read-out.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "image.hpp"

namespace qmv {

namespace {
// Answers a caller's requests about an existing image view and manages the two marks drawn over
// it. Handle routines start with lookup, whose nonzero status is returned as it is, before the
// record or an out-parameter is touched. The pick box and the band are draw and erase pairs:
// drawing notes the place in the record, and erasing relies on that note. Changes to an image go
// in a fixed order, first the record, then the rendered picture, then the window, so a redraw
// shows what was last rendered.
int lookup(const char* routine, int handle, ImageRecord*& r) {
  ViewObject* o;
  if (int s = qmv_lookup(routine, handle, QMV_IMAGE, "qmv_image", o)) return s;
  r = static_cast<ImageRecord*>(o->data);
  return 0;
}
}  // namespace

void qmv_image_draw_pick_box(ImageRecord& r) {
  if (!r.image_exposed) return;
  r.pick_box_shown = 1;
  // Half the box side in window pixels, which is the part of the image the magnifier covers. With
  // mag_size 100 and mag_factor 4 this is 103 / 8 = 12, so the box reaches 12 pixels to each side
  // and is 25 wide.
  int h = (r.mag_size + r.mag_factor - 1) / (2 * r.mag_factor);
  int x0 = r.mag_x - h, x1 = r.mag_x + h, y0 = r.mag_y - h, y1 = r.mag_y + h;
  ::Display* dpy = display().display;
  XSetForeground(dpy, r.gc, r.pick_box_pixel);
  XDrawRectangle(dpy, r.image_window, r.gc, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
  // Cut back after drawing: X clips the outline by itself, but the remembered box is used later as
  // an area to put back and must not start below 0.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, r.disp_width);
  y1 = std::min(y1, r.disp_height);
  r.pick_box[0] = x0;
  r.pick_box[1] = y0;
  // The outline covers both x0 and x1, so the width counts both ends.
  r.pick_box[2] = x1 - x0 + 1;
  r.pick_box[3] = y1 - y0 + 1;
}

void qmv_image_erase_pick_box(ImageRecord& r) {
  if (!r.pick_box_shown) return;
  r.pick_box_shown = 0;
  int x = r.pick_box[0], y = r.pick_box[1], w = r.pick_box[2], h = r.pick_box[3];
  // This brings back the picture alone. Whatever overlay crossed the box is gone too and is drawn
  // again below.
  qmv_image_put_back(r, x, y, x + w - 1, y + h - 1);
  if (!r.show_set1 && !r.show_set2) return;
  int dy = std::abs(r.overlay_offset[1]);
  // Symbols centred outside the box can still reach into it, so the search area grows by 25 pixels
  // on each side. For x = 100 and w = 25 it runs from 75 to 149, 25 past the last box column 124.
  // The vertical overlay offset widens it further.
  qmv_image_redraw_symbols(r, x - 25, x + w + 24, y - dy - 25, y + h + dy + 24, 0, 0, 0);
  qmv_image_redraw_vectors(r, x - r.zoom - 1, x + w + r.zoom, y - r.zoom - 1, y + h + r.zoom, 0, 0, 0);
  qmv_image_redraw_texts(r, y, y + h + r.char_height - 1);
  if (r.show_values && r.zoom >= r.digits_zoom) {
    int follow = r.mag_follow;
    r.mag_follow = 1;  // the box is gone: do not draw it again
    qmv_image_redraw(r, 0);
    r.mag_follow = follow;
  }
}

// Any earlier band must be erased first. Otherwise the strips would save its lines as if they were
// picture, and band_rect would lose its place.
void qmv_image_draw_band(ImageRecord& r, int px, int py) {
  if (!r.image_exposed) return;
  ::Display* dpy = display().display;
  int x1 = std::min(px, r.band_origin[0]), y1 = std::min(py, r.band_origin[1]);
  int x2 = std::max(px, r.band_origin[0]), y2 = std::max(py, r.band_origin[1]);
  r.band_rect[0] = x1;
  r.band_rect[1] = y1;
  r.band_rect[2] = x2;
  r.band_rect[3] = y2;
  unsigned w = static_cast<unsigned>(x2 - x1 + 1), h = static_cast<unsigned>(y2 - y1 + 1);
  // The four edges are saved as strips one pixel thick, all before the first line is drawn.
  // Neighbouring strips share a corner pixel, so a line drawn in between would end up in a later
  // copy.
  XCopyArea(dpy, r.image_window, r.band_save[0], r.gc, x1, y1, w, 1, 0, 0);
  XCopyArea(dpy, r.image_window, r.band_save[1], r.gc, x1, y2, w, 1, 0, 0);
  XCopyArea(dpy, r.image_window, r.band_save[2], r.gc, x1, y1, 1, h, 0, 0);
  XCopyArea(dpy, r.image_window, r.band_save[3], r.gc, x2, y1, 1, h, 0, 0);
  XSetForeground(dpy, r.gc, r.pick_box_pixel);
  XDrawLine(dpy, r.image_window, r.gc, x1, y1, x2, y1);
  XDrawLine(dpy, r.image_window, r.gc, x1, y2, x2, y2);
  XDrawLine(dpy, r.image_window, r.gc, x1, y1, x1, y2);
  XDrawLine(dpy, r.image_window, r.gc, x2, y1, x2, y2);
  r.band_shown = 1;
}

// Puts the saved strips back where band_rect says they came from, without rendering anything. A
// second call does nothing, because band_shown is cleared.
void qmv_image_erase_band(ImageRecord& r) {
  if (!r.band_shown) return;
  ::Display* dpy = display().display;
  int x1 = r.band_rect[0], y1 = r.band_rect[1], x2 = r.band_rect[2], y2 = r.band_rect[3];
  unsigned w = static_cast<unsigned>(x2 - x1 + 1), h = static_cast<unsigned>(y2 - y1 + 1);
  XCopyArea(dpy, r.band_save[0], r.image_window, r.gc, 0, 0, w, 1, x1, y1);
  XCopyArea(dpy, r.band_save[1], r.image_window, r.gc, 0, 0, w, 1, x1, y2);
  XCopyArea(dpy, r.band_save[2], r.image_window, r.gc, 0, 0, 1, h, x1, y1);
  XCopyArea(dpy, r.band_save[3], r.image_window, r.gc, 0, 0, 1, h, x2, y1);
  r.band_shown = 0;
}

long qmv_image_read_value(ImageRecord& r, int x, int y, int show) {
  r.last_value = qmv_image_value_at(r, x, y);
  if (show) {
    char buf[40];
    // The label takes 10 characters and a 64-bit long at most 20, so with the terminator 31 of the
    // 40 bytes are used.
    std::snprintf(buf, sizeof buf, "Intensity %ld", r.last_value);
    qmv_image_readout(r, buf, 0);
  }
  return r.last_value;
}

// Gives the last picked pixel. After qmv_image_newimg both values are -1 until a pick replaces
// them.
int qmv_image_getpix(int handle, int& x, int& y) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_getpix", handle, r)) return s;
  x = r->picked_pixel[0];
  y = r->picked_pixel[1];
  return 0;
}

int qmv_image_getpix_ovly(int handle, int set, int& x, int& y) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_getpix_ovly", handle, r)) return s;
  x = r->picked_pixel[0];
  y = r->picked_pixel[1];
  // With the offset on, set 1 is drawn shifted on the window, so the pixel under the pointer is
  // not the overlay position. The shift is known in screen directions, hence the way through
  // screen coordinates and back.
  if (set == 1 && r->offset_on == 1) {
    int X, Y;
    qmv_user_to_screen(r->view_orientation, 1, r->oriented_width, r->oriented_height, x, y, X, Y);
    // Turns window pixels into image pixels. An offset of 12 at zoom 4 and binning 1 is 3 pixels;
    // at zoom 1 and binning 2 it is 24.
    float f = static_cast<float>(r->binning) / static_cast<float>(r->zoom);
    X -= static_cast<int>(std::lround(r->overlay_offset[0] * f));
    Y -= static_cast<int>(std::lround(r->overlay_offset[1] * f));
    qmv_screen_to_user(r->view_orientation, 1, r->oriented_width, r->oriented_height, X, Y, x, y);
  }
  return 0;
}

// The corners come back in the order they were stored, start then end, so x1 may be greater than
// x2. Reading them also takes the band off the window if zoom_rect_ok is set, and a second call
// finds nothing to erase.
int qmv_image_getrect(int handle, int& x1, int& y1, int& x2, int& y2, int id, int colour, int set) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_getrect", handle, r)) return s;
  x1 = r->rect_start[0];
  y1 = r->rect_start[1];
  x2 = r->rect_end[0];
  y2 = r->rect_end[1];
  if (r->zoom_rect_ok) {
    qmv_image_erase_band(*r);
    r->zoom_rect_ok = 0;
  }
  // An id outside 1 to 65535 asks for the corners alone. Otherwise the four sides are added as
  // vectors under the same id.
  if (id > 0 && id < 65536) {
    qmv_image_vect(handle, id, x1, y1, x2, y1, colour, set, 0);
    qmv_image_vect(handle, id, x1, y1, x1, y2, colour, set, 0);
    qmv_image_vect(handle, id, x2, y1, x2, y2, colour, set, 0);
    qmv_image_vect(handle, id, x1, y2, x2, y2, colour, set, 1);
  }
  return 0;
}

int qmv_image_settings(int handle, int& min, int& max, int& threshold, int& step, int& scheme,
                       int& overlay, int& bg, int& mag, int& show) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_settings", handle, r)) return s;
  min = r->disp_min;
  max = r->disp_max;
  threshold = r->threshold;
  step = r->grey_step;
  scheme = r->colour_scheme;
  overlay = r->overlay_mode;
  bg = r->bg_mode;
  mag = r->mag_size_index;
  show = r->show_values;
  return 0;
}

// Changes a chosen subset of the settings. A negative argument leaves its setting alone, except
// for min and max, which may be negative themselves and are skipped at -10000000 or below.
int qmv_image_reset(int handle, int min, int max, int threshold, int step, int scheme, int overlay,
                    int bg, int mag, int show) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_reset", handle, r)) return s;
  int index = qmv_view_index(handle);
  auto& d = display();
  // Stays set while the settings go in, since several of them pass through the panel routines. The
  // window is redrawn once at the end, and only when display_on is set.
  r->defer_redraw = 1;
  bool levels = false, render = false;
  char buf[32];
  if (min > -10000000) {
    std::snprintf(buf, sizeof buf, "%d", min);
    qmv_image_min_field(index, buf, 0, 0);
    render = true;
  }
  if (max > -10000000) {
    std::snprintf(buf, sizeof buf, "%d", max);
    qmv_image_max_field(index, buf, 0, 0);
    render = true;
  }
  if (threshold >= 0 && d.colour_mode == 0) {
    r->threshold = std::min(threshold, 63);
    qmv_panel_slider_set(r->threshold_slider, threshold * 64 / 63);
    levels = render = true;
  }
  if (step >= 0 && d.colour_mode >= 1) {
    r->grey_step = std::clamp(step, 1, 1024);
    // Scales the step to the slider's own range: step 512 of 1024 puts it at half of contrast_max.
    qmv_panel_slider_set(r->contrast_slider, r->contrast_max * r->grey_step / 1024);
    levels = render = true;
  }
  if (scheme >= 0) {
    r->colour_scheme = std::clamp(scheme, 1, d.colour_mode == 0 ? 2 : 7);
    qmv_panel_choice_set(r->colour_choice, r->colour_scheme);
    levels = render = true;
  }
  if (overlay >= 0) {
    int o = std::clamp(overlay, 1, r->overlay_sets == 1 ? 3 : 4);
    qmv_panel_choice_set(r->overlay_choice, o);
    qmv_image_overlay_choice(index, o);
  }
  if (bg >= 0 && r->bg_allowed) {
    int b = std::clamp(bg, 1, 3);
    // Choices count from 1 and modes from 0, so choice 3 becomes mode 2. Without a defined
    // background the mode falls back to 0, and the panel is then set from the mode so that it
    // shows what took effect.
    r->bg_mode = (b == 1 || !r->bg_defined) ? 0 : b - 1;
    qmv_panel_choice_set(r->bg_choice, r->bg_mode + 1);
    render = true;
  }
  if (mag >= 0) {
    int m = std::clamp(mag, 1, d.colour_mode == 0 ? 10 : 7);
    qmv_panel_choice_set(r->mag_choice, m);
    qmv_image_mag_choice(index, m);
  }
  if (show >= 0) r->show_values = std::min(show, 1);
  // Wherever levels is set, render is set too, so a new scheme is followed by a new picture.
  if (levels) qmv_image_apply_scheme(*r, r->colour_scheme);
  if (render) qmv_image_render(*r);
  r->defer_redraw = 0;
  if (r->display_on) qmv_image_redraw(*r, 1);
  return 0;
}

int qmv_image_axnames(int handle, const char* n1, int l1, const char* n2, int l2) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_axnames", handle, r)) return s;
  auto store = [](char* field, const char* name, int len) {
    std::string_view s = qmv_text_view(name, len, 4);
    int n = qmv_trimmed_length(s.data(), static_cast<int>(s.size()));
    // The view carries no terminator, so the length is passed to the format. The bound of 5 keeps
    // four characters and the terminator.
    std::snprintf(field, 5, "%.*s", n, s.data());
  };
  store(r->axis_name1, n1, l1);
  store(r->axis_name2, n2, l2);
  return 0;
}

int qmv_image_display_now(int handle) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_display_now", handle, r)) return s;
  // Left on, so that later changes, such as those of qmv_image_reset, reach the window as well.
  r->display_on = 1;
  qmv_image_redraw(*r, 1);
  XFlush(display().display);
  return 0;
}

// Keeps the pointer, not a copy, so the pixels must outlive their use here. Call it after
// qmv_image_newimg, which drops the background. Nothing is rendered yet; the background shows once
// a mode selects it. A view without bg_allowed ignores the call and returns 0.
int qmv_image_background(int handle, const void* bg, int bg_binning, int bg_row_pitch) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_background", handle, r)) return s;
  if (!r->bg_allowed) return 0;
  r->bg_pixels = bg;
  r->bg_binning = std::max(1, bg_binning);  // a cell below one pixel counts as one
  r->bg_row_pitch = bg_row_pitch;
  r->bg_defined = 1;
  return 0;
}

// Shows new pixels in the same view. The pointer is kept and no size is passed, so the data must
// stay valid and have the layout the record already describes.
int qmv_image_newimg(int handle, const void* pixels, int display_on) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_newimg", handle, r)) return s;
  r->pixels = pixels;
  r->bg_defined = 0;
  r->bg_mode = 0;
  r->bg_pixels = nullptr;
  if (r->bg_allowed) qmv_panel_choice_set(r->bg_choice, 1);
  r->mag_follow = 1;
  // The marks are forgotten rather than erased: the window is cleared or redrawn as a whole below,
  // and the saved strips belong to the old picture.
  r->pick_box_shown = 0;
  r->mag_from_raw = 0;
  for (int* p : {r->cursor_pixel, r->rect_start, r->rect_end, r->picked_pixel, r->picked_rect_end}) p[0] = p[1] = -1;
  r->band_active = 0;
  r->band_shown = 0;
  r->zoom_rect_ok = 0;
  // Swapping with an empty vector gives the memory back, which clear() would not do. The band
  // starts are zeroed along with the symbols they refer to.
  std::vector<Symbol>().swap(r->symbols);
  std::vector<Vector>().swap(r->vectors);
  std::vector<Text>().swap(r->texts);
  r->symbol_band_start.fill(0);
  qmv_image_render(*r);
  r->zoomed = 0;
  if (r->zoom_select) {
    qmv_panel_button_set(r->zoom_button, "Zoom", 0, 0, 1);
    r->zoom_select = 0;
  }
  r->display_on = display_on ? 1 : 0;
  if (!r->display_on)
    XClearWindow(display().display, r->image_window);
  else
    qmv_image_redraw(*r, 1);
  qmv_image_readout(*r, " ", 0);
  XFlush(display().display);
  return 0;
}

int qmv_image_set_colormap(int handle, int* red, int* green, int* blue) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_set_colormap", handle, r)) return s;
  for (int i = 0; i < 64; ++i) {
    // The caller's arrays, 64 entries each, are corrected in place. Without the clamp 70000 would
    // wrap to 4464 in the 16-bit colour value instead of becoming 65535.
    red[i] = std::clamp(red[i], 0, 65535);
    green[i] = std::clamp(green[i], 0, 65535);
    blue[i] = std::clamp(blue[i], 0, 65535);
    r->user_red[static_cast<size_t>(i)] = static_cast<unsigned short>(red[i]);
    r->user_green[static_cast<size_t>(i)] = static_cast<unsigned short>(green[i]);
    r->user_blue[static_cast<size_t>(i)] = static_cast<unsigned short>(blue[i]);
  }
  // The table belongs to scheme 6. Under another scheme it is just stored until that one is
  // chosen.
  if (r->colour_scheme == 6) qmv_image_colour_scheme(qmv_view_index(handle), 6);
  XFlush(display().display);
  return 0;
}

int qmv_image_input_message(int handle, const char* text, int length) {
  ImageRecord* r;
  if (int s = lookup("qmv_image_input_message", handle, r)) return s;
  std::string_view t = qmv_text_view(text, length, 60);
  std::snprintf(r->prompt, sizeof r->prompt, "%.*s", static_cast<int>(t.size()), t.data());
  // Without an active input the prompt is stored and not drawn.
  if (r->active) qmv_draw_message(r->message_strip, r->prompt, 0);
  XFlush(display().display);
  return 0;
}

}  // namespace qmv
