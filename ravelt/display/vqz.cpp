#include "vqz.hpp"

#include "qmvf.hpp"

namespace rav::display {

// The window library's entry: a no-op until the display has been opened.
void qmvf_flush_events(int& status) { ::qmvf_flush_events(&status); }

void VQZSPL(int& code, bool& /*first_image*/, int& /*display_request*/, int& /*ifirstpack*/,
            bool& /*first_pack_of_pass*/) {
  // Without a display the session cannot go on: go back to keyword input.
  code = 20;
}

void VQZBOX(int /*code*/, std::string_view /*text*/) {}
void VQZCIO(int /*window*/, int /*a*/, int /*b*/, int /*c*/, int /*d*/) {}
void VQZTXT(std::string_view /*text*/, int /*code*/) {}

bool VQZRDS(std::string& line, int /*maxlen*/) {
  line.clear();
  return false;
}

void VQZPTI(int /*panel*/, int /*item*/, std::string_view /*label*/, std::string_view /*value*/) {}

}  // namespace rav::display
