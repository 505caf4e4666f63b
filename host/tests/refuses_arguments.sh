#!/bin/sh
# A command line the app does not know is refused with one sentence and status 1 before any
# window is tried: without a display, trying one would say so instead.
said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$1" --export-vidoe fd.json 2>&1)
status=$?
[ "$said" = "There is no option --export-vidoe: see --help." ] && [ $status -eq 1 ] && exit 0
echo "status $status, said: $said" >&2
exit 1
