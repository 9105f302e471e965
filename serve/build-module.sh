#!/usr/bin/env bash
# Builds the nginx module against Debian's nginx-dev sources: copies them into the build folder, configures them once
# for a dynamic module (--with-compat, which lets the module load into Debian's nginx), then makes the module alone.
# Usage: build-module.sh NGINX_SOURCES WORK_DIR MODULE_DIR SOURCE_DIR STATIC_LIBRARY OUTPUT
set -euo pipefail
nginx_sources=$1 work=$2 module_dir=$3 source_dir=$4 library=$5 output=$6

tree=$work/nginx
stamp=$work/configured
# Configure again only when nginx's sources or the module's description changed: it takes most of a minute.
if [ ! -f "$stamp" ] || [ "$module_dir/config" -nt "$stamp" ] || [ "$nginx_sources/configure" -nt "$stamp" ] ||
    [ "$(cat "$stamp")" != "$library" ]; then
    rm -rf "$tree" "$stamp"
    mkdir -p "$work"
    cp -r "$nginx_sources" "$tree"
    (cd "$tree" && ZELVOR_SOURCE_DIR=$source_dir ZELVOR_SERVE_LIBS=$library \
        ./configure --with-compat --add-dynamic-module="$module_dir" >"$work/configure.log" 2>&1) || {
        tail -20 "$work/configure.log" >&2
        echo "build-module.sh: nginx's configure failed; its log: $work/configure.log" >&2
        exit 1
    }
    printf '%s\n' "$library" >"$stamp"
fi
# The link step does not know the static library: remove the module so that it is linked again.
rm -f "$tree/objs/ngx_http_zelvor_tag_module.so"
make -C "$tree" -f objs/Makefile modules >"$work/make.log" 2>&1 || {
    cat "$work/make.log" >&2
    exit 1
}
cp "$tree/objs/ngx_http_zelvor_tag_module.so" "$output"
