// The list of trial direct-lattice vectors: exchange, sorts, merge of like
// vectors, cut where the fit falls off, and the listing.
//
// A list's extent is the index of its last entry ("last"), -1 for an empty
// list. A vector with a coordinate exactly 0 counts as consumed in a merge.
#pragma once

#include "index_types.hpp"

namespace kyp {

void t_vector_exchange(t_vector* a, t_vector* b);
// Bubble sorts; equal keys keep their order.
void sort_tvectors_on_l(int last, t_vector* list);        // ascending length
void sort_tvectors_on_n(int last, t_vector* list);        // descending fit
void sort_tvectors_on_n_and_l(int last, t_vector* list);  // fit, then length
// Joins vectors within about 5.7 degrees of one direction (either sense)
// and within 5 % of the group's mean length; returns the new last index.
int merge_tvectors_same_n(int last, t_vector* list);
// Index of the last entry to keep: the list is cut before the first entry
// whose fit departs from the running level by more than 3 x fraction.
int cut_tvector_list(int last, float fraction, const t_vector* list);
void print_tvector_list(int last, const t_vector* list);

}  // namespace kyp
