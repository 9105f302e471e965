#!/usr/bin/env bash
# Measures the nginx tag module against nginx serving a pre-stamped copy as a static file, over HTTP and HTTPS (wrk,
# loopback only), and writes its section of bench/RESULTS.md and bench/serve.png. Not part of the tests; it makes a
# 512 MiB stub and takes a quarter of an hour. Usage: bench/serve.sh [--seconds S] [--rounds N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
"$root/scripts/setup.sh"
"$python" -c "import matplotlib" 2>/dev/null || {
    sudo=
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get install -y python3-matplotlib >/dev/null
}
# The stub of the Windows build the end-to-end layer runs, the host tools and the module.
arch=$("$root/scripts/e2e-arch.sh") || exit 1
export ZELVOR_E2E_ARCH=$arch
preset=windows
[ "$arch" = x64 ] && preset=windows-x64
(cd "$root" && cmake --preset host >/dev/null && cmake --build --preset host --target zelvor_tag_module zelvor-stamp \
    zelvor-pack >/dev/null && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null)
exec nice "$python" "$root/bench/serve.py" "$@"
