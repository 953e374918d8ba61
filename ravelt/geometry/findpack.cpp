// FINDPACK and OVERLAP2 (see generate.hpp).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "crystal.hpp"
#include "generate.hpp"
#include "genfile.hpp"
#include "integration_settings.hpp"
#include "limits.hpp"
#include "mmtoscan.hpp"
#include "oriset.hpp"
#include "precession.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/sort.hpp"
#include "ravelt/core/stoprun.hpp"
#include "reflist.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {
// Loads one image's pack from the generate file into the shared run state and reflection list, and
// marks records of an earlier pack as overlapped on disk. The two paths share the position fields
// of GenPar: FINDPACK searches on from IPACKREC and leaves it after the pack it loaded, while
// OVERLAP2 returns it to IRECLAST, the end of the pack GENERATE handled last. The mark that
// OVERLAP2 puts in a record's status word is taken apart by FINDPACK when that pack is loaded.
// Both check a pack's reflection count before they use it, and a bad count ends the run.
const double kDtor = 4.0 * std::atan(1.0) / 180.0;
}  // namespace

void check_pack_count(rav::core::Program& p, long head, long count) {
  const GenFile& f = p.block<GenFile>();
  // Records count from 1 and the header fills five, so this is the byte just past the pack: head
  // 21 with 100 reflections ends after record 125.
  const long end = (head - 1 + 5 + count) * GENRECLEN;
  if (count >= 0 && count <= NREFLS && end <= f.length()) return;
  auto& u = p.units;
  u.msg("");
  u.msg(" ***** FATAL ERROR *****");
  u.msg(strf(" The pack at record %ld of the generate file %s claims %ld reflections", head,
             f.name().c_str(), count));
  u.msg(
      strf(" (at most %d, and the file holds %ld bytes): the file is damaged", NREFLS, f.length()));
  // Callers use the count straight after this check and test no result, so they rely on the run
  // ending here.
  rav::core::STOPRUN(p);
}

// The counter has to go back together with the file position, because FINDPACK compares it with
// the number of packs to know when the list is used up.
void rewind_packs(rav::core::Program& p, int& counter) {
  GenPar& g = p.block<GenPar>();
  gen_seek(p, p.block<GenFile>(), GENFIRSTPACK);
  g.IPACKHEAD = g.IPACKREC = GENFIRSTPACK;
  counter = 0;
}

