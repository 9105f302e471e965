#!/usr/bin/env bash
# Builds the 32-bit guest that runs the PE32 stub where this machine cannot execute 32-bit code, and prints the folder
# that holds it: a kernel, an initramfs, a root file system with 32-bit Wine, Xvfb and xdotool, and a prepared win32
# Wine prefix. Everything comes from Debian's archive: an apt of our own (its own state folder, APT::Architecture=i386)
# fetches the packages, `dpkg-deb` unpacks them on this machine, and one boot of the guest runs only what must run as
# i386 code (the library and font caches, wineboot). The result is cached, keyed by this script, the guest's own files
# and the package list, in $ZELVOR_GUEST_CACHE (default $XDG_CACHE_HOME/zelvor-guest, or /var/cache/zelvor-guest):
# a machine builds it once, and a fresh clone finds it there.
#
# Usage: scripts/guest-image.sh [--print-key]
# On failure: the failing step's output and one line naming the cause on stderr, nothing on stdout, exit status 1.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here=$root/scripts/guest
. "$root/scripts/progress.sh"

# What the guest holds besides Debian's required packages (those apt would not pull in by itself).
packages=(wine wine32 xvfb xdotool x11-apps python3 busybox-static fontconfig fonts-wqy-microhei)
kernel_package=linux-image-686
# The locales the install tag's code-page tests run the stub in, compiled on this machine (the compiled form depends
# only on the byte order).
locales=(en_US ja_JP zh_CN el_GR)
suites=(bookworm bookworm-updates)
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
image_mib=3072

fail() {
    echo "guest-image.sh: $*" >&2
    exit 1
}

inputs_key() {
    {
        cat "$0" "$here"/initramfs-init "$here"/guest-init
        printf '%s\n' "${packages[@]}" "$kernel_package" "${locales[@]}" "${suites[@]}"
    } | sha256sum | cut -c1-16
}

key=$(inputs_key)
if [ "${1:-}" = --print-key ]; then
    echo "$key"
    exit 0
fi
cache_root=${ZELVOR_GUEST_CACHE:-${XDG_CACHE_HOME:+$XDG_CACHE_HOME/zelvor-guest}}
cache_root=${cache_root:-/var/cache/zelvor-guest}
out=$cache_root/$key
if [ -f "$out/complete" ]; then
    echo "$out"
    exit 0
fi

for tool in apt-get dpkg-deb mkfs.ext4 qemu-system-i386 cpio localedef; do
    command -v "$tool" >/dev/null ||
        fail "$tool is missing: install it with scripts/setup.sh (Debian packages apt, dpkg, e2fsprogs, qemu-system-x86, cpio, locales)"
done
mkdir -p "$cache_root" || fail "cannot make the cache folder $cache_root (set ZELVOR_GUEST_CACHE to another)"
# One build at a time per cache; a second caller waits for the first and takes its result.
exec 9>"$cache_root/.lock"
flock -w 1800 9 || fail "another build of the guest holds $cache_root/.lock for more than 30 minutes"
if [ -f "$out/complete" ]; then
    echo "$out"
    exit 0
fi
work=$cache_root/build-$key
rm -rf "$work" "$out"
mkdir -p "$work" || fail "cannot make $work"
started=$SECONDS

phase "guest image: packages (apt of our own, i386)" >&2
# The package lists and the fetched packages stay in the cache across builds (apt checks each against its list).
apt_dir=$cache_root/apt
mkdir -p "$apt_dir"/{lists/partial,archives/partial,etc/apt.conf.d,etc/preferences.d,etc/trusted.gpg.d}
: >"$apt_dir/status"
{
    for suite in "${suites[@]}"; do
        echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main"
    done
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $security bookworm-security main"
} >"$apt_dir/sources.list"
apt_options=(-o "Dir::State=$apt_dir" -o "Dir::State::status=$apt_dir/status" -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir" -o "Dir::Cache::Archives=$apt_dir/archives" -o "Dir::Etc=$apt_dir/etc"
    -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=-" -o "Dir::Etc::Parts=$apt_dir/etc/apt.conf.d"
    -o "Dir::Etc::Preferences=$apt_dir/etc/preferences" -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
    -o "Dir::Etc::TrustedParts=$apt_dir/etc/trusted.gpg.d"
    -o APT::Architecture=i386 -o APT::Architectures::=i386 -o APT::Install-Recommends=false
    -o Acquire::Languages=none -o Debug::NoLocking=true -o Acquire::Retries=3 -o Dpkg::Use-Pty=0)
talk timeout 600 apt-get "${apt_options[@]}" -q update >&2 || fail "apt-get update of the guest's package lists failed"
# Debian's required packages make the base system (what debootstrap's minimal variant takes).
required=$(apt-cache "${apt_options[@]}" dumpavail | awk '/^Package:/ { p = $2 } /^Priority: required/ { print p }' |
    sort -u)
