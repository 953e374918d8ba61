#!/usr/bin/env python3
"""Scores ravelt's intensities against the truth of a rendered (render_run)
or simulated (simulate_run) run.

    score_run.py OUTPUT.mtz [MORE.mtz ...] truth.txt [options]

Each MTZ row is matched to the truth record of the same reflection (the
asymmetric-unit indices of the file's space group, and the crossing angle
nearest ROT within --phi-tolerance degrees). Fully recorded rows (MPART 0)
are observations as they stand; the parts of a partial (MPART 100 n + i,
part i of n on consecutive batches) are summed into one observation when all
n are present. Where the truth plants a scale and B per image (IMAGE_SCALE,
IMAGE_B), each part is divided by its image's factor K exp(-B / (2 d^2)), so
that the figures judge the integration alone. Observations are merged in the
asymmetric unit (weighted by 1/sigma^2) and compared with the true intensity
(F^2):

  - CC of the merged profile-fitted (IPR) and summation (I) intensities with
    the truth, overall and by resolution shell (equal counts);
  - per shell and per decile of the expected I/sigma (k T / sigma), the
    observations' mean I/sigma and the CCs beside the Poisson limit: the
    expected CC of the truth plus the Poisson noise of the reflection's own
    photons on the images measured (truth intensity x fraction x planted
    factor, the truth's photons), and the share of the limit's gain over
    summation that profile fitting takes;
  - the sigma check: the spread of (I - k E)/sigma per decile of the
    expected I/sigma, fully recorded and summed partials, prf and sum (E the
    truth times its true fraction on the images measured, k fitted by
    weighted least squares), with the robust spread (1.4826 x the median
    absolute deviation) beside each SD;
  - the partial sets of the MTZ file (H K L, ISYM, consecutive batches)
    lying inside the run: complete, or by kind of defect (a part missing,
    MPART inconsistent, ...), with examples, and the sets without a part
    where the truth puts 10 % or more of the reflection;
  - with --merged (kyp_merge's merged.hkl): its CC with the truth per shell
    beside the plain merge of ravelt's parts on the same reflections (as
    written; with planted factors also divided out), and the strongest
    reflections furthest off; with --merge-log: the refined scale and B of
    each frame against the planted ones after a common factor and B, the
    refined cell; with --unmerged (non_merged.hkl): the normalised
    deviations of symmetry mates per intensity decile;
  - mean(I)/true I (sum over sum) by shell, by 30-degree sector of the
    detector (azimuth from the fast axis, the spindle along the slow axis at
    90 and 270 degrees; fully recorded observations), and for partials
    summed over n images against fully recorded ones of the same shells;
  - with --log and --summary: the cells the images were predicted with (the
    matrix's, then the last cell each image's post-refinement lists: the one
    kept), the largest edge deviation from the truth at the end and over the
    run (with the matrix's, and over the post-refined cells alone),
    missetting angles and mosaic spread per image, the BGRATIO values and
    ravelt's warnings.

--keys FILE writes the main figures as "key value" lines for tests.
"""
import argparse
import itertools
import math
import os
import re
import signal
import sys

import gemmi
import numpy

import score_scaling
from score_scaling import pearson


def read_truth(path):
    """The truth file's parameter lines (keyword -> words) and reflections."""
    params = {}
    refl = []
    with open(path) as f:
        for line in f:
            words = line.split()
            for i, w in enumerate(words):
                if w.startswith("#"):
                    words = words[:i]
                    break
            if not words:
                continue
            try:
                h, k, l = int(words[0]), int(words[1]), int(words[2])
            except ValueError:
                params[words[0]] = words[1:]
                continue
            if len(words) < 13:
                continue
            refl.append(dict(hkl=(h, k, l), d=float(words[3]), i_true=float(words[4]),
                             lp=float(words[5]), photons=float(words[6]),
                             phi=float(words[7]), x=float(words[9]), y=float(words[10]),
                             first=int(words[11]), last=int(words[12]),
                             frac=[float(x) for x in words[13:]]))
    return params, refl


def ratio(i, t):
    st = float(numpy.sum(t))
    return float(numpy.sum(i)) / st if st > 0 else float("nan")


def batch_numbers(mtz):
    """The file's batches: its batch headers, or the BATCH column's values."""
    if len(mtz.batches):
        return [b.number for b in mtz.batches]
    col = [c.label for c in mtz.columns].index("BATCH")
    return sorted({int(x) for x in numpy.array(mtz, copy=False)[:, col]})


class BasisChange:
    """Indices in another basis of the same lattice: the truth's indices are
    M h of the file's h (M an integer matrix of determinant +-1)."""

    def __init__(self, m):
        self.m = numpy.array(m, dtype=int)

    def apply_to_hkl(self, hkl):
        return [int(x) for x in self.m.dot(hkl)]

    def triplet(self):
        def row(r):
            t = ""
            for c, n in zip(r, "hkl"):
                if c:
                    t += ("+" if c > 0 and t else "-" if c < 0 else "") + ("" if abs(c) == 1 else str(abs(c))) + n
            return t
        return ",".join(row(r) for r in self.m)


def basis_changes(file_cell, truth_cell, tolerance=0.01):
    """The integer matrices M (elements -1, 0, 1, determinant +-1) under which
    the truth's reciprocal metric becomes the file's, M' G*_truth M = G*_file:
    the indexing may choose another basis of the same lattice (a reduced
    cell's, where the truth's cell is not reduced), which no twin operation
    of the lattice relates."""
    def metric(c):
        f = numpy.array(c.frac.mat.tolist())
        return f.dot(f.T)
    gf, gt = metric(file_cell), metric(truth_cell)
    scale = max(gf[i][i] for i in range(3))
    out = []
    for e in itertools.product((-1, 0, 1), repeat=9):
        m = numpy.array(e).reshape(3, 3)
        if abs(round(numpy.linalg.det(m))) != 1:
            continue
        if numpy.all(numpy.abs(m.T.dot(gt).dot(m) - gf) <= tolerance * scale):
            out.append(BasisChange(m))
    # alike in what they match (mates under the lattice's symmetry or
    # Friedel's law), the nearest the identity is named: determinant +1,
    # the largest trace, the fewest terms
    out.sort(key=lambda b: (round(numpy.linalg.det(b.m)) != 1, -numpy.trace(b.m), numpy.count_nonzero(b.m)))
    return out


def cell_in_basis(change, truth_cell):
    """The truth's cell in the file's basis: the reciprocal metric M' G* M
    of a basis change M, as direct cell edges and angles."""
    f = numpy.array(truth_cell.frac.mat.tolist())
    g = numpy.linalg.inv(change.m.T.dot(f.dot(f.T)).dot(change.m))
    e = [math.sqrt(g[i][i]) for i in range(3)]
    ang = [math.degrees(math.acos(g[j][k] / (e[j] * e[k]))) for j, k in ((1, 2), (0, 2), (0, 1))]
    return e + ang


def choose_setting(mtz, sg, ops, asu, by_key, truth, phi_tolerance, truth_cell=None, sample=3000):
    """The operation taking the file's indices to the truth's: the identity,
    or the lattice's twin operation under which most of the first `sample`
    rows match a truth record (by reduced indices and phi), or, where neither
    matches most of them, a change of basis of the lattice (see
    basis_changes); said when it is not the identity."""
    identity = gemmi.Op("x,y,z")
    cands = [identity] + list(gemmi.find_twin_laws(mtz.cell, sg, 3.0, False))
    col = {c.label: i for i, c in enumerate(mtz.columns)}
    rows = numpy.array(mtz, copy=False)[:sample]

    def matches(op):
        m = 0
        for r in rows:
            key = tuple(asu.to_asu(op.apply_to_hkl([int(r[0]), int(r[1]), int(r[2])]), ops)[0])
            m += any(abs(truth[n]["phi"] - r[col["ROT"]]) < phi_tolerance for n in by_key.get(key, []))
        return m
    scored = [(matches(op), -i, op) for i, op in enumerate(cands)]
    best = max(scored, key=lambda x: (x[0], x[1]))
    if best[0] < len(rows) // 2 and truth_cell is not None:
        more = [op for op in basis_changes(mtz.cell, truth_cell) if not numpy.array_equal(op.m, numpy.eye(3))]
        scored += [(matches(op), -len(cands) - i, op) for i, op in enumerate(more)]
        best = max(scored, key=lambda x: (x[0], x[1]))
    if best[2] is not identity:
        why = "another basis of the lattice" if isinstance(best[2], BasisChange) else \
            "an indexing ambiguity of the lattice"
        print("the file's indices are the truth's under %s (%s: %d of %d rows match so, %d as written)" % (
            best[2].triplet(), why, best[0], len(rows), scored[0][0]))
    return best[2]


