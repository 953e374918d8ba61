#include "partsets.hpp"

#include <algorithm>
#include <cmath>

#include "ravelt/core/errors.hpp"

namespace rav::integrate {

namespace {

std::int64_t key_of(int h, int k, int l) {
  return (static_cast<std::int64_t>(h + 32768) << 32) | (static_cast<std::int64_t>(k + 32768) << 16) |
         static_cast<std::int64_t>(l + 32768);
}

constexpr const char* kNotIntegrated = "its image was not integrated";
constexpr const char* kNotPredicted = "not predicted on its image after the set's numbers were written";
constexpr const char* kShortSet = "not predicted on its image";

}  // namespace

std::size_t PartialSets::OpenSets::slot_of(std::int64_t key) const {
  // the keys' bits mixed (a multiplicative hash), masked to the table
  const auto h = static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> 20) & (slots_.size() - 1);
}

int PartialSets::OpenSets::find(std::int64_t key) const {
  if (slots_.empty()) return -1;
  for (std::size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i].key == key) return slots_[i].set;
    if (slots_[i].key == kEmpty) return -1;
  }
}

void PartialSets::OpenSets::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  std::size_t n = 1024;
  while (n < 4 * (live_ + 1)) n *= 2;
  slots_.assign(n, Slot{});
  used_ = live_ = 0;
  for (const Slot& s : old)
    if (s.key >= 0) put(s.key, s.set);
}

void PartialSets::OpenSets::put(std::int64_t key, int set) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  std::size_t i = slot_of(key);
  for (; slots_[i].key != kEmpty; i = (i + 1) & (slots_.size() - 1))
    if (slots_[i].key == key) {
      slots_[i].set = set;
      return;
    }
  slots_[i] = Slot{key, set};
  ++used_;
  ++live_;
}

void PartialSets::OpenSets::erase(std::int64_t key) {
  if (slots_.empty()) return;
  for (std::size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i].key == kEmpty) return;
    if (slots_[i].key == key) {
      slots_[i].key = kGone;  // keeps the probe chains through it
      --live_;
      return;
    }
  }
}

void PartialSets::OpenSets::clear() {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  used_ = live_ = 0;
}

std::size_t PartialSets::pending_rows() const {
  std::size_t n = 0;
  for (const auto& b : batches_) n += b.rows.size();
  return n;
}

void PartialSets::begin_batch(int batch, const Sink& sink, const Log& log) {
  log_ = &log;
  const bool follows = have_last_ && batch == last_batch_ + 1;
  if (!follows) {
    // the images between the last batch and this one were not integrated
    const bool gap = have_last_ && batch > last_batch_ + 1;
    gap_lo_ = gap ? last_batch_ + 1 : 0;
    gap_hi_ = gap ? batch - 1 : -1;
    open_.clear();
    for (int s : touched_prev_)
      if (sets_[static_cast<std::size_t>(s)].live) end_set(s, true);
    touched_prev_.clear();
    write_ready(sink);
  }
  stretch_start_ = !follows;
  if (!follows) stretch_first_ = batch;
  in_batch_ = true;
  batch_ = batch;
  batches_.emplace_back();
  batches_.back().batch = batch;
}

int PartialSets::open_set(const SetEntry& e, std::int64_t key) {
  int s;
  if (!free_.empty()) {
    s = free_.back();
    free_.pop_back();
  } else {
    s = static_cast<int>(sets_.size());
    sets_.emplace_back();
  }
  Set& t = sets_[static_cast<std::size_t>(s)];
  t.key = key;
  t.h = e.h;
  t.k = e.k;
  t.l = e.l;
  // an image before this one that was integrated and did not predict the
  // reflection holds nothing of it; before the first image of a stretch
  // the prediction's own parts count
  const int before = stretch_start_ ? std::max(0, e.before) : 0;
  t.first = batch_ - before;
  t.first_seen = t.last_seen = batch_;
  t.after = 0;
  t.before = std::max(0, e.before);
  t.frac = 0.0;
  t.last_full = false;
  t.fixed_n = 0;
  t.rows = 0;
  t.live = true;
  t.head = t.tail = RowRef{};
  t.missing.clear();
  t.beyond.clear();
  for (int b = t.first; b < batch_; ++b)
    if (b >= gap_lo_ && b <= gap_hi_) t.missing.emplace_back(b, kNotIntegrated);
  return s;
}

