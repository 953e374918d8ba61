// Marks settings that live inside a larger block of the program's state.
#pragma once

#include <type_traits>

namespace rav::core {

// Settings grouped inside a larger block (the integration's raster and
// profile settings, the image settings) say so by specialising this to
// true: asked for as a block of their own they would be a second copy that
// no routine reads, and a switch set there would be lost.
template <class T>
struct member_only : std::false_type {};

}  // namespace rav::core
