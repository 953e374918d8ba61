// The keyword-header and MAR readers the loader calls.
#pragma once

#include "formats/mar.hpp"
#include "formats/smv.hpp"
