#!/bin/sh
# Ravelt_control.com: the control script of the processing GUI kyg_panel.
#
#   Ravelt_control.com PARAMETER_FILE ACTION
#
# Runs one processing step on the values of the parameter file with the
# suite's own programs. The GUI runs it in the working directory and shows
# what it prints; a failed step leaves its message in "POST_ERROR" (first
# line the message, second line where to look) and ends with status 1.
#
# Actions: KypIndex (peak search, autoindexing and the lattice list
# "bravais.choices"), KypIndex_newsoln (the chosen lattice into the run's
# matrix file), Indexing (ravelt's autoindexing), IpRavelt (integration
# into the run's MTZ file), RaveltRefine (ravelt's refinement of the two
# image ranges into "refine_results" and the run's ".newmat"), Fracmatch
# (post-check of partial fractions into "fracmatch_results"), KypScalePrep
# and KypScale (kyp_merge_setup, then kyp_merge), Scala and Sortmtz (the
# CCP4 scaling script written by ccp4_script), Truncate, InitAll (a check of
# the images and values), LorpDisplay, DisplayResult and DisplayRaveltResult
# (the viewer lorp, its process id kept in "LORP_FILE").
#
# Every value of the parameter file reaches a program as an argument or as
# a line of a keyword file: no value is ever read again by a shell. The
# programs are looked for in $KYPBIN (kyg_panel sets it to its own folder),
# then on PATH; the CCP4 programs (scala, sortmtz, truncate) in $CBIN.
# With "Edit Cmd File Before Execution" (Edit_Script 1) the keyword file of
# a ravelt step is opened in $VISUAL or $EDITOR before ravelt runs.
set -u

if [ $# -ne 2 ]; then
  echo "usage: Ravelt_control.com PARAMETER_FILE ACTION" >&2
  exit 2
fi
pf=$1
action=$2
if [ -n "${KYPBIN:-}" ]; then
  PATH=$KYPBIN:$PATH
  export PATH
fi
rm -f POST_ERROR

# ---- messages ---------------------------------------------------------------

say() { printf '%s\n' "$*"; }

# post_error MESSAGE [WHERE]: the step failed. A step that writes the
# run's matrix (stale_on_failure set) marks the matrix left from before as
# stale with the message.
post_error() {
  printf '%s\n%s\n' "$1" "${2:-}" > POST_ERROR
  mark_stale
  printf '\n---> ERROR <---\n%s\n' "$1"
  if [ -n "${2:-}" ]; then printf '%s\n' "$2"; fi
  exit 1
}

# cause_of LOG: the lines of a log that say why a program stopped, on one
# line ("a / b"): its last paragraph (the lines after the last blank line),
# at most four lines of it, without banner lines (rules of stars or dashes,
# "**** ERROR ****") or keyword echoes ("===> ..."), and at most 400
# characters (the end kept).
cause_of() {
  [ -r "$1" ] || return 0
  tail -n 60 "$1" | awk '
    { gsub(/[\t\r]/, " "); sub(/^ +/, ""); sub(/ +$/, "") }
    $0 == "" { gap = 1; next }
    gap { n = 0; gap = 0 }
    /^===> / { next }
    /^[*=_#>-]*( *(ERROR|FATAL|WARNING) *)?[*=_#>-]*$/ { next }
    { sub(/^[*]+ */, ""); sub(/ *[*]+$/, ""); line[n++] = $0 }
    END {
      out = ""
      for (i = (n > 4 ? n - 4 : 0); i < n; ++i) out = out (out == "" ? "" : " / ") line[i]
      if (length(out) > 400) out = "..." substr(out, length(out) - 396)
      print out
    }'
}

# failed PROGRAM STATUS LOG: a program of the suite ended with an error. A
# program that left its own message in POST_ERROR keeps it; otherwise the
# message names the program and gives the last lines of its log.
failed() {
  if [ -s POST_ERROR ]; then
    mark_stale
    printf '\n---> ERROR <---\n'
    cat POST_ERROR
    exit 1
  fi
  why=$(cause_of "$3")
  if [ -n "$why" ]; then
    post_error "$1 failed (exit status $2): $why" "see $3"
  fi
  post_error "$1 failed (exit status $2)" "see $3"
}

mark_stale() {
  if [ -n "${stale_on_failure:-}" ] && [ -n "${matrix_stale:-}" ]; then
    head -n 1 POST_ERROR > "$matrix_stale"
  fi
}

# need PROGRAM: a program of the suite must be at hand.
need() {
  command -v "$1" > /dev/null 2>&1 ||
    post_error "$1 not found: the suite's programs are not installed" \
      "put the suite's build/bin on PATH or set KYPBIN"
}

# ccp4_program NAME: the path of a CCP4 program in $CBIN, or a
# POST_ERROR saying that it is not installed.
ccp4_program() {
  if [ -n "${CBIN:-}" ] && [ -x "$CBIN/$1" ]; then
    printf '%s\n' "$CBIN/$1"
    return 0
  fi
  return 1
}

# ---- the parameter file ---------------------------------------------------------

[ -r "$pf" ] || post_error "cannot read the parameter file $pf"
need pfile_peek

# val TAG: the tag's value (empty when the tag is missing or empty).
val() { pfile_peek "$pf" "$1" 2> /dev/null || true; }

# The checked readers set a variable (named by the script itself, never by
# a value): getnum VAR TAG DEFAULT takes a number, getint an integer, getword
# a one-word name of a file or a choice (letters, digits and . _ - + only).
# DEFAULT stands for an empty value; a value of the wrong kind stops the
# step and names the tag.
getnum() {
  v=$(val "$2")
  [ -n "$v" ] || v=$3
  case $v in
    *[!0-9.eE+-]* | *[eE]*[eE]* | *.*.* | [eE]* | *[0-9.][+-]*) v="!$v" ;;
    *[0-9]*) ;;
    *) v="!$v" ;;
  esac
  case $v in
    !*) post_error "$2 in $pf is not a number: \"${v#!}\"" "correct it in the GUI and try again" ;;
  esac
  eval "$1=\$v"
}
getint() {
  v=$(val "$2")
  [ -n "$v" ] || v=$3
  case $v in
    '' | - | *[!0-9-]* | ?*-*)
      post_error "$2 in $pf is not a whole number: \"$v\"" "correct it in the GUI and try again" ;;
  esac
  eval "$1=\$v"
}
getword() {
  v=$(val "$2")
  [ -n "$v" ] || v=$3
  case $v in
    *[!A-Za-z0-9._+-]* | -*)
      post_error "$2 in $pf holds a character not allowed in a name: \"$v\"" \
        "use letters, digits, \".\", \"_\", \"-\" and \"+\"" ;;
  esac
  eval "$1=\$v"
}

