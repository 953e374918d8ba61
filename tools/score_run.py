#!/usr/bin/env python3
"""Scores ravelt's intensities against the truth of a rendered (render_run)
or simulated (simulate_run) run.

    score_run.py OUTPUT.mtz [MORE.mtz ...] truth.txt [options]

Each MTZ row is matched to the truth record of the same reflection (the
asymmetric-unit indices of the file's space group, and the crossing angle
nearest ROT within --phi-tolerance degrees). Fully recorded rows (MPART 0)
are observations as they stand; the parts of a partial (MPART 100 n + i,
part i of n on consecutive batches) are summed into one observation when all
n are present. Observations are merged in the asymmetric unit (weighted by
1/sigma^2) and compared with the true intensity (F^2):

  - CC of the merged profile-fitted (IPR) and summation (I) intensities with
    the truth, overall and by resolution shell (equal counts);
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
import math
import re
import signal
import sys

import gemmi
import numpy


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
                             phi=float(words[7]), x=float(words[9]), y=float(words[10]),
                             first=int(words[11]), last=int(words[12]),
                             frac=[float(x) for x in words[13:]]))
    return params, refl


def pearson(a, b):
    if len(a) < 3:
        return float("nan")
    a = numpy.asarray(a, dtype=float)
    b = numpy.asarray(b, dtype=float)
    a = a - a.mean()
    b = b - b.mean()
    den = math.sqrt(float((a * a).sum() * (b * b).sum()))
    return float((a * b).sum() / den) if den > 0 else float("nan")


def ratio(i, t):
    st = float(numpy.sum(t))
    return float(numpy.sum(i)) / st if st > 0 else float("nan")


def true_fraction(t, image):
    """The truth's fraction of a reflection on an image (0 outside its range)."""
    k = image - t["first"]
    return t["frac"][k] if 0 <= k < len(t["frac"]) else 0.0


class Observation:
    __slots__ = ("key", "truth", "i", "si", "ipr", "sipr", "parts", "covered", "calc")

    def __init__(self, key, truth, rows, col, t):
        self.key = key
        self.truth = truth
        # the truth's fraction on the images the observation is made of, and
        # the pairs (ravelt's calculated fraction, true fraction) of its parts
        self.covered = sum(true_fraction(t, r[-1]) for r in rows)
        self.calc = [(r[col["FRACTIONCALC"]], true_fraction(t, r[-1])) for r in rows] \
            if "FRACTIONCALC" in col else []
        self.i = float(sum(r[col["I"]] for r in rows))
        self.si = math.sqrt(sum(r[col["SIGI"]] ** 2 for r in rows))
        self.ipr = float(sum(r[col["IPR"]] for r in rows))
        self.sipr = math.sqrt(sum(r[col["SIGIPR"]] ** 2 for r in rows))
        self.parts = len(rows)


def weighted_mean(values, sigmas):
    w = [1.0 / (s * s) if s > 0 else 0.0 for s in sigmas]
    if sum(w) <= 0:
        return sum(values) / len(values)
    return sum(v * x for v, x in zip(values, w)) / sum(w)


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
    a = ap.parse_args()
    if len(a.files) < 2:
        ap.error("needs at least one MTZ file and the truth file")
    mtz_paths, truth_path = a.files[:-1], a.files[-1]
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

    by_key = {}
    for n, t in enumerate(truth):
        t["key"] = tuple(asu.to_asu(list(t["hkl"]), ops)[0])
        by_key.setdefault(t["key"], []).append(n)

    # every MTZ row to its truth record
    counts = dict(rows=0, unmatched=0, ambiguous=0, missing=0, incomplete=0)
    rows_of = {}
    col = None
    for mtz in mtzs:
        col = {c.label: i for i, c in enumerate(mtz.columns)}
        for need in ("BATCH", "I", "SIGI", "IPR", "SIGIPR", "ROT", "MPART"):
            if need not in col:
                sys.exit("score_run.py: %s has no column %s" % (mtz_paths[0], need))
        data = numpy.array(mtz, copy=False)
        offset = a.batch_offset
        if offset is None:
            offset = min(b.number for b in mtz.batches) - first_image
        for r in data.tolist():
            counts["rows"] += 1
            key = tuple(asu.to_asu([int(r[0]), int(r[1]), int(r[2])], ops)[0])
            cand = [n for n in by_key.get(key, []) if abs(truth[n]["phi"] - r[col["ROT"]]) < a.phi_tolerance]
            if not cand:
                counts["unmatched"] += 1
                continue
            if len(cand) > 1 and "XDET" in col:
                # mates crossing close together (Friedel mates at low
                # resolution): told apart by their detector position, ravelt's
                # XDET and YDET being the slow and fast pixel coordinates
                # counted from half a pixel outside the first pixel
                def dist(n):
                    t = truth[n]
                    return math.hypot(r[col["XDET"]] - 0.5 - t["y"], r[col["YDET"]] - 0.5 - t["x"])
                cand = [n for n in cand if dist(n) < 3.0]
            if len(cand) != 1:
                counts["ambiguous" if cand else "unmatched"] += 1
                continue
            if math.isnan(r[col["I"]]) or math.isnan(r[col["IPR"]]):
                counts["missing"] += 1
                continue
            r.append(int(r[col["BATCH"]]) - offset)  # image number, last
            rows_of.setdefault(cand[0], []).append(r)

    # observations: fulls, and partials summed over their consecutive images
    obs = []
    for n, rows in rows_of.items():
        key = truth[n]["key"]
        full = [r for r in rows if int(r[col["MPART"]]) == 0]
        for r in full:
            obs.append(Observation(key, n, [r], col, truth[n]))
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
                obs.append(Observation(key, n, prow, col, truth[n]))
            else:
                counts["incomplete"] += 1

    # merged in the asymmetric unit
    groups = {}
    for o in obs:
        groups.setdefault(o.key, []).append(o)
    merged = []  # (key, d, true, I, Ipr)
    for key, os_ in groups.items():
        t = truth[os_[0].truth]
        merged.append((key, t["d"], t["i_true"],
                       weighted_mean([o.i for o in os_], [o.si for o in os_]),
                       weighted_mean([o.ipr for o in os_], [o.sipr for o in os_])))
    if len(merged) < 10:
        sys.exit("score_run.py: only %d merged reflections match the truth" % len(merged))
    merged.sort(key=lambda m: -m[1])
    d = numpy.array([m[1] for m in merged])
    tr = numpy.array([m[2] for m in merged])
    isum = numpy.array([m[3] for m in merged])
    iprf = numpy.array([m[4] for m in merged])

    # the report
    print("truth: %s" % truth_path)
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
        cover = [c for m in merged[lo:hi] for c in full_cover.get(m[0], [])]
        print("  %5.2f-%-6.2f %6d %10.7f %10.7f %9.4f %9.4f %8.4f %10.4f" % (
            d[lo], d[hi - 1], hi - lo, cp, cs, rp, rs, rp / rs, sum(cover) / len(cover) if cover else float("nan")))
        shell_of_d.append((d[hi - 1], rp, rs))
        dev_shell = max(dev_shell, abs(rp / r_prf - 1))
        keys["shell%d_cc_prf" % s] = cp
        keys["shell%d_cc_sum" % s] = cs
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
                f.write("%s %s\n" % (k, ("%.6g" % v) if isinstance(v, float) else v))


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet when piped into head
    main()
