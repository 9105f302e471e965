#!/usr/bin/env bash
# Measures the edge worker under workerd against the same workerd passing the stub through unchanged (wrk, loopback
# only) and writes its section of bench/RESULTS.md and bench/edge.png. Not part of the tests; it makes a 64 MiB stub
# and takes a few minutes. Usage: bench/edge.sh [--seconds S] [--rounds N]
set -euo pipefail
# The stub of the Windows build the end-to-end layer runs and the host tools.
. "$(dirname "$0")/prepare.sh" zelvor-stamp zelvor-pack
"$root/serve/edge/install-workerd.sh" >/dev/null
exec nice "$python" "$root/bench/edge.py" "$@"