# Arithmetic on numbers already checked by num/int (awk reads them as data).
calc() { awk -v a="$1" -v b="${3:-0}" "BEGIN { printf \"%.6g\", a $2 b }"; }
positive() { awk -v a="$1" 'BEGIN { exit !(a > 0) }'; }
nonzero() { awk -v a="$1" 'BEGIN { exit !(a != 0) }'; }

# ---- the run: names of images, matrix and reflection files -------------------

getword prefix Image_Prefix ""
[ -n "$prefix" ] || post_error "no Image_Prefix in $pf" "enter the image prefix in the main window"
run=$(val Run_Number)
case $run in
  '' | -*) ident=$prefix ;;
  *) getint run Run_Number ""; ident=${prefix}_$run ;;
esac
getint first Start_Image_Number 1
getint last Last_Image_Number "$first"
getword suffix File_Suffix img
# The image directory. The GUI stores a blank of a path as "_" (values are
# single words); a directory inside the working directory is named relative
# to it, so that the working directory's own path never reaches a keyword
# line, and a name that does not exist is tried with its "_" as blanks.
imdir=$(val Image_Dir)
pwd_u=$(printf '%s' "$PWD" | tr ' ' _)
case $imdir in
  '' | "$PWD" | "$pwd_u") imdir=. ;;
  "$PWD"/*) imdir=${imdir#"$PWD"/} ;;
  "$pwd_u"/*) imdir=${imdir#"$pwd_u"/} ;;
esac
if [ ! -d "$imdir" ]; then
  spaced=$(printf '%s' "$imdir" | tr _ ' ')
  if [ -d "$spaced" ]; then imdir=$spaced; fi
fi
matrix=$ident.mat
default_mtz=${ident}_${first}_${last}.mtz
getword mtz Ravelt_Output_File "$default_mtz"
# A Save Result (or an indexing) that failed leaves "<matrix>.failed" with
# its message: the matrix file beside it, if any, is from an earlier step
# and is not used until a later step writes the matrix anew.
matrix_stale=$matrix.failed
need_matrix() {
  [ -r "$matrix" ] || post_error "no orientation matrix $matrix: index first" "use Index: KYP or Index: RAVELT"
  if [ -e "$matrix_stale" ] && [ ! "$matrix" -nt "$matrix_stale" ]; then
    post_error "$matrix is from an earlier step: the last indexing failed ($(head -n 1 "$matrix_stale"))" \
      "index again (Save Result or Index: RAVELT) before this step"
  fi
}
image_of() { printf '%s/%s_%s.%s\n' "$imdir" "$ident" "$(pad_number "$1")" "$suffix"; }

# check_image N: the image exists and is readable.
check_image() {
  img=$(image_of "$1")
  [ -r "$img" ] || post_error "cannot read image $img" \
    "check Image_Dir, Image_Prefix, Run_Number and File_Suffix"
}

# The lock: one step at a time on this parameter file. STOP in the GUI
# removes it; a lock whose process has gone is taken over.
lock=$(basename "$pf").lock
take_lock() {
  if [ -f "$lock" ]; then
    holder=$(head -n 1 "$lock" 2> /dev/null)
    case $holder in
      '' | *[!0-9]*) ;;
      *) if kill -0 "$holder" 2> /dev/null; then
           post_error "another step is running on $pf (process $holder)" \
             "wait for it to end or press STOP"
         fi ;;
    esac
  fi
  echo $$ > "$lock"
  trap 'rm -f "$lock"' EXIT
  trap 'exit 1' INT TERM HUP
}

# edit_keywords FILE: with Edit_Script 1 the keyword file is opened in the
# user's editor before the program reads it.
edit_keywords() {
  [ "$(val Edit_Script)" = 1 ] || return 0
  editor=${VISUAL:-${EDITOR:-}}
  if [ -z "$editor" ]; then
    say "Edit_Script is set but neither VISUAL nor EDITOR names an editor: $1 runs as written."
    return 0
  fi
  say "Editing $1 with $editor"
  "$editor" "$1" < /dev/null || post_error "the editor $editor ended with an error" "$1 was not run"
}

# stop_viewer: ends the viewer named in LORP_FILE.
stop_viewer() {
  [ -f LORP_FILE ] || return 0
  pid=$(head -n 1 LORP_FILE | awk '{ print $1 }')
  case $pid in
    '' | *[!0-9]*) ;;
    *) kill -9 "$pid" 2> /dev/null ;;
  esac
  rm -f LORP_FILE
}

# ---- ravelt's keywords from the parameter file ------------------------------------

scanner_of() {
  case $1 in
    TORV_Lumeral) echo TORV ;;
    MAR_IP) echo MAR ;;
    MAR_CCD) echo MARCCD ;;
    R-axis) echo RAXIS ;;
    *) echo "" ;;
  esac
}

# ravelt_geometry FILE: the detector, beam, crystal and image keywords.
ravelt_geometry() {
  getword detector Detector_Type ""
  scanner=$(scanner_of "$detector")
  getnum gain Scanner_Gain 0
  getnum wave Wavelength 0
  getnum dist Distance 0
  getnum bx Beam_X 0
  getnum by Beam_Y 0
  getnum twoth Twotheta 0
  getnum divh Div_H 0
  getnum divv Div_V 0
  getnum mosaic Ravelt_Mosaic 0
  getnum res Resolution 0
  getint sg Space_group_number 0
  # ravelt's detector rotation OMEGA lies 90 degrees on from the film
  # rotation of the suite's indexing (scan_turn), which takes the scan origin,
  # the fast direction and the spindle into account
  omega=""
  if [ -n "$scanner" ]; then
    turn=$(scan_turn "$pf") || post_error "scan_turn failed on $pf" \
      "check Scan_Origin, Scan_Fast_Direction and Spindle_dir"
    omega=" OMEGA $(( (turn + 90) % 360 ))"
  fi
  {
    echo "TITLE $ident images $first to $last"
    if [ -n "$scanner" ]; then echo "SCANNER $scanner$omega"; fi
    if positive "$gain"; then echo "GAIN $gain"; fi
    echo "DIRECTORY \"$imdir\""
    echo "IDENT $ident"
    echo "EXTENSION $suffix"
    # values left at 0 come from the image header
    if positive "$wave"; then echo "WAVELENGTH $wave"; fi
    if positive "$dist"; then echo "DISTANCE $dist"; fi
    if positive "$bx" && positive "$by"; then echo "BEAM $bx $by"; fi
    if nonzero "$twoth"; then echo "TWOTHETA $twoth"; fi
    if positive "$divh" || positive "$divv"; then echo "DIVERGENCE $divh $divv"; fi
    if positive "$mosaic"; then echo "MOSAIC $mosaic"; fi
    if positive "$res"; then echo "RESOLUTION $res"; fi
    if [ "$sg" -gt 0 ]; then
      if [ "$sg" -gt 1000 ]; then sg=$((sg - 1000)); fi
      echo "SYMMETRY $sg"
    fi
  } > "$1"
}

# ravelt_integration FILE: box, separation, overloads, profiles and
# post-refinement (appended).
ravelt_integration() {
  getint nxs Spot_Nxs 0
  getint nys Spot_Nys 0
  getint nc Spot_Nc 0
  getint nrx Spot_Nrx 1
  getint nry Spot_Nry 1
  getnum sepx Spot_Sepx 0
  getnum sepy Spot_Sepy 0
  getint cutoff Ravelt_Overload 0
  getint regions No_Prof_Regs 0
  {
    if [ "$nxs" -gt 0 ] && [ "$nys" -gt 0 ]; then echo "RASTER $nxs $nys $nc $nrx $nry"; fi
    if positive "$sepx" && positive "$sepy"; then echo "SEPARATION $sepx $sepy"; fi
    if [ "$cutoff" -gt 0 ]; then echo "OVERLOAD CUTOFF $cutoff"; fi
    if [ "$regions" -gt 1 ]; then
      n=$(awk -v r="$regions" 'BEGIN { n = int(sqrt(r) + 0.01); print (n > 6 ? 6 : n) }')
      getnum ps Pixel_Size_Slow 0
      getnum pfst Pixel_Size_Fast 0
      getint ns Pixels_Slow 0
      getint nf Pixels_Fast 0
      if positive "$ps" && positive "$pfst" && [ "$ns" -gt 0 ] && [ "$nf" -gt 0 ]; then
        ravelt_slices "$n" "$ps" "$pfst" "$ns" "$nf" || post_error "ravelt_slices failed" "see above"
        echo
      fi
    fi
    if [ "$(val Profile_Opt)" = 0 ]; then
      echo "PROFILE NOOPTIMISE"
    elif [ "$(val Profile_Opt)" = 1 ]; then
      getnum ratio Prof_Ratio 0
      getnum tol Prof_Tol 0
      getint boundary Prof_Boundary 0
      if positive "$ratio"; then echo "PROFILE RATIO $ratio"; fi
      if [ "$boundary" -gt 0 ]; then echo "PROFILE BOUNDARY $boundary"; fi
      if positive "$tol"; then echo "PROFILE TOLERANCE $tol"; fi
      if [ "$(val Prof_Fixbox)" = 1 ]; then echo "PROFILE FIXBOX"; fi
    fi
    if [ "$(val Postref_Enable)" = 0 ]; then
      echo "POSTREF OFF"
    else
      getnum maxresid Postref_Maxresid 0
      getnum maxshift Postref_Maxshift 0
      getnum width Postref_Width 0
      getint repeat Postref_Repeat 0
      if positive "$maxresid"; then echo "POSTREF MAXRESID $maxresid"; fi
      if positive "$maxshift"; then echo "POSTREF MAXSHIFT $maxshift"; fi
      if positive "$width"; then echo "POSTREF WIDTH $width"; fi
      if [ "$repeat" -gt 0 ]; then echo "POSTREF REPEAT $repeat"; fi
      if [ "$(val Postref_Fixcell)" = 1 ]; then echo "POSTREF FIX ALL"; fi
    fi
  } >> "$1"
}

# The extra keyword lines a user keeps beside the run: "<ident>_extra.inp".
ravelt_extra() {
  if [ -r "${ident}_extra.inp" ]; then
    say "Adding the keyword lines of ${ident}_extra.inp"
    grep -v '^[[:space:]]*$' "${ident}_extra.inp" >> "$1"
  fi
}

# run_ravelt KEYWORDS LOG [FIRST LAST]: ravelt on a keyword file, its
# output into the log; while it runs, each image it starts is shown as the
# log receives it ("Image n of N: ..." for the images FIRST to LAST; an
# image measured again after post-refinement shows again).
run_ravelt() {
  need ravelt
  edit_keywords "$1"
  say "Running ravelt < $1 > $2"
  rm -f "$2.status"
  { ravelt < "$1" 2>&1; echo $? > "$2.status"; } | tee "$2" | awk -v first="${3:-0}" -v last="${4:--1}" '
    /^ *Processing Image / {
      sub(/^ +/, "")
      if (last >= first) printf "Image %d of %d: %s\n", $3 - first + 1, last - first + 1, $0
      else print
      fflush()
    }'
  st=$(cat "$2.status" 2>/dev/null)
  rm -f "$2.status"
  [ "${st:-1}" -eq 0 ] || failed ravelt "${st:-1}" "$2"
}

# image_summary SUMMARY: ravelt's summary file as a user reads it: the
# summary line of each image, the post-refinement of each image (cell,
# mosaic spread, residual) and the end-of-run warnings, up to its tables
# for plotting ("$TABLE"); the standard-deviation rows left out.
image_summary() {
  [ -r "$1" ] || return 0
  awk '
    /\$TABLE/ { exit }
    /^ +sds / { next }
    { print }' "$1"
}

# merge_progress LOG STATE: shows the lines of kyp_merge's growing log
# that end an iteration ("R-factor:") or a cycle, past the line count kept
# in the file STATE, and keeps the new count there.
merge_progress() {
  [ -r "$1" ] || return 0
  from=$(cat "$2" 2> /dev/null)
  awk -v from="${from:-0}" -v state="$2" '
    NR <= from { next }
    /^R-factor:/ { sub(/^R-factor: +/, ""); sub(/ +$/, ""); r = $0; printf "  iteration R-factor %s\n", r; fflush() }
    /^\$TABLE: CYCLE [0-9]+; FINAL ITERATION/ {
      c = $3; sub(/;/, "", c)
      if (r != "") printf "Scaling cycle %s done: R-factor %s\n", c, r
      else printf "Scaling cycle %s done\n", c
      fflush()
    }
    END { print NR > state }' "$1"
}

# merge_digest LOG: kyp_merge's summary for the output window: the scale,
# B, mosaic spread and R-factor of each image, the overall R-factors and
# the R-factors and I/sigma by resolution shell; the log's table markers
# ("$TABLE", "$GRAPHS", "$$") and time stamps left out.
merge_digest() {
  [ -r "$1" ] || return 0
  awk '
    function clean(s) { gsub(/ *\$\$/, "", s); return s }
    /^\$TABLE: FINAL REFINED SCALE FACTOR/ { t = "scale"; next }
    /^\$TABLE: R-FACTOR vs FRAME NUMBER/ { t = "frame"; next }
    /^\$TABLE: OVERALL R-FACTOR and REDUNDANCY vs RESOLUTION/ { t = "res"; next }
    /OVERALL R-FACTORS$/ { t = "overall"; next }
    /I\/Sigma in resolution shells:/ { t = "isig"; next }
    /^\$TEXT:RESOLUTION SHELL STATISTICS/ { t = "comp"; next }
    /^\$\$/ || /^\$TEXT/ { if (t != "") t = ""; next }
    # the counts of unique reflections by shell (missing first, found last);
    # the percentages that follow them are left to the log
    t == "comp" && !compdone && NF == 13 && $1 ~ /^[0-9.]+$/ && $2 ~ /^[0-9.]+$/ && $3 ~ /^[0-9]+$/ {
      comp[++nc] = sprintf("  %6.2f %6.2f %9d %9d %9.1f", $1, $2, $13, $3, ($13 + $3) > 0 ? 100 * $13 / ($13 + $3) : 0); next }
    t == "comp" && !compdone && $1 == "All" && NF == 12 {
      comp[++nc] = sprintf("     All      %9d %9d %9.1f", $12, $2, ($12 + $2) > 0 ? 100 * $12 / ($12 + $2) : 0); compdone = 1; next }
    t == "scale" && $1 ~ /^[0-9]+$/ { n = $1; if (!(n in sc)) order[++nf] = n; sc[n] = $2; b[n] = $5; mos[n] = $8; next }
    t == "frame" && $1 ~ /^[0-9]+$/ { r1[$1] = $2; next }
    t == "overall" && /ALL DATA/ { overall = $0; next }
    t == "overall" && /R1 +R2/ { overall_head = $0; next }
    t == "res" && /Limiting resolution/ { res[++nr] = clean($0); next }
    t == "res" && NF >= 9 && $1 ~ /^[0-9.]+$/ { res[++nr] = $0; next }
    t == "isig" && NF > 0 && $1 !~ /^\$/ { isig[++ni] = $0; next }
    END {
      if (nf) {
        print "Per-image scale, B, mosaic spread and R-factor (R1):"
        print "  image      scale          B     mosaic       R1"
        for (i = 1; i <= nf; i++) { n = order[i]; printf "  %5d %10.4f %10.3f %10.4f %8s\n", n + 1, sc[n], b[n], mos[n], (n in r1) ? r1[n] : "-" }
      }
      if (overall != "") { print ""; print "Overall R-factors:"; print overall_head; print overall }
      if (nr) { print ""; print "R-factors by resolution shell:"; for (i = 1; i <= nr; i++) print res[i] }
      if (nc) {
        print ""; print "Completeness by resolution shell (unique reflections):"
        print "   Lower  Upper     found   missing  complete %"
        for (i = 1; i <= nc; i++) print comp[i]
      }
      if (ni) { print ""; print "I/sigma by resolution shell:"; for (i = 1; i <= ni; i++) print isig[i] }
    }' "$1"
}

# ---- the steps --------------------------------------------------------------------

# The indexing images: KYP_Frames (numbers, or number:phi), else the first.
frames_list() {
  f=$(val KYP_Frames)
  [ -n "$f" ] || f=$first
  printf '%s\n' "$f" | tr '_,' '  '
}

kyp_index_step() {
  need kyp_spotscan
  need kyp_index
  need kyp_bravais
  need lattice_digest
  stop_viewer
  getnum wave Wavelength 0
  getnum dist Distance 0
  getnum bx Beam_X 0
  getnum by Beam_Y 0
  getnum ps Pixel_Size_Slow 0
  getnum pfst Pixel_Size_Fast "$ps"
  getnum start Start_Angle 0
  getnum delta Delta_Phi 0
  getnum longvec KYP_Longvec 400
  getnum lowres KYP_Lowres 100
  getnum highres KYP_Highres 0
  # the peak search's significance threshold (I/sigma), the viewer's Find
  # Peaks start value: kyp_spotscan's own default of 1.2 keeps the noise
  getnum isigma KYP_Min_ISigma 5
  positive "$highres" || getnum highres Resolution 2
  positive "$wave" || post_error "no wavelength in $pf" "enter it in the Machine Parameters"
  positive "$dist" || post_error "no crystal-to-detector distance in $pf" "enter it in the Machine Parameters"
  positive "$ps" || post_error "no pixel size in $pf" "choose the detector type in the Machine Parameters"
  positive "$delta" || post_error "no oscillation range (Delta_Phi) in $pf" "enter it in the Machine Parameters"
  # the beam: the viewer's beam-centre file of the images when the user
  # placed it there, else the parameter file's
  if [ -r "$imdir/.lorp_beam_center" ]; then
    say "Beam position from $imdir/.lorp_beam_center"
    lorp_to_rav_beam "$imdir/.lorp_beam_center" "$pf" > /dev/null ||
      post_error "lorp_to_rav_beam failed on $imdir/.lorp_beam_center" "see above"
    getnum bx Beam_X 0
    getnum by Beam_Y 0
  fi
  if ! positive "$bx" || ! positive "$by"; then
    post_error "no beam position in $pf" "enter it in the Machine Parameters or place it in lorp"
  fi
  # The beam in the indexing's pixels, R along the slow and S along the
  # fast axis: R = Beam_X / slow pixel size, S = Beam_Y / fast pixel size
  # - 1 (rav_to_kyp_beam's conversion), kept to a tenth of a pixel, since
  # whole pixels shift the cell by up to half a pixel's worth at short
  # wavelengths.
  r=$(awk -v p="$bx" -v w="$ps" 'BEGIN { printf "%.1f", p / w }')
  s=$(awk -v q="$by" -v u="$pfst" 'BEGIN { printf "%.1f", q / u - 1 }')
  rotation=$(scan_turn "$pf") || post_error "scan_turn failed on $pf" "check Scan_Origin, Scan_Fast_Direction and Spindle_dir"
  {
    echo "CELL $longvec"
    echo "OMFILE ${ident}.kyp_om"
    echo "RESOLUTION $lowres $highres"
    echo "MODE AUTOMATIC"
    echo "WAVELENGTH $wave"
    echo "RASTERSIZE $ps"
    echo "DISTANCE $dist"
    echo "BEAMSTOP S $s R $r"
    echo "FILM_ROTATION $rotation"
    echo "SSCALE $(calc "$pfst" / "$ps")"
    if [ "$(val KYP_Use_Target)" = 1 ] && [ -n "$(val KYP_Target_Cell)" ]; then
      echo "TARGET_CELL $(val KYP_Target_Cell)"
    fi
  } > kyp_index.inp
  for f in $(frames_list); do
    n=${f%%:*}
    case $n in '' | *[!0-9]*) post_error "KYP_Frames holds \"$f\", not an image number" "correct it in the Autoindex Control" ;; esac
    case $f in
      *:*) phi=${f#*:}
        case $phi in '' | *[!0-9.+-]*) post_error "KYP_Frames holds \"$f\": the angle is not a number" "correct it in the Autoindex Control" ;; esac ;;
      *) phi=$(calc "$start" + "$(calc "$delta" '*' "$(calc "$n" - "$first")")") ;;
    esac
    check_image "$n"
    peaks=${ident}_$(pad_number "$n").$suffix.peaks
    say "Peak search of $img into $peaks"
    kyp_spotscan "$img" "$peaks" "$isigma" > kyp_spotscan.log 2>&1 || failed kyp_spotscan $? kyp_spotscan.log
    say "$(awk 'END { print NR > 0 ? NR - 1 : 0 }' "$peaks") peaks above I/sigma $isigma"
    echo "PEAKS $peaks $phi $(calc "$phi" + "$delta")" >> kyp_index.inp
  done
  # the lattice list of an earlier run must not outlive a failed one
  rm -f bravais.log bravais.sum bravais.choices
  say "Autoindexing: kyp_index < kyp_index.inp > kyp_index.log"
  kyp_index < kyp_index.inp > kyp_index.log 2>&1 || failed kyp_index $? kyp_index.log
  tail -n 5 kyp_index.log
  say "Lattice search: kyp_bravais > bravais.log"
  echo "OMFILE ${ident}.kyp_om" | kyp_bravais > bravais.log 2>&1 || failed kyp_bravais $? bravais.log
  lattice_digest bravais.log bravais.sum > bravais.choices 2> lattice_digest.log ||
    failed lattice_digest $? lattice_digest.log
  cat bravais.choices
  say ""
  say "Choose the lattice in the Autoindex Control, then Save Result."
}

# matrix_cell FILE WAVELENGTH: the unit cell of an integration program's
# matrix file, in kyp_matreport's layout. Its first three lines hold the
# wavelength times the reciprocal axes (columns), so the cell is that of the
# matrix divided by the wavelength; without a wavelength (0) the file's own
# cell line (the eighth) is reported. Fails on a matrix without a cell.
matrix_cell() {
  awk -v w="$2" '
    NR <= 3 { for (i = 1; i <= 3; i++) m[NR, i] = $i; n += NF }
    NR == 8 { for (i = 1; i <= 6; i++) c[i] = $i; nc = NF }
    function acosd(x) { x = x > 1 ? 1 : x < -1 ? -1 : x; return atan2(sqrt(1 - x * x), x) * 45 / atan2(1, 1) }
    END {
      if (w > 0 && n == 9) {
        for (i = 1; i <= 3; i++) for (j = 1; j <= 3; j++) {
          g[i, j] = 0
          for (k = 1; k <= 3; k++) g[i, j] += m[k, i] * m[k, j] / (w * w)
        }
        # the direct metric: the inverse of the reciprocal one
        d = g[1,1] * (g[2,2] * g[3,3] - g[2,3] * g[3,2]) - g[1,2] * (g[2,1] * g[3,3] - g[2,3] * g[3,1]) \
          + g[1,3] * (g[2,1] * g[3,2] - g[2,2] * g[3,1])
        if (d <= 0) exit 1
        h11 = (g[2,2] * g[3,3] - g[2,3] * g[3,2]) / d
        h22 = (g[1,1] * g[3,3] - g[1,3] * g[3,1]) / d
        h33 = (g[1,1] * g[2,2] - g[1,2] * g[2,1]) / d
        h23 = (g[1,3] * g[2,1] - g[1,1] * g[2,3]) / d
        h13 = (g[1,2] * g[2,3] - g[1,3] * g[2,2]) / d
        h12 = (g[1,3] * g[3,2] - g[1,2] * g[3,3]) / d
        c[1] = sqrt(h11); c[2] = sqrt(h22); c[3] = sqrt(h33)
        c[4] = acosd(h23 / (c[2] * c[3])); c[5] = acosd(h13 / (c[1] * c[3])); c[6] = acosd(h12 / (c[1] * c[2]))
      } else if (nc != 6) exit 1
      printf "unit cell %7.2f  %7.2f  %7.2f %6.2f %6.2f %6.2f\n", c[1], c[2], c[3], c[4], c[5], c[6]
    }' "$1"
}

kyp_newsoln_step() {
  need lattice_adopt
  need lattice_letters
  [ -r bravais.log ] || post_error "no lattice list (bravais.log): autoindex first" "press Autoindex in the Autoindex Control"
  getword centring Lattice_Name P
  getword system Crystal_System_Name TRICLINIC
  getint sg Space_group_number 0
  # the hexagonal setting of the rhombohedral lattice
  if [ "$sg" -gt 1000 ]; then system=HEXAGONAL; fi
  letters=$(lattice_letters "$centring" "$system") ||
    post_error "no Bravais lattice for $centring $system" "choose the lattice in the Autoindex Control"
  getnum wave Wavelength 1.5418
  # The peaks went to kyp_index at their absolute spindle angles (image n at
  # Start_Angle + (n - first) x Delta_Phi), so its matrix already refers to
  # phi 0; lattice_adopt turns it by its osc_start, which is therefore 0.
  # The new matrix replaces the run's only when the adoption succeeded.
  say "Adopting lattice $letters into $matrix"
  rm -f "$matrix.new"
  stale_on_failure=1
  # The lattice's own cell is fitted to the spots the indexing used (its
  # control input, written with the lattice list): the free fit's cell,
  # merely made to fit the lattice, keeps the free fit's least determined
  # errors.
  if [ -r kyp_index.inp ]; then
    lattice_adopt -refine kyp_index.inp "$letters" bravais.log "$pf" "$matrix.new" 0 "$wave" > lattice_adopt.log 2>&1
  else
    lattice_adopt "$letters" bravais.log "$pf" "$matrix.new" 0 "$wave" > lattice_adopt.log 2>&1
  fi
  st=$?
  if [ $st -ne 0 ] || [ -s POST_ERROR ] || [ ! -s "$matrix.new" ]; then
    rm -f "$matrix.new"
    [ -s POST_ERROR ] || [ $st -ne 0 ] ||
      post_error "lattice_adopt wrote no matrix: $(cause_of lattice_adopt.log)" "see lattice_adopt.log"
    failed lattice_adopt "$st" lattice_adopt.log
  fi
  stale_on_failure=
  mv -f "$matrix.new" "$matrix" || post_error "cannot replace $matrix" "check the working directory's permissions"
  rm -f "$matrix_stale"
  matrix_cell "$matrix" "$wave" || post_error "Error: no good matrix from lattice_adopt." "File $matrix bad or missing."
}

ravelt_index_step() {
  frames=$(frames_list | tr -s ' ' ' ')
  ravelt_geometry ravelt_index.inp
  getnum ca Cell_A 0
  getnum cb Cell_B 0
  getnum cc Cell_C 0
  getnum cal Cell_Alpha 90
  getnum cbe Cell_Beta 90
  getnum cga Cell_Gamma 90
  cell="$ca $cb $cc $cal $cbe $cga"
  {
    case $cell in 0\ *) ;; *) echo "CELL $cell" ;; esac
    echo "NEWMAT $matrix"
    echo "AUTOINDEX IMAGES $frames NODISPLAY"
    echo "HKLOUT ${ident}_index.mtz"
    echo "PROCESS $first TO $first"
    echo "SAVE ${ident}_index.sav"
  } >> ravelt_index.inp
  ravelt_extra ravelt_index.inp
  printf 'RUN\nEND\n' >> ravelt_index.inp
  stale_on_failure=1
  run_ravelt ravelt_index.inp ravelt_index.log
  stale_on_failure=""
  if [ -r "${ident}_index.sav" ]; then
    session_import "${ident}_index.sav" "$pf" || failed session_import $? "${ident}_index.sav"
  fi
  getnum wave Wavelength 0
  matrix_cell "$matrix" "$wave" || post_error "Error: no good matrix from ravelt." "File $matrix bad or missing."
}

integrate_step() {
  need_matrix
  check_image "$first"
  getint add Batch_No_Add 0
  getint block Ravelt_Block 0
  base=${mtz%.mtz}
  ravelt_geometry "$base.inp"
  ravelt_integration "$base.inp"
  {
    echo "MATRIX $matrix"
    if [ "$(val Ravelt_Addpart)" = 1 ]; then echo "ADDPART"; fi
    echo "HKLOUT $mtz"
    echo "GENFILE $base.gen"
    if [ "$block" -gt 0 ]; then
      echo "PROCESS $first TO $last ADD $add BLOCK $block"
    else
      echo "PROCESS $first TO $last ADD $add"
    fi
  } >> "$base.inp"
  ravelt_extra "$base.inp"
  printf 'RUN\nEND\n' >> "$base.inp"
  run_ravelt "$base.inp" "$base.log" "$first" "$last"
  [ -s "$mtz" ] || post_error "ravelt wrote no reflection file $mtz" "see $base.log"
  image_summary SUMMARY
  grep "Closing mtz file" "$base.log" | tail -n 1
  # the scaling dialog's run list names this file
  say "Integrated images $first to $last into $mtz"
}

refine_step() {
  need_matrix
  if [ -z "$(val Vr_start_1 | tr -d ' ')" ] || [ -z "$(val Vr_end_1 | tr -d ' ')" ]; then
    post_error "no images to refine: Vr_start_1 and Vr_end_1 in $pf are empty" \
      "enter the images after \"Use Images\" in the Refinement Control"
  fi
  getint s1 Vr_start_1 ""
  getint e1 Vr_end_1 ""
  s2=$(val Vr_start_2)
  segments=1
  if [ -n "$s2" ]; then
    getint s2 Vr_start_2 ""
    getint e2 Vr_end_2 "$s2"
    segments=2
  fi
  ravelt_geometry ravelt_refine.inp
  ravelt_integration ravelt_refine.inp
  {
    echo "MATRIX $matrix"
    echo "NEWMAT $ident.newmat"
    echo "POSTREF SEGMENT $segments"
  } >> ravelt_refine.inp
  ravelt_extra ravelt_refine.inp
  {
    echo "PROCESS $s1 TO $e1"
    echo "RUN"
    if [ $segments = 2 ]; then
      echo "PROCESS $s2 TO $e2"
      echo "RUN"
    fi
    echo "END"
  } >> ravelt_refine.inp
  run_ravelt ravelt_refine.inp ravelt_refine.log
  need refit_harvest
  refit_harvest ravelt_refine.log refine_results || failed refit_harvest $? ravelt_refine.log
  say "Refined values: $(cat refine_results)"
}

fracmatch_step() {
  need fracmatch
  [ -r "$mtz" ] || post_error "no reflection file $mtz: integrate first" "use Integrate: Ravelt"
  getint add Batch_No_Add 0
  getint s Fracmatch_start "$first"
  getint e Fracmatch_end "$last"
  [ "$e" -gt "$s" ] || post_error "the post-check needs two images at least ($s to $e)" "set the range in the Refinement Control"
  getint beamtype Beam_Ref_Type 1
  rm -f fracmatch_results fracmatch.sum
  {
    echo "FILE $mtz"
    echo "SERIAL ADD $((s + add)) $((e + add))"
    echo "BEAM $beamtype"
    if [ "$(val Fix_Cell)" = 1 ]; then echo "FIX"; fi
    echo "OUTF fracmatch.mat"
    echo "RUN"
  } > fracmatch.inp
  say "Post-check: fracmatch < fracmatch.inp > fracmatch.log"
  fracmatch SUMMARY fracmatch.sum < fracmatch.inp > fracmatch.log 2>&1 || failed fracmatch $? fracmatch.log
  # the last refinement line: "first-last phis phie nref angles ..."
  grep -E '^ *[0-9]+- *[0-9]+ ' fracmatch.sum | tail -n 1 | sed 's/- */-/' > fracmatch_results
  [ -s fracmatch_results ] || post_error "fracmatch refined nothing" "see fracmatch.log"
  cat fracmatch_results
}

