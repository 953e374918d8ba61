// The panel's shared helpers: widget texts with their value-changed
// effect, edit flags, parameter values and the path rule.
#include "panel.hpp"

#include <cstring>

#include "text_util.hpp"
#include "widgets.hpp"

namespace kyg {

// The end tag goes into record 0, so the list starts out empty; the extra record leaves room for
// it behind MAX_PARAMETERS entries.
Panel::Panel(Ui& u) : ui(u), param(kyp::MAX_PARAMETERS + 1) {
  for (auto& r : param) {
    r.tag[0] = r.value[0] = r.comment[0] = '\0';
  }
  std::snprintf(param[0].tag, sizeof param[0].tag, "%s", kyp::PARAMETER_END_TAG);
}

// Ids outside a dialog's array, such as 65 for kyg with its 65 flags, and all ids of lft share one
// spare flag. It is zeroed on each such request, so a value written there does not last.
int& Panel::needupdate(Dlg d, int id) {
  int& dummy = no_flag_;
  auto pick = [&](auto& arr) -> int& {
    if (id < 0 || static_cast<size_t>(id) >= arr.size()) {
      dummy = 0;
      return dummy;
    }
    return arr[static_cast<size_t>(id)];
  };
  switch (d) {
    case Dlg::kyg:
      return pick(kyg.needupdate);
    case Dlg::uc:
      return pick(uc.needupdate);
    case Dlg::mc:
      return pick(mc.needupdate);
    case Dlg::ref:
      return pick(ref.needupdate);
    case Dlg::vq:
      return pick(vq.needupdate);
    case Dlg::kya:
      return pick(kya.needupdate);
    case Dlg::scal:
      return pick(scal.needupdate);
    case Dlg::lft:
      break;
  }
  dummy = 0;
  return dummy;
}

void Panel::value_changed(Dlg d, int id) {
  const unsigned cb = widget_callbacks(d, id);
  // CB_VC1 is tested first: a widget with both bits gets flag 2, not 1.
  if (cb & CB_VC1) {
    // Set before the procedure runs, so that it already finds the flag at 2.
    needupdate(d, id) = 2;
    if (d == Dlg::kyg)
      kyg_activate1_proc(*this, id);
    else if (d == Dlg::vq)
      vq_activate1_proc(*this, id);
    else if (d == Dlg::scal)
      scal_activate1_proc(*this, id);
  } else if (cb & CB_VC) {
    needupdate(d, id) = 1;
  }
}

void Panel::set_text(Dlg d, int id, const std::string& t) {
  // The text must be in place first, as the keystroke procedure may read it back.
  ui.put_text(d, id, t);
  value_changed(d, id);
}

bool Panel::has_tag(const char* tag) const { return kyp::find_tag(param.data(), tag) >= 0; }

// An absent tag and an empty value look the same here; has_tag tells them apart.
std::string Panel::value_of(const char* tag) const {
  const int i = kyp::find_tag(param.data(), tag);
  return i < 0 ? std::string() : std::string(param[static_cast<size_t>(i)].value);
}

void Panel::set_value(const char* tag, const std::string& value) {
  // 120 characters still fit; with 121 the old record stays and only the output window tells.
  if (value.size() > static_cast<size_t>(PARAM_VALUE_CAP)) {
    kyg_write_text(*this, fmt("\n---> The value of %s is longer than %d characters and was not "
                              "stored.\n",
                              tag, PARAM_VALUE_CAP));
    return;
  }
  if (kyp::modify_parameter_file(param.data(), tag, value.c_str(), "") < 0)
    kyg_write_text(*this, fmt("\n---> No room for the parameter %s.\n", tag));
}

// With a budget of 2, a text of five newlines returns 3 and leaves the budget at 0 for the next
// call.
int scroll_after(int& budget, const std::string& text) {
  int lines = 0;
  for (char c : text)
    if (c == '\n') {
      if (budget > 0)
        --budget;
      else
        ++lines;
    }
  return lines;
}

// An empty name with the working directory "/data" gives "/data/".
std::string Panel::path_of(const std::string& name) const {
  if (!name.empty() && name[0] == '/') return name;
  if (kyg.workdir.empty()) return name;
  return kyg.workdir + "/" + name;
}

}  // namespace kyg
