#!/usr/bin/env python3
"""The fractions ravelt's post-refinement pooled, against a rendered run's truth.

    pool_fractions.py RAVELT_LOG TRUTH [--keys FILE]

RAVELT_LOG is the log of a run with `DEBUG POST n` (n at least the number of
fractions an image pools), whose "POSTREFL partial" lines give each two-image
partial's indices, the phi of its image boundary, its first part I1 and the
set's total ITOT (counts, as pooled). TRUTH is render_run's truth.txt: each
reflection's photons on each image (before the image's planted factor), the
UB matrix at phi 0 and the rotation. A fraction pooled more than once (an
image measured again) counts with its last value.

ravelt's indices may be the truth's in another setting of the same lattice:
of the Laue group's operations (gemmi) the one that matches most lines is
taken. A pooled pair is matched to the truth's crossing of its indices that
holds both images of the boundary.

Printed, by quarter of d*^2, for the reflections entering the Ewald sphere
and those leaving it: the mean of the pooled fraction less the true one (the
truth's photons on the first image over those on the two images, the
planted factors of the two images put on each), and half the difference of
the two means: a cell change moves the entering and the leaving fractions in
opposite senses, so that half difference is what the cell takes up. Then,
for the outer half of d*^2, each part's pooled intensity over the truth's
photons (times the gain and planted factor), the part holding the smaller
share (the rocking curve's tail) apart from the other. With --keys the same
figures as "key value" lines.
"""
import argparse
import math
import re
import sys

import gemmi
import numpy

LINE = re.compile(r"POSTREFL partial\s*\d+ H,K,L\s*(-?\d+)\s*(-?\d+)\s*(-?\d+) I1,ITOT\s*(-?\d+)\s*(-?\d+)"
                  r" FRAC\s*(\S+) PHI\s*(\S+)")


def read_truth(path):
    head, refl = {}, {}
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            t = line.split("#")[0].split()
            if not t:
                continue
            if not t[0].lstrip("-").isdigit():
                head[t[0]] = t[1:]
                continue
            hkl = (int(t[0]), int(t[1]), int(t[2]))
            refl.setdefault(hkl, []).append(
                (float(t[3]), float(t[6]), float(t[7]), int(t[11]), int(t[12]), [float(x) for x in t[13:]]))
    return head, refl


def read_pool(path):
    pool = {}
    with open(path, errors="replace") as f:
        for line in f:
            m = LINE.search(line)
            if m:
                h, k, l, i1, itot = (int(x) for x in m.groups()[:5])
                pool[(h, k, l, float(m.group(7)))] = (i1, itot, float(m.group(6)))
    return pool


