#!/usr/bin/env bash
# Builds the nginx module against Debian's nginx-dev sources: copies them into the build folder, configures them once
# for a dynamic module (--with-compat, which lets the module load into Debian's nginx), then makes the module alone.
# --cc-opt and --ld-opt are the build's own compiler and shared-library link flags (the release's hardening), given to
# nginx's configure as --with-cc-opt and --with-ld-opt. No folder of the build reaches the module: the nginx tree, the
# module's folder and the source tree are mapped to fixed names in its debugging information (from which the linker
# computes the build-id that stays when the module is stripped).
# Usage: build-module.sh NGINX_SOURCES WORK_DIR MODULE_DIR SOURCE_DIR STATIC_LIBRARY OUTPUT [--cc-opt=FLAGS]
#        [--ld-opt=FLAGS]
set -euo pipefail
nginx_sources=$1 work=$2 module_dir=$3 source_dir=$4 library=$5 output=$6
shift 6
cc_opt= ld_opt=
for option in "$@"; do
    case $option in
    --cc-opt=*) cc_opt=${option#--cc-opt=} ;;
    --ld-opt=*) ld_opt=${option#--ld-opt=} ;;
    *)
        echo "build-module.sh: unknown option $option" >&2
        exit 2
        ;;
    esac
done

tree=$work/nginx
stamp=$work/configured
# The most specific folder last: when several maps match a file, GCC takes the last one given.
cc_opt="$cc_opt -ffile-prefix-map=$source_dir=. -ffile-prefix-map=$module_dir=serve -ffile-prefix-map=$tree=nginx"
configuration=$(printf '%s\n' "$library" "$cc_opt" "$ld_opt")
# Configure again only when nginx's sources, the module's description or the flags changed: it takes most of a minute.
if [ ! -f "$stamp" ] || [ "$module_dir/config" -nt "$stamp" ] || [ "$nginx_sources/configure" -nt "$stamp" ] ||
    [ "$(cat "$stamp")" != "$configuration" ]; then
    rm -rf "$tree" "$stamp"
    mkdir -p "$work"
    cp -r "$nginx_sources" "$tree"
    (cd "$tree" && ZELVOR_SOURCE_DIR=$source_dir ZELVOR_SERVE_LIBS=$library \
        ./configure --with-compat --with-cc-opt="$cc_opt" --with-ld-opt="$ld_opt" \
        --add-dynamic-module="$module_dir" >"$work/configure.log" 2>&1) || {
        tail -20 "$work/configure.log" >&2
        echo "build-module.sh: nginx's configure failed; its log: $work/configure.log" >&2
        exit 1
    }
    printf '%s\n' "$configuration" >"$stamp"
fi
# The link step does not know the static library: remove the module so that it is linked again.
rm -f "$tree/objs/ngx_http_zelvor_tag_module.so"
make -C "$tree" -f objs/Makefile modules >"$work/make.log" 2>&1 || {
    cat "$work/make.log" >&2
    exit 1
}
# Renamed into place: an nginx that has the old module mapped keeps its pages.
cp "$tree/objs/ngx_http_zelvor_tag_module.so" "$output.new"
mv -f "$output.new" "$output"
