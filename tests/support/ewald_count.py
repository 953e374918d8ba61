"""Brute-force count of the reflections a rotation records, for the strategy tests.

Frame of the run simulator (tools/simulate.hpp): the beam along +z, the
spindle along +y, a rotation by phi turns r into Ry(phi) r with
Ry = rows (cos, 0, sin), (0, 1, 0), (-sin, 0, cos); the orientation matrix
UB (1/Angstrom) holds a*, b*, c* as its columns at phi = 0.

Every reflection inside the resolution shell is tested: its vector crosses the
Ewald sphere where 2 z / lambda + |r|^2 = 0, which for the rotated z,
-x0 sin(phi) + z0 cos(phi), has the two closed-form solutions
phi = +-acos(-lambda |r|^2 / (2 rho)) - atan2(x0, z0), rho = sqrt(x0^2 + z0^2).
A crossing inside [phi0, phi1) whose diffracted ray meets a flat detector
normal to the beam within the given half-widths about the beam (0: no
detector limit) is an observation. Reflections are mapped to the asymmetric
unit by gemmi, systematic absences left out; the unique set is every such
image of the resolution shell.

Each line of the case file: nine UB elements (row by row), lambda, d_min,
d_max (0: none), space group number, the six cell constants, the detector
distance and the half-widths along x and y (mm; 0 0 0: none), the radius
about the beam (mm) inside which nothing is recorded, then one or more
rotation ranges phi0 phi1 (degrees). Printed per range, one line each:
observations, unique reflections observed, unique reflections in the shell,
and the percentage.

    python3 ewald_count.py CASES
"""
import math
import sys

import gemmi
import numpy as np


def count(v):
    ub = np.array(v[0:9]).reshape(3, 3)
    lam, dmin, dmax = v[9:12]
    sg = gemmi.find_spacegroup_by_number(int(v[12]))
    cell = v[13:19]
    dist, half_x, half_y, rmin = v[19:23]
    ranges = list(zip(v[23::2], v[24::2]))
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    # |h| <= |a| / d_min bounds every index of the shell
    m = [int(cell[i] / dmin) + 1 for i in range(3)]
    hkl = np.mgrid[-m[0]:m[0] + 1, -m[1]:m[1] + 1, -m[2]:m[2] + 1].reshape(3, -1).T
    r = hkl @ ub.T
    d2 = (r * r).sum(axis=1)
    keep = (d2 > 0) & (d2 <= 1.0 / dmin**2)
    if dmax > 0:
        keep &= d2 >= 1.0 / dmax**2
    hkl, r, d2 = hkl[keep], r[keep], d2[keep]
    x0, y0, z0 = r[:, 0], r[:, 1], r[:, 2]
    rho = np.sqrt(x0 * x0 + z0 * z0)
    c = -lam * d2 / (2.0 * np.maximum(rho, 1e-300))
    alpha = np.arctan2(x0, z0)
    unique = set()
    seen = [set() for _ in ranges]
    nobs = [0 for _ in ranges]
    for i in range(len(hkl)):
        h = [int(t) for t in hkl[i]]
        if ops.is_systematically_absent(h):
            continue
        ha = tuple(asu.to_asu(h, ops)[0])
        unique.add(ha)
        if abs(c[i]) >= 1.0:
            continue  # in the blind region about the spindle
        for sign in (1.0, -1.0):
            phi = math.degrees(sign * math.acos(c[i]) - alpha[i])
            if dist > 0:
                p = math.radians(phi)
                xr = math.cos(p) * x0[i] + math.sin(p) * z0[i]
                zr = -math.sin(p) * x0[i] + math.cos(p) * z0[i]
                sz = zr + 1.0 / lam
                if sz <= 0:
                    continue
                xd, yd = dist * xr / sz, dist * y0[i] / sz
                if abs(xd) > half_x or abs(yd) > half_y or math.hypot(xd, yd) < rmin:
                    continue
            for j, (phi0, phi1) in enumerate(ranges):
                if phi0 + (phi - phi0) % 360.0 < phi1:
                    nobs[j] += 1
                    seen[j].add(ha)
    return [(nobs[j], len(seen[j]), len(unique)) for j in range(len(ranges))]


def main():
    for line in open(sys.argv[1]):
        if not line.strip():
            continue
        for nobs, npred, total in count([float(t) for t in line.split()]):
            print(nobs, npred, total, "%.3f" % (100.0 * npred / max(total, 1)))


if __name__ == "__main__":
    main()