kyp_scale_step() {
  need kyp_merge_setup
  control=${ident}.kyp_merge_ctl
  say "Scaling set-up: kyp_merge_setup $pf $control"
  kyp_merge_setup "$pf" "$control" > kyp_merge_setup.log 2>&1 ||
    failed kyp_merge_setup $? kyp_merge_setup.log
  [ "$1" = prep ] && return 0
  need kyp_merge
  log=${ident}_kyp_merge.log
  say "Scaling and merging: kyp_merge $control $log"
  rm -f "$log"
  kyp_merge "$control" "$log" > kyp_merge.out 2>&1 &
  merge_pid=$!
  # each cycle's R-factor as the log receives it
  rm -f "$log.read"
  while kill -0 "$merge_pid" 2> /dev/null; do
    sleep 1
    merge_progress "$log" "$log.read"
  done
  wait "$merge_pid"
  st=$?
  merge_progress "$log" "$log.read"
  rm -f "$log.read"
  [ $st -eq 0 ] || failed kyp_merge $st "$log"
  merged=$(awk -F= '$1 ~ /KYP_Scale_Out_HKL_File/ { gsub(/^[ \t]+|[ \t]+$/, "", $2); print $2 }' "$control")
  merge_digest "$log"
  say "Merged reflections in ${merged:-the file named in $control}"
}