void PartialSets::add(const SetEntry& e) {
  if (!in_batch_) return;
  const std::int64_t key = key_of(e.h, e.k, e.l);
  Batch& b = batches_.back();
  const long seq = seq0_ + static_cast<long>(batches_.size()) - 1;
  int s = -1;
  if (const int found = open_.find(key); found >= 0) {
    Set& t = sets_[static_cast<std::size_t>(found)];
    if (t.last_seen == batch_) {
      // the reflection twice on one image (two crossings close together):
      // the second stands apart, as its prediction numbers it
      if (e.row != nullptr) b.rows.push_back(*e.row);
      return;
    }
    if (t.last_seen == batch_ - 1 && !(t.last_full && e.full)) {
      s = found;
    } else {
      // fully recorded on two images in turn: two reflections
      open_.erase(key);
      end_set(found, false);
    }
  }
  if (s < 0) {
    s = open_set(e, key);
    open_.put(key, s);
  }
  touched_cur_.push_back(s);
  Set& t = sets_[static_cast<std::size_t>(s)];
  t.last_seen = batch_;
  t.after = std::max(0, e.after);
  t.last_full = e.full;
  t.frac += std::clamp(static_cast<double>(e.frac), 0.0, 1.0);
  if (e.row == nullptr) {
    t.missing.emplace_back(batch_, e.reason != nullptr ? e.reason : "not measured");
    return;
  }
  ++t.rows;
  if (t.fixed_n > 0) {
    // numbered when an earlier file ended: the row takes those numbers now
    const int i = batch_ - t.first + 1;
    if (i > t.fixed_n) {
      t.beyond.push_back(batch_);
      ++counts_.beyond;
      return;
    }
    MtzRow r = *e.row;
    r[kColMpart] = static_cast<float>(100 * t.fixed_n + i);
    r[kColMIsym] = static_cast<float>(256 + (static_cast<int>(r[kColMIsym]) & 255));
    r[kColFrac] = std::min(r[kColFrac], 1.0f);
    b.rows.push_back(r);
    b.next.emplace_back();
    return;
  }
  b.rows.push_back(*e.row);
  b.next.emplace_back();
  const RowRef here{seq, static_cast<int>(b.rows.size()) - 1};
  if (t.tail.seq < 0)
    t.head = here;
  else
    batches_[static_cast<std::size_t>(t.tail.seq - seq0_)].next[static_cast<std::size_t>(t.tail.idx)] = here;
  t.tail = here;
  ++b.open;
}

void PartialSets::add_row(const MtzRow& row) {
  if (!in_batch_) return;
  batches_.back().rows.push_back(row);
  batches_.back().next.emplace_back();
}

void PartialSets::end_batch(const Sink& sink, const Log& log) {
  if (!in_batch_) return;
  log_ = &log;
  // the sets open before this batch that it did not add to have ended
  for (int s : touched_prev_) {
    const Set& t = sets_[static_cast<std::size_t>(s)];
    if (!t.live || t.last_seen >= batch_) continue;
    open_.erase(t.key);
    end_set(s, false);
  }
  touched_prev_.swap(touched_cur_);
  touched_cur_.clear();
  in_batch_ = false;
  have_last_ = true;
  last_batch_ = batch_;
  write_ready(sink);
  log_ = nullptr;
}

void PartialSets::number_rows(Set& s, int n) {
  for (RowRef at = s.head; at.seq >= 0;) {
    Batch& b = batches_[static_cast<std::size_t>(at.seq - seq0_)];
    MtzRow& r = b.rows[static_cast<std::size_t>(at.idx)];
    at = b.next[static_cast<std::size_t>(at.idx)];
    const int isym = static_cast<int>(r[kColMIsym]) & 255;
    if (n > kMaxSetParts) {
      r[kColMpart] = std::nanf("");  // MPART cannot number it: left out
      ++counts_.beyond;
    } else if (n == 1) {
      r[kColMpart] = 0.0f;
      r[kColMIsym] = static_cast<float>(isym);
    } else {
      r[kColMpart] = static_cast<float>(100 * n + (b.batch - s.first + 1));
      r[kColMIsym] = static_cast<float>(256 + isym);
      r[kColFrac] = std::min(r[kColFrac], 1.0f);
    }
    --b.open;
  }
  s.head = s.tail = RowRef{};
}

