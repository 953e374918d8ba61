// The partial sets of the MTZ output: which rows of consecutive images are
// the parts of one reflection, and their MPART numbers.
//
// A reflection whose rocking curve spreads over n images is written as n
// rows, part i (1 first ... n last) on its own image's batch with
// MPART = 100 n + i. Each image is predicted with its own refined crystal,
// so two images may disagree on where a reflection's curve ends (the
// post-refinement changes the mosaic spread, the lattice extent and the
// orientation between them): the codes of one image's prediction do not
// number a set consistently. Here a set is what the images themselves
// hold: the consecutive images on which the reflection is predicted (as a
// partial, or fully recorded next to a partial part of it on the image
// before or after); an image that did not predict it says its curve holds
// at most a tail there. Only at the ends of the integrated images (the
// run's first and last image, an image that was not integrated) do the
// predicted parts beyond them count, so that a set cut by the end of the
// run never looks whole. n and i follow from that, and a set of one part
// is written as fully recorded (MPART 0).
//
// An image may also leave a reflection out of its list for reasons of its
// own (in the blind region about the spindle, outside the detector's active
// area, beyond the resolution limit), where the image before still put a
// good part of it. So the fractions the parts' predictions give are summed:
// a set whose parts hold less than kWholeSet of the reflection counts the
// parts its end predictions put on the images next to it as missing ("not
// predicted on its image"), and is never written as whole.
//
// A part the image predicted but could not measure (overloaded, overlapped
// by a neighbour, outside the detector's active area, a bad spot ...)
// keeps its place in the numbering: the set's other rows are written with
// the n that counts it, so that its gap shows to any program that sums
// parts by MPART, and the log names the part and why it is missing
// ("Partial set incomplete: ...").
//
// The numbers of a set are known once it has ended, so the rows of the
// last images wait here until every set they hold part of has ended; the
// batches are then written whole and in order. The end of a file writes
// everything left with the predicted parts beyond its last image; a set
// continued in a later file (HKLOUT MULTIPLE, a later run writing on into
// the file) keeps the numbering it was written with.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rav::integrate {

inline constexpr int kMtzColumns = 16;
using MtzRow = std::array<float, kMtzColumns>;
// The columns the sets set: M/ISYM, FRACTIONCALC and MPART.
inline constexpr int kColMIsym = 3, kColFrac = 9, kColMpart = 15;
// The most parts MPART = 100 n + i can number.
inline constexpr int kMaxSetParts = 99;
// The least of a reflection (the sum of its parts' predicted fractions)
// a set ended by images that were integrated must hold to be whole: the
// sums of whole sets on rendered runs lie within 0.98-1.02.
inline constexpr double kWholeSet = 0.97;

// What an image holds of one reflection, as the MTZ writer hands it over.
struct SetEntry {
  int h = 0, k = 0, l = 0;  // the indices as predicted (the key of its set)
  bool full = false;        // fully recorded on this image by its prediction
  int before = 0, after = 0;  // images its prediction puts the curve on before and after this one
  float frac = 0.0f;          // the part of the reflection its prediction puts on this image
  const MtzRow* row = nullptr;  // the row to write; none when the part was not measured
  const char* reason = nullptr;  // why not, when there is no row
};

class PartialSets {
 public:
  using Sink = std::function<void(const MtzRow&)>;
  using Log = std::function<void(const std::string&)>;
  // Counts of a file.
  struct Counts {
    long sets = 0;        // sets with a row written, of two parts or more
    long incomplete = 0;  // of those, with a part not measured
    long beyond = 0;      // rows not written: past a numbering already written, or too long to number
  };

  // The images of `batch` follow: a batch that does not follow the last
  // one ends every set first, with its predicted parts.
  void begin_batch(int batch, const Sink& sink, const Log& log);
  // One reflection of the batch begun.
  void add(const SetEntry& e);
  // A row of the batch that belongs to no set (partials added over two
  // images, written as fully recorded).
  void add_row(const MtzRow& row);
  // The end of the batch: the sets with no part on it are ended, and the
  // batches whose sets have all ended are written.
  void end_batch(const Sink& sink, const Log& log);
  // The end of the file: every set still open is ended with the parts its
  // last prediction puts after the file's last image, and every row left
  // is written. The sets keep their numbers for a file that goes on.
  // Returns the file's counts (and starts those of the next file).
  Counts close(const Sink& sink, const Log& log);
  // Everything dropped (the batches are measured again).
  void clear();

  // Rows waiting for their sets to end.
  std::size_t pending_rows() const;

 private:
  struct RowRef {
    long seq = -1;  // batch sequence number (none: -1)
    int idx = -1;   // row of that batch
  };
  struct Set {
    std::int64_t key = 0;
    int h = 0, k = 0, l = 0;
    int first = 0;       // batch of part 1 (it may lie before the first batch seen)
    int first_seen = 0, last_seen = 0;
    int after = 0;       // parts the last one seen predicts after it
    int before = 0;      // parts the first one seen predicts before it
    double frac = 0.0;   // the predicted fractions of its parts, summed
    bool last_full = false;
    int fixed_n = 0;     // the n of a numbering already written (0: none yet)
    long rows = 0;       // rows of the set written or waiting
    bool live = false;   // open (not yet ended)
    RowRef head, tail;   // its first and last waiting row (chained through Batch::next)
    std::vector<std::pair<int, const char*>> missing;  // (batch, why) of its parts not measured
    std::vector<int> beyond;  // batches of rows left out: past a numbering already written
  };
  struct Batch {
    int batch = 0;
    std::vector<MtzRow> rows;
    std::vector<RowRef> next;  // per row: the next waiting row of its set
    int open = 0;              // rows whose set has not ended
  };

  int open_set(const SetEntry& e, std::int64_t key);
  int settle(Set& s, bool extend);
  void end_set(int s, bool extend);
  void number_rows(Set& s, int n);
  void report(Set& s, int n, bool count);
  void write_ready(const Sink& sink);

  std::vector<Set> sets_;
  std::vector<int> free_;
  // key -> open set: open addressing, linear probing, no allocation per
  // reflection (the table grows, and drops its deleted slots, when half full)
  class OpenSets {
   public:
    int find(std::int64_t key) const;
    void put(std::int64_t key, int set);
    void erase(std::int64_t key);
    void clear();

   private:
    struct Slot {
      std::int64_t key = kEmpty;
      int set = -1;
    };
    static constexpr std::int64_t kEmpty = -1, kGone = -2;
    std::size_t slot_of(std::int64_t key) const;
    void grow();
    std::vector<Slot> slots_;
    std::size_t used_ = 0, live_ = 0;  // slots holding a key or a deletion; keys
  };
  OpenSets open_;
  std::vector<int> touched_prev_;  // the sets open at the end of the last batch
  std::vector<int> touched_cur_;   // the sets the batch begun has added to or begun
  std::deque<Batch> batches_;
  const Log* log_ = nullptr;  // the log of the batch (or close) in progress
  long seq0_ = 0;        // batch sequence of batches_.front()
  bool in_batch_ = false;
  int batch_ = 0;        // the batch begun
  bool have_last_ = false;
  int last_batch_ = 0;   // the last batch ended
  bool stretch_start_ = true;  // the batch begun follows no batch of this file
  int stretch_first_ = 0;      // the first batch of the stretch of consecutive batches
  int gap_lo_ = 0, gap_hi_ = -1;  // batches between the stretch before and this one
  Counts counts_;
};

}  // namespace rav::integrate
