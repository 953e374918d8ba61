// View-object registry, error reports, the string-slot ring and the small
// string helpers of the library.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "qmv.hpp"

namespace qmv {

// Keeps the library's process-wide state in function-local statics and manages the list of view
// objects on top of it. Objects are found by handle through a linear search; each record carries
// its callbacks, a data pointer and a window list whose first entry is the object's own window.
// Creation appends a record and that entry, later calls add or remove further windows, and
// deletion removes descendants first, then the object, running destroy and release callbacks on
// the way. List indices shift when a record is removed, so code that deletes looks them up again.
// The string functions at the end use plain buffers, apart from the slot ring kept in the
// registry.
DisplayState& display() {
  static DisplayState d;
  return d;
}
Registry& registry() {
  static Registry r;
  return r;
}
TerminalState& terminal() {
  static TerminalState t;
  return t;
}

void qmv_error(const char* routine, const char* message) {
  std::fprintf(stderr, "\n\n** qmv_view error in routine %s **", routine);
  std::fprintf(stderr, "\n** %s **\n\n", message);
}

// Does not return. Callers rely on that and carry on without a check, as the argument tests in
// qmv_new_view_object do.
void qmv_fatal(const char* routine, const std::string& message) {
  qmv_error(routine, message.c_str());
  std::exit(1);
}

void qmv_error_no_handle(const char* routine, int handle) {
  char buf[124];
  // snprintf cuts a text that would exceed the buffer and still terminates it.
  std::snprintf(buf, sizeof buf, "view_object handle %d not found in current list of view-objects",
                handle);
  qmv_error(routine, buf);
}

void qmv_error_wrong_type(const char* routine, int handle, const char* type_name) {
  char buf[124];
  std::snprintf(buf, sizeof buf, "view_object for handle %d is not of type %s", handle, type_name);
  qmv_error(routine, buf);
}

// The index is good until a record is erased, which moves later records down; keep the handle, not
// the index, across deletions.
int qmv_view_index(int handle) {
  auto& objs = registry().objects;
  for (size_t i = 0; i < objs.size(); ++i)
    if (objs[i]->handle == handle) return static_cast<int>(i);
  return -1;
}

ViewObject* qmv_object_at(int index) {
  auto& objs = registry().objects;
  if (index < 0 || index >= static_cast<int>(objs.size())) return nullptr;
  // The record is held by a unique_ptr, so this pointer survives growth of the list but not
  // removal of the object.
  return objs[static_cast<size_t>(index)].get();
}

// Returns 1 for an unknown handle, 2 for a wrong type and 4 for an object whose construction
// failed. The first two are also reported on stderr. Type 0 accepts any type. After 1, out has not
// been set.
int qmv_lookup(const char* routine, int handle, int type, const char* type_name, ViewObject*& out) {
  int i = qmv_view_index(handle);
  if (i < 0) {
    qmv_error_no_handle(routine, handle);
    return 1;
  }
  out = qmv_object_at(i);
  if (type != 0 && out->type != type) {
    qmv_error_wrong_type(routine, handle, type_name);
    return 2;
  }
  if (out->unbuilt) return 4;
  return 0;
}

int qmv_mark_unbuilt(int handle, int status) {
  int i = qmv_view_index(handle);
  if (i >= 0) {
    ViewObject* o = qmv_object_at(i);
    // From here on qmv_lookup answers 4 for this handle, but the record stays listed and can still
    // be deleted normally.
    o->unbuilt = true;
    o->activate = nullptr;
    // Windows made before the failure stay (they go with the object) but
    // take no events: their callbacks would meet missing buffers.
    for (Subwindow& w : o->windows) w.expose = w.event = nullptr;
  }
  // Handing the status back lets a constructor fail in one statement, as qmv_text_table does with
  // return qmv_mark_unbuilt(handle, 2).
  return status;
}

int qmv_new_view_object(int handle, Window window, int parent, void* data, int type,
                        ActivateCallback activate, DestroyCallback destroy) {
  const char* routine = "qmv_new_view_object";
  const char* no_room = "Cannot allocate space for new view object";
  auto& r = registry();
  // Room for one more record first, so that a full memory is found before
  // anything is changed.
  if (r.objects.size() == r.objects.capacity())
    qmv_allocate_or_stop(routine, no_room,
                         [&] { r.objects.reserve(r.objects.empty() ? 1 : 2 * r.objects.size()); });
  char buf[124];
  if (handle <= 0) {
    std::snprintf(buf, sizeof buf, "View object handle (%d) must be greater than zero", handle);
    qmv_fatal(routine, buf);
  }
  if (qmv_view_index(handle) >= 0) {
    std::snprintf(buf, sizeof buf, "view-object handle %d already used", handle);
    qmv_fatal(routine, buf);
  }
  // A parent has to be registered before its children; zero or a negative value means no parent.
  if (parent > 0 && qmv_view_index(parent) < 0) {
    std::snprintf(buf, sizeof buf, "Parent view-object handle %d not found", parent);
    qmv_fatal(routine, buf);
  }
  std::unique_ptr<ViewObject> obj;
  qmv_allocate_or_stop(routine, no_room, [&] {
    obj = std::make_unique<ViewObject>();
    obj->windows.reserve(1);  // entry 0 below
  });
  obj->handle = handle;
  obj->window = window;
  obj->parent = parent;
  obj->type = type;
  obj->data = data;
  obj->activate = activate;
  obj->destroy = destroy;
  // Must come before qmv_add_window, which finds the object by its handle. The room reserved above
  // means this push does not reallocate.
  r.objects.push_back(std::move(obj));
  // Makes the object's own window entry 0, the one qmv_set_window_callbacks changes; its callbacks
  // stay null until then.
  qmv_add_window(handle, window, nullptr, nullptr);
  return static_cast<int>(r.objects.size()) - 1;
}

void qmv_add_window(int handle, Window window, ExposeCallback expose, EventCallback event) {
  int i = qmv_view_index(handle);
  // An unknown handle is ignored without a report.
  if (i < 0) return;
  auto& list = qmv_object_at(i)->windows;
  qmv_allocate_or_stop("qmv_add_window", "Unable to allocate memory for a window-list entry", [&] {
    list.push_back(Subwindow{window, expose, event, nullptr});
  });
}

void qmv_add_libwin(int handle, Window window, void* owner, ExposeCallback expose,
                    EventCallback event, long extra, ReleaseFunction release) {
  int i = qmv_view_index(handle);
  if (i < 0) return;
  // The window entry takes over this block: release_libdata later calls release on owner, if both
  // are set, and then deletes the block.
  auto* ld = new (std::nothrow) LibData{owner, extra, release};
  if (!ld) qmv_fatal("qmv_add_libwin", "Unable to allocate memory for QMv_libdata structure");
  auto& list = qmv_object_at(i)->windows;
  qmv_allocate_or_stop("qmv_add_libwin", "Unable to allocate memory for QMv_libdata structure",
                       [&] {
                         list.push_back(Subwindow{window, expose, event, ld});
                       });
}

void qmv_set_window_callbacks(int handle, ExposeCallback expose, EventCallback event) {
  int i = qmv_view_index(handle);
  if (i < 0) return;
  auto& w = qmv_object_at(i)->windows;
  if (w.empty()) return;
  w[0].expose = expose;
  w[0].event = event;
}

// Searches every window of every object, so an event in an inner window leads to the data of the
// object it belongs to. Null means the window is not registered.
void* qmv_window_data(Window window) {
  for (auto& o : registry().objects)
    for (auto& s : o->windows)
      if (s.window == window) return o->data;
  return nullptr;
}

int qmv_window_handle(Window window) {
  for (auto& o : registry().objects)
    for (auto& s : o->windows)
      if (s.window == window) return o->handle;
  // Zero can stand for not found because qmv_new_view_object refuses handles below 1.
  return 0;
}

namespace {
void release_libdata(Subwindow& s) {
  if (!s.libdata) return;
  if (s.libdata->release && s.libdata->owner) s.libdata->release(s.libdata->owner);
  delete s.libdata;
  // Clearing the pointer makes a second call on the same entry harmless.
  s.libdata = nullptr;
}

void remove_at(int index) {
  auto& objs = registry().objects;
  objs.erase(objs.begin() + index);
}

// Removes the subtree below handle depth first, so grandchildren go before their parent. X windows
// are not destroyed here; qmv_delete_view_object destroys the top object's window afterwards, and
// X removes its subwindows with it.
void delete_descendants(int handle) {
  auto& objs = registry().objects;
  for (int i = static_cast<int>(objs.size()) - 1; i >= 0; --i) {
    // More than one record may have gone since i was set, so i can lie past the end.
    if (i >= static_cast<int>(objs.size())) continue;
    if (objs[static_cast<size_t>(i)]->parent != handle) continue;
    int child = objs[static_cast<size_t>(i)]->handle;
    delete_descendants(child);
    // The recursion may have moved the child, so its index is looked up again by handle.
    int j = qmv_view_index(child);
    ViewObject* o = qmv_object_at(j);
    for (auto& s : o->windows) release_libdata(s);
    if (o->destroy) o->destroy(o->data);
    o->data = nullptr;
    remove_at(j);
  }
}
}  // namespace

void qmv_remove_libwin(int handle, Window window) {
  int i = qmv_view_index(handle);
  if (i < 0) return;
  auto& w = qmv_object_at(i)->windows;
  for (size_t k = 0; k < w.size(); ++k) {
    if (w[k].window != window) continue;
    release_libdata(w[k]);
    if (display().display) XDestroyWindow(display().display, window);
    w.erase(w.begin() + static_cast<long>(k));
    // The erase has shifted the remaining entries, so the loop stops at the first match.
    return;
  }
}

int qmv_has_children(int handle) {
  for (auto& o : registry().objects)
    if (o->parent == handle) return 1;
  return 0;
}

int qmv_delete_view_object(int handle) {
  if (qmv_view_index(handle) < 0) {
    qmv_error_no_handle("qmv_delete_view_object", handle);
    return 1;
  }
  delete_descendants(handle);
  // Looked up again because deleting the descendants may have moved this object.
  int i = qmv_view_index(handle);
  ViewObject* o = qmv_object_at(i);
  if (display().display && o->window) XDestroyWindow(display().display, o->window);
  if (o->destroy) o->destroy(o->data);
  o->data = nullptr;
  for (auto& s : o->windows) release_libdata(s);
  remove_at(i);
  if (display().display) XFlush(display().display);
  return 0;
}

// --- string ring and helpers -----------------------------------------------------

int qmvf_string_slot(const char* text) {
  auto& r = registry();
  r.slot = r.slot + 1;
  if (r.slot >= QMV_STRING_SLOTS) r.slot = 0;
  // Stores the pointer, not a copy, so the text has to outlive its use through the slot. A slot is
  // overwritten once the ring has gone round.
  r.slots[static_cast<size_t>(r.slot)] = text;
  return r.slot;
}

const char* qmv_slot_string(int slot) {
  if (slot < 0 || slot >= QMV_STRING_SLOTS) return "";
  const char* s = registry().slots[static_cast<size_t>(slot)];
  // Unused and out-of-range slots both read as an empty text, never as null.
  return s ? s : "";
}

// A positive n copies up to n characters and adds a terminator, so destination needs n + 1 bytes.
// A negative n fills exactly -n characters, padded with spaces and unterminated: "abc" with -5
// gives "abc" and two spaces.
void qmv_copy_string(const char* source, char* destination, int n) {
  if (n == 0) return;
  int m = n > 0 ? n : -n;
  int k = 0;
  while (k < m && source[k] != '\0') {
    destination[k] = source[k];
    ++k;
  }
  if (n > 0) {
    destination[k] = '\0';
  } else {
    for (; k < m; ++k) destination[k] = ' ';
  }
}

// An empty string counts as blank; a tab does not.
int qmv_is_blank(const char* s) {
  for (; *s; ++s)
    if (*s != ' ') return 0;
  return 1;
}

void qmv_trim(char* s) {
  int n = static_cast<int>(std::strlen(s));
  while (n > 0 && s[n - 1] == ' ') --n;
  s[n] = '\0';
}

int qmv_digit_count(long value) {
  // Negating in unsigned arithmetic also works for the smallest long, whose positive value a long
  // cannot hold. The sign is not counted: -120 gives 3 and 0 gives 1.
  unsigned long v = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Changes ASCII letters in place and returns the string length, not the number of letters changed.
int qmv_upcase(char* s) {
  int n = 0;
  for (; s[n]; ++n)
    if (s[n] >= 'a' && s[n] <= 'z') s[n] = static_cast<char>(s[n] - 'a' + 'A');
  return n;
}

int qmv_downcase(char* s) {
  int n = 0;
  for (; s[n]; ++n)
    if (s[n] >= 'A' && s[n] <= 'Z') s[n] = static_cast<char>(s[n] - 'A' + 'a');
  return n;
}

void qmv_upcase_char(char* c) {
  if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
}

void qmv_downcase_char(char* c) {
  if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
}

// The view borrows the caller's text and must not outlive it. A length below 1 leaves limit as the
// bound, and nothing past the bound is read.
std::string_view qmv_text_view(const char* text, int length, size_t limit) {
  if (!text) return {};
  if (length > 0) limit = std::min(limit, static_cast<size_t>(length));
  return std::string_view(text, strnlen(text, limit));  // a field may hold a terminator
}

// Unlike qmv_text_view this returns a copy. A length below 1 means the text must be terminated.
std::string qmv_text(const char* text, int length) {
  if (!text) return {};
  if (length < 1) return std::string(text);
  // A fixed-length field may hold a terminator before its end.
  size_t n = 0;
  while (n < static_cast<size_t>(length) && text[n] != '\0') ++n;
  return std::string(text, n);
}

// Leaves the text unchanged, unlike qmv_trim, so it suits fields without a terminator.
int qmv_trimmed_length(const char* s, int n) {
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

}  // namespace qmv
