#!/usr/bin/env bash
# The formatting rule of the tree is .clang-format (LLVM, 4-space indent, 120 columns, `Type& name`), applied to every
# tracked C and C++ file. Usage: scripts/format.sh          formats them in place
#                          scripts/format.sh --check  lists the files it would change and fails when there is any
set -uo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format.sh: clang-format is missing (Debian package clang-format)" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" != "--check" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
changed=()
for file in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        changed+=("$file")
    fi
done
if [ ${#changed[@]} -ne 0 ]; then
    printf 'not formatted (scripts/format.sh formats them): %s\n' "${changed[@]}" >&2
    exit 1
fi
echo "format: all ${#files[@]} C and C++ files follow .clang-format"