[ -n "$required" ] || fail "no required packages in the guest's package lists"
# shellcheck disable=SC2086
talk timeout 900 apt-get "${apt_options[@]}" -q -y --download-only install $required "${packages[@]}" "$kernel_package" >&2 ||
    fail "fetching the guest's packages failed"
# The packages of this build, with their versions, as apt resolved them (apt names its files NAME_VERSION_ARCH.deb,
# the epoch's colon written %3a).
# shellcheck disable=SC2086
apt-get "${apt_options[@]}" -s -qq install $required "${packages[@]}" "$kernel_package" |
    awk '/^Inst / { v = $3; gsub(/[()]/, "", v); print $2 "_" v }' | sort >"$work/packages.txt"
debs=()
while read -r entry; do
    name=${entry%%_*}
    version=${entry#*_}
    file=$(ls "$apt_dir"/archives/"${name}_${version/:/%3a}"_*.deb 2>/dev/null | head -1)
    [ -f "$file" ] || fail "apt fetched no file for $name $version"
    debs+=("$file")
done <"$work/packages.txt"
echo "   ${#debs[@]} packages" >&2
phase_done >&2

phase "guest image: unpacking (dpkg-deb, on this machine)" >&2
rootfs=$work/rootfs
kernel_dir=$work/kernel
mkdir -p "$rootfs/usr/bin" "$rootfs/usr/sbin" "$rootfs/usr/lib" "$kernel_dir"
# Debian 12's merged /usr: the top-level folders are links into /usr before anything is unpacked over them.
for d in bin sbin lib; do ln -s "usr/$d" "$rootfs/$d"; done
unpack() {
    local deb=$1 target=$2
    dpkg-deb --fsys-tarfile "$deb" | tar -x --keep-directory-symlink -C "$target" || {
        echo "cannot unpack $deb" >&2
        return 1
    }
}
export -f unpack
printf '%s\n' "${debs[@]}" | grep -v '/linux-image-' | xargs -P 2 -I{} bash -c 'unpack "$1" "$2"' _ {} "$rootfs" ||
    fail "unpacking the guest's packages failed"
for deb in $(printf '%s\n' "${debs[@]}" | grep '/linux-image-'); do unpack "$deb" "$kernel_dir" || fail "cannot unpack $deb"; done
phase_done >&2

phase "guest image: kernel, initramfs and root file system" >&2
vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-* | head -1)
[ -f "$vmlinuz" ] || fail "no kernel in $kernel_package"
kversion=${vmlinuz##*/vmlinuz-}
moddir=$kernel_dir/lib/modules/$kversion
[ -d "$moddir" ] || moddir=$kernel_dir/usr/lib/modules/$kversion
# The modules the guest needs before its root is mounted and after: disk, file system, share, network.
wanted=(virtio_pci virtio_blk crc32c_generic ext4 9p 9pnet_virtio virtio_net)
initramfs=$work/initramfs
mkdir -p "$initramfs"/{bin,dev,proc,sys,newroot,modules}
cp "$rootfs/usr/bin/busybox" "$initramfs/bin/busybox" || fail "busybox-static gave no busybox"
for tool in sh mount umount insmod switch_root mkdir sleep cat echo; do ln -s busybox "$initramfs/bin/$tool"; done
# Modules in an order that loads each after what it depends on (the "depends=" of its .modinfo section).
: >"$initramfs/modules/order"
declare -A loaded=()
add_module() {
    local name=$1 path dep
    [ -n "${loaded[$name]:-}" ] && return 0
    path=$(find "$moddir/kernel" \( -name "$name.ko*" -o -name "${name//_/-}.ko*" \) | head -1)
    if [ -z "$path" ]; then
        # Or it is built into the kernel.
        grep -Eq "/(${name}|${name//_/-})\.ko" "$moddir/modules.builtin" && return 0
        echo "no module $name in $kversion" >&2
        return 1
    fi
    local file=${path##*/} plain
    plain=$initramfs/modules/${file%.ko*}.ko
    case "$file" in
    *.xz) xz -dc "$path" >"$plain" ;;
    *.zst) zstd -qdc "$path" >"$plain" ;;
    *) cp "$path" "$plain" ;;
    esac
    loaded[$name]=1
    for dep in $(tr '\0' '\n' <"$plain" | sed -n 's/^depends=//p' | tr ',' ' '); do
        add_module "$dep" || return 1
    done
    echo "${file%.ko*}" >>"$initramfs/modules/order"
}
for m in "${wanted[@]}"; do add_module "$m" || fail "the guest's kernel lacks the module $m"; done
install -m 755 "$here/initramfs-init" "$initramfs/init"
(cd "$initramfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0 --reproducible | gzip -n -9) >"$work/initrd.img" ||
    fail "cannot pack the initramfs"
cp "$vmlinuz" "$work/vmlinuz"

# What packages' scripts would have done and needs no i386 code: accounts, the shell, the locales, the guest's init.
cp "$rootfs/usr/share/base-passwd/passwd.master" "$rootfs/etc/passwd"
cp "$rootfs/usr/share/base-passwd/group.master" "$rootfs/etc/group"
[ -e "$rootfs/usr/bin/sh" ] || ln -s dash "$rootfs/usr/bin/sh"
# libwine's own set-up: Wine's zlib1.dll is the mingw build of libz-mingw-w64, marked as a Wine builtin DLL.
for pair in i686:i386 x86_64:x86_64; do
    dll=$rootfs/usr/${pair%%:*}-w64-mingw32/lib/zlib1.dll
    windows=$rootfs/usr/lib/i386-linux-gnu/wine/${pair##*:}-windows
    [ -f "$dll" ] && [ -d "$windows" ] || continue
    { head -c 64 "$dll" && printf 'Wine builtin DLL' && head -c 16 /dev/zero && tail -c +97 "$dll"; } >"$windows/zlib1.dll"
done
[ -f "$rootfs/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll" ] || fail "libz-mingw-w64 gave Wine no zlib1.dll"
# Debian's wine package names its commands through alternatives: wine for wine-stable, and so on.
for command in "$rootfs"/usr/bin/*-stable; do
    [ -e "${command%-stable}" ] || ln -s "${command##*/}" "${command%-stable}"
done
echo zelvor-guest >"$rootfs/etc/hostname"
mkdir -p "$rootfs"/{proc,sys,dev,tmp,run,root,share} "$rootfs/usr/lib/locale"
for name in "${locales[@]}"; do
    localedef --no-archive -i "$name" -f UTF-8 "$rootfs/usr/lib/locale/$name.UTF-8" >/dev/null 2>&1 ||
        [ -f "$rootfs/usr/lib/locale/$name.UTF-8/LC_CTYPE" ] || fail "cannot compile the locale $name.UTF-8 for the guest"
done
install -m 755 "$here/guest-init" "$rootfs/sbin/zelvor-init"
install -m 644 "$here/agent.py" "$rootfs/usr/local/lib/zelvor-agent.py" 2>/dev/null ||
    { mkdir -p "$rootfs/usr/local/lib" && install -m 644 "$here/agent.py" "$rootfs/usr/local/lib/zelvor-agent.py"; }
rm -rf "$rootfs/usr/share/doc" "$rootfs/usr/share/man" "$rootfs/usr/share/info"
used=$(du -sm "$rootfs" | cut -f1)
rm -f "$work/rootfs.img"
E2FSPROGS_FAKE_TIME=0 mkfs.ext4 -q -L zelvor -U 6b0b6f1e-3a43-4c1e-9e58-7a2c1e0d5a11 -E root_owner=0:0,hash_seed=2c6a7f0e-1b55-4c43-8b8e-0f5d9e3c2a17 \
    -d "$rootfs" "$work/rootfs.img" "${image_mib}M" >&2 || fail "mkfs.ext4 could not make the root file system"
echo "   root file system: ${used} MB used of ${image_mib} MiB; kernel $kversion" >&2
phase_done >&2

phase "guest image: first boot (library and font caches, wineboot of a win32 prefix)" >&2
share=$work/share
mkdir -p "$share"
log=$work/prepare.log
# The boot may write: it leaves the caches in the image. The prefix goes to the share.
timeout 900 qemu-system-i386 -M pc -accel tcg -cpu max,-smap -smp 2 -m 2048 -nographic -no-reboot \
    -kernel "$work/vmlinuz" -initrd "$work/initrd.img" \
    -append "console=ttyS0 quiet panic=-1 zelvor.job=prepare zelvor.share=$share" \
    -drive "file=$work/rootfs.img,format=raw,if=virtio" \
    -virtfs "local,path=$share,mount_tag=share,security_model=passthrough,multidevs=remap" \
    -nic none </dev/null >"$log" 2>&1
status=$?
if [ "$status" -ne 0 ] || [ ! -f "$share/prefix/system.reg" ] || [ ! -f "$share/prepared" ]; then
    tail -30 "$log" >&2
    fail "the guest's first boot did not prepare the Wine prefix (qemu exit status $status; the console's last lines are above)"
fi
phase_done >&2

mkdir -p "$out"
mv "$work/vmlinuz" "$work/initrd.img" "$work/rootfs.img" "$work/packages.txt" "$out/" &&
    mv "$share/prefix" "$out/prefix" || fail "cannot move the guest into $out"
echo "$kversion" >"$out/kernel-version"
echo "built in $((SECONDS - started)) s on $(date -u +%FT%TZ)" >"$out/complete"
rm -rf "$work"
echo "   guest built in $((SECONDS - started)) s: $out" >&2
echo "$out"
