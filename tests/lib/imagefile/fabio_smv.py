"""Independent reader/writer for the keyword-header image round trip.

  fabio_smv.py read <image> <pixels.out>
      reads the image with fabio's reader of this header kind, writes its
      pixels as little-endian unsigned 16-bit values to <pixels.out> and
      prints the header as KEY=VALUE lines on standard output.
  fabio_smv.py write <image> <little_endian|big_endian> <width> <height>
      writes an image with fabio: pixel i (row-major) = (i * 2654435761) mod
      65536, header DISTANCE 123.4, WAVELENGTH 0.9786, TYPE unsigned_short.
"""
import sys

import numpy as np
from fabio.adscimage import AdscImage


def main(argv):
    if argv[1] == "read":
        img = AdscImage().read(argv[2])
        data = np.asarray(img.data)
        if data.dtype != np.uint16:
            print("dtype=%s" % data.dtype, file=sys.stderr)
            return 2
        data.astype("<u2").tofile(argv[3])
        print("shape=%d %d" % data.shape)
        for k, v in img.header.items():
            print("%s=%s" % (k, v))
        return 0
    if argv[1] == "write":
        order, w, h = argv[3], int(argv[4]), int(argv[5])
        i = np.arange(w * h, dtype=np.uint64)
        px = ((i * 2654435761) % 65536).astype(np.uint16).reshape(h, w)
        hdr = {"DISTANCE": "123.4", "WAVELENGTH": "0.9786", "TYPE": "unsigned_short",
               "BYTE_ORDER": order}
        img = AdscImage(data=px, header=hdr)
        img.write(argv[2])
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