def true_fraction(t, image):
    """The truth's fraction of a reflection on an image (0 outside its range)."""
    k = image - t["first"]
    return t["frac"][k] if 0 <= k < len(t["frac"]) else 0.0


class Observation:
    __slots__ = ("key", "truth", "i", "si", "ipr", "sipr", "raw_ipr", "raw_sipr", "parts", "covered", "calc",
                 "photon_scale", "whole")

    def __init__(self, key, truth, rows, col, t, factor):
        self.key = key
        self.truth = truth
        # the truth's fraction on the images the observation is made of, and
        # the pairs (ravelt's calculated fraction, true fraction) of its parts
        self.covered = sum(true_fraction(t, r[-1]) for r in rows)
        # the crossing's rendered photons per unit of its intensity times
        # P L: its fractions on every image of the run (1 for a whole
        # crossing, but near the spindle its photons depart from that)
        self.whole = sum(t["frac"])
        self.calc = [(r[col["FRACTIONCALC"]], true_fraction(t, r[-1])) for r in rows] \
            if "FRACTIONCALC" in col else []
        # each part divided by its image's planted factor (1 when none is planted)
        f = [factor(r[-1], t["d"]) for r in rows]
        self.i = float(sum(r[col["I"]] / x for r, x in zip(rows, f)))
        self.si = math.sqrt(sum((r[col["SIGI"]] / x) ** 2 for r, x in zip(rows, f)))
        self.ipr = float(sum(r[col["IPR"]] / x for r, x in zip(rows, f)))
        self.sipr = math.sqrt(sum((r[col["SIGIPR"]] / x) ** 2 for r, x in zip(rows, f)))
        # as written, for the plain merge beside kyp_merge's
        self.raw_ipr = float(sum(r[col["IPR"]] for r in rows))
        self.raw_sipr = math.sqrt(sum(r[col["SIGIPR"]] ** 2 for r in rows))
        self.parts = len(rows)
        # the reflection's own photons on these images per unit of true
        # intensity: P L times the planted factor of each image's share
        self.photon_scale = t["lp"] * sum(true_fraction(t, r[-1]) * x for r, x in zip(rows, f))


def weighted_mean(values, sigmas):
    w = [1.0 / (s * s) if s > 0 else 0.0 for s in sigmas]
    if sum(w) <= 0:
        return sum(values) / len(values)
    return sum(v * x for v, x in zip(values, w)) / sum(w)


def merge_groups(obs, truth):
    """Observations merged in the asymmetric unit (1/sigma^2 weights): one dict
    per reflection with the truth, the merged summation and profile-fitted
    intensities and their sigmas, the plain merge of the parts as written (no
    planted factor divided out), the Poisson variance of the truth's own
    photons and the observations' profile-fitted I/sigma."""
    groups = {}
    for o in obs:
        groups.setdefault(o.key, []).append(o)
    merged = []
    for key, os_ in groups.items():
        t = truth[os_[0].truth]
        wsum = sum(1.0 / (o.si * o.si) for o in os_ if o.si > 0)
        wprf = sum(1.0 / (o.sipr * o.sipr) for o in os_ if o.sipr > 0)
        scale = sum(o.photon_scale for o in os_)
        merged.append(dict(
            key=key, d=t["d"], true=t["i_true"],
            sum=weighted_mean([o.i for o in os_], [o.si for o in os_]),
            prf=weighted_mean([o.ipr for o in os_], [o.sipr for o in os_]),
            raw_prf=weighted_mean([o.raw_ipr for o in os_], [o.raw_sipr for o in os_]),
            sig_sum=1.0 / math.sqrt(wsum) if wsum > 0 else float("nan"),
            sig_prf=1.0 / math.sqrt(wprf) if wprf > 0 else float("nan"),
            # the truth measured by its own photons alone: var = T / (photons per unit T)
            poisson_var=t["i_true"] / scale if scale > 0 else float("nan"),
            isig=[o.ipr / o.sipr for o in os_ if o.sipr > 0],
            # the truth's rendered photons per unit of its intensity times
            # P L: the mean of its observations' crossings' (see Observation)
            whole=sum(o.whole for o in os_) / len(os_)))
    return merged


def limit_cc(true, var):
    """The expected CC of the truth with the truth plus independent noise of
    the given variances: sqrt(var(T) / (var(T) + mean(var)))."""
    t = numpy.asarray(true, dtype=float)
    v = numpy.asarray(var, dtype=float)
    ok = numpy.isfinite(v)
    if ok.sum() < 3:
        return float("nan")
    vt = float(t[ok].var())
    return math.sqrt(vt / (vt + float(v[ok].mean()))) if vt > 0 else float("nan")


def ls_scale(i, t, w=None):
    """k minimising sum w (I - k T)^2."""
    i = numpy.asarray(i, dtype=float)
    t = numpy.asarray(t, dtype=float)
    w = numpy.ones_like(t) if w is None else numpy.asarray(w, dtype=float)
    den = float((w * t * t).sum())
    return float((w * i * t).sum()) / den if den > 0 else float("nan")


def equal_parts(items, count):
    """(index, slice) of `count` equal-count bins of the items in their order,
    those of fewer than three items left out."""
    edges = numpy.linspace(0, len(items), count + 1).astype(int)
    for b in range(count):
        if edges[b + 1] - edges[b] >= 3:
            yield b, items[edges[b]:edges[b + 1]]


def ccs_with_limit(part):
    """CC of the merged prf and sum intensities with the truth, and the limit."""
    tr = [x["true"] for x in part]
    return (pearson([x["prf"] for x in part], tr), pearson([x["sum"] for x in part], tr),
            limit_cc(tr, [x["poisson_var"] for x in part]))


def report_limit(merged, shells, keys):
    """Profile fitting against summation per resolution shell and per decile
    of I/sigma(I), beside the Poisson limit of each reflection's own photons."""
    print()
    print("profile fitting against summation and the Poisson limit (the CC of the truth plus the Poisson")
    print("noise of the reflection's own rendered photons, expected value); 'gain': the share of the")
    print("limit's gain over summation that profile fitting takes; <I/sig>: the observations' (prf):")
    print("  %-13s %6s %7s %10s %10s %10s %7s" % ("d (A)", "N", "<I/sig>", "CC prf", "CC sum", "CC limit", "gain"))
    weak = met = worse = 0
    for s, part in equal_parts(sorted(merged, key=lambda x: -x["d"]), shells):
        cp, cs, cl = ccs_with_limit(part)
        isig = [v for x in part for v in x["isig"]]
        mi = float(numpy.mean(isig)) if isig else float("nan")
        gain = (cp - cs) / (cl - cs) if cl - cs > 1e-9 else float("nan")
        print("  %5.2f-%-6.2f %6d %7.2f %10.7f %10.7f %10.7f %7.2f" % (
            part[0]["d"], part[-1]["d"], len(part), mi, cp, cs, cl, gain))
        keys["shell%d_d_hi" % s] = part[0]["d"]
        keys["shell%d_d_lo" % s] = part[-1]["d"]
        keys["shell%d_isig" % s] = mi
        keys["shell%d_cc_limit" % s] = cl
        keys["shell%d_prf_gain" % s] = gain
        if mi < 3:
            weak += 1
            met += 1 if (cp - cs) >= 0.5 * (cl - cs) else 0
        worse += 1 if cp < cs else 0
    tr = [x["true"] for x in merged]
    keys["cc_limit"] = limit_cc(tr, [x["poisson_var"] for x in merged])
    keys["weak_shells"] = weak
    keys["weak_shells_half_gain"] = met
    keys["shells_prf_below_sum"] = worse
    print("  overall CC limit %.7f; shells with <I/sig> below 3: %d, of which profile fitting takes at least"
          " half the limit's gain: %d; shells where it trails summation: %d" % (keys["cc_limit"], weak, met, worse))

    # deciles of the expected I/sigma: k T / sigma(prf), k the least-squares
    # scale of the merged intensities to the truth (the truth, not the
    # measured intensity, sorts them, so that the noise does not choose the
    # decile)
    k = ls_scale([x["prf"] for x in merged], tr)
    ok = [x for x in merged if x["sig_prf"] > 0]
    ok.sort(key=lambda x: k * x["true"] / x["sig_prf"])
    print()
    print("by decile of the expected I/sigma (k T / sigma(prf) of the merged reflection):")
    print("  %-15s %6s %9s %10s %10s %10s" % ("I/sig expected", "N", "I/sig", "CC prf", "CC sum", "CC limit"))
    for b, part in equal_parts(ok, 10):
        cp, cs, cl = ccs_with_limit(part)
        e0 = k * part[0]["true"] / part[0]["sig_prf"]
        e1 = k * part[-1]["true"] / part[-1]["sig_prf"]
        med = float(numpy.median([x["prf"] / x["sig_prf"] for x in part]))
        print("  %7.2f-%-7.2f %6d %9.2f %10.6f %10.6f %10.6f" % (e0, e1, len(part), med, cp, cs, cl))
        keys["decile%d_isig" % b] = med
        keys["decile%d_cc_prf" % b] = cp
        keys["decile%d_cc_sum" % b] = cs
        keys["decile%d_cc_limit" % b] = cl


