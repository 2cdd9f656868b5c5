# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the install and the package test: a fresh home for each run,
# the build tree hidden while the installed programs run, and the checks
# that an installed archvane does its work from its own folder alone.

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# hide_build BUILD: moves the build tree aside until the script ends, so
# that nothing installed can lean on it.
hide_build() {
    hidden_build=$1
    hidden_away="$1.hidden-$$"
    mv "$hidden_build" "$hidden_away"
    trap 'mv "$hidden_away" "$hidden_build"; rm -rf "$scratch"' EXIT
}

# check_programs BIN: status, a switch, the report's keys and the versions,
# run from BIN on a default machine made in a fresh home.
check_programs() {
    local bin=$1 home
    home=$(mktemp -d "$scratch/home-XXXXXX")
    local -a env=(env -i PATH=/usr/bin:/bin HOME="$home" LANGUAGE=en LC_ALL=C)
    local out
    out=$("${env[@]}" "$bin/archvane" status 2>"$scratch/err") ||
        fail "archvane status: $(cat "$scratch/err")"
    grep -q "Running now: i386" <<<"$out" || fail "status shows no running kernel: $out"
    grep -q "Made a simulated Mac" "$scratch/err" || fail "no default machine was made"
    [[ $(readlink "$home/.local/state/archvane/machine/usr/bin/lipo") == "$bin/macsim" ]] ||
        fail "the default machine's tools do not lead to $bin/macsim"
    # nvram leads to its small program, which hands to macsim what it does
    # not serve itself (`nvram -p` is one of those).
    local nvram
    nvram=$(readlink "$home/.local/state/archvane/machine/usr/sbin/nvram")
    [[ $nvram == "$bin/../lib/archvane/tools/nvram" || $nvram == "${bin%/bin}/lib/archvane/tools/nvram" ]] ||
        fail "the default machine's nvram leads to $nvram"
    ! readelf -l "$nvram" | grep -q INTERP || fail "$nvram is not statically linked"
    "${env[@]}" MACSIM_ROOT="$home/.local/state/archvane/machine" "$nvram" -p |
        grep -q '^SystemAudioVolume' ||
        fail "$nvram hands nvram -p to no macsim"

    out=$(echo admin | "${env[@]}" "$bin/archvane" --json switch x86_64 --user admin \
        --password-stdin 2>"$scratch/err") || fail "archvane switch: $(cat "$scratch/err")"
    grep -q '"next":"x86_64"' <<<"$out" || fail "the switch did not take: $out"
    grep -q '"restartPending":true' <<<"$out" || fail "no restart pending: $out"
    out=$("${env[@]}" "$bin/archvane" --json status) || fail "archvane status after the switch"
    grep -q '"next":"x86_64"' <<<"$out" && grep -q '"restartPending":true' <<<"$out" ||
        fail "status after the switch: $out"

    out=$("${env[@]}" "$bin/archvane" version) || fail "archvane version"
    grep -q "^Archvane.prefPane 1.0 ($bin/../" <<<"$out" ||
        grep -q "^Archvane.prefPane 1.0 (${bin%/bin}/" <<<"$out" || fail "version: $out"
    "${env[@]}" "$bin/macsim" profiles | grep -q '^default ' || fail "macsim profiles"
    LANGUAGE=de "${env[@]}" LANGUAGE=de LC_ALL=C.UTF-8 "$bin/archvane" status |
        grep -q "Läuft jetzt: " || fail "the host's German words are not installed"
    # The window finds its pane from the same folder (a picture of it, with
    # no display: on Qt's offscreen platform).
    "${env[@]}" "$bin/archvane-gui" --screenshot "$scratch/window.png" 2>"$scratch/err" ||
        fail "archvane-gui --screenshot: $(cat "$scratch/err")"
    [[ -s $scratch/window.png ]] || fail "archvane-gui made no picture"
    echo "$home"
}