def rot_y(a):
    c, s = math.cos(a), math.sin(a)
    return numpy.array([[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("log")
    ap.add_argument("truth")
    ap.add_argument("--keys")
    a = ap.parse_args()
    try:
        head, refl = read_truth(a.truth)
        pool = read_pool(a.log)
    except OSError as e:
        sys.exit("pool_fractions.py: cannot read %s" % e.filename)
    if not pool:
        sys.exit("pool_fractions.py: no POSTREFL partial lines in %s (run ravelt with DEBUG POST n)" % a.log)
    ub = numpy.array([float(x) for x in head["UB"]]).reshape(3, 3)
    phi0, dphi, nimg = (float(x) for x in head["PHI"])
    nimg = int(nimg)
    first_image = int(head.get("FIRST_IMAGE", ["1"])[0])
    gain = float(head.get("GAIN", ["1"])[0])
    scale = [float(x) for x in head.get("IMAGE_SCALE", [])] or [1.0] * nimg
    bfac = [float(x) for x in head.get("IMAGE_B", [])] or [0.0] * nimg
    group = gemmi.SpaceGroup(int(head["SPACEGROUP"][0]))
    # the Laue group's rotations (the point group's with the inversion),
    # acting on indices as row vectors
    ops = []
    for op in group.operations().sym_ops:
        rot = numpy.array(op.rot, dtype=int) // op.DEN
        for r in (rot, -rot):
            if not any((r == o).all() for o in ops):
                ops.append(r)

    def match(op):
        rows = []
        for (h, k, l, phib), (i1, itot, frac) in pool.items():
            hkl = tuple(int(x) for x in numpy.array([h, k, l]) @ op)
            j = int(round((phib - phi0) / dphi))  # the boundary after the truth's image j (1-based)
            best = None
            for c in refl.get(hkl, []):
                d, inten, phi, first, last, frs = c
                if first <= j < last and (best is None or abs(phi - phib) < abs(best[2] - phib)):
                    best = c
            if best is None:
                continue
            d, inten, phi, first, last, frs = best

            def planted(im):
                n = im - 1
                return gain * scale[n] * math.exp(-bfac[n] / (2.0 * d * d)) if 0 <= n < nimg else gain

            t1 = frs[j - first] * inten * planted(j)
            t2 = frs[j + 1 - first] * inten * planted(j + 1)
            if not (t1 + t2 > 0.0):
                continue
            # inside the sphere where r_z < -lambda |r|^2 / 2; r_z falls (the
            # point enters) where r_x > 0 at the crossing
            r = rot_y(math.radians(phi)) @ ub @ numpy.array(hkl, dtype=float)
            rows.append((1.0 / (d * d), r[0] > 0.0, i1 / itot if itot else frac, t1 / (t1 + t2), i1, itot - i1, t1, t2))
        return rows

    best_rows, best_op = [], None
    for op in ops:
        rows = match(op)
        if len(rows) > len(best_rows):
            best_rows, best_op = rows, op
    if not best_rows:
        sys.exit("pool_fractions.py: no pooled fraction matches the truth")
    A = numpy.array(best_rows, dtype=float)
    ds2, ent, meas, true = A[:, 0], A[:, 1] > 0.5, A[:, 2], A[:, 3]
    keys = []
    print("pooled two-image fractions: %d, matched to the truth: %d (indices taken by %s)"
          % (len(pool), len(A), " ".join(str(int(x)) for x in best_op.flatten())))
    print("pooled minus true fraction by quarter of d*^2; half the entering-leaving difference:")
    print("  d (A)           N ent   mean ent   N lea   mean lea   half diff")
    q = numpy.quantile(ds2, [0.0, 0.25, 0.5, 0.75, 1.0])
    for i in range(4):
        s = (ds2 >= q[i]) & (ds2 <= q[i + 1]) if i == 0 else (ds2 > q[i]) & (ds2 <= q[i + 1])
        e, lv = s & ent, s & ~ent
        me = float(numpy.mean(meas[e] - true[e])) if e.any() else float("nan")
        ml = float(numpy.mean(meas[lv] - true[lv])) if lv.any() else float("nan")
        print("  %5.2f-%5.2f %7d %+10.4f %7d %+10.4f %+11.4f"
              % (1.0 / math.sqrt(q[i]) if q[i] > 0 else 99.99, 1.0 / math.sqrt(q[i + 1]), e.sum(), me, lv.sum(), ml,
                 0.5 * (me - ml)))
        keys += [("pool_dfrac_enter_q%d" % (i + 1), me), ("pool_dfrac_leave_q%d" % (i + 1), ml),
                 ("pool_half_diff_q%d" % (i + 1), 0.5 * (me - ml))]
    outer = ds2 > q[2]
    print("outer half of d*^2, median of each part's pooled intensity over the truth's photons:")
    print("  kind      N   tail part   other part")
    for name, sel in (("entering", outer & ent), ("leaving", outer & ~ent)):
        tail_first = true[sel] < 0.5
        r1, r2 = A[sel, 4] / A[sel, 6], A[sel, 5] / A[sel, 7]
        tail = numpy.where(tail_first, r1, r2)
        main_ = numpy.where(tail_first, r2, r1)
        mt = float(numpy.median(tail)) if sel.any() else float("nan")
        mm = float(numpy.median(main_)) if sel.any() else float("nan")
        print("  %-8s %5d %11.4f %12.4f" % (name, sel.sum(), mt, mm))
        keys += [("pool_tail_%s" % name, mt), ("pool_main_%s" % name, mm)]
    if a.keys:
        with open(a.keys, "w") as f:
            f.write("pool_matched %d\n" % len(A))
            for k, v in keys:
                f.write("%s %.9g\n" % (k, v))


if __name__ == "__main__":
    main()
