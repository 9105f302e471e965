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
# One clang-format for all the files (started once per file, the starts cost more than the formatting): it names
# every place it would change as "FILE:LINE:COLUMN: error: code should be clang-formatted".
output=$(clang-format --dry-run --Werror "${files[@]}" 2>&1)
status=$?
mapfile -t changed < <(printf '%s\n' "$output" |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*$/\1/p' | sort -u)
if [ "$status" -ne 0 ] && [ ${#changed[@]} -eq 0 ]; then
    printf '%s\n' "$output" >&2
    echo "format.sh: clang-format failed (exit status $status) without naming a file it would change" >&2
    exit 1
fi
if [ ${#changed[@]} -ne 0 ]; then
    printf 'not formatted (scripts/format.sh formats them): %s\n' "${changed[@]}" >&2
    exit 1
fi
echo "format: all ${#files[@]} C and C++ files follow .clang-format"
