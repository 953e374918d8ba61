// Loggraph text blocks in a log: "$TEXT:title: $$ $$" ... "$$". Table
// blocks ("$TABLE: title:", "$GRAPHS", headings "... $$ $$", rows, "$$")
// are written line by line by the printers that own them and may be closed
// with end_table as well.
#pragma once

#include <cstdio>

namespace kyp {

// "\n$TEXT:<title>: $$ $$\n"; returns the number of characters written.
int begin_table(std::FILE* log, const char* title);
// "\n$$\n"; returns the number of characters written.
int end_table(std::FILE* log);

}  // namespace kyp
