// A bottom-floor header that includes a floor above it.
#pragma once

#include "ravelt/geometry/pose.hpp"