void FINDPACK(rav::core::Program& p, int& image, int /*spare*/, int& nfilm, int& jpack, int allfilm,
              int /*readcc*/, int /*nofid*/, int npack) {
  auto& u = p.units;
  GenPar& g = p.block<GenPar>();
  GenFile& gf = p.block<GenFile>();
  RefList& L = p.block<RefList>();
  const bool debug = u.debug(DEBUG_FINDPACK);
  const int dlevel = u.DEBUGLEVEL[DEBUG_FINDPACK];
  // step 1
  if (debug)
    u.msg(
        strf(" In FINDPACK, Looking for pack%4d IPACKHEAD=%6d IPACKREC=%6d JPACK=%3d NPACKS=%3d "
             "NPACK=%3d",
             image, g.IPACKHEAD, g.IPACKREC, jpack, g.NPACKS, npack));
  // step 2
  bool wrapped = false, above = false;
  // All listed packs have been read since the last rewind, so the search starts at the first one.
  // That counts as the single wrap: a full pass from there without a match means the image is
  // absent.
  if (jpack >= npack) {
    wrapped = true;
    rewind_packs(p, jpack);
  }
  // steps 3 and 4: headers are read into locals; only the target sets the run state
  PackHeader h;
  // Read after the possible rewind, which changes IPACKREC.
  long head = g.IPACKREC;
  int idg = 0, tospt = 0;
  for (;;) {
    gen_seek(p, gf, head);
    if (gf.read(h.bytes.data(), GENPACKBYTES) != GENPACKBYTES) {
      // the file ends before the pack list does: as when the image is not there
      if (!wrapped) {
        wrapped = true;
        head = GENFIRSTPACK;
        jpack = 0;
        continue;
      }
      idg = -1;
      break;
    }
    idg = h.i(0);
    tospt = h.i(1);
    // The count decides where the next header is looked for, so it is checked before the search
    // steps over the pack, even when this is not the wanted image.
    check_pack_count(p, head, tospt);
    if (debug)
      u.msg(
          strf(" IDG=%4d  TOSPT=%5d  NFULL=%5d   PHIBEG,PHIEND%8.2f%8.2f   STARTA %c NFGEN=%3d "
               "IPACKHEAD=%6ld",
               idg, tospt, h.i(2), h.r(3), h.r(4), g.STARTA ? 'T' : 'F', h.i(5), head));
    // Counts the wanted pack too, so on success the caller holds the pack's place in the file.
    ++jpack;
    if (idg == image) break;
    if (jpack != npack) {
      // With head 21 and 100 reflections the next header is at record 126.
      head += 5 + tospt;
      continue;
    }
    if (wrapped) {
      idg = -1;
      break;
    }
    // The search may have begun in mid-file, so the packs before the starting point are still
    // unread. With npack 3 and jpack 1 on entry, packs 2 and 3 are read first, then 1, 2 and 3.
    wrapped = true;
    head = GENFIRSTPACK;
    jpack = 0;
  }
  if (idg != image) {
    // step 10
    for (const std::string& line :
         {std::string(" ***** ERROR ***** "),
          strf(" Cannot find image%5d In this GENERATE FILE", image),
          std::string(" This most commonly occurs when there are two processing jobs using"),
          std::string(" the same generate filename. Be absolutely sure to use unique filenames"),
          std::string(" for the generate file, the SPOTOD file and the COORDS file (if using "
                      "SEPARATION CLOSE)")})
      u.msg(line);
    // The reflection list, nfilm and the orientation are still those from before the call; only
    // the file position and the counter are reset.
    image = -1;
    rewind_packs(p, jpack);
    return;
  }
  // the target pack: run state from its header
  g.IPACKHEAD = static_cast<int>(head);
  g.IDG = idg;
  g.TOSPT = tospt;
  g.NFULL = h.i(2);
  RotPar& r = p.block<RotPar>();
  r.PHIBEG = h.r(3);
  r.PHIEND = h.r(4);
  nfilm = h.i(5);
  g.NFILM = nfilm;
  // step 5
  for (int k = 0; k < 9; ++k) p.block<Crystal>().AMAT[static_cast<size_t>(k)] = h.r(24 + k);
  ORISET(p, 1, 0, 0, 0);
  Orient& o = p.block<Orient>();
  // Assigned after ORISET, so the header's values are the ones that stand in Orient.
  o.PHIX = h.r(33);
  o.PHIY = h.r(34);
  o.PHIZ = h.r(35);
  // The header holds full widths in degrees, Orient half-widths in radians, the inverse of what
  // GENERATE writes: 0.5 in the header becomes 0.25 degrees, about 0.00436.
  o.ETA = static_cast<float>(kDtor / 2.0 * h.r(36));
  o.DIVH = static_cast<float>(kDtor / 2.0 * h.r(37));
  o.DIVV = static_cast<float>(kDtor / 2.0 * h.r(38));
  // step 6: the records in one transfer
  std::vector<GenRecord> recs;
  read_records(p, gf, head + 5, tospt, recs);
  for (int n = 1; n <= tospt; ++n) {
    const GenRecord& rec = recs[static_cast<size_t>(n - 1)];
    const auto un = static_cast<size_t>(n);
    const int hh = rec.w16(genrec::H), kk = rec.w16(genrec::K), ll = rec.w16(genrec::L);
    int im = rec.w16(genrec::IM), ir = rec.w16(genrec::IR);
    // an overlapped mark of OVERLAP2: high byte 2 over the partiality code
    if ((im >> 8) == 2) {
      ir = 2;
      // A status word of 515 is 2 x 256 + 3: the reflection gets IR 2 and its IM of 3 back.
      im = static_cast<std::int8_t>(im & 0xff);
    }
    L.IM[un] = static_cast<std::int16_t>(im);
    L.IR[un] = static_cast<std::int16_t>(ir);
    L.X[un] = rec.f32(genrec::XG);
    L.Y[un] = rec.f32(genrec::YG);
    L.PHI[un] = rec.f32(genrec::PHI);
    L.WIDTH[un] = rec.f32(genrec::WIDTH);
    L.FRAC[un] = rec.f32(genrec::FRAC);
    L.MEASFLG[un] = 0;
    L.MISYM[un] = 0;
    if (debug && n <= dlevel)
      u.msg(
          strf(" Record number%5d Indices%4d%4d%4d      IR%4d IM%4d coordinates%8.1f%8.1f Phi "
               "%9.3f Width%6.3f Frac %5.3f",
               n, hh, kk, ll, ir, im, L.X[un], L.Y[un], L.PHI[un], L.WIDTH[un], L.FRAC[un]));
    // the earlier film's intensity (16-bit words 7, 8 after film A; 9, 10 after B)
    if (!g.STARTA) {
      // Byte offsets into the record: 12 and 14 are words 7 and 8 counted from 1, 16 and 18 are
      // words 9 and 10.
      const int off = g.ONFILMC ? 16 : 12;
      const int inten = rec.w16(off), sd = rec.w16(off + 2);
      if (debug && n <= dlevel)
        u.msg(strf(" Intensity and sd stored in INTG and ISDG%6d%6d", inten, sd));
      // One intensity strictly greater than MINT is enough to keep the pack in step 8.
      if (inten > p.block<IntegrationSettings>().MINT) above = true;
      L.INTSUM[un] = inten;
      L.SDSUM[un] = static_cast<std::int16_t>(sd);
    }
    if (std::abs(hh) > MAXINDEX || std::abs(kk) > MAXINDEX || std::abs(ll) > MAXINDEX) {
      for (const std::string& line : {std::string(" *** FATAL ERROR ***"),
                                      std::string(" Cannot store indices greater than 1000"),
                                      strf(" Indices are%5d%5d%5d", hh, kk, ll)}) {
        u.msg(line);
        u.brief_line(line);
      }
      rav::core::STOPRUN(p);
    }
    L.H[un] = static_cast<std::int16_t>(hh);
    L.K[un] = static_cast<std::int16_t>(kk);
    L.L[un] = static_cast<std::int16_t>(ll);
  }
  L.NREF = tospt;
  // step 7
  g.IPACKREC = g.IPACKHEAD + 5 + tospt;
  if (debug)
    u.msg(strf(" In FINDPACK%6d Reflections stored for PACK%5d IPACKREC now%6d", tospt, idg,
               g.IPACKREC));
  // step 8
  if (!g.STARTA && !above && allfilm == 0) {
    for (const char* line :
         {" ***** NO Intensities on the previous film for this pack are greater then MINT *****",
          " Consequently NO Spots will be found for Refinement",
          " Check that the previous film has really been measured !!",
          " Going on to the next film pack (IF PRESENT"})
      u.msg(line);
    // The pack is already in the list and its header in the run state, but the position fields go
    // back to the first pack, so the caller must test image before using them.
    image = -2;
    rewind_packs(p, jpack);
  }
}

