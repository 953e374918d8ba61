// A bare name that is not a header of this folder (it is core's).
#include "units.hpp"
