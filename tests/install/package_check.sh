#!/usr/bin/env bash
# Checks a Debian package of the program as CPack made it: its file name, its control fields,
# its files, and the program in it (no path of the build machine, --version).
#   package_check.sh <package.deb> <build dir> <source dir>
set -euo pipefail
deb=$1
build=$2
source=$3
app_id=example.skerrow.Downloader
command=skerrow-downloader

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

arch=$(dpkg --print-architecture)
[[ "$(basename "$deb")" == "${command}_7_$arch.deb" ]] || fail "file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == "$command" ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == 7 ]] || fail "Version: $(field Version)"
[[ "$(field Section)" == web ]] || fail "Section: $(field Section)"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" == *@* ]] || fail "Maintainer: $(field Maintainer)"
(($(field Description | wc -l) >= 3)) || fail "the description is a line or two"
depends=$(field Depends)
# Named by the package (the engine's helper process, the SVG icon's plugin), and found by
# dpkg-shlibdeps in the program's libraries.
for dependency in libqt6webenginecore6-bin libqt6svg6 libqt6webenginewidgets6 libqt6widgets6 \
    libcurl4 liblzma5 zlib1g libc6; do
    [[ ", $depends," == *", $dependency"[\ ,]* ]] || fail "Depends lacks $dependency: $depends"
done

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
bin_files=$(cd "$tree/usr/bin" && ls -A)
[[ "$bin_files" == "$command" ]] || fail "usr/bin holds: $bin_files"
for file in share/$command/player/player.html share/$command/player/ruffle.js \
    share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$app_id.svg share/icons/hicolor/256x256/apps/$app_id.png \
    share/man/man1/$command.1; do
    [[ -s "$tree/usr/$file" ]] || fail "usr/$file is missing"
done
for root in "$build" "$source"; do
    strings -a "$tree/usr/bin/$command" | grep -qF "$root" && fail "the program holds the path $root"
done
version=$(env -i PATH=/usr/bin:/bin "$tree/usr/bin/$command" --version) || true
[[ "$version" == "$command 7" ]] || fail "--version printed \"$version\""

if ((failures)); then
    echo "$failures package checks failed" >&2
    exit 1
fi
echo "package checks passed: $(basename "$deb")"