scala_step() {
  need ccp4_script
  script=${ident}_scala.csh
  say "Writing the CCP4 scaling script $script"
  ccp4_script "$pf" "$script" > ccp4_script.log 2>&1 || failed ccp4_script $? ccp4_script.log
  getnum lowres Scale_Low_Res 0
  getnum highres Scale_High_Res 0
  {
    if positive "$lowres" && positive "$highres"; then echo "RESOLUTION LOW $lowres HIGH $highres"; fi
    if [ "$(val Use_Anomalous)" = 1 ]; then echo "ANOMALOUS ON"; else echo "ANOMALOUS OFF"; fi
    echo "eof-scala"
  } >> "$script"
  # the script runs sortmtz when it merges several runs, then scala
  sorts=0
  if grep -q '^ *sortmtz' "$script"; then sorts=1; fi
  if [ "$1" = sortmtz ]; then
    if [ $sorts = 0 ]; then
      say "One reflection file: nothing to sort"
      return 0
    fi
    ccp4_program sortmtz > /dev/null ||
      post_error "sortmtz (CCP4) not installed: no such program in \$CBIN (${CBIN:-not set})" \
        "the script $script is written; run it where CCP4 is set up"
    sed '/Sort finished/q' "$script" > "${ident}_sortmtz.csh"
    script=${ident}_sortmtz.csh
  else
    missing=""
    if [ $sorts = 1 ]; then ccp4_program sortmtz > /dev/null || missing="sortmtz and "; fi
    ccp4_program scala > /dev/null || missing="${missing}scala"
    missing=${missing% and }
    [ -z "$missing" ] || post_error "$missing (CCP4) not installed: no such program in \$CBIN (${CBIN:-not set})" \
      "the script $script is written; run it where CCP4 is set up"
  fi
  command -v csh > /dev/null 2>&1 || post_error "csh not installed: $script cannot run" "install tcsh"
  PATH=$CBIN:$PATH
  export PATH
  say "Running csh $script"
  csh "$script" || post_error "the CCP4 scaling script $script failed" "see ${ident}_scala.log"
}

