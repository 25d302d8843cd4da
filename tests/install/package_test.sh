#!/usr/bin/env bash
# Makes the DEB of this build with CPack into a fresh folder and checks it.
#   package_test.sh <build dir> <source dir>
set -euo pipefail
build=$1
source=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; echo "FAIL: cpack -G DEB" >&2; exit 1; }
"$(dirname "$0")/package_check.sh" "$(ls "$out"/*.deb)" "$build" "$source"