// The log lines of a set numbered `n` (its parts not measured, rows it
// could not number), and with `count` its place in the counts.
void PartialSets::report(Set& s, int n, bool count) {
  if (count && s.rows > 0 && n > 1 && n <= kMaxSetParts) {
    ++counts_.sets;
    if (!s.missing.empty()) ++counts_.incomplete;
  }
  if (s.rows > 0 && log_ != nullptr && *log_) {
    const Log& log = *log_;
    if (n > kMaxSetParts)
      log(core::strf(" Partial set of%4d%4d%4d over %d images: MPART cannot number it, its rows are not written",
                     s.h, s.k, s.l, n));
    else
      for (const auto& [b, why] : s.missing)
        log(core::strf(" Partial set incomplete: %4d%4d%4d part %d of %d %s on batch %d%s", s.h, s.k, s.l,
                       b - s.first + 1, n, why, b,
                       why == kShortSet ? core::strf(" (the parts predicted hold %.2f of it)", s.frac).c_str() : ""));
    for (int b : s.beyond)
      log(core::strf(" Partial part of%4d%4d%4d on batch %d is not written: it lies past the %d parts its set"
                     " was numbered with in the file before",
                     s.h, s.k, s.l, b, n));
  }
  s.missing.clear();
  s.beyond.clear();
}

// The numbers of set `s` as it ends (`extend`: at the end of a stretch of
// integrated images, where the parts its last prediction puts after it
// count): its n, with the first batch and the parts missing settled.
int PartialSets::settle(Set& s, bool extend) {
  if (s.fixed_n > 0) {
    // the parts its numbers count that no later image predicted
    if (!extend)
      for (int b = s.last_seen + 1; b < s.first + s.fixed_n; ++b) s.missing.emplace_back(b, kNotPredicted);
    return s.fixed_n;
  }
  if (extend)
    for (int b = s.last_seen + 1; b <= s.last_seen + s.after; ++b)
      if (b >= gap_lo_ && b <= gap_hi_) s.missing.emplace_back(b, kNotIntegrated);
  int last = s.last_seen + (extend ? s.after : 0);
  if (s.frac < kWholeSet) {
    // too little of the reflection for a whole set: the parts its end
    // predictions put on the integrated images next to it are missing
    if (!extend) {
      for (int b = s.last_seen + 1; b <= s.last_seen + s.after; ++b) s.missing.emplace_back(b, kShortSet);
      last = s.last_seen + s.after;
    }
    if (s.first == s.first_seen && s.before > 0) {
      // those before the stretch of integrated images are not missing
      for (int b = s.first_seen - s.before; b < s.first_seen; ++b)
        if (b >= stretch_first_) s.missing.emplace_back(b, kShortSet);
      s.first = s.first_seen - s.before;
    }
  }
  return last - s.first + 1;
}

void PartialSets::end_set(int si, bool extend) {
  Set& s = sets_[static_cast<std::size_t>(si)];
  const bool numbered = s.fixed_n > 0;
  const int n = settle(s, extend);
  number_rows(s, n);
  report(s, n, !numbered);  // a set numbered before was counted then
  s.missing.clear();
  s.beyond.clear();
  s.live = false;
  free_.push_back(si);
}

PartialSets::Counts PartialSets::close(const Sink& sink, const Log& log) {
  log_ = &log;
  for (int si : touched_prev_) {
    Set& s = sets_[static_cast<std::size_t>(si)];
    if (!s.live || s.fixed_n > 0) continue;
    // numbered now, with the parts predicted after the file's last image;
    // a file that goes on continues the numbers
    const int n = settle(s, true);
    number_rows(s, n);
    report(s, n, true);
    if (n > kMaxSetParts) {
      open_.erase(s.key);
      s.live = false;
      free_.push_back(si);
      continue;
    }
    s.fixed_n = n;
  }
  in_batch_ = false;
  write_ready(sink);
  log_ = nullptr;
  return std::exchange(counts_, Counts{});
}

void PartialSets::write_ready(const Sink& sink) {
  while (!batches_.empty() && batches_.front().open == 0 && !(in_batch_ && batches_.size() == 1)) {
    for (const MtzRow& r : batches_.front().rows)
      if (!std::isnan(r[kColMpart])) sink(r);
    batches_.pop_front();
    ++seq0_;
  }
}

void PartialSets::clear() { *this = PartialSets{}; }

}  // namespace rav::integrate
