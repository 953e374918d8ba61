#!/bin/sh
# Stand-in for the control script in the GUI tests: logs its argument
# count and each argument on a line, keeps a copy of the parameter file,
# and on request leaves "POST_ERROR", copies result files, sleeps, forks
# a child that keeps running (with FAKE_PART, one that writes an unfinished
# "<FAKE_PART>.part<its pid>" as the suite's programs do), or ends with a
# status.
log=${FAKE_LOG:-fake_script.log}
printf 'ARGC %s\n' "$#" >> "$log"
for a in "$@"; do printf 'ARG<%s>\n' "$a" >> "$log"; done
cp "$1" "param_copy.$2" 2>/dev/null
echo "fake script running $2"
if [ -n "$FAKE_POST_ERROR" ]; then printf '%b\n' "$FAKE_POST_ERROR" > POST_ERROR; fi
if [ -n "$FAKE_COPY_DIR" ]; then cp "$FAKE_COPY_DIR"/* . ; fi
if [ -n "$FAKE_FORK" ]; then sleep "$FAKE_FORK" & echo $! > fake_child.pid; fi
if [ -n "$FAKE_PART" ]; then
  sh -c 'printf "half a file" > "$0.part$$"; exec sleep 300' "$FAKE_PART" &
  echo $! > fake_child.pid
fi
if [ -n "$FAKE_SLEEP" ]; then sleep "$FAKE_SLEEP"; fi
echo "fake script done"
exit "${FAKE_STATUS:-0}"