truncate_step() {
  truncate=$(ccp4_program truncate) ||
    post_error "truncate (CCP4) not installed: no such program in \$CBIN (${CBIN:-not set})" \
      "I to F needs the CCP4 program truncate"
  hklin=${prefix}_scaled.mtz
  [ -r "$hklin" ] || post_error "no scaled reflection file $hklin" "run Scaling: SCALA (CCP4) first"
  say "Running truncate on $hklin"
  printf 'TITLE %s\nLABIN IMEAN=IMEAN SIGIMEAN=SIGIMEAN\nEND\n' "$ident" |
    "$truncate" HKLIN "$hklin" HKLOUT "${prefix}_truncated.mtz" > "${prefix}_truncate.log" 2>&1 ||
    failed truncate $? "${prefix}_truncate.log"
  say "Amplitudes in ${prefix}_truncated.mtz"
}

init_step() {
  need run_files_probe
  say "Images $first to $last of $ident in $imdir"
  run_files_probe "$imdir" "${ident}_" ".$suffix" "$first" "$last" 0 ||
    post_error "images of the run are missing or unreadable" "see the list above"
  for t in Wavelength Distance Beam_X Beam_Y Delta_Phi Pixel_Size_Slow Pixels_Slow; do
    say "$t: $(val "$t")"
  done
}

