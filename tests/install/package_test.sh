#!/usr/bin/env bash
# The Debian package as tools/package makes it (tools/build-package: Release, Debian's flags),
# built beside the test build and checked (package_check.sh); built once more in another folder,
# which must give the same bytes; and built with its data under share/games, where the desktop
# files must still go to share/applications, share/metainfo and share/icons.
#   package_test.sh <test build dir> <source dir> <engine package dir>
# The engine package is the one the test build installed, so that npm runs once.
set -euo pipefail
build=$1
source=$2
engine=$3
command=skerrow-downloader
app_id=example.skerrow.Downloader
export SKERROW_BUILD_JOBS=${SKERROW_BUILD_JOBS:-4}
other=$(mktemp -d)
trap 'rm -rf "$other"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Builds the packages in the folder, with the test build's engine package; prints the DEB's path.
package_build() {
    local folder=$1
    shift
    "$source/tools/build-package" "$folder" -DSKERROW_RUFFLE_DIR="$engine" "$@" \
        >"$other/build.log" 2>&1 || { cat "$other/build.log" >&2; echo "FAIL: build in $folder" >&2; exit 1; }
    ls "$folder"/${command}_*.deb
}
# Beside the test build and kept between runs: a run after a small change rebuilds little.
deb=$(package_build "$build/package")
"$source/tests/install/package_check.sh" "$deb" "$build/package" "$source" || failures=$((failures + 1))

# Reproducible: a fresh build in a folder of another name and depth gives the same file.
again=$(package_build "$other/a/second-package-build")
if cmp -s "$deb" "$again"; then
    echo "reproducible: two builds in different folders gave the same $(basename "$deb")"
else
    diff <(dpkg-deb -I "$deb" md5sums) <(dpkg-deb -I "$again" md5sums) >&2 || true
    diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$again") >&2 || true
    fail "two builds in different folders gave different packages"
fi
rm -rf "$other/a"

# Data under share/games: the engine's files follow CMAKE_INSTALL_DATADIR, the desktop's go
# where desktops look.
games=$(package_build "$other/games" -DCMAKE_INSTALL_DATADIR=share/games)
tree=$other/games-tree
dpkg-deb -x "$games" "$tree"
for file in share/games/$command/player/player.html share/games/$command/player/ruffle.js \
    share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$app_id.svg share/icons/hicolor/48x48/apps/$app_id.png \
    share/man/man1/$command.1.gz share/doc/$command/copyright; do
    [[ -s "$tree/usr/$file" ]] || fail "with share/games: usr/$file is missing"
done
[[ ! -e "$tree/usr/share/games/applications" && ! -e "$tree/usr/share/$command" ]] ||
    fail "with share/games: files in share/games/applications or share/$command"
# The engine files' folder as a UTF-16 literal, the data folder as a plain one.
strings -a -el "$tree/usr/bin/$command" | grep -xF "../share/games/$command/player" >/dev/null ||
    fail "with share/games: the program does not look for its engine files in ../share/games"
strings -a "$tree/usr/bin/$command" | grep -xF "../share/games/$command" >/dev/null ||
    fail "with share/games: the program does not know itself installed by ../share/games"
grep -qF "Files: share/games/$command/player/ruffle.js" "$tree/usr/share/doc/$command/copyright" ||
    fail "with share/games: the copyright file names the engine's files elsewhere"

if ((failures)); then
    echo "$failures package tests failed" >&2
    exit 1
fi
echo "package tests passed"
