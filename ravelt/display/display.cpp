#include "display.hpp"

#include "qmv/qmvf.hpp"

namespace rav::display {

void Display::qmvf_flush_events(int& status) { ::qmvf_flush_events(&status); }

}  // namespace rav::display
