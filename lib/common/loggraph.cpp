/*
 * Opens a titled $TEXT block in the log and later closes it with $$, returning fprintf's result.
 */
#include "loggraph.hpp"

namespace kyp {

int begin_table(std::FILE* log, const char* title) {
  return std::fprintf(log, "\n$TEXT:%s: $$ $$\n", title);
}

int end_table(std::FILE* log) { return std::fprintf(log, "\n$$\n"); }

}  // namespace kyp
