// Build-time limits of the keyword input and run control. Storage that input
// can grow is bounded by these; exceeding one is reported with its name
// (limit_exceeded in errors.hpp, or the program's own message where it has one).
#pragma once

namespace rav::core {

inline constexpr int MAXPAX = 1000;     // packs (images) in the image list
inline constexpr int MAXSTORED = 200;   // stored keyword lines of one input
inline constexpr int MAXTOKENS = 200;   // tokens of one logical keyword line
inline constexpr int LINELEN = 400;     // characters of one logical keyword line
inline constexpr int RECLEN = 80;       // characters of one input record
inline constexpr int MAXCONT = 5;       // records of one continued keyword line
inline constexpr long MAXRECORDREAD = 65536;  // characters read of one record before the input is given up
inline constexpr int NMSGLINES = 100;   // lines of the stored-message store
inline constexpr int MSGLINELEN = 101;  // characters of one stored-message line
// The debug-table size is called NDEBUG in messages; the identifier differs
// because NDEBUG is the standard macro that release builds define.
inline constexpr int NDEBUG_POSITIONS = 80;  // positions of the debug tables

// Positions in the debug tables of the main program and the keyword frame.
inline constexpr int DEBUG_MAIN = 1;
inline constexpr int DEBUG_CONTROL = 52;
inline constexpr int DEBUG_VQZS = 65;  // the display session

}  // namespace rav::core
