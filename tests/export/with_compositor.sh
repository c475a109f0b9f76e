#!/usr/bin/env bash
# Runs a program beside a compositing manager on the current display: starts
# the manager, runs the program, stops the manager. The program itself waits
# until the manager has taken over the windows.
#   with_compositor.sh MANAGER PROGRAM [ARGS...]
set -euo pipefail
manager=$1
shift
"$manager" 2>/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
"$@"