# start_viewer ARGUMENT...: lorp in the background; its pid in LORP_FILE.
# A viewer that ends within its first second (no 8-bit screen, no display)
# is a failed step, with its reason.
start_viewer() {
  need lorp
  stop_viewer
  lorp "$@" < /dev/null > lorp.log 2>&1 &
  lpid=$!
  echo "$lpid" > LORP_FILE
  i=0
  while [ $i -lt 10 ] && kill -0 "$lpid" 2> /dev/null; do
    sleep 0.1
    i=$((i + 1))
  done
  if ! kill -0 "$lpid" 2> /dev/null; then
    st=0
    wait "$lpid" || st=$?
    rm -f LORP_FILE
    if grep -q "No 8-bit PseudoColor visual found" lorp.log; then
      post_error "lorp needs an 8-bit PseudoColor screen; the display ${DISPLAY:-(none)} has none" \
        "Start a nested 8-bit server (Xephyr :5 -screen 1280x1024x8 -ac &) and run kyg_panel in it (DISPLAY=:5 kyg_panel)."
    fi
    post_error "lorp ended at once (exit status $st)" "$(tail -n 3 lorp.log)"
  fi
  say "lorp started (process $lpid): $*"
}

# ---- dispatch ---------------------------------------------------------------------

need pad_number
take_lock
say "Ravelt_control.com: $action on $pf"
case $action in
  KypIndex) kyp_index_step ;;
  KypIndex_newsoln) kyp_newsoln_step ;;
  Indexing) ravelt_index_step ;;
  IpRavelt) integrate_step ;;
  RaveltRefine) refine_step ;;
  Fracmatch) fracmatch_step ;;
  KypScalePrep) kyp_scale_step prep ;;
  KypScale) kyp_scale_step scale ;;
  Scala) scala_step scala ;;
  Sortmtz) scala_step sortmtz ;;
  Truncate) truncate_step ;;
  InitAll) init_step ;;
  LorpDisplay)
    n=$(frames_list | awk '{ print $1 }')
    check_image "${n%%:*}"
    start_viewer -ps "$img" ;;
  DisplayResult | DisplayRaveltResult)
    check_image "$first"
    need_matrix
    start_viewer -p "$pf" "$img" ;;
  Vata) post_error "Vata is not a step of this suite" "choose another step in the GUI" ;;
  *) post_error "unknown action \"$action\"" "Ravelt_control.com knows the actions of kyg_panel" ;;
esac
say "Ravelt_control.com: $action done"
