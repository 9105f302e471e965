# The set-up the download benchmarks share (sourced by bench/serve.sh and bench/edge.sh): the packages, matplotlib
# for the plot, and the host targets named in "$@" with the Windows build whose stub the end-to-end layer runs.
# Sets root and python.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=/usr/bin/python3
"$root/scripts/setup.sh"
"$python" -c "import matplotlib" 2>/dev/null || {
    sudo=
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get install -y python3-matplotlib >/dev/null
}
arch=$("$root/scripts/e2e-arch.sh" --no-guest) || exit 1
export ZELVOR_E2E_ARCH=$arch
preset=windows
[ "$arch" = x64 ] && preset=windows-x64
(cd "$root" && cmake --preset host >/dev/null && cmake --build --preset host --target "$@" >/dev/null &&
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null)
