#!/usr/bin/env bash
# Installs workerd, the runtime the edge worker's tests and benchmark run it in, from the npm package at a pinned
# version into .tools/workerd of the checkout (ignored by git), with Debian's npm when npm is missing. Quick when it is
# there already. Prints the path of the workerd binary on its last line.
# Usage: serve/edge/install-workerd.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
version=1.20261117.1
prefix=${ZELVOR_WORKERD_PREFIX:-$root/.tools/workerd}
binary=$prefix/node_modules/@cloudflare/workerd-linux-64/bin/workerd

if [ -x "$binary" ] && [ "$(cat "$prefix/installed-version" 2>/dev/null)" = "$version" ]; then
    echo "$binary"
    exit 0
fi
case "$(uname -m)" in
x86_64) ;;
*)
    echo "install-workerd.sh: the tests run workerd for x86-64 Linux; this machine is $(uname -m)" >&2
    exit 1
    ;;
esac
if ! command -v npm >/dev/null; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
    echo "   installing npm (Debian's package) for workerd" >&2
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq npm >/dev/null
fi
echo "   installing workerd $version (npm) into $prefix" >&2
rm -rf "$prefix"
mkdir -p "$prefix"
# The package's own install step checks that the binary of this platform came with it; nothing else is fetched.
(cd "$prefix" && npm install --no-audit --no-fund --no-save --loglevel=error "workerd@$version" >npm.log 2>&1) || {
    cat "$prefix/npm.log" >&2
    echo "install-workerd.sh: npm install workerd@$version failed" >&2
    exit 1
}
"$binary" --version >/dev/null || {
    echo "install-workerd.sh: $binary does not run on this machine" >&2
    exit 1
}
echo "$version" >"$prefix/installed-version"
echo "$binary"
