#!/usr/bin/env python3
"""Markdown tables of scored runs from the key files of tools/score_run.py
(scripts/render-score --score-args "--keys score.keys"):

    score_table.py [--shells] NAME=KEYS [NAME=KEYS ...]

One line per run: the merged reflections, ravelt's CC with the truth
(profile-fitted, summation) beside the Poisson limit, kyp_merge's against the
plain merge of ravelt's parts (and with the planted factors divided out),
kyp_merge's worst shell margin over ravelt's, the defective partial sets,
the refined scale and B against the planted ones, the cells, the spreads of
the normalised deviations and of the sigma check (profile-fitted). With
--shells, a table per run by resolution shell as well.
"""
import math
import sys


def read(path):
    out = {}
    for line in open(path):
        w = line.split()
        if len(w) == 2:
            try:
                out[w[0]] = float(w[1])
            except ValueError:
                pass
    return out


def f(k, key, fmt, scale=1.0):
    v = k.get(key)
    return "-" if v is None or math.isnan(v) else fmt % (v * scale)


def span(k, lo, hi, fmt="%.2f"):
    if lo not in k or hi not in k:
        return "-"
    return (fmt + "-" + fmt) % (k[lo], k[hi])


def main():
    args = sys.argv[1:]
    shells = "--shells" in args
    runs = []
    for a in args:
        if a == "--shells":
            continue
        if "=" not in a:
            sys.exit("score_table.py: arguments are NAME=KEYS (%s)" % a)
        name, path = a.split("=", 1)
        runs.append((name, read(path)))
    print("| run | merged | CC prf | CC sum | CC limit | kyp_merge | ravelt plain | ravelt, planted out |"
          " worst shell kyp-ravelt | defective sets | scale err % | B err | kyp cell % | ravelt cell % |"
          " norm. dev. SD | sigma SD fulls | sigma SD parts |")
    print("|" + "---|" * 17)
    for name, k in runs:
        sets = "%d / %d" % (k["psets_defective"], k["psets_inside"]) if "psets_inside" in k else "-"
        print("| %s | " % name + " | ".join([
            f(k, "merged", "%d"), f(k, "cc_prf", "%.5f"), f(k, "cc_sum", "%.5f"), f(k, "cc_limit", "%.5f"),
            f(k, "merge_cc", "%.5f"), f(k, "merge_cc_ravelt", "%.5f"), f(k, "merge_cc_ravelt_divided", "%.5f"),
            f(k, "merge_worst_shell_margin", "%+.4f"), sets,
            f(k, "merge_scale_error_max", "%.2f", 100), f(k, "merge_b_error_max", "%.2f"),
            f(k, "merge_cell_deviation", "%.4f", 100), f(k, "cell_deviation_final", "%.4f", 100),
            span(k, "normdev_sd_min", "normdev_sd_max"),
            span(k, "sigma_sd_full_prf_min", "sigma_sd_full_prf_max"),
            span(k, "sigma_sd_part_prf_min", "sigma_sd_part_prf_max")]) + " |")
    if not shells:
        return
    for name, k in runs:
        print()
        print("%s by resolution shell (CC with the truth; gain: the share of the Poisson limit's gain over"
              " summation that profile fitting takes):" % name)
        print()
        print("| d (A) | <I/sig> | CC prf | CC sum | CC limit | gain |")
        print("|" + "---|" * 6)
        for s in range(50):
            if "shell%d_cc_prf" % s not in k:
                continue
            print("| %s | " % span(k, "shell%d_d_hi" % s, "shell%d_d_lo" % s) + " | ".join([
                f(k, "shell%d_isig" % s, "%.1f"), f(k, "shell%d_cc_prf" % s, "%.6f"),
                f(k, "shell%d_cc_sum" % s, "%.6f"), f(k, "shell%d_cc_limit" % s, "%.6f"),
                f(k, "shell%d_prf_gain" % s, "%.2f")]) + " |")
        if "merge_shell0_cc" not in k:
            continue
        print()
        print("%s: kyp_merge against the plain merge of ravelt's profile-fitted parts, on the same reflections:"
              % name)
        print()
        print("| d (A) | kyp_merge | ravelt plain | ravelt, planted out |")
        print("|" + "---|" * 4)
        for s in range(50):
            if "merge_shell%d_cc" % s not in k:
                continue
            print("| %s | " % span(k, "merge_shell%d_d_hi" % s, "merge_shell%d_d_lo" % s) + " | ".join([
                f(k, "merge_shell%d_cc" % s, "%.6f"), f(k, "merge_shell%d_cc_ravelt" % s, "%.6f"),
                f(k, "merge_shell%d_cc_ravelt_divided" % s, "%.6f")]) + " |")


if __name__ == "__main__":
    main()
