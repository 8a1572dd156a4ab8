#!/bin/bash
# The CLAP plugin, in our strict host, renders what `tolvane render` writes,
# sample for sample: every example setting loaded as a preset, mono and
# stereo, blocks of changing length, the state round-tripped, in place, and
# parameters moved at frames inside blocks as `render --automation` moves them
# between blocks. A bad preset is refused with the setting kept. Where they
# are there, the same for the win64 plugin in the win64 host under Wine, and
# a third-party plugin from Debian's zam-plugins through the host's checks.
#
#   clap-renders.sh CLAP_HOST PLUGIN.clap TOLVANE SOURCE_DIR
set -uo pipefail
host=$(realpath "$1") plugin=$(realpath "$2") tool=$(realpath "$3") source=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
say() { echo "clap-renders: $*"; }
run() {
    if ! "$@" >run.out 2>&1; then
        cat run.out
        say "FAILED: $*"
        failed=1
        return 1
    fi
}

"$tool" synth stereo.wav --seconds 1 --rate 48000 >/dev/null || exit 1
"$tool" synth mono.wav --seconds 1 --rate 44100 --channels 1 >/dev/null || exit 1

# Windows: the win64 plugin in the win64 host, under Wine, where built.
win_host=$source/build/win64/clap_host.exe win_plugin=$source/build/win64/clap/tolvane.clap
hosts=("native")
if [[ -f $win_host && -f $win_plugin ]]; then
    hosts+=("wine")
else
    say "skipped under Wine: build/win64's clap_host.exe and tolvane.clap are not built"
fi
clap() {  # clap KIND ARGS...: the strict host of that kind on its plugin
    local kind=$1
    shift
    if [[ $kind == wine ]]; then
        "$source/scripts/wine-run" "$win_host" "$win_plugin" "$@"
    else
        "$host" "$plugin" "$@"
    fi
}

for settings in "$source"/examples/*.toml; do
    name=$(basename "$settings" .toml)
    for channels in stereo mono; do
        "$tool" render "$settings" "$channels.wav" -o "ref-$name-$channels.wav" >/dev/null || exit 1
        for kind in "${hosts[@]}"; do
            run clap "$kind" "tolvane.eq.$channels" render "$channels.wav" out.wav \
                --preset "$settings" --blocks 1,13,64,1000,8192,7 --state-round-trip \
                --compare "ref-$name-$channels.wav"
        done
    done
    ((failed)) || say "$name: mono and stereo equal to tolvane render"
done

# Moves: a Lerp step and a gain change, before blocks of 64 in the log, at
# the same frames inside blocks of 1000 and 333 in the plugin, in place.
settings=$source/examples/warm-to-bright.toml
cat >moves.automation <<'LOG'
rate 48000
block 64
10 Lerp 0.3
200 "0 Gain 0" -3.5
300 Lerp 0.9
LOG
"$tool" render "$settings" stereo.wav --automation moves.automation -o ref-moves.wav >/dev/null || exit 1
for kind in "${hosts[@]}"; do
    run clap "$kind" tolvane.eq.stereo render stereo.wav out.wav --preset "$settings" \
        --at 640 Lerp=0.3 --at 12800 "A · Band 1 · Gain=-3.5" --at 19200 Lerp=0.9 \
        --blocks 1000,333 --in-place --compare ref-moves.wav
done
((failed)) || say "moves at frames inside blocks: equal to tolvane render --automation"

# A bad preset is refused, and the setting it would have replaced stays.
printf 'Lerp = "loud"\n' >bad.toml
if clap native tolvane.eq.stereo render stereo.wav out.wav --preset bad.toml >bad.out 2>&1; then
    say "FAILED: a bad preset was taken"
    failed=1
elif ! grep -q 'the setting is kept' bad.out; then
    cat bad.out
    say "FAILED: the refusal does not say the setting is kept"
    failed=1
fi

# The host is a real one: a third-party plugin passes its checks.
zam=/usr/lib/clap/ZamEQ2.clap  # an equaliser, as ours is
if [[ -f $zam ]]; then
    for id in $("$host" "$zam" - list); do
        run "$host" "$zam" "$id" check && say "third-party $id: every check held"
    done
else
    say "skipped: $zam is not installed (Debian's zam-plugins)"
fi
exit $failed
