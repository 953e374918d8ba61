# Compares ravelt's MTZ output of a simulated run with the simulator's truth.
# Usage: python3 mtz_vs_truth.py OUTPUT.mtz truth.txt [batch offset, default 100]
# Prints "key value" lines: columns, batches, the matching statistics.
import math
import sys

import gemmi


def pearson(a, b):
    n = len(a)
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    return sab / math.sqrt(saa * sbb)


def median(v):
    v = sorted(v)
    return v[len(v) // 2] if v else float("nan")


offset = int(sys.argv[3]) if len(sys.argv) > 3 else 100
mtz = gemmi.read_mtz_file(sys.argv[1])
print("types", "".join(c.type for c in mtz.columns))
print("labels", " ".join(c.label for c in mtz.columns))
print("nrows", mtz.nreflections)
print("batches", " ".join(str(b.number) for b in mtz.batches))
print("wavelength", mtz.datasets[-1].wavelength)
b0 = mtz.batches[0]
print("batch1_phi", b0.floats[36], b0.floats[37])
print("batch1_wave", b0.floats[86])
print("batch1_dist", b0.floats[111])
print("batch1_axis", b0.axes[0] if b0.axes else "")
sg = mtz.spacegroup
ops = sg.operations()
asu = gemmi.ReciprocalAsu(sg)

# the truth, reduced to the asymmetric unit
truth = {}
with open(sys.argv[2]) as f:
    for line in f:
        w = line.split()
        if not w or w[0].startswith("#"):
            continue
        try:
            h, k, l = int(w[0]), int(w[1]), int(w[2])
        except ValueError:
            continue
        if len(w) < 13:
            continue
        red = tuple(asu.to_asu([h, k, l], ops)[0])
        rec = dict(hkl=(h, k, l), i_true=float(w[4]), lp=float(w[5]), phi=float(w[7]),
                   first=int(w[11]), last=int(w[12]), frac=[float(x) for x in w[13:]])
        truth.setdefault(red, []).append(rec)

cols = {c.label: i for i, c in enumerate(mtz.columns)}
import numpy
rows = numpy.array(mtz, copy=False).tolist()
# each row's original indices as a reader takes them from its ISYM and the
# header's operators
orig_mtz = gemmi.read_mtz_file(sys.argv[1])
orig_mtz.switch_to_original_hkl()
original = [tuple(int(v) for v in r[:3]) for r in numpy.array(orig_mtz, copy=False).tolist()]
# (the setting the run is indexed in may differ from the truth's by one of
# the group's operators or its Friedel mate: each row's operators relating
# the two are collected, and one of them should serve every row)
relations = []


def relating_ops(truth_hkl, file_hkl):
    found = set()
    for k, op in enumerate(ops):
        h = tuple(op.apply_to_hkl(list(truth_hkl)))
        if h == file_hkl:
            found.add(k)
        if tuple(-v for v in h) == file_hkl:
            found.add(-k - 1)
    return found
matched = 0
unmatched = 0
# rows no truth record answers (none of the same reduced hkl within 0.5
# degrees of ROT) although they lie inside the truth's resolution limit
# (0.2 % margin for the refined cell): each row of the crystal's reflections
# has its record
dmin_truth = min(mtz.cell.calculate_d(list(key)) for key in truth) * 1.002
orphans = 0
full_i, full_t, full_ipr, lpprod, z = [], [], [], [], []
for n, r in enumerate(rows):
    hkl = (int(r[0]), int(r[1]), int(r[2]))
    rot = r[cols["ROT"]]
    image = int(r[cols["BATCH"]]) - offset
    cand = [t for t in truth.get(hkl, []) if abs(t["phi"] - rot) < 0.5]
    if len(cand) != 1:
        unmatched += 1
        if not cand and mtz.cell.calculate_d(list(hkl)) > dmin_truth:
            orphans += 1
        continue
    t = cand[0]
    # leave out indices recurring within 1 degree
    if sum(1 for u in truth.get(hkl, []) if abs(u["phi"] - t["phi"]) < 1.0) > 1:
        continue
    matched += 1
    relations.append(relating_ops(t["hkl"], original[n]))
    lpprod.append(r[cols["LP"]] * t["lp"])
    idx = image - t["first"]
    frac = t["frac"][idx] if 0 <= idx < len(t["frac"]) else 0.0
    m = int(r[cols["M/ISYM"]]) // 256
    if m == 0 and r[cols["MPART"]] == 0 and frac >= 0.99 and not math.isnan(r[cols["I"]]):
        full_i.append(r[cols["I"]])
        full_ipr.append(r[cols["IPR"]])
        full_t.append(t["i_true"] * frac)
        z.append((r[cols["I"]] - t["i_true"] * frac) / r[cols["SIGI"]])
# fully recorded reflections of the truth on the images (within the detector):
# all but 0.05 % of the reflection on one image (its Gaussian rocking curve
# within 3.5 standard deviations of both ends; ravelt records a reflection as
# full when three lie within them), and those of them the file holds as fully
# recorded, measured rows (the same reduced hkl in the batch of the image that
# records them)
full_rows = set()
for r in rows:
    if int(r[cols["M/ISYM"]]) // 256 == 0 and r[cols["MPART"]] == 0 and not math.isnan(r[cols["I"]]):
        full_rows.add((int(r[0]), int(r[1]), int(r[2]), int(r[cols["BATCH"]]) - offset))
nfull_truth = 0
nfull_found = 0
for key, lst in truth.items():
    for t in lst:
        images = [t["first"] + i for i, x in enumerate(t["frac"]) if x >= 0.9995]
        if images:
            nfull_truth += 1
            if any(key + (image,) in full_rows for image in images):
                nfull_found += 1
print("matched", matched)
candidates = set().union(*relations) if relations else set()
print("original_wrong", min((sum(1 for r in relations if g not in r) for g in candidates), default=len(relations)))
print("unmatched", unmatched)
print("orphans", orphans)
print("fulls", len(full_i))
print("fulls_truth", nfull_truth)
print("fulls_found", nfull_found)
if len(full_i) > 2:
    print("cc_i", pearson(full_i, full_t))
    print("cc_ipr", pearson(full_ipr, full_t))
    mz = sum(z) / len(z)
    print("sd_z", math.sqrt(sum((x - mz) ** 2 for x in z) / (len(z) - 1)))
print("median_lp_product", median(lpprod))