def robust_sd(z):
    """The spread of the bulk of the values, which a few outliers do not move:
    1.4826 times the median absolute deviation from the median (the SD for
    normally distributed values)."""
    z = numpy.asarray(z, dtype=float)
    return float(1.4826 * numpy.median(numpy.abs(z - numpy.median(z)))) if len(z) else float("nan")


def report_sigmas(obs, truth, keys):
    """The sigma check: the spread (SD) of (I - k E) / sigma per decile of the
    expected I/sigma, for fully recorded observations and for summed
    partials, profile-fitted and summation; E the true intensity times the
    true fraction on the observation's images, k one least-squares scale per
    kind and measure (weights 1/sigma^2). Spreads of 1 mean that the sigmas
    describe the errors. Beside each SD the robust spread (1.4826 times the
    median absolute deviation): where the SD is far above it, a few outliers
    (intensities off by far more than their sigma) make the SD, not the
    sigmas' scale."""
    print()
    print("sigma check: SD (and mean) of (I - k E)/sigma by decile of the expected I/sigma (k E/sigma),")
    print("E the true intensity times its true fraction on the images measured:")
    kinds = (("full", [o for o in obs if o.parts == 1]), ("part", [o for o in obs if o.parts > 1]))
    tables = {}
    for kind, os_ in kinds:
        for meas in ("prf", "sum"):
            rows = []
            for o in os_:
                i, sg = (o.ipr, o.sipr) if meas == "prf" else (o.i, o.si)
                e = truth[o.truth]["i_true"] * o.covered
                if sg > 0 and e > 0:
                    rows.append((i, sg, e))
            if len(rows) < 30:
                continue
            k = ls_scale([r[0] for r in rows], [r[2] for r in rows], [1.0 / (r[1] * r[1]) for r in rows])
            rows.sort(key=lambda r: k * r[2] / r[1])
            z = numpy.array([(i - k * e) / sg for i, sg, e in rows])
            edges = numpy.linspace(0, len(rows), 11).astype(int)
            out = []
            for b in range(10):
                lo, hi = edges[b], edges[b + 1]
                part = z[lo:hi]
                out.append((k * rows[lo][2] / rows[lo][1], k * rows[hi - 1][2] / rows[hi - 1][1], hi - lo,
                            float(part.std()), float(part.mean()), robust_sd(part)))
                keys["sigma_sd_%s_%s_%d" % (kind, meas, b)] = float(part.std())
                keys["sigma_rsd_%s_%s_%d" % (kind, meas, b)] = out[-1][5]
            for name, col in (("sd", 3), ("rsd", 5)):
                vals = [x[col] for x in out]
                keys["sigma_%s_%s_%s_min" % (name, kind, meas)] = min(vals)
                keys["sigma_%s_%s_%s_max" % (name, kind, meas)] = max(vals)
            keys["sigma_sd_%s_%s_all" % (kind, meas)] = float(z.std())
            keys["sigma_rsd_%s_%s_all" % (kind, meas)] = robust_sd(z)
            tables[(kind, meas)] = (len(rows), k, out, float(z.std()))
    for kind, label in (("full", "fully recorded"), ("part", "summed partials")):
        if (kind, "prf") not in tables:
            continue
        n, kp, tp, allp = tables[(kind, "prf")]
        ts = tables.get((kind, "sum"))
        print("  %s (%d; k prf %.4f%s):" % (label, n, kp, ", sum %.4f" % ts[1] if ts else ""))
        print("    %-15s %6s %15s %15s %12s" % ("I/sig expected", "N", "prf SD (mean)", "sum SD (mean)",
                                                "robust p / s"))
        for b, row in enumerate(tp):
            srow = ts[2][b] if ts else None
            print("    %7.2f-%-7.2f %6d %8.3f (%+.2f) %8s %6.3f %5s" % (
                row[0], row[1], row[2], row[3], row[4],
                "%.3f (%+.2f)" % (srow[3], srow[4]) if srow else "-", row[5],
                "%.3f" % srow[5] if srow else "-"))
        print("    all                    %8.3f %15s" % (allp, "%.3f" % ts[3] if ts else "-"))


PART_KINDS = (
    ("full", "a fully recorded row among the parts"),
    ("n", "parts of one set numbered with different n (MPART 100 n + i)"),
    ("twice", "a part number twice"),
    ("order", "part numbers off the order of the batches"),
    ("extra", "more parts than n"),
    ("missing", "a part missing"),
)


def named_missing_parts(log_path, reduce):
    """The parts ravelt's log names as not measured ("Partial set incomplete:
    h k l part i of n <why> on batch b"): the set of (asymmetric-unit
    indices, batch)."""
    named = set()
    if not log_path:
        return named
    tag = "Partial set incomplete: "
    for line in open(log_path, errors="replace"):
        at = line.find(tag)
        if at < 0:
            continue
        rest = line[at + len(tag):]
        m = re.search(r" on batch (-?\d+)", rest)
        try:
            h, k, l = int(rest[0:4]), int(rest[4:8]), int(rest[8:12])
        except ValueError:
            continue
        if m:
            named.add((reduce(h, k, l), int(m.group(1))))
    return named


