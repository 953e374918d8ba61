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
    std::vector<int> ending;
    ending.reserve(open_.size());
    for (const auto& [key, s] : open_) ending.push_back(s);
    std::sort(ending.begin(), ending.end());  // the log in a fixed order
    open_.clear();
    for (int s : ending) end_set(s, true);
    write_ready(sink);
  }
  stretch_start_ = !follows;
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
  t.waiting.clear();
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
  if (auto it = open_.find(key); it != open_.end()) {
    Set& t = sets_[static_cast<std::size_t>(it->second)];
    if (t.last_seen == batch_) {
      // the reflection twice on one image (two crossings close together):
      // the second stands apart, as its prediction numbers it
      if (e.row != nullptr) b.rows.push_back(*e.row);
      return;
    }
    if (t.last_seen == batch_ - 1 && !(t.last_full && e.full)) {
      s = it->second;
    } else {
      // fully recorded on two images in turn: two reflections
      const int old = it->second;
      open_.erase(it);
      end_set(old, false);
    }
  }
  if (s < 0) {
    s = open_set(e, key);
    open_[key] = s;
  }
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
    return;
  }
  b.rows.push_back(*e.row);
  t.waiting.emplace_back(seq, static_cast<int>(b.rows.size()) - 1);
  ++b.open;
}

void PartialSets::add_row(const MtzRow& row) {
  if (in_batch_) batches_.back().rows.push_back(row);
}

void PartialSets::end_batch(const Sink& sink, const Log& log) {
  if (!in_batch_) return;
  log_ = &log;
  std::vector<int> ending;
  for (auto it = open_.begin(); it != open_.end();) {
    if (sets_[static_cast<std::size_t>(it->second)].last_seen < batch_) {
      ending.push_back(it->second);
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(ending.begin(), ending.end());
  for (int s : ending) end_set(s, false);
  in_batch_ = false;
  have_last_ = true;
  last_batch_ = batch_;
  write_ready(sink);
  log_ = nullptr;
}

void PartialSets::number_rows(Set& s, int n) {
  for (const auto& [seq, idx] : s.waiting) {
    Batch& b = batches_[static_cast<std::size_t>(seq - seq0_)];
    MtzRow& r = b.rows[static_cast<std::size_t>(idx)];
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
  s.waiting.clear();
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

void PartialSets::end_set(int si, bool extend) {
  Set& s = sets_[static_cast<std::size_t>(si)];
  const bool numbered = s.fixed_n > 0;
  if (extend)
    for (int b = s.last_seen + 1; b <= s.last_seen + s.after; ++b)
      if (b >= gap_lo_ && b <= gap_hi_) s.missing.emplace_back(b, kNotIntegrated);
  if (numbered && !extend)  // the parts its numbers count that no later image predicted
    for (int b = s.last_seen + 1; b < s.first + s.fixed_n; ++b) s.missing.emplace_back(b, kNotPredicted);
  int last = s.last_seen + (extend ? s.after : 0);
  if (!numbered && s.frac < kWholeSet) {
    // too little of the reflection for a whole set: the parts its end
    // predictions put on the integrated images next to it are missing
    if (!extend)
      for (int b = s.last_seen + 1; b <= s.last_seen + s.after; ++b) s.missing.emplace_back(b, kShortSet);
    if (!extend) last = s.last_seen + s.after;
    if (s.first == s.first_seen && s.before > 0) {
      for (int b = s.first_seen - s.before; b < s.first_seen; ++b) s.missing.emplace_back(b, kShortSet);
      s.first = s.first_seen - s.before;
    }
  }
  const int n = numbered ? s.fixed_n : last - s.first + 1;
  number_rows(s, n);
  report(s, n, !numbered);  // a set numbered before was counted then
  s.missing.clear();
  s.beyond.clear();
  s.waiting.clear();
  free_.push_back(si);
}

PartialSets::Counts PartialSets::close(const Sink& sink, const Log& log) {
  log_ = &log;
  std::vector<int> open;
  open.reserve(open_.size());
  for (const auto& [key, s] : open_) open.push_back(s);
  std::sort(open.begin(), open.end());
  for (int si : open) {
    Set& s = sets_[static_cast<std::size_t>(si)];
    if (s.fixed_n > 0) continue;
    // numbered now, with the parts predicted after the file's last image;
    // a file that goes on continues the numbers
    const int n = s.last_seen + s.after - s.first + 1;
    number_rows(s, n);
    report(s, n, true);
    if (n > kMaxSetParts) {
      open_.erase(s.key);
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
