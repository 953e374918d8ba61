# kyp_merge's merged intensities of a simulated run against the simulator's
# truth, beside a plain average of the integrated MTZ file's own intensities.
# Usage: python3 merged_vs_truth.py RUN.mtz MERGED.hkl truth.txt [kyp_merge.log]
# Prints "key value" lines:
#   merged, plain, common     reflections accepted by kyp_merge, averaged
#                             plainly, and found in both and in the truth
#   cc_merged, cc_plain       correlation with the true intensities over the
#                             common reflections
#   cell_error_a ... _c       relative error of the post-refined cell (with
#                             the log)
#   frame N K B K_true B_true the refined scale and B of each frame beside
#                             the planted ones (with the log)
# The plain average of a reflection is the mean of its fully recorded
# profile-fitted intensities and of its partials summed over consecutive
# batches (where their calculated fractions add up to 0.9 to 1.1).
import math
import sys

import gemmi
import numpy

import score_scaling
from score_scaling import pearson


mtz = gemmi.read_mtz_file(sys.argv[1])
ops = mtz.spacegroup.operations()
asu = gemmi.ReciprocalAsu(mtz.spacegroup)


def reduced(h, k, l):
    return tuple(asu.to_asu([h, k, l], ops)[0])


truth, params = {}, {}
for line in open(sys.argv[3]):
    w = line.split()
    if not w:
        continue
    if w[0] in ("CELL", "IMAGE_SCALE", "IMAGE_B", "FIRST_IMAGE"):
        params[w[0]] = [float(x) for x in w[1:]]
        continue
    if len(w) < 13:
        continue
    try:
        h, k, l = int(w[0]), int(w[1]), int(w[2])
    except ValueError:
        continue
    truth[reduced(h, k, l)] = float(w[4])

merged = {key: v[0] for key, v in score_scaling.read_merged(sys.argv[2], reduced).items()}

rows = numpy.array(mtz, copy=False)
col = {c.label: i for i, c in enumerate(mtz.columns)}
observed, pieces = {}, {}
for r in rows:
    if math.isnan(r[col["IPR"]]):
        continue
    hkl = (int(r[0]), int(r[1]), int(r[2]))
    misym = int(r[col["M/ISYM"]])
    if misym < 256:
        observed.setdefault(hkl, []).append(r[col["IPR"]])
    else:
        pieces.setdefault((hkl, misym % 256), []).append(
            (int(r[col["BATCH"]]), r[col["IPR"]], r[col["FRACTIONCALC"]]))
for (hkl, _), found in pieces.items():
    found.sort()
    run = [found[0]]
    for p in found[1:] + [None]:
        if p is not None and p[0] == run[-1][0] + 1:
            run.append(p)
            continue
        if 0.9 < sum(x[2] for x in run) < 1.1:
            observed.setdefault(hkl, []).append(sum(x[1] for x in run))
        run = [p]
plain = {reduced(*hkl): sum(v) / len(v) for hkl, v in observed.items()}

common = [key for key in merged if key in plain and key in truth]
print("merged", len(merged))
print("plain", len(plain))
print("common", len(common))
print("cc_merged %.6f" % pearson([merged[k] for k in common], [truth[k] for k in common]))
print("cc_plain %.6f" % pearson([plain[k] for k in common], [truth[k] for k in common]))

if len(sys.argv) > 4:
    ks = params.get("IMAGE_SCALE", [])
    bs = params.get("IMAGE_B", [])
    for n, k, b, _ in score_scaling.read_frame_factors(sys.argv[4]):
        print("frame %d %.6f %.6f %.4f %.3f" % (n, k, b, ks[n] if n < len(ks) else 1.0,
                                                bs[n] if n < len(bs) else 0.0))
    cell = score_scaling.read_final_cell(sys.argv[4])
    if cell:
        for name, got, want in zip("abc", cell[:3], params["CELL"]):
            print("cell_error_%s %.6f" % (name, got / want - 1))