def report_partial_sets(every_row, col, match_of, truth, first_image, last_image, offset, keys, examples,
                        named=frozenset(), reduce=None):
    """The partial sets of the MTZ file: rows grouped by H K L and ISYM, split
    into sets at a gap of batches, unless the rows on both sides carry one
    numbering (same n, part numbers as far apart as their batches). A set
    lies inside the run when neither its rows nor the span its numbering
    gives (batch - i + 1 to batch - i + n) reach the first or the last image
    (where the run's ends may cut it). Each such set is complete, or of the first kind in
    PART_KINDS that it shows (for a part missing: whether ravelt's log names
    every missing part, `named`); against the truth, a part the truth puts on
    an image of the run (10 % of the reflection or more) where the set has
    none."""
    if "MPART" not in col or "M/ISYM" not in col:
        return
    by_hkl = {}
    for r, image in every_row:
        isym = int(r[col["M/ISYM"]]) % 256
        by_hkl.setdefault((int(r[0]), int(r[1]), int(r[2]), isym), []).append((image, r))
    sets = []
    for key, rows in by_hkl.items():
        rows.sort(key=lambda x: x[0])
        cur = [rows[0]]
        for prev, nxt in zip(rows, rows[1:]):
            gap = nxt[0] - prev[0]
            mp, mn = int(prev[1][col["MPART"]]), int(nxt[1][col["MPART"]])
            same = (mp and mn and mp // 100 == mn // 100 and mn % 100 - mp % 100 == gap and gap <= mn // 100)
            if gap == 1 or (gap > 1 and same):
                cur.append(nxt)
            else:
                sets.append((key, cur))
                cur = [nxt]
        sets.append((key, cur))
    kinds = {k: [] for k, _ in PART_KINDS}
    missing_at = {}
    inside = complete = missing_named = 0
    truth_missing = []
    for key, rows in sets:
        mparts = [int(r[col["MPART"]]) for _, r in rows]
        if not any(mparts):
            continue
        images = [im for im, _ in rows]
        spans = [(im - m % 100 + 1, im - m % 100 + m // 100) for im, m in zip(images, mparts) if m]
        if images[0] <= first_image or images[-1] >= last_image:
            continue
        if min(a for a, _ in spans) <= first_image or max(b for _, b in spans) >= last_image:
            continue
        inside += 1
        ns = {m // 100 for m in mparts if m}
        nums = [m % 100 for m in mparts if m]
        text = "%d %d %d isym %d: %s" % (key[0], key[1], key[2], key[3], ", ".join(
            "%d on %d" % (m, im + offset) for im, m in zip(images, mparts)))
        if 0 in mparts:
            kind = "full"
        elif len(ns) > 1:
            kind = "n"
        elif len(set(nums)) < len(nums):
            kind = "twice"
        elif len({im - m % 100 for im, m in zip(images, mparts)}) > 1:
            kind = "order"
        elif len(nums) > next(iter(ns)):
            kind = "extra"
        elif len(nums) < next(iter(ns)):
            kind = "missing"
            n = next(iter(ns))
            start = images[0] - nums[0] + 1  # the image of part 1
            absent = sorted(set(range(1, n + 1)) - set(nums))
            for i in absent:
                label = "%d of %d" % (i, n)
                missing_at[label] = missing_at.get(label, 0) + 1
            if reduce and all((reduce(key[0], key[1], key[2]), start + i - 1 + offset) in named for i in absent):
                missing_named += 1
        else:
            kind = None
            complete += 1
        if kind:
            kinds[kind].append(text)
        # against the truth: images of the run carrying 10 % or more of the
        # reflection with no row of the set
        found = [match_of.get(id(r)) for _, r in rows]
        found = [n for n in found if n is not None]
        if found:
            t = truth[max(set(found), key=found.count)]
            absent = [im for im in range(max(t["first"], first_image), min(t["last"], last_image) + 1)
                      if true_fraction(t, im) >= 0.1 and im not in images]
            if absent:
                truth_missing.append(text + "; the truth has %s" % ", ".join(
                    "%.2f on %d" % (true_fraction(t, im), im + offset) for im in absent))
    print()
    print("partial sets of the MTZ file lying inside the run (grouped by H K L, ISYM and consecutive")
    print("batches; a batch missing within one numbering kept in its set): %d, complete %d" % (inside, complete))
    keys["psets_inside"] = inside
    keys["psets_complete"] = complete
    bad = 0
    for kind, label in PART_KINDS:
        found = kinds[kind]
        bad += len(found)
        keys["psets_%s" % kind] = len(found)
        if not found:
            continue
        extra = ""
        if kind == "missing":
            extra = " (%s)" % ", ".join("%d %s" % (v, k) for k, v in
                                        sorted(missing_at.items(), key=lambda kv: -kv[1]))
        if kind == "missing" and named:
            extra += "; every missing part named in ravelt's log: %d" % missing_named
        print("  %-62s %6d%s" % (label, len(found), extra))
        for t in found[:examples]:
            print("      %s" % t)
    keys["psets_defective"] = bad
    keys["psets_missing_named"] = missing_named
    keys["psets_truth_part_absent"] = len(truth_missing)
    print("  sets without a row on an image where the truth puts 10 %% or more of the reflection: %d"
          % len(truth_missing))
    for t in truth_missing[:examples]:
        print("      %s" % t)


def report_merge(a, merged, params, planted, reduce, batches, first_image, offset, shells, keys):
    """kyp_merge's outputs against the truth: the merged intensities per shell
    beside the plain merge of ravelt's parts on the same reflections (and,
    with planted factors, beside ravelt's parts with the planted factors
    divided out: what perfect scaling would give), the strongest reflections
    furthest off, the refined scale and B of each frame against the planted
    ones, the refined cell, and the normalised deviations of symmetry mates."""
    common = []
    if a.merged:
        got = score_scaling.read_merged(a.merged, reduce)
        by = {m["key"]: m for m in merged}
        common = [(by[k], v[0]) for k, v in got.items() if k in by]
        print()
        print("kyp_merge's merged intensities (%s): %d accepted, %d of them among the %d reflections merged"
              " here" % (a.merged, len(got), len(common), len(merged)))
        keys["merge_accepted"] = len(got)
        keys["merge_common"] = len(common)
        if len(common) >= 10:
            common.sort(key=lambda x: -x[0]["d"])
            head = "  %-13s %6s %11s %11s" % ("d (A)", "N", "kyp_merge", "ravelt")
            if planted:
                head += " %15s" % "ravelt/planted"
            print("CC with the truth: kyp_merge against the plain merge of ravelt's profile-fitted parts"
                  + (" (as written, and with the planted factors divided out)" if planted else "") + ":")
            print(head)

            def ccs(part):
                tr = [m["true"] for m, _ in part]
                return (pearson([v for _, v in part], tr), pearson([m["raw_prf"] for m, _ in part], tr),
                        pearson([m["prf"] for m, _ in part], tr))
            edges = numpy.linspace(0, len(common), shells + 1).astype(int)
            margin = float("inf")
            for s in range(shells):
                lo, hi = edges[s], edges[s + 1]
                if hi - lo < 3:
                    continue
                part = common[lo:hi]
                ck, cr, cd = ccs(part)
                line = "  %5.2f-%-6.2f %6d %11.7f %11.7f" % (part[0][0]["d"], part[-1][0]["d"], hi - lo, ck, cr)
                if planted:
                    line += " %15.7f" % cd
                print(line)
                keys["merge_shell%d_d_hi" % s] = part[0][0]["d"]
                keys["merge_shell%d_d_lo" % s] = part[-1][0]["d"]
                keys["merge_shell%d_cc" % s] = ck
                keys["merge_shell%d_cc_ravelt" % s] = cr
                keys["merge_shell%d_cc_ravelt_divided" % s] = cd
                margin = min(margin, ck - cr)
            ck, cr, cd = ccs(common)
            line = "  %-13s %6d %11.7f %11.7f" % ("overall", len(common), ck, cr)
            if planted:
                line += " %15.7f" % cd
            print(line)
            keys.update(merge_cc=ck, merge_cc_ravelt=cr, merge_cc_ravelt_divided=cd,
                        merge_worst_shell_margin=margin)
            # the strongest 2 % furthest from the truth (k: least-squares scale)
            k = ls_scale([v for _, v in common], [m["true"] for m, _ in common])
            strong = sorted(common, key=lambda x: -x[0]["true"])[:max(5, len(common) // 50)]
            off = sorted(strong, key=lambda x: -abs(x[1] / (k * x[0]["true"]) - 1))
            n10 = sum(1 for m, v in strong if abs(v / (k * m["true"]) - 1) > 0.1)
            kr = ls_scale([m["raw_prf"] for m, _ in common], [m["true"] for m, _ in common])
            keys["merge_strong_off10"] = n10
            print("  the strongest %d (2 %%): %d more than 10 %% off the truth (each list scaled to it by least"
                  " squares); furthest:" % (len(strong), n10))
            for m, v in off[:5]:
                print("      %4d %4d %4d  d %5.2f  truth %10.1f  kyp_merge %+6.1f %%  ravelt %+6.1f %%" % (
                    m["key"][0], m["key"][1], m["key"][2], m["d"], m["true"], 100 * (v / (k * m["true"]) - 1),
                    100 * (m["raw_prf"] / (kr * m["true"]) - 1)))

    if a.merge_log:
        frames = score_scaling.read_frame_factors(a.merge_log)
        print()
        if frames:
            # frame n is the n-th batch of the run
            pk = [float(x) for x in params.get("IMAGE_SCALE", [])]
            pb = [float(x) for x in params.get("IMAGE_B", [])]
            pairs = []
            for n, k, b, _ in frames:
                if n >= len(batches):
                    continue
                i = batches[n] - offset - first_image
                pairs.append((k, b, pk[i] if 0 <= i < len(pk) else 1.0, pb[i] if 0 <= i < len(pb) else 0.0))
            rec = score_scaling.factor_recovery(pairs)
            if rec:
                print("kyp_merge's refined scale and B of %d frames against the planted ones%s, after a common"
                      " factor %.4f and a common B %+.3f A^2:" % (
                          len(pairs), "" if planted else " (none planted: K 1, B 0)", rec["common_scale"],
                          rec["common_b"]))
                print("  scale off by at most %.2f %% (rms %.2f %%), B by at most %.3f A^2 (rms %.3f)" % (
                    100 * rec["scale_error_max"], 100 * rec["scale_error_rms"], rec["b_error_max"],
                    rec["b_error_rms"]))
                keys.update({"merge_" + k: v for k, v in rec.items()})
                if planted and len(common) >= 10:
                    # The frames' B are referred to their mean: no data fix the
                    # run's overall B, which the merged list then carries
                    # against the truth (the planted B's own mean). Put back,
                    # it shows what the scaling itself keeps of the intensities.
                    cb = rec["common_b"]
                    cc_b = pearson([v * math.exp(-cb / (2.0 * m["d"] ** 2)) for m, v in common],
                                   [m["true"] for m, _ in common])
                    keys["merge_cc_common_b"] = cc_b
                    print("  merged CC with the truth with the common B put back: %.7f (as merged %.7f)" % (
                        cc_b, keys.get("merge_cc", float("nan"))))
            keys["merge_mosaic"] = frames[-1][3]
            print("  refined mosaicity (full width) %.4f (truth FWHM %s)" % (
                frames[-1][3], params.get("MOSAIC_TRUE", params.get("MOSAIC", ["?"]))[0]))
        cell = score_scaling.read_final_cell(a.merge_log)
        true_cell = [float(x) for x in params.get("CELL", [])]
        if cell and len(true_cell) == 6:
            dev = max(abs(cell[i] / true_cell[i] - 1) for i in range(3))
            adev = max(abs(cell[i] - true_cell[i]) for i in range(3, 6))
            keys["merge_cell_deviation"] = dev
            keys["merge_cell_angle_deviation"] = adev
            print("kyp_merge's post-refined cell %s (truth %s): edges off by at most %.4f %%, angles by %.3f deg" % (
                " ".join("%.4f" % x for x in cell), " ".join(params["CELL"]), 100 * dev, adev))

    if a.unmerged:
        groups, means = score_scaling.read_unmerged(a.unmerged)
        nd = score_scaling.normalised_deviations(groups, means)
        print()
        if nd is None:
            print("normalised deviations: no reflection with two or more observations in %s" % a.unmerged)
            return
        print("normalised deviations of symmetry mates after scaling (%s), each against its mates'"
              " weighted mean:" % a.unmerged)
        print("  %-23s %7s %7s %7s" % ("merged <I>", "N", "SD", "mean"))
        for b, (lo, hi, n, sd, mean) in enumerate(nd["bins"]):
            print("  %10.4g to %-10.4g %7d %7.3f %+7.3f" % (lo, hi, n, sd, mean))
            keys["normdev_sd_%d" % b] = sd
        sds = [x[3] for x in nd["bins"]]
        print("  %-23s %7d %7.3f %+7.3f" % ("all", nd["n"], nd["sd"], nd["mean"]))
        keys.update(normdev_sd=nd["sd"], normdev_n=nd["n"])
        if sds:  # (too few mates for deciles: the overall figure alone)
            keys.update(normdev_sd_min=min(sds), normdev_sd_max=max(sds))


def log_figures(log_path, summary_path):
    """Post-refinement, BGRATIO and warnings from ravelt's log and summary."""
    out = {}
    if summary_path:
        text = open(summary_path, errors="replace").read()
        rows = []
        for block in text.split("RESULTS OF POSTREFINEMENT")[1:]:
            for line in block.splitlines():
                w = line.split()
                # Image PHIX PHIY PHIZ A B C ALPHA BETA GAMMA MOSAIC DIVH DIVV Resid NR
                if len(w) == 15 and w[0].isdigit():
                    try:
                        rows.append([int(w[0])] + [float(x) for x in w[1:14]])
                    except ValueError:
                        pass
                elif w and w[0] == "IMAGE":
                    break
        if rows:
            out["postref_rows"] = rows
        m = text.split("*** Warning messages ***")
        warnings = []
        if len(m) > 1:
            lines = m[1].splitlines()
            for a, b in zip(lines, lines[1:]):
                if a.strip() and re.fullmatch(r"\s*=+\s*", b) and len(b.strip()) >= 5:
                    if a.strip().startswith("$"):
                        break
                    warnings.append(a.strip())
        out["warnings"] = warnings
    if log_path:
        bg = []
        slip = 0
        # The cells the images are predicted with: the matrix's (the first
        # listed), then for each image's post-refinement the last cell it
        # lists (its passes, then the cell kept from the run so far and at
        # the run's end the run's own); whether that post-refinement refined
        # the cell at all.
        cells = []
        refined = []
        block = None
        mosaic = []
        after_mosaic = 0

        def end_block():
            if block is not None and block[0] is not None:
                cells.append(block[0])
                refined.append(block[1])

        for line in open(log_path, errors="replace"):
            w = line.split()
            if line.strip() == "Post refinement":
                end_block()
                block = [None, False]
            elif line.startswith("   No. of refined cell parameters") and block is not None:
                block[1] = w[-1] != "0"
            if line.startswith(" Real cell parameters") and len(w) == 9:
                try:
                    c = [float(x) for x in w[3:9]]
                except ValueError:
                    c = None
                if c is not None:
                    if not cells and block is not None:
                        cells.append(c)  # the matrix's, listed by the first pass
                        refined.append(False)
                    if block is not None:
                        block[0] = c
            if line.startswith(" Mosaic spread"):
                after_mosaic = 4
            elif after_mosaic:
                after_mosaic -= 1
                if len(w) == 2 and w[0] == "New":
                    mosaic.append(float(w[1]))
                    after_mosaic = 0
            if w and w[0] == "BGRATIO" and len(w) > 1:
                try:
                    bg += [float(x) for x in w[1:] if float(x) > 0]
                except ValueError:
                    pass
            if "SLIPPAGE" in line.upper():
                slip += 1
        if bg:
            out["bgratio"] = (min(bg), float(numpy.median(bg)), max(bg))
        end_block()
        if cells:
            out["cells"] = cells  # the first is the matrix's, then each post-refinement's
            out["cell_refined"] = refined
        if mosaic:
            out["mosaic"] = mosaic
        out["slippage_lines"] = slip
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("files", nargs="+", help="MTZ file(s), then the truth file")
    ap.add_argument("--batch-offset", type=int, default=None,
                    help="batch number minus image number (default: from the first batch)")
    ap.add_argument("--phi-tolerance", type=float, default=1.0)
    ap.add_argument("--shells", type=int, default=10)
    ap.add_argument("--log", help="ravelt's log (BGRATIO, slippage)")
    ap.add_argument("--summary", help="ravelt's summary file (post-refinement, warnings)")
    ap.add_argument("--keys", help="write the main figures as 'key value' lines here")
    ap.add_argument("--merged", help="kyp_merge's merged intensities (merged.hkl) to score")
    ap.add_argument("--unmerged", help="kyp_merge's scaled observations (non_merged.hkl): normalised deviations")
    ap.add_argument("--merge-log", help="kyp_merge's log: refined scale, B and cell against the truth")
    ap.add_argument("--list", type=int, default=3, help="examples listed of each kind of partial set (default 3)")
    a = ap.parse_args()
    if len(a.files) < 2:
        ap.error("needs at least one MTZ file and the truth file")
    mtz_paths, truth_path = a.files[:-1], a.files[-1]
    for path in mtz_paths + [truth_path, a.merged, a.unmerged, a.merge_log, a.log, a.summary]:
        if path is not None and not os.access(path, os.R_OK):
            sys.exit("score_run.py: cannot read %s" % path)
    params, truth = read_truth(truth_path)
    keys = {}

    mtzs = [gemmi.read_mtz_file(p) for p in mtz_paths]
    sg = mtzs[0].spacegroup
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    first_image = int(params.get("FIRST_IMAGE", ["1"])[0])
    nx, ny, pixel = (float(x) for x in params["DETECTOR"][:3])
    beam_x = float(params["BEAM"][0]) / pixel
    beam_y = float(params["BEAM"][1]) / pixel

    planted_k = [float(x) for x in params.get("IMAGE_SCALE", [])]
    planted_b = [float(x) for x in params.get("IMAGE_B", [])]
    planted = bool(planted_k or planted_b)

    def factor(image, dval):
        """The truth's planted factor K exp(-B / (2 d^2)) of an image (its number)."""
        n = image - first_image
        k = planted_k[n] if 0 <= n < len(planted_k) else 1.0
        b = planted_b[n] if 0 <= n < len(planted_b) else 0.0
        return k * math.exp(-b / (2.0 * dval * dval))

    by_key = {}
    for n, t in enumerate(truth):
        t["key"] = tuple(asu.to_asu(list(t["hkl"]), ops)[0])
        by_key.setdefault(t["key"], []).append(n)

    # ravelt's indices may be the truth's in another setting of the same
    # lattice (an indexing ambiguity where the lattice's symmetry exceeds the
    # point group's, as in P 32 2 1): of the lattice's twin operations the
    # one under which most rows of a sample find their truth is taken, or,
    # where none does, another basis of the lattice (a reduced cell's)
    truth_cell = gemmi.UnitCell(*[float(x) for x in params["CELL"][:6]]) if "CELL" in params else None
    setting = choose_setting(mtzs[0], sg, ops, asu, by_key, truth, a.phi_tolerance, truth_cell)
    # the refined cells are the file's basis: held against the truth's cell
    # expressed in it (edges and angles permuted or supplemented)
    # A twin operation found within the search's tolerance of a lattice
    # whose metric it does not keep (a monoclinic cell and its other beta
    # setting) is such a change of basis too.
    change = setting
    if not isinstance(setting, BasisChange) and truth_cell is not None:
        change = BasisChange(numpy.array([setting.apply_to_hkl(list(e)) for e in numpy.eye(3, dtype=int)]).T)
    if "CELL" in params and truth_cell is not None and not numpy.array_equal(change.m, numpy.eye(3)):
        in_file = cell_in_basis(change, truth_cell)
        given = [float(x) for x in params["CELL"][:6]]
        if isinstance(setting, BasisChange) or any(abs(in_file[i] / given[i] - 1) > 1e-4 for i in range(3)):
            params["CELL"] = ["%.4f" % x for x in in_file]
            print("  the truth's cell in the file's basis: %s" % " ".join(params["CELL"]))

    def to_truth_key(h, k, l):
        return tuple(asu.to_asu(setting.apply_to_hkl([h, k, l]), ops)[0])

    # every MTZ row to its truth record
    counts = dict(rows=0, unmatched=0, ambiguous=0, missing=0, incomplete=0)
    rows_of = {}
    every_row = []  # (row, image number), every row of the files
    match_of = {}  # id(row) -> its truth record
    col = None
    for mtz in mtzs:
        col = {c.label: i for i, c in enumerate(mtz.columns)}
        for need in ("BATCH", "I", "SIGI", "IPR", "SIGIPR", "ROT", "MPART"):
            if need not in col:
                sys.exit("score_run.py: %s has no column %s" % (mtz_paths[0], need))
        data = numpy.array(mtz, copy=False)
        offset = a.batch_offset
        if offset is None:
            offset = min(batch_numbers(mtz)) - first_image
        if mtz is mtzs[0]:
            offset0 = offset
        for r in data.tolist():
            counts["rows"] += 1
            image = int(r[col["BATCH"]]) - offset
            every_row.append((r, image))
            key = to_truth_key(int(r[0]), int(r[1]), int(r[2]))
            cand = [n for n in by_key.get(key, []) if abs(truth[n]["phi"] - r[col["ROT"]]) < a.phi_tolerance]
            if not cand:
                counts["unmatched"] += 1
                continue
            if "XDET" in col:
                # the row must lie where its truth record's spot is, ravelt's
                # XDET and YDET being the slow and fast pixel coordinates
                # counted from half a pixel outside the first pixel: a mate
                # the renderer left out (its rocking curve wider than
                # MAX_ROCKING, near the spindle) would otherwise take the
                # record of another mate crossing within the phi tolerance,
                # its empty spot scored as that reflection. Mates crossing
                # close together (Friedel mates at low resolution) are told
                # apart the same way, more tightly.
                def dist(n):
                    t = truth[n]
                    return math.hypot(r[col["XDET"]] - 0.5 - t["y"], r[col["YDET"]] - 0.5 - t["x"])
                cand = [n for n in cand if dist(n) < (3.0 if len(cand) > 1 else 10.0)]
            if len(cand) != 1:
                counts["ambiguous" if cand else "unmatched"] += 1
                continue
            match_of[id(r)] = cand[0]
            if math.isnan(r[col["I"]]) or math.isnan(r[col["IPR"]]):
                counts["missing"] += 1
                continue
            r.append(image)  # image number, last
            rows_of.setdefault(cand[0], []).append(r)

    # observations: fulls, and partials summed over their consecutive images
    obs = []
    for n, rows in rows_of.items():
        key = truth[n]["key"]
        full = [r for r in rows if int(r[col["MPART"]]) == 0]
        for r in full:
            obs.append(Observation(key, n, [r], col, truth[n], factor))
        parts = {}
        for r in rows:
            m = int(r[col["MPART"]])
            if m:
                parts.setdefault(m // 100, []).append(r)
        for nparts, prow in parts.items():
            prow.sort(key=lambda r: r[-1])
            numbers = sorted(int(r[col["MPART"]]) % 100 for r in prow)
            images = [r[-1] for r in prow]
            if numbers == list(range(1, nparts + 1)) and images == list(range(images[0], images[0] + nparts)):
                obs.append(Observation(key, n, prow, col, truth[n], factor))
            else:
                counts["incomplete"] += 1

    # merged in the asymmetric unit
    merged = merge_groups(obs, truth)
    if len(merged) < 10:
        sys.exit("score_run.py: only %d merged reflections match the truth" % len(merged))
    if len(merged) < 3 * a.shells:
        # every shell keeps three reflections or more
        print("(%d merged reflections: %d resolution shells instead of %d)" % (
            len(merged), len(merged) // 3, a.shells))
        a.shells = len(merged) // 3
    merged.sort(key=lambda m: -m["d"])
    d = numpy.array([m["d"] for m in merged])
    tr = numpy.array([m["true"] for m in merged])
    isum = numpy.array([m["sum"] for m in merged])
    iprf = numpy.array([m["prf"] for m in merged])
    rendered = tr * numpy.array([m["whole"] for m in merged])

    # the report
    print("truth: %s" % truth_path)
    if planted:
        print("  planted per-image scale and B (IMAGE_SCALE, IMAGE_B) divided out of ravelt's intensities, but")
        print("  in the plain merge set beside kyp_merge's")
    if "CELL" in params:
        print("  cell %s   space group %s" % (" ".join(params["CELL"]), params.get("SPACEGROUP", ["?"])[0]))
    if "MOSAIC_TRUE" in params:
        print("  mosaic FWHM %s (drawn; nominal %s), block %s A" % (
            params["MOSAIC_TRUE"][0], params.get("MOSAIC", ["?"])[0], " x ".join(params.get("CRYSTAL_SIZE", []))))
    print("MTZ: %s  (%s, cell %s)" % (" ".join(mtz_paths), sg.hm,
                                      " ".join("%.3f" % x for x in mtzs[0].cell.parameters)))
    print("rows %(rows)d: unmatched %(unmatched)d, ambiguous %(ambiguous)d, missing I %(missing)d; "
          "incomplete partial sets %(incomplete)d" % counts)
    nfull = sum(1 for o in obs if o.parts == 1)
    print("observations %d (%d fully recorded, %d summed partials); merged reflections %d, %.2f-%.2f A" % (
        len(obs), nfull, len(obs) - nfull, len(merged), d.max(), d.min()))
    cc_prf, cc_sum = pearson(iprf, tr), pearson(isum, tr)
    r_prf, r_sum = ratio(iprf, tr), ratio(isum, tr)
    print()
    print("CC(merged I, true I): profile-fitted %.6f, summation %.6f" % (cc_prf, cc_sum))
    cc_prf_r, cc_sum_r = pearson(iprf, rendered), pearson(isum, rendered)
    away = sum(1 for m in merged if abs(m["whole"] - 1.0) > 0.01)
    print("CC(merged I, the truth's rendered photons: true I times its crossing's fractions on the run's images): "
          "profile-fitted %.6f, summation %.6f (%d reflections whose fractions sum more than 1 %% away from 1)"
          % (cc_prf_r, cc_sum_r, away))
    keys.update(cc_prf_rendered=cc_prf_r, cc_sum_rendered=cc_sum_r, rendered_away=away)
    print("mean(I)/true I overall: profile-fitted %.4f, summation %.4f" % (r_prf, r_sum))
    keys.update(merged=len(merged), observations=len(obs), cc_prf=cc_prf, cc_sum=cc_sum,
                ratio_prf=r_prf, ratio_sum=r_sum, unmatched=counts["unmatched"])

    # resolution shells of equal counts
    print()
    print("by resolution shell (equal counts); 'full cover': the true fraction of the fully recorded")
    print("observations on their image:")
    print("  %-13s %6s %10s %10s %9s %9s %8s %10s" % ("d (A)", "N", "CC prf", "CC sum", "I/T prf", "I/T sum", "prf/sum",
                                                 "full cover"))
    edges = numpy.linspace(0, len(merged), a.shells + 1).astype(int)
    full_cover = {}
    for o in obs:
        if o.parts == 1:
            full_cover.setdefault(o.key, []).append(o.covered)
    shell_of_d = []
    dev_shell = 0.0
    for s in range(a.shells):
        lo, hi = edges[s], edges[s + 1]
        if hi - lo < 3:
            continue
        sl = slice(lo, hi)
        rp, rs = ratio(iprf[sl], tr[sl]), ratio(isum[sl], tr[sl])
        cp, cs = pearson(iprf[sl], tr[sl]), pearson(isum[sl], tr[sl])
        cover = [c for m in merged[lo:hi] for c in full_cover.get(m["key"], [])]
        print("  %5.2f-%-6.2f %6d %10.7f %10.7f %9.4f %9.4f %8.4f %10.4f" % (
            d[lo], d[hi - 1], hi - lo, cp, cs, rp, rs, rp / rs, sum(cover) / len(cover) if cover else float("nan")))
        shell_of_d.append((d[hi - 1], rp, rs))
        dev_shell = max(dev_shell, abs(rp / r_prf - 1))
        keys["shell%d_cc_prf" % s] = cp
        keys["shell%d_cc_sum" % s] = cs
        keys["shell%d_cc_prf_rendered" % s] = pearson(iprf[sl], rendered[sl])
        keys["shell%d_ratio_prf" % s] = rp
    keys["cc_prf_outer"] = cp
    keys["cc_sum_outer"] = cs
    keys["shell_spread_prf"] = dev_shell
    inner, outer = shell_of_d[0][1], shell_of_d[-1][1]
    print("  outer/inner mean(I)/true I (profile-fitted) %.3f; largest shell deviation from overall %.1f %%" % (
        outer / inner, 100 * dev_shell))
    keys["outer_over_inner_prf"] = outer / inner

    def shell_ratios(dv):
        for dmin, rp, rs in shell_of_d:
            if dv >= dmin - 1e-9:
                return rp, rs
        return shell_of_d[-1][1], shell_of_d[-1][2]

    # the fulls' own mean(I)/truth by shell, to judge partials and sectors at equal resolution
    fulls_by_shell = {}
    for o in obs:
        if o.parts == 1:
            t = truth[o.truth]
            sidx = next((k for k, s in enumerate(shell_of_d) if t["d"] >= s[0] - 1e-9), len(shell_of_d) - 1)
            acc = fulls_by_shell.setdefault(sidx, [0.0, 0.0, 0.0])
            acc[0] += o.ipr
            acc[1] += o.i
            acc[2] += t["i_true"]

    def shell_index(t):
        return next((k for k, s in enumerate(shell_of_d) if t["d"] >= s[0] - 1e-9), len(shell_of_d) - 1)

    def full_ref(t):
        sidx = shell_index(t)
        acc = fulls_by_shell.get(sidx)
        if not acc or acc[2] <= 0:
            return float("nan"), float("nan")
        return acc[0] / acc[2], acc[1] / acc[2]

    # partials summed over n images against fulls of the same shells
    print()
    print("partials summed over n images, against fully recorded ones of the same shells; the true")
    print("fraction on the images summed, and ravelt's calculated fraction of a part against the true one:")
    print("  %4s %7s %9s %9s %11s %11s %9s %10s %9s" % ("n", "N", "I/T prf", "I/T sum", "prf/fulls", "sum/fulls",
                                                      "covered", "calc-true", "rms"))
    by_n = {}
    for o in obs:
        by_n.setdefault(min(o.parts, 6), []).append(o)
    for n in sorted(by_n):
        os_ = by_n[n]
        t_true = [truth[o.truth]["i_true"] for o in os_]
        refs = [full_ref(truth[o.truth]) for o in os_]
        exp_p = sum(tt * rf[0] for tt, rf in zip(t_true, refs) if not math.isnan(rf[0]))
        exp_s = sum(tt * rf[1] for tt, rf in zip(t_true, refs) if not math.isnan(rf[1]))
        ok = [not math.isnan(rf[0]) for rf in refs]
        ip = sum(o.ipr for o, k in zip(os_, ok) if k)
        is_ = sum(o.i for o, k in zip(os_, ok) if k)
        rel_p = ip / exp_p if exp_p > 0 else float("nan")
        rel_s = is_ / exp_s if exp_s > 0 else float("nan")
        pairs = [pc for o in os_ for pc in o.calc] if n > 1 else []
        diff = [c - f for c, f in pairs]
        covered = sum(o.covered * tt for o, tt in zip(os_, t_true)) / max(sum(t_true), 1e-30)
        print("  %4s %7d %9.4f %9.4f %11.4f %11.4f %9.4f %+10.4f %9.4f" % (
            ("%d" % n) if n < 6 else "6+", len(os_), ratio([o.ipr for o in os_], t_true),
            ratio([o.i for o in os_], t_true), rel_p, rel_s, covered,
            sum(diff) / len(diff) if diff else float("nan"),
            math.sqrt(sum(x * x for x in diff) / len(diff)) if diff else float("nan")))
        keys["partials%d_covered" % n] = covered
        keys["partials%d_ratio_prf" % n] = ratio([o.ipr for o in os_], t_true)
        keys["partials%d_vs_fulls_prf" % n] = rel_p
        keys["partials%d_vs_fulls_sum" % n] = rel_s
        keys["partials%d_count" % n] = len(os_)

    if "partials2_vs_fulls_prf" in keys:
        line = []
        for n in (3, 4, 5):
            if "partials%d_vs_fulls_prf" % n in keys:
                v = keys["partials%d_vs_fulls_prf" % n] / keys["partials2_vs_fulls_prf"]
                keys["partials%d_vs_2_prf" % n] = v
                line.append("%d: %.3f" % (n, v))
        if line:
            print("  profile-fitted partials over n images against 2-image partials: %s" % ", ".join(line))

    # 30-degree sectors of the detector (fully recorded observations)
    print()
    print("fully recorded observations by 30-degree sector (azimuth from the fast axis; spindle at 90 and 270):")
    print("  %6s %7s %9s %9s %11s %11s %10s" % ("sector", "N", "I/T prf", "I/T sum", "prf/shell", "sum/shell",
                                              "full cover"))
    def by_sector(observations):
        """The observations by 30-degree sector of the detector (0 .. 11)."""
        out = {}
        for o in observations:
            t = truth[o.truth]
            az = math.degrees(math.atan2(t["y"] - beam_y, t["x"] - beam_x)) % 360.0
            out.setdefault(int(((az + 15.0) % 360.0) // 30.0), []).append(o)
        return out

    sectors = by_sector(o for o in obs if o.parts == 1)
    dev_sector = 0.0
    for s in range(12):
        os_ = sectors.get(s, [])
        if len(os_) < 5:
            continue
        t_true = [truth[o.truth]["i_true"] for o in os_]
        refs = [full_ref(truth[o.truth]) for o in os_]
        exp_p = sum(tt * rf[0] for tt, rf in zip(t_true, refs))
        exp_s = sum(tt * rf[1] for tt, rf in zip(t_true, refs))
        rel_p = sum(o.ipr for o in os_) / exp_p if exp_p > 0 else float("nan")
        rel_s = sum(o.i for o in os_) / exp_s if exp_s > 0 else float("nan")
        rp = ratio([o.ipr for o in os_], t_true)
        print("  %6d %7d %9.4f %9.4f %11.4f %11.4f %10.4f" % (
            30 * s, len(os_), rp, ratio([o.i for o in os_], t_true), rel_p, rel_s,
            sum(o.covered for o in os_) / len(os_)))
        dev_sector = max(dev_sector, abs(rel_p - 1))
        keys["sector%03d_vs_shell_prf" % (30 * s)] = rel_p
    print("  largest sector deviation from its shells %.1f %%" % (100 * dev_sector))
    keys["sector_spread_prf"] = dev_sector

    # every observation (fully recorded and summed partials) by sector, against
    # all observations of the same shells: the sectors towards the spindle hold
    # few fully recorded reflections
    all_by_shell = {}
    for o in obs:
        acc = all_by_shell.setdefault(shell_index(truth[o.truth]), [0.0, 0.0, 0.0])
        acc[0] += o.ipr
        acc[1] += o.i
        acc[2] += truth[o.truth]["i_true"]
    print()
    print("all observations (fully recorded and summed partials) by 30-degree sector, against all of the same shells:")
    print("  %6s %7s %9s %9s %11s %11s" % ("sector", "N", "I/T prf", "I/T sum", "prf/shell", "sum/shell"))
    sectors = by_sector(obs)
    dev_all = 0.0
    for s in range(12):
        os_ = sectors.get(s, [])
        if len(os_) < 5:
            continue
        t_true = [truth[o.truth]["i_true"] for o in os_]
        exp_p = exp_s = 0.0
        for o, tt in zip(os_, t_true):
            acc = all_by_shell[shell_index(truth[o.truth])]
            exp_p += tt * acc[0] / acc[2]
            exp_s += tt * acc[1] / acc[2]
        rel_p = sum(o.ipr for o in os_) / exp_p if exp_p > 0 else float("nan")
        rel_s = sum(o.i for o in os_) / exp_s if exp_s > 0 else float("nan")
        print("  %6d %7d %9.4f %9.4f %11.4f %11.4f" % (
            30 * s, len(os_), ratio([o.ipr for o in os_], t_true), ratio([o.i for o in os_], t_true),
            rel_p, rel_s))
        dev_all = max(dev_all, abs(rel_p - 1))
        keys["sector%03d_all_vs_shell_prf" % (30 * s)] = rel_p
    print("  largest sector deviation from its shells %.1f %%" % (100 * dev_all))
    keys["sector_spread_all_prf"] = dev_all

    report_limit(merged, a.shells, keys)
    report_sigmas(obs, truth, keys)
    images = [im for _, im in every_row]
    report_partial_sets(every_row, col, match_of, truth, min(images), max(images), offset0, keys, a.list,
                        named_missing_parts(a.log, to_truth_key), to_truth_key)
    if a.merged or a.merge_log or a.unmerged:
        batches = sorted(batch_numbers(mtzs[0]))
        report_merge(a, merged, params, planted, to_truth_key, batches, first_image, offset0, a.shells, keys)

    figs = log_figures(a.log, a.summary)
    rows = figs.get("postref_rows")
    if rows:
        print()
        print("post-refinement table of the summary file (truth %s; mosaic FWHM %s):" % (
            " ".join(params.get("CELL", [])), params.get("MOSAIC_TRUE", params.get("MOSAIC", ["?"]))[0]))
        shown = [rows[0], rows[-1]] if len(rows) > 1 else rows
        for r in shown:
            print("  image %3d: cell %s  missets %+.3f %+.3f %+.3f  mosaic %.3f" % (
                r[0], " ".join("%.3f" % x for x in r[4:10]), r[1], r[2], r[3], r[10]))
        last = rows[-1]
        for i, name in enumerate(("phix", "phiy", "phiz")):
            v = [r[1 + i] for r in rows]
            keys["misset_%s_range" % name] = max(v) - min(v)
        print("  missetting angle ranges over the run: %.3f %.3f %.3f deg" % tuple(
            keys["misset_%s_range" % n] for n in ("phix", "phiy", "phiz")))
        keys["mosaic_end"] = last[10]
    cells = figs.get("cells")
    if cells:
        true_cell = [float(x) for x in params.get("CELL", [])]
        print("cell (truth %s):" % " ".join(params.get("CELL", [])))
        print("  from the matrix           %s" % " ".join("%.4f" % x for x in cells[0]))
        if len(cells) > 1:
            print("  first post-refinement     %s" % " ".join("%.4f" % x for x in cells[1]))
            print("  range a %.4f-%.4f, c %.4f-%.4f" % (
                min(c[0] for c in cells[1:]), max(c[0] for c in cells[1:]),
                min(c[2] for c in cells[1:]), max(c[2] for c in cells[1:])))
        print("  final                     %s" % " ".join("%.4f" % x for x in cells[-1]))
        if true_cell:
            keys["cell_deviation_final"] = max(abs(cells[-1][i] / true_cell[i] - 1) for i in range(3))
            keys["cell_deviation_worst"] = max(abs(c[i] / true_cell[i] - 1) for c in cells for i in range(3))
            post = [c for c, r in zip(cells, figs.get("cell_refined", [])) if r]
            keys["cell_deviation_worst_refined"] = max(
                (abs(c[i] / true_cell[i] - 1) for c in post for i in range(3)), default=0.0)
            print("  final largest edge deviation %.4f %%, worst over the run %.4f %% (the cells the images"
                  " were predicted with, the matrix's included), %.4f %% over the post-refined ones" % (
                      100 * keys["cell_deviation_final"], 100 * keys["cell_deviation_worst"],
                      100 * keys["cell_deviation_worst_refined"]))
    if figs.get("mosaic"):
        mo = figs["mosaic"]
        print("refined mosaic spread: first %.3f, last %.3f (range %.3f-%.3f; truth FWHM %s)" % (
            mo[0], mo[-1], min(mo), max(mo), params.get("MOSAIC_TRUE", params.get("MOSAIC", ["?"]))[0]))
        keys["mosaic_refined_last"] = mo[-1]
    if "bgratio" in figs:
        print("BGRATIO min %.2f, median %.2f, max %.2f" % figs["bgratio"])
        keys["bgratio_median"] = figs["bgratio"][1]
    if "slippage_lines" in figs:
        keys["slippage_lines"] = figs["slippage_lines"]
    if "warnings" in figs:
        print("warnings: %s" % ("; ".join(figs["warnings"]) if figs["warnings"] else "none"))
        keys["warnings"] = len(figs["warnings"])
    if a.keys:
        with open(a.keys, "w") as f:
            for k, v in keys.items():
                f.write("%s %s\n" % (k, ("%.9g" % v) if isinstance(v, float) else v))


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet when piped into head
    main()
