#!/usr/bin/env bash
# Measures the edge worker under workerd against the same workerd passing the stub through unchanged (wrk, loopback
# only) and writes its section of bench/RESULTS.md and bench/edge.png. Not part of the tests; it makes a 64 MiB stub
# and takes a few minutes. Usage: bench/edge.sh [--seconds S] [--rounds N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
"$root/scripts/setup.sh"
"$root/serve/edge/install-workerd.sh" >/dev/null
"$python" -c "import matplotlib" 2>/dev/null || {
    sudo=
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get install -y python3-matplotlib >/dev/null
}
# The stub of the Windows build the end-to-end layer runs, and the host tools; the worker is built by edge.py.
arch=$("$root/scripts/e2e-arch.sh") || exit 1
export ZELVOR_E2E_ARCH=$arch
preset=windows
[ "$arch" = x64 ] && preset=windows-x64
(cd "$root" && cmake --preset host >/dev/null && cmake --build --preset host --target zelvor-stamp zelvor-pack \
    >/dev/null && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null)
exec nice "$python" "$root/bench/edge.py" "$@"
