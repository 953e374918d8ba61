// Sorting and merging the strategy records. REFSOR sorts fixed-length
// records of 16-bit words in place, ascending word by word (as RECCMP
// compares them), by a non-recursive quicksort: median-of-three pivot, the
// larger part stacked and the smaller worked on, so that the stack never
// holds more than log2 of the record count; ranges of up to 21 records are
// finished by selection. MERGHKL merges the sorted generated and unique
// records by their indices into one order and writes it to the prediction
// MTZ file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rav::core {
struct Program;
}

namespace rav::geometry {

inline constexpr int MAXRECWORDS = 12;   // words of one record REFSOR sorts
inline constexpr int REFSORSTACK = 64;   // ranges REFSOR can stack (log2 of any record count)
inline constexpr int REFSORSELECT = 21;  // ranges of this many records or fewer: selection

// Sorts the first n records of nw words (1 <= nw <= MAXRECWORDS) of `store`.
void REFSOR(std::span<std::int16_t> store, long n, int nw);

// Merges the ngen sorted generated records (records 1..ngen of `store`) and
// the nuniq sorted unique records after them, compared by the indices of
// their first three words (h, then k, then l): each unique record followed
// by the generated records with its indices, a generated record without a
// unique one entered before the next unique record ("Missing unique
// reflection"). `ips` gets the 1-based record numbers, every record once.
// The records are written in that order to the prediction MTZ file, which
// is then closed (StrategyHooks).
void MERGHKL(rav::core::Program& p, std::span<const std::int16_t> store, long ngen, long nuniq,
             std::vector<std::int32_t>& ips);

}  // namespace rav::geometry
