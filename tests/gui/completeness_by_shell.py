"""Completeness of kyp_merge's merged list by resolution shell, counted
independently of the program.

Usage: completeness_by_shell.py UNMERGED.mtz MERGED_LIST GROUP LOW:HIGH [LOW:HIGH ...]
The cell comes from the integration's MTZ file; GROUP is the point group
the list was merged in ("1", "422" ...), the space group's when "-". For
each shell (d in (HIGH, LOW]) prints "LOW HIGH found expected": the
distinct accepted reflections of the merged list (Friedel mates together)
and the unique reflections of the cell in that group.
"""
import os
import sys

import gemmi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import score_scaling  # noqa: E402


def main():
    mtz = gemmi.read_mtz_file(sys.argv[1])
    cell = mtz.cell
    sg = mtz.spacegroup if sys.argv[3] == "-" else gemmi.SpaceGroup("P" + sys.argv[3])
    asu = gemmi.ReciprocalAsu(sg)
    ops = sg.operations()
    merged = score_scaling.read_merged(sys.argv[2], lambda h, k, l: tuple(asu.to_asu([h, k, l], ops)[0]))
    d_found = [cell.calculate_d(list(h)) for h in merged]
    for arg in sys.argv[4:]:
        lo, hi = (float(v) for v in arg.split(':'))
        expected = len(gemmi.make_miller_array(cell, sg, hi, lo))
        n = sum(1 for d in d_found if hi < d <= lo)
        print(f"{lo:.2f} {hi:.2f} {n} {expected}")


if __name__ == "__main__":
    main()
