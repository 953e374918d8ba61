"""A run with known answers for tools/pool_fractions.py, written into the
current folder:

  truth.txt      a rendered run's truth (P 1, cubic, ten images of 1 degree,
                 planted scale and B, gain 2): two-image reflections at their
                 crossings, each with a true share on its first image
  ravelt.log     "POSTREFL partial" lines as DEBUG POST writes them, the
                 indices inverted (another setting of the lattice), the
                 parts the truth's photons times the gain and planted factor,
                 the tail part (the smaller share) of every entering
                 reflection 10 % low and of every leaving one 4 % low, and one
                 pair pooled twice (its first line wrong: the last counts)
  expected.keys  the figures the tool must find, computed here from their
                 definitions, as "key value tolerance" lines

    python3 pool_case.py
"""
import math

import numpy

LAM = 1.0
CELL = 50.0
PHI0, DPHI, NIMG = 0.0, 1.0, 10
GAIN = 2.0
K = [1.0 + 0.1 * math.sin(0.7 * n) for n in range(NIMG)]
B = [1.5 * math.cos(0.5 * n) for n in range(NIMG)]
LOSS = {True: 0.10, False: 0.04}  # the tail part's loss, entering / leaving


def rot_y(a):
    c, s = math.cos(a), math.sin(a)
    return numpy.array([[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]])


def dist_from_centre(r, phi):
    # the sphere's centre at -s0 / lambda with the beam along z: |lambda r + z|
    x = LAM * (rot_y(phi) @ r)
    return math.sqrt(x[0] ** 2 + x[1] ** 2 + (x[2] + 1.0) ** 2)


ub = numpy.eye(3) / CELL
rng = numpy.random.default_rng(7)
rows = []
for h in range(-20, 21):
    for k in range(-20, 21):
        for l in range(-20, 21):
            r = ub @ numpy.array([h, k, l], dtype=float)
            d2 = float(r @ r)
            if d2 == 0.0 or d2 > 1.0 / 2.0 ** 2:
                continue
            # the crossing in 1.1-8.9 degrees: the sign change of |...| - 1
            f = [dist_from_centre(r, math.radians(p)) - 1.0 for p in (1.1, 8.9)]
            if f[0] * f[1] >= 0.0:
                continue
            lo, hi = math.radians(1.1), math.radians(8.9)
            for _ in range(60):
                mid = 0.5 * (lo + hi)
                if (dist_from_centre(r, lo) - 1.0) * (dist_from_centre(r, mid) - 1.0) <= 0.0:
                    hi = mid
                else:
                    lo = mid
            phi = math.degrees(0.5 * (lo + hi))
            # entering: the point moves into the sphere as phi grows
            enter = dist_from_centre(r, math.radians(phi + 0.01)) < dist_from_centre(r, math.radians(phi - 0.01))
            rows.append((h, k, l, 1.0 / math.sqrt(d2), phi, enter))
rng.shuffle(rows)
rows = rows[:400]

truth = ["# Rendered rotation run: parameters, crystal and every recorded reflection",
         "KYP_RENDER_TRUTH 1",
         "CELL %g %g %g 90 90 90" % (CELL, CELL, CELL),
         "SPACEGROUP 1",
         "WAVELENGTH %g" % LAM,
         "PHI %g %g %d" % (PHI0, DPHI, NIMG),
         "FIRST_IMAGE 1",
         "GAIN %g" % GAIN,
         "IMAGE_SCALE " + " ".join("%.6f" % x for x in K),
         "IMAGE_B " + " ".join("%.6f" % x for x in B),
         "UB " + " ".join("%.12g" % x for x in ub.flatten()),
         "# h k l d i_true lp intensity phi sigma_phi x_px y_px first last fractions...",
         "REFLECTIONS %d" % len(rows)]
log = [" Integrating Image 1"]
want = []  # (d*^2, entering, pooled fraction, true fraction, tail ratio, other ratio)
for n, (h, k, l, d, phi, enter) in enumerate(rows):
    j = int(math.floor((phi - PHI0) / DPHI)) + 1  # the image holding the crossing (1-based)
    if j >= NIMG:
        j = NIMG - 1
    share = float(rng.uniform(0.1, 0.9))  # on image j; the rest on j + 1
    inten = float(rng.uniform(2000.0, 20000.0))
    truth.append("%d %d %d %.6f %.3f 1.0 %.3f %.6f 0.1 100 100 %d %d %.6f %.6f"
                 % (h, k, l, d, inten, inten, phi, j, j + 1, share, 1.0 - share))

    def planted(im):
        return GAIN * K[im - 1] * math.exp(-B[im - 1] / (2.0 * d * d))

    t1, t2 = share * inten * planted(j), (1.0 - share) * inten * planted(j + 1)
    tail_first = share < 0.5
    a = t1 * (1.0 - LOSS[enter]) if tail_first else t1
    b = t2 if tail_first else t2 * (1.0 - LOSS[enter])
    i1, itot = int(round(a)), int(round(a + b))
    phib = PHI0 + DPHI * j
    if n == 0:
        log.append(" POSTREFL partial%6d H,K,L%4d%4d%4d I1,ITOT%8d%8d FRAC%7.3f PHI%8.2f BGRATIO%7.3f"
                   % (1, -h, -k, -l, itot // 3, itot, (itot // 3) / itot, phib, 0.0))
    log.append(" POSTREFL partial%6d H,K,L%4d%4d%4d I1,ITOT%8d%8d FRAC%7.3f PHI%8.2f BGRATIO%7.3f"
               % (n + 1, -h, -k, -l, i1, itot, i1 / itot, phib, 0.0))
    true_frac = t1 / (t1 + t2)
    r_tail = (i1 / t1) if tail_first else ((itot - i1) / t2)
    r_main = ((itot - i1) / t2) if tail_first else (i1 / t1)
    want.append((1.0 / (d * d), enter, i1 / itot, true_frac, r_tail, r_main))

with open("truth.txt", "w") as f:
    f.write("\n".join(truth) + "\n")
with open("ravelt.log", "w") as f:
    f.write("\n".join(log) + "\n")

A = numpy.array(want, dtype=float)
ds2, ent = A[:, 0], A[:, 1] > 0.5
expected = ["pool_matched %d 0" % len(A)]
q = numpy.quantile(ds2, [0.0, 0.25, 0.5, 0.75, 1.0])
for i in range(4):
    s = (ds2 >= q[i]) & (ds2 <= q[i + 1]) if i == 0 else (ds2 > q[i]) & (ds2 <= q[i + 1])
    me = numpy.mean(A[s & ent, 2] - A[s & ent, 3])
    ml = numpy.mean(A[s & ~ent, 2] - A[s & ~ent, 3])
    expected += ["pool_dfrac_enter_q%d %.9g 1e-6" % (i + 1, me), "pool_dfrac_leave_q%d %.9g 1e-6" % (i + 1, ml),
                 "pool_half_diff_q%d %.9g 1e-6" % (i + 1, 0.5 * (me - ml))]
outer = ds2 > q[2]
for name, sel in (("entering", outer & ent), ("leaving", outer & ~ent)):
    expected += ["pool_tail_%s %.9g 1e-3" % (name, numpy.median(A[sel, 4])),
                 "pool_main_%s %.9g 1e-3" % (name, numpy.median(A[sel, 5]))]
with open("expected.keys", "w") as f:
    f.write("\n".join(expected) + "\n")
