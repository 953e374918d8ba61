// Sorting routines of the integration program: one non-recursive quicksort
// (Singleton's method, Comm. ACM 12 (1969) 185, algorithm 347: median-of-three
// pivot, an explicit stack of segments, straight insertion for short
// segments) over three key types, and a record comparison.
//
// Positions are 1-based in the description; the spans hold elements 0..n-1
// for positions 1..n, and index entries are 1-based positions.
#pragma once

#include <cstdint>
#include <span>

namespace rav::core {

// Fills index with 1..n and orders it so that keys[index[p] - 1] ascend.
// n must stay below 32768 (16-bit index entries).
void SORTI2(int n, std::span<const std::int16_t> keys, std::span<std::int16_t> index);
// Sorts keys ascending, moving comp1 and comp2 with them.
void SORTI4(int n, std::span<std::int32_t> keys, std::span<std::int32_t> comp1,
            std::span<std::int32_t> comp2);
// Fills index with 1..n and orders it so that keys[index[p] - 1] ascend.
void SORTR4(int n, std::span<const float> keys, std::span<std::int32_t> index);

// Compares record ia of a with record ib of b (records of nw 16-bit words,
// record r at words (r - 1) nw .. r nw - 1): -1 when a's sorts first, 1 when
// b's does, 0 when equal or nw <= 0. Word differences are taken as 16-bit.
int RECCMP(std::span<const std::int16_t> a, int ia, std::span<const std::int16_t> b, int ib,
           int nw);

}  // namespace rav::core
