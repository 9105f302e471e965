#!/usr/bin/env bash
# Measures the nginx tag module against nginx serving a pre-stamped copy as a static file, over HTTP and HTTPS (wrk,
# loopback only), and writes its section of bench/RESULTS.md and bench/serve.png. Not part of the tests; it makes a
# 512 MiB stub and takes a quarter of an hour. Usage: bench/serve.sh [--seconds S] [--rounds N]
set -euo pipefail
# The stub of the Windows build the end-to-end layer runs and the host tools and the module.
. "$(dirname "$0")/prepare.sh" zelvor_tag_module zelvor-stamp zelvor-pack
exec nice "$python" "$root/bench/serve.py" "$@"
