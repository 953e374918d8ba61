"""Counts an MTZ file's rows per batch in the integration program's
resolution bins, read by gemmi: NBINS bins of equal width in 1/d^2 out to
the resolution limit DMIN, d from each batch's own cell.

usage: mtz_resolution_bins.py FILE.mtz DMIN [NBINS]
prints one line per batch: the batch number and its rows per bin."""
import sys

import gemmi

m = gemmi.read_mtz_file(sys.argv[1])
dmin = float(sys.argv[2])
nbins = int(sys.argv[3]) if len(sys.argv) > 3 else 8
step = (1.0 / dmin ** 2 - 1e-6) / nbins
col = {c.label: c for c in m.columns}
cells = {b.number: gemmi.UnitCell(*b.floats[:6]) for b in m.batches}
counts = {n: [0] * nbins for n in cells}
for h, k, l, batch in zip(col["H"], col["K"], col["L"], col["BATCH"]):
    b = int(round(batch))
    inv_d2 = cells[b].calculate_1_d2([int(h), int(k), int(l)])
    i = int((inv_d2 - 1e-6) / step)
    counts[b][min(max(i, 0), nbins - 1)] += 1
for b in sorted(counts):
    print(b, *counts[b])
