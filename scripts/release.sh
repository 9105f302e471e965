#!/usr/bin/env bash
# Makes a release of the last commit in OUT (default build/release-out): zelvor-tools_VERSION_amd64.deb (the tools
# and the install stub's template), libnginx-mod-http-zelvor-tag_VERSION_amd64.deb (the nginx module, as Debian
# packages its nginx modules), zelvor-tools-VERSION-linux-x86_64.tar.gz (the files of both),
# zelvor-tools-VERSION-windows-x64.zip (the tools for 64-bit Windows and the template) and SHA256SUMS of the four. It builds from a clean tree of the commit (git archive, in its own build folders under build/release-tree,
# removed first), so uncommitted changes are not in it; two runs from the same commit give the same bytes, wherever
# the clone lies: every time stamp is the commit's (SOURCE_DATE_EPOCH), no build path reaches a file, and the
# archives' members are sorted.
# Usage: scripts/release.sh [OUT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/release-out}")
work=$root/build/release-tree

"$root/scripts/setup.sh"
commit=$(git -C "$root" rev-parse HEAD)
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "release: the work tree has uncommitted changes; the release is of commit $commit without them" >&2
fi
echo "release: commit $commit, SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH"

rm -rf "$work"
mkdir -p "$work"
git -C "$root" archive --format=tar "$commit" | tar -x -C "$work"
# Files made by the build take the commit's time too; nothing of the build's own clock or umask reaches a package.
umask 022
cd "$work"
# The build's environment does not leak in: no compiler or flags of the caller's.
unset CC CXX CFLAGS CXXFLAGS LDFLAGS
# A compiler cache the caller asked for (CMAKE_C_COMPILER_LAUNCHER=ccache, as scripts/test.sh does) may serve the
# compilations, but without rewriting paths against a base folder: the compiler is given the very arguments it gets
# without the cache, so the objects are the bytes it makes itself.
unset CCACHE_BASEDIR
cmake --preset release-windows >release-windows.configure.log
cmake --build --preset release-windows
cmake --preset release >release.configure.log
cmake --build --preset release
cmake --preset windows-tools -DZELVOR_RELEASE_TEMPLATE="$work/build/release-windows/bin/ZelvorInstallerTemplate.exe" \
    >windows-tools.configure.log
cmake --build --preset windows-tools --target zelvor-pack zelvor-stamp zelvor-inspect
(cd build/release && cpack -B "$work/packages" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
debs=(zelvor-tools_${version}_amd64.deb libnginx-mod-http-zelvor-tag_${version}_amd64.deb)
tgz=zelvor-tools-${version}-linux-x86_64.tar.gz
zip=zelvor-tools-${version}-windows-x64.zip
mkdir -p "$out"
(cd "$out" && rm -f "${debs[@]}" "$tgz" "$zip" SHA256SUMS)
(cd "$work/packages" && cp "${debs[@]}" "$out/")
# The archive again with its members in name order (CPack adds them in the order the file system lists them), owned
# by root, at the commit's time, compressed without a name or time in the gzip header.
rm -rf "$work/archive"
mkdir -p "$work/archive"
tar -xzf "$work/packages/$tgz" -C "$work/archive"
tar -C "$work/archive" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --format=gnu -cf - "${tgz%.tar.gz}" | gzip -9n >"$out/$tgz"
# The Windows tools' zip: their install in a folder of the zip's name, zipped with fixed times in name order.
rm -rf "$work/zip"
cmake --install build/windows-tools --prefix "$work/zip/${zip%.zip}" >/dev/null
python3 scripts/release-zip.py "$work/zip/${zip%.zip}" "$out/$zip"
(cd "$out" && sha256sum "${debs[@]}" "$tgz" "$zip" >SHA256SUMS)
echo "release: wrote ${debs[*]}, $tgz, $zip and SHA256SUMS in $out"
cat "$out/SHA256SUMS"
