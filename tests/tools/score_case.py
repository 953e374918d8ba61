"""A run with known answers for tools/score_run.py, written with gemmi and
numpy into the current folder:

  truth.txt        a rendered run's truth (P 1, ten images, planted scale and B)
  run.mtz          ravelt's columns: fulls and partial sets whose intensities
                   are the truth times its fraction and the planted factor,
                   plus Gaussian noise of known sigma, the sigmas written
                   scaled by known factors; and partial sets made defective
                   in known ways
  ravelt.log       naming half the missing parts ("Partial set incomplete")
  merged.hkl, non_merged.hkl, merge.log
                   kyp_merge's outputs with known errors
  expected.keys    the figures the scorer must find, computed here from the
                   definitions (numpy), as "key value tolerance" lines

    python3 score_case.py
"""
import math

import gemmi
import numpy

rng = numpy.random.default_rng(20261228)
CELL = 40.0
NIMG = 10
FIRST = 1
BATCH0 = 100  # batch = image + 100
LP = 1.5
K_PLANT = [1.0 + 0.15 * math.sin(0.9 * n) for n in range(NIMG)]
B_PLANT = [2.5 * math.cos(0.6 * n) for n in range(NIMG)]
# sigmas as written over the true noise: the spreads the scorer must find are
# their inverses
ALPHA = {("full", "prf"): 1.0, ("full", "sum"): 0.5, ("part", "prf"): 2.0, ("part", "sum"): 1.0}


def planted(image, d):
    n = image - FIRST
    return K_PLANT[n] * math.exp(-B_PLANT[n] / (2 * d * d))


expected = []


def expect(key, value, tol):
    expected.append("%s %.9g %.3g" % (key, value, tol))


# reflections of the P 1 asymmetric unit, each on one crossing
asu = gemmi.ReciprocalAsu(gemmi.SpaceGroup("P 1"))
hkls = []
for h in range(-12, 13):
    for k in range(-12, 13):
        for l in range(0, 13):
            if (h, k, l) != (0, 0, 0) and asu.is_in([h, k, l]) and math.sqrt(h * h + k * k + l * l) <= 12:
                hkls.append((h, k, l))
rng.shuffle(hkls)
hkls = hkls[:5200]

