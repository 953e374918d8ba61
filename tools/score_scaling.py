"""Readers of kyp_merge's outputs and the figures the scorers draw from them
(tools/score_run.py, tools/merged_vs_truth.py).

  merged.hkl        " h k l letter mean error spread flag used": one line per
                    symmetry-independent reflection (flag 0: accepted)
  non_merged.hkl    " hr kr lr letter h k l I sigma mean error d": every full
                    observation of an accepted reflection after scaling (the
                    reduced indices first; outliers carry a negative sigma)
  the log           the last "$TABLE: FINAL REFINED SCALE FACTOR" table
                    (N scale error shift B error shift mosaicity error shift)
                    and the frames' cells after "FINAL REFINED CELL PARAMETERS"
                    (N a shift b shift c shift alpha shift beta shift gamma shift)

kyp_merge corrects an observation of frame n by c = K_n exp(-B_n s),
s = 1 / (2 d^2), I' = I / c: the model the renderer and the simulator plant
(K_n exp(-B_n / (2 d^2)) on the recorded photons), so that the refined factors
match the planted ones up to one common factor and one common B (kyp_merge
fixes a frame of its choice).
"""
import math

import numpy


def pearson(a, b):
    if len(a) < 3:
        return float("nan")
    a = numpy.asarray(a, dtype=float)
    b = numpy.asarray(b, dtype=float)
    a = a - a.mean()
    b = b - b.mean()
    den = math.sqrt(float((a * a).sum() * (b * b).sum()))
    return float((a * b).sum() / den) if den > 0 else float("nan")


def equal_bins(n, count):
    """Edges of `count` bins of equal size over n items (in their order)."""
    return numpy.linspace(0, n, count + 1).astype(int)


def read_merged(path, reduce=None):
    """kyp_merge's accepted merged intensities: key -> (I, sigma). With
    `reduce` (h, k, l -> key) the indices are mapped (Friedel mates of an
    anomalous list are then averaged with 1/sigma^2 weights)."""
    acc = {}
    with open(path) as f:
        for line in f:
            w = line.split()
            if len(w) < 9:
                continue
            try:
                h, k, l = int(w[0]), int(w[1]), int(w[2])
                i, s, flag = float(w[4]), float(w[5]), int(w[7])
            except ValueError:
                continue
            if flag != 0:
                continue
            key = reduce(h, k, l) if reduce else (h, k, l)
            acc.setdefault(key, []).append((i, s))
    out = {}
    for key, v in acc.items():
        if len(v) == 1:
            out[key] = v[0]
            continue
        w = [1.0 / (s * s) if s > 0 else 0.0 for _, s in v]
        if sum(w) <= 0:
            out[key] = (sum(i for i, _ in v) / len(v), 0.0)
        else:
            out[key] = (sum(i * x for (i, _), x in zip(v, w)) / sum(w), 1.0 / math.sqrt(sum(w)))
    return out


def read_unmerged(path):
    """The observations of non_merged.hkl by reflection: (hr, kr, lr, letter)
    -> [(I, sigma)], and each reflection's merged mean."""
    groups, means = {}, {}
    with open(path) as f:
        for line in f:
            w = line.split()
            if len(w) < 12:
                continue
            try:
                key = (int(w[0]), int(w[1]), int(w[2]), w[3])
                i, s, m = float(w[7]), float(w[8]), float(w[9])
            except ValueError:
                continue
            groups.setdefault(key, []).append((i, s))
            means[key] = m
    return groups, means


def read_frame_factors(log_path):
    """The last table of refined scale, B and mosaicity: [(frame, K, B, mosaic)]."""
    lines = open(log_path, errors="replace").read().splitlines()
    heads = [i for i, l in enumerate(lines) if l.startswith("$TABLE: FINAL REFINED SCALE FACTOR")]
    out = []
    if not heads:
        return out
    for l in lines[heads[-1] + 1:]:
        w = l.split()
        if l.startswith("$$") and len(w) == 1:
            break
        if len(w) == 10 and w[0].isdigit():
            try:
                out.append((int(w[0]), float(w[1]), float(w[4]), float(w[7])))
            except ValueError:
                pass
    return out


def read_final_cell(log_path):
    """The first frame's cell after the last "FINAL REFINED CELL PARAMETERS"."""
    lines = open(log_path, errors="replace").read().splitlines()
    heads = [i for i, l in enumerate(lines) if "FINAL REFINED CELL PARAMETERS" in l]
    if not heads:
        return None
    for l in lines[heads[-1]:]:
        w = l.split()
        if len(w) == 13 and w[0] == "0":
            try:
                return [float(w[j]) for j in (1, 3, 5, 7, 9, 11)]
            except ValueError:
                return None
    return None


def factor_recovery(frames):
    """Refined (K, B) of each frame against the planted ones, after taking
    out one common factor a (the geometric mean of K / K_planted) and one
    common B shift b (the mean of B - B_planted). `frames` holds
    (K, B, K_planted, B_planted) tuples."""
    if not frames:
        return None
    logs = [math.log(k / kp) for k, _, kp, _ in frames if k > 0 and kp > 0]
    a = math.exp(sum(logs) / len(logs)) if logs else float("nan")
    b = sum(bb - bp for _, bb, _, bp in frames) / len(frames)
    dk = [k / (a * kp) - 1 for k, _, kp, _ in frames if kp > 0]
    db = [bb - bp - b for _, bb, _, bp in frames]
    return dict(common_scale=a, common_b=b, scale_error_max=max(abs(x) for x in dk),
                scale_error_rms=math.sqrt(sum(x * x for x in dk) / len(dk)),
                b_error_max=max(abs(x) for x in db), b_error_rms=math.sqrt(sum(x * x for x in db) / len(db)))


def normalised_deviations(groups, means, bins=10):
    """Normalised deviations of symmetry mates, each observation against the
    weighted mean of its mates: (I_j - <I>_others) / sqrt(sigma_j^2 +
    sigma(<I>_others)^2), which has unit spread when the sigmas describe the
    errors, whatever the multiplicity. Outliers (negative sigma) are left
    out. Returns the spread (SD) and mean over all and by equal-count bins of
    the reflection's merged mean: [(mean lo, mean hi, n, SD, mean)]."""
    dev = []  # (merged mean, deviation)
    for key, obs in groups.items():
        good = [(i, s) for i, s in obs if s > 0]
        if len(good) < 2:
            continue
        w = [1.0 / (s * s) for _, s in good]
        sw = sum(w)
        swi = sum(x * i for (i, _), x in zip(good, w))
        for (i, s), x in zip(good, w):
            rest = sw - x
            if rest <= 0:
                continue
            m = (swi - x * i) / rest
            dev.append((means[key], (i - m) / math.sqrt(s * s + 1.0 / rest)))
    if not dev:
        return None
    dev.sort()
    z = numpy.array([d for _, d in dev])
    rows = []
    edges = equal_bins(len(dev), bins)
    for b in range(bins):
        lo, hi = edges[b], edges[b + 1]
        if hi - lo < 3:
            continue
        part = z[lo:hi]
        rows.append((dev[lo][0], dev[hi - 1][0], hi - lo, float(part.std()), float(part.mean())))
    return dict(n=len(dev), sd=float(z.std()), mean=float(z.mean()), bins=rows)
