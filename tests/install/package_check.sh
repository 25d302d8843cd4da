#!/usr/bin/env bash
# Checks a Debian package of the program as tools/build-package made it: its file name, its
# control fields, its files, lintian's verdict, the copyright file (the program's licence and
# the engine's section) and the program in it (hardened and stripped, no path of the build
# machine, --version).
#   package_check.sh <package.deb> <build dir> <source dir>
set -euo pipefail
deb=$1
build=$2
source=$3
app_id=example.skerrow.Downloader
command=skerrow-downloader
for tool in lintian hardening-check readelf strings; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup installs it)" >&2; exit 1; }
done
# The engine's version that the lock file pins, which the build installs.
engine_version=$(grep -A1 '"node_modules/@ruffle-rs/ruffle"' "$source/player/web/package-lock.json" |
    sed -n 's/.*"version": *"\([^"]*\)".*/\1/p')
[[ -n "$engine_version" ]] || { echo "FAIL: no engine version in the lock file" >&2; exit 1; }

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
long_lines=$(field Description | awk 'length > 80')
[[ -z "$long_lines" ]] || fail "description lines over 80 columns: $long_lines"
field Description | grep -F "Ruffle engine, version $engine_version." >/dev/null ||
    fail "the description does not name the engine's version $engine_version"
depends=$(field Depends)
# Named by the package (the SVG icon's plugin), and found by dpkg-shlibdeps in the program's
# libraries (the engine's helper process comes with Qt WebEngine's).
for dependency in libqt6webenginecore6-bin libqt6svg6 libqt6webenginewidgets6 libqt6widgets6 \
    libcurl4 liblzma5 zlib1g libc6; do
    [[ ", $depends," == *", $dependency"[\ ,]* ]] || fail "Depends lacks $dependency: $depends"
done
twice=$(tr ',' '\n' <<<"$depends" | awk '{print $1}' | sort | uniq -d)
[[ -z "$twice" ]] || fail "Depends names $twice more than once: $depends"

# Lintian as Debian's archive runs it: no error and no warning; its overrides (shipped in the
# package) say why what remains is so by design.
if lintian --fail-on error,warning --info "$deb" >"$build/lintian.log" 2>&1; then
    echo "lintian: no error, no warning"
else
    cat "$build/lintian.log" >&2
    fail "lintian"
fi

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
bin_files=$(cd "$tree/usr/bin" && ls -A)
[[ "$bin_files" == "$command" ]] || fail "usr/bin holds: $bin_files"
player=share/$command/player
for file in $player/player.html $player/ruffle.js $player/LICENSE_MIT $player/LICENSE_APACHE \
    share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$app_id.svg share/icons/hicolor/256x256/apps/$app_id.png \
    share/man/man1/$command.1.gz share/doc/$command/copyright share/doc/$command/changelog.gz \
    share/lintian/overrides/$command; do
    [[ -s "$tree/usr/$file" ]] || fail "usr/$file is missing"
done
gzip -t "$tree/usr/share/man/man1/$command.1.gz" || fail "the manual page is no gzip file"
[[ "$(zcat "$tree/usr/share/doc/$command/changelog.gz" | sed -n 1p)" == "$command (7) "* ]] ||
    fail "the changelog's last entry is not version 7"

# The copyright file: the machine-readable format, the program's MIT licence in full (the same
# terms as LICENSE and as the engine's own LICENSE_MIT), the engine's files with their version
# and licences, and Apache-2.0 by reference to Debian's copy.
copyright=$tree/usr/share/doc/$command/copyright
words() { tr -s ' \n' '\n\n' | grep -v '^\.\?$'; }
# A licence file's terms: what follows its "Copyright (c)" line.
terms() { sed '0,/^Copyright (c) /d' "$1" | words; }
# The body of the copyright file's stand-alone paragraph of a licence (one that starts with its
# License: line).
paragraph() {
    awk -v head="License: $1" 'prev == "" && $0 == head {on = 1} on && /^[^ ]/ && $0 != head {exit}
        on && $0 != head; {prev = $0}' "$copyright"
}
head -1 "$copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
grep -xF -A2 'Files: *' "$copyright" | grep -x 'License: MIT' >/dev/null ||
    fail "the copyright file does not give the program's MIT licence"
[[ "$(paragraph MIT | words)" == "$(terms "$source/LICENSE")" ]] ||
    fail "the copyright file's MIT terms are not LICENSE's"
[[ "$(paragraph MIT | words)" == "$(terms "$tree/usr/$player/LICENSE_MIT")" ]] ||
    fail "the copyright file's MIT terms are not the engine's"
engine_section=$(awk '/^Files: .*ruffle\.js$/ {on = 1} on && /^$/ {exit} on' "$copyright")
for line in "Files: $player/ruffle.js" "License: MIT or Apache-2.0" \
    "Copyright: $(sed -n '1s/^Copyright (c) //p' "$tree/usr/$player/LICENSE_MIT")" \
    "Comment: The Ruffle Flash engine, version $engine_version, "; do
    grep -qF -- "$line" <<<"$engine_section" || fail "the engine's section lacks \"$line\""
done
paragraph Apache-2.0 | grep -F '"/usr/share/common-licenses/Apache-2.0"' >/dev/null ||
    fail "the copyright file does not refer Apache-2.0 to /usr/share/common-licenses"
grep -q 'Apache License' "$tree/usr/$player/LICENSE_APACHE" || fail "LICENSE_APACHE is no Apache licence"

# Built with Debian's hardening flags, stripped, without the compiler's notes.
program=$tree/usr/bin/$command
hardening-check --nocfprotection "$program" >"$build/hardening.log" 2>&1 ||
    { cat "$build/hardening.log" >&2; fail "hardening-check"; }
readelf -S --wide "$program" | grep -E ' \.(comment|note) ' >/dev/null && fail "the program keeps .comment or .note"
readelf -S --wide "$program" | grep -E ' \.(symtab|debug_info) ' >/dev/null && fail "the program is not stripped"
for root in "$build" "$source"; do
    strings -a "$program" | grep -F "$root" >/dev/null && fail "the program holds the path $root"
done
version=$(env -i PATH=/usr/bin:/bin "$program" --version) || true
[[ "$version" == "$command 7 (engine Ruffle $engine_version)" ]] ||
    fail "--version printed \"$version\""

if ((failures)); then
    echo "$failures package checks failed" >&2
    exit 1
fi
echo "package checks passed: $(basename "$deb")"
