/*
 * Sends output lines to the log and, while the display is active, to its text window. show_line
 * passes its line straight on through display_line, while show_block stores its lines and flushes
 * them together.
 */
#include "strategy_output.hpp"

#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"

namespace rav::geometry {

void display_line(rav::core::Program& p, std::string_view text, int code) {
  if (!p.run.DISPACTIVE) return;
  // Emptiness is tested first, since front() on an empty view is undefined.
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  p.display().VQZTXT(text, code);
}

void show_line(rav::core::Program& p, std::string_view line, int code) {
  p.units.msg(line);
  display_line(p, line, code);
}

void show_block(rav::core::Program& p, std::initializer_list<std::string> lines) {
  for (const std::string& l : lines) p.units.msg(l);
  if (!p.run.DISPACTIVE) return;
  for (const std::string& l : lines) p.msgs.add(l);
  rav::core::FLUSHMSG(p, true);
}

}  // namespace rav::geometry
