#!/usr/bin/env python3
"""Checks the partial sets of an integration MTZ file (ravelt's HKLOUT).

    check_partsets.py FILE.mtz [--log ravelt.log] [--list N] [--keys FILE]

A partial spread over n images is written as n rows, one per image, with
MPART = 100 n + i for its part i (1 first ... n last) and BATCH the image's
batch. The rows of one reflection (the reduced H K L and the symmetry number
of M/ISYM, which tells Friedel mates apart) on consecutive batches form a
set. Every set must be whole and numbered consistently:

  - all its parts carry the same n, and part i + 1 lies on the batch after
    part i;
  - it begins with part 1 unless its first batch is the first of a stretch
    of consecutive batches in the file (the reflection began before the
    images integrated), and ends with part n unless its last batch ends such
    a stretch;
  - fully recorded rows (MPART 0, or 10 for partials added over images)
    stand alone.

A set that breaks a rule is counted by what is wrong: a part missing at the
start, in the middle or at the end of a set lying wholly inside the
integrated images, parts numbered inconsistently (n differs, i out of step),
or a set longer than its n. With --log, the log's lines

    Partial set incomplete: H K L part i of n <reason> on batch B

(ravelt names each reflection whose part it could not measure, reducing the
indices as the MTZ file does) explain a set's missing parts; such sets are
counted apart as "incomplete with a reason" and do not fail the check.

The exit status is 0 when no set breaks a rule without a reason, else 1.
--list N prints the first N faulty sets; --keys writes "key value" lines.
"""
import argparse
import re
import sys

import gemmi
import numpy


def read_rows(path):
    mtz = gemmi.read_mtz_file(path)
    col = {c.label: i for i, c in enumerate(mtz.columns)}
    for need in ("H", "K", "L", "M/ISYM", "BATCH", "MPART"):
        if need not in col:
            sys.exit("check_partsets.py: %s has no column %s" % (path, need))
    data = numpy.array(mtz, copy=False)
    batches = sorted(b.number for b in mtz.batches)
    if not batches:
        batches = sorted(set(int(b) for b in data[:, col["BATCH"]]))
    return mtz, data, col, batches


def stretches(batches):
    """First and last batch of each stretch of consecutive batch numbers."""
    first, last = set(), set()
    for i, b in enumerate(batches):
        if i == 0 or batches[i - 1] != b - 1:
            first.add(b)
        if i == len(batches) - 1 or batches[i + 1] != b + 1:
            last.add(b)
    return first, last


def reasons_from_log(path, mtz):
    """(reduced H K L, image) -> reason from the log's incomplete-set lines."""
    sg = mtz.spacegroup
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    out = {}
    pat = re.compile(r"Partial set incomplete:\s*(-?\d+)\s*(-?\d+)\s*(-?\d+)\s+part \d+ of \d+ (.*?)\s+on batch\s+(\d+)")
    with open(path, errors="replace") as f:
        for line in f:
            m = pat.search(line)
            if not m:
                continue
            hkl = [int(m.group(i)) for i in (1, 2, 3)]
            key = tuple(asu.to_asu(hkl, ops)[0])
            out.setdefault(key, []).append((int(m.group(5)), m.group(4)))
    return out


