#!/usr/bin/env bash
# Fails when a C++ file under src/, tests/ or bench/ differs from .clang-format.
#   tools/check_format.sh [ROOT]          check
#   tools/check_format.sh --fix [ROOT]    rewrite the files in place
set -euo pipefail
mode=check
if [ "${1:-}" = --fix ]; then mode=fix; shift; fi
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"
mapfile -d '' files < <(find src tests bench \( -name node_modules -o -name build \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | sort -z)
if [ "$mode" = fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run -Werror "${files[@]}"
echo "format: ${#files[@]} files match .clang-format"
