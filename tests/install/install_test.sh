#!/usr/bin/env bash
# Installs the build into a fresh prefix and tries the installed program as a new user would:
# the layout of a desktop program, --version and --help without a display, a program without
# its engine files, and a run as an ordinary user (nobody) and one as root, each with a fresh
# HOME, against the demo server: the list fills, Town previews, Save writes into the user's
# download folder, and the prefix stays as it was. Runs on an X display of its own
# (cmake/run-on-own-display).
#   install_test.sh <build dir> <source dir> <demo server program>
set -euo pipefail
build=$1
source=$2
demo_server=$3
app_id=example.skerrow.Downloader
command=skerrow-downloader
town_path=/play/v2/content/global/rooms/town.swf

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "PASS: $*"; }

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tenths=$1
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

for tool in xdotool desktop-file-validate appstreamcli setpriv strings curl; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup installs it)" >&2; exit 1; }
done

# Under /tmp, readable by every user: the ordinary user runs the installed program from it.
work=$(mktemp -d /tmp/skerrow-install-test.XXXXXX)
chmod 755 "$work"
server_pid=
program_pid=
cleanup() {
    [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" || {
    cat "$work/install.log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
}
program=$prefix/bin/$command

# --- The layout -----------------------------------------------------------------------------
bin_files=$(cd "$prefix/bin" && ls -A)
[[ "$bin_files" == "$command" ]] && pass "bin/ holds the executable alone" ||
    fail "bin/ holds: $bin_files"
for file in share/$command/player/player.html share/$command/player/ruffle.js \
    share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$app_id.svg share/icons/hicolor/48x48/apps/$app_id.png \
    share/icons/hicolor/128x128/apps/$app_id.png share/icons/hicolor/256x256/apps/$app_id.png \
    share/man/man1/$command.1.gz share/doc/$command/copyright share/doc/$command/changelog.gz; do
    [[ -s "$prefix/$file" ]] || fail "$file is missing"
done
for size in 48 128 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    # A PNG's IHDR holds its width and height as 32-bit numbers at bytes 16 and 20.
    dims=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')
    [[ "$dims" == "0 0 $((size >> 8)) $((size & 255)) 0 0 $((size >> 8)) $((size & 255))" ]] ||
        fail "the $size px icon is $dims"
done
desktop-file-validate "$prefix/share/applications/$app_id.desktop" && pass "desktop entry valid" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" >"$work/as.log" 2>&1 &&
    pass "metainfo valid" || { cat "$work/as.log" >&2; fail "appstreamcli validate"; }
grep -qx "Exec=$command %f" "$prefix/share/applications/$app_id.desktop" || fail "Exec= of the entry"
grep -qx "MimeType=application/x-shockwave-flash;application/vnd.adobe.flash.movie;" \
    "$prefix/share/applications/$app_id.desktop" || fail "MimeType= of the entry"
grep -qx "Icon=$app_id" "$prefix/share/applications/$app_id.desktop" || fail "Icon= of the entry"
for root in "$build" "$source"; do
    strings -a "$program" | grep -F "$root" >/dev/null && fail "the binary holds the path $root"
done
pass "checked the installed files"

# --- Without a display --------------------------------------------------------------------
plain_env=(env -i PATH=/usr/bin:/bin HOME="$work/root-home")
version=$("${plain_env[@]}" "$program" --version) &&
    [[ "$version" =~ ^"$command 7 (engine Ruffle "[0-9.]+")"$ ]] && pass "--version" ||
    fail "--version printed \"$version\""
if help=$("${plain_env[@]}" "$program" --help); then
    # The manual page names every option the help names.
    manual=$(zcat "$prefix/share/man/man1/$command.1.gz" | sed 's/\\-/-/g')
    for option in $(grep -oE -- '--[a-z-]+' <<<"$help" | sort -u); do
        grep -qF -- "$option" <<<"$manual" || fail "the manual page lacks $option"
    done
    grep -qF -- "--media-root <URL>" <<<"$help" || fail "--help lacks --media-root"
    pass "--help"
else
    fail "--help failed"
fi
[[ ! -e "$work/root-home" ]] || fail "--help or --version wrote into HOME"

# --- Without its engine files: it says so ------------------------------------------------
broken=$work/broken
mkdir -p "$broken/bin"
cp "$program" "$broken/bin/"
QT_QPA_PLATFORM=offscreen HOME="$work/root-home" "$broken/bin/$command" \
    >"$work/broken.log" 2>&1 &
broken_pid=$!
expected="The player's engine files are missing: $broken/share/$command/player/player.html"
if wait_for 300 grep -qF "$expected" "$work/broken.log"; then
    pass "a program without its engine files says so"
else
    cat "$work/broken.log" >&2
    fail "no word of the missing engine files"
fi
kill "$broken_pid" 2>/dev/null || true
wait "$broken_pid" 2>/dev/null || true

# --- As an ordinary user, against the demo server --------------------------------------------
snapshot() { (cd "$prefix" && find . -printf '%p %y %m %s %T@\n' | sort && find . -type f -exec sha256sum {} + | sort); }
snapshot >"$work/prefix.before"

"$demo_server" --port 0 --loading-ms 300 >"$work/server.log" 2>&1 &
server_pid=$!
wait_for 300 grep -q '^serving http://127.0.0.1:[0-9]*' "$work/server.log" ||
    { cat "$work/server.log" >&2; echo "FAIL: the demo server did not start" >&2; exit 1; }
root=$(sed -n 's|^serving \(http://127.0.0.1:[0-9]*\) .*|\1|p' "$work/server.log" | head -1)
requests() { grep -c "^GET $town_path -> 200" "$work/server.log" || true; }

window=
find_window() {
    window=$(xdotool search --name "^Skerrow File Downloader Test Version 7" 2>/dev/null | head -1)
    [[ -n "$window" ]]
}
box=
find_box() {
    box=$(xdotool search --name "^Skerrow File Downloader$" 2>/dev/null | head -1)
    [[ -n "$box" ]]
}

# Runs the installed program as the user, with a fresh HOME, against the demo server: the list
# fills, Town previews, and Save writes it into $HOME/Downloads/Skerrow File Downloader/ as the
# user's file. Root may write into the prefix, and still nothing lands there.
#   run_and_save <user> <group>
run_and_save() {
    local user=$1 group=$2
    local home=$work/home-$user
    local log=$work/program-$user.log
    downloads="$home/Downloads/Skerrow File Downloader"
    mkdir -p "$home/runtime"
    chmod 700 "$home/runtime"
    chown -R "$user:$group" "$home"
    asked_before=$(requests)
    setpriv --reuid="$user" --regid="$group" --clear-groups \
        env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/runtime" DISPLAY="$DISPLAY" \
        "$program" --media-root "$root" --play-root "$root/" >"$log" 2>&1 &
    program_pid=$!
    wait_for 600 find_window || { cat "$log" >&2; echo "FAIL: no window as $user" >&2; exit 1; }

    # Town is the first entry after the Rooms header. Until the list fills, the keys do nothing.
    town_previewed() { (($(requests) > asked_before)); }
    local previewed=
    for _ in $(seq 60); do
        xdotool windowfocus --sync "$window" 2>/dev/null || true
        xdotool mousemove --window "$window" 60 40 click 1 key Home Down
        if wait_for 20 town_previewed; then
            previewed=1
            break
        fi
    done
    [[ -n "$previewed" ]] && pass "as $user: the list filled and Town previews" ||
        { cat "$log" >&2; fail "as $user: Town was never asked for"; }

    # Save (the button at the window's top right) asks first; Return answers Yes, its default.
    # While the preview still loads, the box says "SWF file not loaded" and Return closes it.
    saved_file() { [[ -s "$downloads/town.swf" ]]; }
    if [[ -n "$previewed" ]]; then
        for _ in $(seq 30); do
            xdotool mousemove --window "$window" 648 16 click 1
            if wait_for 100 find_box; then
                xdotool windowfocus --sync "$box" 2>/dev/null || true
                xdotool key Return
            fi
            wait_for 30 saved_file && break
        done
        if saved_file && cmp -s "$downloads/town.swf" "$work/town.served"; then
            pass "as $user: Save wrote \$HOME/Downloads/Skerrow File Downloader/town.swf as served"
        else
            ls -la "$home" "$home/Downloads" 2>&1 >&2 || true
            cat "$log" >&2
            fail "as $user: town.swf was not saved into the download folder"
        fi
        [[ "$(stat -c %U "$downloads/town.swf" 2>/dev/null)" == "$user" ]] ||
            fail "as $user: the saved file is not the user's"
    fi

    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=
    wait_for 300 eval '! find_window' || fail "as $user: the window outlived the program"
    snapshot >"$work/prefix.after"
    diff "$work/prefix.before" "$work/prefix.after" >&2 && pass "as $user: the prefix is unchanged" ||
        fail "as $user: the run changed the prefix"
}

curl -fs -o "$work/town.served" "$root$town_path" || fail "the server does not serve Town"
run_and_save nobody nogroup
run_and_save root root

if ((failures)); then
    echo "$failures checks failed" >&2
    exit 1
fi
echo "all install checks passed"
