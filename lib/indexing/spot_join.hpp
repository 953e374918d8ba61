// Spots of a finely sliced run: one reflection shows as a peak on each of
// the consecutive images its rocking curve spans. Joining those peaks gives
// the reflection's position averaged over its images, weighted by their
// counts, and the rotation range it spans, whose middle is much nearer the
// crossing angle than a single image's middle.
#pragma once

#include <cstddef>
#include <vector>

#include "index_types.hpp"

namespace kyp {

// Peaks on consecutive images lying within this many pixels of each other
// belong to one reflection.
constexpr float SPOT_JOIN_RADIUS = 1.5f;

// Joins the peaks of consecutive images into reflections. spots hold the
// peaks of the images in the order of the images, each with its image's
// rotation range (radians); images follow each other where one's end is the
// next one's start. weights[i] (the peak's counts; 1 where the list is
// shorter or the weight not positive) weighs peak i. Each joined spot has the
// weighted mean position of its peaks and the range from its first image's
// start to its last image's end. A peak repeated on one image counts once.
std::vector<index_spot> join_spots(const std::vector<index_spot>& spots,
                                   const std::vector<float>& weights);

// The joined reflections whose range lies inside their series of images: a
// reflection that reaches the first or the last image of a run of
// consecutive images (spots, in image order, as for join_spots) may go on
// beyond it, so that its joined position is only part of its own. When
// fewer than JOIN_INTERIOR_MIN reflections or a third of the joined ones lie
// inside (a run of a few images, wide rocking curves), the list is empty:
// the peaks are then better fitted image by image.
constexpr std::size_t JOIN_INTERIOR_MIN = 100;
std::vector<index_spot> interior_joined(const std::vector<index_spot>& spots,
                                        const std::vector<index_spot>& joined);

}  // namespace kyp