def check_set(rows, first_of, last_of):
    """What is wrong with one set (rows of (batch, mpart) on consecutive
    batches, in order): a list of words, empty when it is whole."""
    faults = []
    ns = set(m // 100 for _, m in rows)
    parts = [m % 100 for _, m in rows]
    if len(ns) != 1:
        faults.append("n differs")
        return faults
    n = ns.pop()
    if any(parts[k + 1] != parts[k] + 1 for k in range(len(parts) - 1)):
        faults.append("out of step")
        return faults
    if len(rows) > n:
        faults.append("longer than n")
        return faults
    if parts[0] != 1 and rows[0][0] not in first_of:
        faults.append("first missing")
    if parts[-1] != n and rows[-1][0] not in last_of:
        faults.append("last missing")
    return faults


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("mtz")
    ap.add_argument("--log", help="ravelt's log: the reasons it names for parts it could not measure")
    ap.add_argument("--list", type=int, default=0, help="print the first N faulty sets")
    ap.add_argument("--keys", help="write the counts as 'key value' lines here")
    a = ap.parse_args()

    mtz, data, col, batches = read_rows(a.mtz)
    first_of, last_of = stretches(batches)
    reasons = reasons_from_log(a.log, mtz) if a.log else {}

    by_refl = {}
    for r in data:
        key = (int(r[col["H"]]), int(r[col["K"]]), int(r[col["L"]]), int(r[col["M/ISYM"]]) % 256)
        by_refl.setdefault(key, []).append((int(r[col["BATCH"]]), int(round(r[col["MPART"]]))))

    counts = dict(rows=len(data), fulls=0, sets=0, interior=0, whole=0, faulty=0, explained=0,
                  first_missing=0, middle_missing=0, last_missing=0, inconsistent=0, doubled=0)
    listed = []
    for key, rows in by_refl.items():
        rows.sort()
        # a batch twice for one reflection: no set can hold both rows
        seen = set()
        for b, m in rows:
            if b in seen:
                counts["doubled"] += 1
            seen.add(b)
        # sets: partial rows on consecutive batches
        sets, cur = [], []
        for b, m in rows:
            if m in (0, 10):
                counts["fulls"] += 1
                if cur:
                    sets.append(cur)
                cur = []
                continue
            if cur and b != cur[-1][0] + 1:
                sets.append(cur)
                cur = []
            cur.append((b, m))
        if cur:
            sets.append(cur)
        # a missing middle part splits a set in two: part i on batch b and
        # part j > i + 1 of the same n on batch b + (j - i)
        merged = []
        for s in sets:
            if merged:
                p = merged[-1]
                bp, mp = p[-1]
                b0, m0 = s[0]
                if mp // 100 == m0 // 100 and m0 % 100 - mp % 100 == b0 - bp and b0 - bp > 1:
                    p.append(None)  # the gap
                    p.extend(s)
                    continue
            merged.append(list(s))
        for s in merged:
            counts["sets"] += 1
            gap = None in s
            parts = [x for x in s if x is not None]
            inside = (parts[0][0] not in first_of or parts[0][1] % 100 == 1) and \
                     (parts[-1][0] not in last_of or parts[-1][1] % 100 == parts[-1][1] // 100)
            if inside:
                counts["interior"] += 1
            faults = ["middle missing"] if gap else []
            if gap:
                # the parts on each side checked as one numbering
                n = parts[0][1] // 100
                if any(m // 100 != n for _, m in parts):
                    faults.append("n differs")
                for w in check_set(parts[:1], first_of, last_of):
                    if w == "first missing":
                        faults.append(w)
                for w in check_set(parts[-1:], first_of, last_of):
                    if w == "last missing":
                        faults.append(w)
            else:
                faults = check_set(parts, first_of, last_of)
            if not faults:
                counts["whole"] += 1
                continue
            why = reasons.get(key[:3], [])
            if why and not any(w in ("n differs", "out of step", "longer than n") for w in faults):
                counts["explained"] += 1
                continue
            counts["faulty"] += 1
            for w in faults:
                k = {"first missing": "first_missing", "middle missing": "middle_missing",
                     "last missing": "last_missing"}.get(w, "inconsistent")
                counts[k] += 1
            if len(listed) < a.list:
                listed.append((key, faults, parts))

    print("%s: %d rows, %d fully recorded, %d partial sets (%d lying inside the integrated images)" % (
        a.mtz, counts["rows"], counts["fulls"], counts["sets"], counts["interior"]))
    print("  whole and consistent %d; incomplete with a reason in the log %d; faulty %d" % (
        counts["whole"], counts["explained"], counts["faulty"]))
    print("  faults: first part missing %d, a middle part missing %d, last part missing %d, "
          "numbered inconsistently %d; a batch twice for one reflection %d" % (
              counts["first_missing"], counts["middle_missing"], counts["last_missing"],
              counts["inconsistent"], counts["doubled"]))
    for key, faults, parts in listed:
        print("  %4d %4d %4d isym %3d: %-28s %s" % (key + (", ".join(faults),
                                                           " ".join("%d:%d" % x for x in parts))))
    if a.keys:
        with open(a.keys, "w") as f:
            for k, v in counts.items():
                f.write("%s %d\n" % (k, v))
    return 0 if counts["faulty"] == 0 and counts["doubled"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