void OVERLAP2(rav::core::Program& p, int prevhead) {
  auto& u = p.units;
  GenPar& g = p.block<GenPar>();
  GenFile& gf = p.block<GenFile>();
  OverlapList& ov = p.block<OverlapList>();
  const bool debug = u.debug(DEBUG_GENERATE);
  auto read_error = [&]() {
    for (const char* line : {"", "", " *** ERROR Reading Generate file ***"}) {
      u.msg(line);
      u.brief_line(line);
    }
    u.msg(" File: " + gf.name());
    rav::core::STOPRUN(p);
  };
  // step 1
  PackHeader h;
  if (!gf.seek_record(prevhead)) read_error();
  g.IPACKREC = prevhead;
  if (gf.read(h.bytes.data(), GENPACKBYTES) != GENPACKBYTES) read_error();
  g.IPACKREC += 5;
  const int n = h.i(1);
  if (debug) {
    u.msg(" *** SUBROUTINE OVERLAP2 ***");
    u.msg(strf(" NPOVL%6d   IPACKPREV%6d  Nspots%6d", ov.NPOVL, prevhead, n));
  }
  // step 2
  if (n == 0) {
    u.msg(" *** FATAL ERROR ***");
    u.msg(strf(" No spots in generate file for pack starting at record%7d", prevhead));
    rav::core::STOPRUN(p);
  }
  // Comes before the buffers are sized from n. An empty pack passes this check, which is why zero
  // is stopped separately above.
  check_pack_count(p, prevhead, n);
  // step 3: the pack's keys, and the overlap list, in ascending order
  std::vector<GenRecord> recs(static_cast<size_t>(n));
  // Needs no seek: reading the header left the file at the first record.
  if (gf.read(recs.data(), recs.size() * GENRECLEN) != static_cast<long>(recs.size() * GENRECLEN))
    read_error();
  g.IPACKREC += n;
  std::vector<std::pair<std::int32_t, int>> keys(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    const GenRecord& r = recs[static_cast<size_t>(k)];
    // The record number travels with the key, since sorting loses the file order.
    keys[static_cast<size_t>(k)] = {pack_hkl(r.w16(genrec::H), r.w16(genrec::K), r.w16(genrec::L)),
                                    k + 1};
  }
  std::sort(keys.begin(), keys.end());
  // A sorted copy, so HKLPOVL keeps its own order.
  std::vector<std::int32_t> ovl(ov.HKLPOVL.begin(), ov.HKLPOVL.begin() + ov.NPOVL);
  std::sort(ovl.begin(), ovl.end());
  // step 4: merge
  std::vector<int> matched;
  size_t j = 0;
  // Both lists ascend, so j only moves forward and one pass is enough. With keys 10, 20, 30 and
  // overlaps 5, 20, 20, the 5 is skipped, the record with key 20 is matched once, and the loop
  // ends at 30 with the overlaps used up.
  for (const auto& [key, recno] : keys) {
    if (j >= ovl.size()) break;
    while (j < ovl.size() && ovl[j] < key) {
      if (debug) {
        // Nine bits per index, each offset by 256: 67501315 splits into 257, 254 and 259, which
        // are the indices 1, -2, 3.
        const int v = ovl[j];
        u.msg(strf(" No match for overlapped reflection number%6zu indices%5d%5d%5d", j + 1,
                   v / 262144 - 256, (v / 512) % 512 - 256, v % 512 - 256));
      }
      ++j;
    }
    if (j < ovl.size() && ovl[j] == key) {
      matched.push_back(recno);
      while (j < ovl.size() && ovl[j] == key) ++j;  // a doubled entry counts once
    }
  }
  if (debug) u.msg(strf(" Of the%6d overlaps,%6zu have been found", ov.NPOVL, matched.size()));
  // step 5: rewrite the matched records' status word (high byte 2: overlapped)
  if (!matched.empty()) {
    // Back to file order for the debug listing; the marks themselves do not depend on it.
    std::sort(matched.begin(), matched.end());
    for (int recno : matched) {
      GenRecord& r = recs[static_cast<size_t>(recno - 1)];
      const int v = r.w16(genrec::IM);
      const int c = v / 256, low = v - 256 * c;
      if (debug)
        u.msg(strf(" Found reflection at record number%6d indices%5d%5d%5d  IR%4d IM%4d", recno,
                   r.w16(genrec::H), r.w16(genrec::K), r.w16(genrec::L), c, low - 128));
      // Replaces the high byte and leaves the stored IR word alone: 3 becomes 515, and a record
      // already at 515 stays 515, so marking it again changes nothing.
      r.set16(genrec::IM, static_cast<std::int16_t>(low + 512));
    }
    // Writes all records of the pack back behind its untouched header; without a match the file is
    // not written.
    write_records(p, gf, prevhead + 5, recs);
  }
  // GENERATE puts its next pack at IPACKREC. Left inside the earlier pack, that position would
  // make it overwrite packs already in the file.
  g.IPACKREC = g.IRECLAST;
  gen_seek(p, gf, g.IPACKREC);
}

}  // namespace rav::geometry