truth_lines, rows, named_lines = [], [], []
obs = []  # per observation: kind, T, E (T times its fraction), I and sigma per measure, photons per unit T
defects = {"missing": 0, "n": 0, "full": 0, "twice": 0, "order": 0}
complete_inside = 0
for n, (h, k, l) in enumerate(hkls):
    d = CELL / math.sqrt(h * h + k * k + l * l)
    t = float(rng.exponential(2000.0 * math.exp(-10.0 / (2 * d * d)))) + 1.0
    kind = "full" if n % 2 == 0 else "part"
    if kind == "full":
        first = FIRST + int(rng.integers(0, NIMG))
        frac = [1.0]
    else:
        nparts = 2 + n % 3
        first = FIRST + int(rng.integers(0, NIMG - nparts + 1))
        frac = {2: [0.45, 0.55], 3: [0.3, 0.4, 0.3], 4: [0.15, 0.35, 0.35, 0.15]}[nparts]
        # some crossings' rendered photons depart from the intensity times
        # P L (as near the spindle): their fractions sum to 1.06 or 0.94
        if n % 20 in (3, 7):
            frac = [f * (1.06 if n % 20 == 3 else 0.94) for f in frac]
    images = list(range(first, first + len(frac)))
    phi = first - FIRST + 0.5 * len(frac)
    truth_lines.append("%d %d %d %.6f %.6g %.6g %.6g %.4f 0.2 100 100 %d %d %s" % (
        h, k, l, d, t, LP, t * LP, phi, images[0], images[-1], " ".join("%.4f" % f for f in frac)))
    # each part: noise of sigma sqrt(counts + 50) on what the image recorded
    parts = []
    for im, f in zip(images, frac):
        c = planted(im, d)
        sd = math.sqrt(t * f * c + 50.0)
        zp, zs = rng.normal(), rng.normal()
        parts.append(dict(image=im, f=f, c=c, sd=sd, ipr=t * f * c + sd * zp, isum=t * f * c + sd * zs))
    mp = [0] if kind == "full" else [100 * len(frac) + i + 1 for i in range(len(frac))]
    written = [[p, m, kind] for p, m in zip(parts, mp)]  # part, MPART, the kind of its sigmas
    inside = kind == "part" and images[0] > FIRST and images[-1] < FIRST + NIMG - 1
    # every fourteenth partial set well inside the run made defective, in turn
    # (the numbering of a defective set stays inside the run too)
    defect = None
    if kind == "part" and images[0] > FIRST + 1 and images[-1] < FIRST + NIMG - 2 and n % 14 == 1:
        defect = ("missing", "n", "full", "twice", "order")[(n // 14) % 5]
        if defect in ("missing", "n") and len(frac) < 3:
            defect = None
    if defect == "missing":
        del written[1]  # its middle part (30-40 %)
        # every other one named in ravelt's log (by its Friedel mate's
        # indices every fourth: the scorer maps them to the asymmetric unit)
        if defects["missing"] % 2 == 0:
            sign = -1 if defects["missing"] % 4 == 0 else 1
            named_lines.append(" Partial set incomplete: %4d%4d%4d part 2 of %d overloaded on batch %d" % (
                sign * h, sign * k, sign * l, len(frac), images[1] + BATCH0))
    elif defect == "n":
        written[-1][1] = 100 * (len(frac) - 1) + len(frac) - 1
    elif defect == "full":
        written[0][1:] = [0, "full"]
    elif defect == "twice":
        written[1][1] = written[0][1]
    elif defect == "order":
        written[0][1], written[1][1] = written[1][1], written[0][1]
    if defect:
        defects[defect] += 1
    elif inside:
        complete_inside += 1
    for p, m, kk in written:
        rows.append([h, k, l, 1 if m == 0 else 257, p["image"] + BATCH0,
                     p["isum"], p["sd"] * ALPHA[(kk, "sum")], p["ipr"], p["sd"] * ALPHA[(kk, "prf")],
                     p["f"], phi, m])

    # the observations as the scorer must build them, the planted factor
    # divided out of every part: the set whole (its numbers in order once
    # sorted by batch, as a swapped pair is), and a fully recorded row alone
    def observation(kk, ps):
        return dict(kind=kk, d=d, t=t, e=t * sum(p["f"] for p in ps), whole=sum(frac), key=(h, k, l),
                    prf=sum(p["ipr"] / p["c"] for p in ps),
                    sprf=math.sqrt(sum((p["sd"] * ALPHA[(kk, "prf")] / p["c"]) ** 2 for p in ps)),
                    sum=sum(p["isum"] / p["c"] for p in ps),
                    ssum=math.sqrt(sum((p["sd"] * ALPHA[(kk, "sum")] / p["c"]) ** 2 for p in ps)),
                    raw_prf=sum(p["ipr"] for p in ps),
                    photons=LP * sum(p["f"] * p["c"] for p in ps))
    if defect in (None, "order"):
        obs.append(observation(kind, parts))
    elif defect == "full":
        obs.append(observation("full", parts[:1]))

with open("truth.txt", "w") as f:
    f.write("KYP_RENDER_TRUTH 1\nCELL %g %g %g 90 90 90\nSPACEGROUP 1\nDETECTOR 200 200 1\nBEAM 100 100\n" % (
        CELL, CELL, CELL))
    f.write("PHI 0 1 %d\nFIRST_IMAGE %d\n" % (NIMG, FIRST))
    f.write("IMAGE_SCALE %s\nIMAGE_B %s\n" % (" ".join("%.9g" % x for x in K_PLANT),
                                             " ".join("%.9g" % x for x in B_PLANT)))
    f.write("REFLECTIONS %d\n%s\nEND\n" % (len(truth_lines), "\n".join(truth_lines)))

mtz = gemmi.Mtz(with_base=True)
mtz.spacegroup = gemmi.SpaceGroup("P 1")
mtz.set_cell_for_all(gemmi.UnitCell(CELL, CELL, CELL, 90, 90, 90))
mtz.add_dataset("run")
for label, typ in (("M/ISYM", "Y"), ("BATCH", "B"), ("I", "J"), ("SIGI", "Q"), ("IPR", "J"), ("SIGIPR", "Q"),
                   ("FRACTIONCALC", "R"), ("ROT", "R"), ("MPART", "I")):
    mtz.add_column(label, typ)
mtz.set_data(numpy.array(rows, dtype=numpy.float32))
mtz.write_to_file("run.mtz")

# the figures of the observations, from their definitions
t = numpy.array([o["t"] for o in obs])
for meas in ("prf", "sum"):
    expect("cc_" + meas, numpy.corrcoef([o[meas] for o in obs], t)[0, 1], 1e-6)
    # against the photons rendered of each crossing (each reflection one
    # observation here)
    expect("cc_%s_rendered" % meas, numpy.corrcoef([o[meas] for o in obs], [o["t"] * o["whole"] for o in obs])[0, 1],
           1e-6)
expect("rendered_away", sum(1 for o in obs if abs(o["whole"] - 1) > 0.01), 0)
# the Poisson limit: the truth measured by its own photons, var T / photons per T
var = numpy.array([o["t"] / o["photons"] for o in obs])
expect("cc_limit", math.sqrt(t.var() / (t.var() + var.mean())), 1e-6)
for kind in ("full", "part"):
    for meas in ("prf", "sum"):
        sel = [o for o in obs if o["kind"] == kind]
        i = numpy.array([o[meas] for o in sel])
        s = numpy.array([o["s" + meas] for o in sel])
        e = numpy.array([o["e"] for o in sel])
        k = (i * e / s ** 2).sum() / (e * e / s ** 2).sum()
        z = (i - k * e) / s
        expect("sigma_sd_%s_%s_all" % (kind, meas), z.std(), 1e-5)
        # (a median is one observation's value: it moves with the file's float rounding)
        expect("sigma_rsd_%s_%s_all" % (kind, meas), 1.4826 * numpy.median(numpy.abs(z - numpy.median(z))), 1e-3)
        # every decile near the inverse of the sigmas' factor (about 260 each;
        # the robust spread scatters more)
        for name, tol in (("sd", 0.15), ("rsd", 0.25)):
            expect("sigma_%s_%s_%s_min" % (name, kind, meas), 1 / ALPHA[(kind, meas)], tol / ALPHA[(kind, meas)])
            expect("sigma_%s_%s_%s_max" % (name, kind, meas), 1 / ALPHA[(kind, meas)], tol / ALPHA[(kind, meas)])
for kind, v in defects.items():
    expect("psets_" + kind, v, 0)
expect("psets_missing_named", len(named_lines), 0)
with open("ravelt.log", "w") as f:
    f.write(" Processing images   1 to  10\n%s\n" % "\n".join(named_lines))
expect("psets_complete", complete_inside, 0)
expect("psets_truth_part_absent", defects["missing"], 0)

# kyp_merge's merged list: the truth with 3 % noise and flag 0; the 2 % most
# intense reflections include three put 30 % low; rejected lines (flag 1)
# carry nonsense that must be left out
strong = sorted(obs, key=lambda o: -o["t"])[:max(5, len(obs) // 50)]
low = {o["key"] for o in strong[:3]}
merged = {}
with open("merged.hkl", "w") as f:
    for o in obs:
        v = 0.8 * o["t"] * (1 + 0.03 * rng.normal()) * (0.7 if o["key"] in low else 1.0)
        merged[o["key"]] = v
        f.write(" %5d %5d %5d ?  %12.4e  %12.3e  %12.3e %5d %5d \n" % (o["key"] + (v, 0.03 * v, 0.0, 0, 1)))
    for h in range(1, 40):
        f.write(" %5d %5d %5d ?  %12.4e  %12.3e  %12.3e %5d %5d \n" % (h, 0, 0, 1e7, 1.0, 0.0, 1, 0))
keys = [o["key"] for o in obs]
tk = numpy.array([o["t"] for o in obs])
expect("merge_common", len(obs), 0)
expect("merge_cc", numpy.corrcoef([merged[k] for k in keys], tk)[0, 1], 1e-5)
expect("merge_cc_ravelt", numpy.corrcoef([o["raw_prf"] for o in obs], tk)[0, 1], 1e-6)
expect("merge_cc_ravelt_divided", numpy.corrcoef([o["prf"] for o in obs], tk)[0, 1], 1e-6)
expect("merge_strong_off10", 3, 0)

# the log: an earlier table of nonsense, then the final one with the planted
# factors times a common factor 0.8, B shifted by -1.5, and known errors
eps = [0.004 * math.sin(2.0 * n) for n in range(NIMG)]
dlt = [0.05 * math.cos(1.7 * n) for n in range(NIMG)]
with open("merge.log", "w") as f:
    for title, rows_k in (("$TABLE: CYCLE 1; FINAL ITERATION:", [(9.0, 9.0)] * NIMG),
                          ("$TABLE: FINAL REFINED SCALE FACTOR, B FACTOR AND MOSAICITY:",
                           [(0.8 * K_PLANT[n] * (1 + eps[n]), B_PLANT[n] - 1.5 + dlt[n]) for n in range(NIMG)])):
        f.write("\n%s\n$GRAPHS: ... $$\n      N      scale      error      shift          B     error     shift"
                "    mosaicity      error      shift $$ $$\n" % title)
        for n, (kk, bb) in enumerate(rows_k):
            f.write("%7d %10f %10f %10f %10f %10f %10f %10f %10f %10f\n" % (n, kk, 0.01, 0, bb, 0.1, 0, 0.35, 0.01, 0))
        f.write("$$\n")
    f.write("\n FINAL REFINED CELL PARAMETERS\n      N   a-axis   shift   b-axis   shift   c-axis   shift    alpha"
            "   shift     beta   shift    gamma   shift\n")
    f.write("%7d" % 0 + "".join("  %7.3f %7.3f" % (v, 0) for v in (40.012, 39.996, 40.0, 90.0, 90.0, 90.03)) + "\n")
# taken out: the geometric mean of the ratios and the mean B shift
g = math.exp(numpy.mean([math.log(1 + e) for e in eps]))
expect("merge_scale_error_max", max(abs((1 + e) / g - 1) for e in eps), 2e-5)
expect("merge_b_error_max", max(abs(x - numpy.mean(dlt)) for x in dlt), 2e-5)
expect("merge_common_scale", 0.8 * g, 2e-5)
expect("merge_common_b", -1.5 + numpy.mean(dlt), 2e-5)
# the merged list with that common B put back
cb = -1.5 + numpy.mean(dlt)
expect("merge_cc_common_b", numpy.corrcoef([merged[o["key"]] * math.exp(-cb / (2.0 * o["d"] ** 2)) for o in obs],
                                           tk)[0, 1], 1e-5)
expect("merge_cell_deviation", 0.012 / 40.0, 1e-6)
expect("merge_cell_angle_deviation", 0.03, 1e-6)

# kyp_merge's observations: groups of 2 to 6 mates of mean mu, noise of
# sigma s_j, written as 0.8 s_j (spread 1.25), outliers with a negative sigma
# (to be left out) far off
nd = 0
with open("non_merged.hkl", "w") as f:
    for g_ in range(1500):
        m = 2 + g_ % 5
        mu = float(rng.exponential(1000.0)) + 10
        s = [math.sqrt(mu) * (0.5 + rng.random()) for _ in range(m)]
        x = [mu + sj * rng.normal() for sj in s]
        for xi, si in zip(x, s):
            f.write(" %5d %5d %5d ? %5d %5d %5d %12.4e %12.4e %12.4e %12.4e %7.3f\n" % (
                g_, 1, 1, g_, 1, 1, xi, 0.8 * si, mu, 1.0, 2.0))
        nd += m
        if g_ % 10 == 0:
            f.write(" %5d %5d %5d ? %5d %5d %5d %12.4e %12.4e %12.4e %12.4e %7.3f\n" % (
                g_, 1, 1, g_, 1, 1, 100 * mu, -1.0, mu, 1.0, 2.0))
expect("normdev_n", nd, 0)
expect("normdev_sd", 1.25, 0.05)
expect("normdev_sd_min", 1.25, 0.15)
expect("normdev_sd_max", 1.25, 0.15)

with open("expected.keys", "w") as f:
    f.write("\n".join(expected) + "\n")
