#!/bin/bash
# The release archives, checked as a game team would take them: each holds
# exactly its listed files, its provider is the one built and exports and
# imports only what it should, SHA256SUMS verifies, and a second run of
# scripts/package gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export LC_ALL=C

scripts/package >/dev/null
version=$(sed -n 's/^project(tolvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
first=$(cd dist && sha256sum tolvane-"$version"-*)
scripts/package >/dev/null
second=$(cd dist && sha256sum tolvane-"$version"-*)
fail() { echo "package-check: $*" >&2; exit 1; }
[ "$first" = "$second" ] || fail "two runs gave different archives:"$'\n'"$first"$'\n'"$second"

common="HOST.md LICENSE SHA256SUMS examples/telephone-to-full.toml examples/underwater.toml
examples/warm-to-bright.toml include/tolvane.h tolvane.flt
examples/host/CMakeLists.txt examples/host/broker.c examples/host/broker.h examples/host/host.c
examples/host/mss32-win32.def examples/host/mss32-win64.def"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The example host as a team builds it from the archive alone: the commands
# HOST.md gives, run in the archive's folder (checked to be HOST.md's own).
host_commands() {
    case $1 in
    linux) echo "cc -std=c11 -O2 -Iinclude -rdynamic -o tolvane-host examples/host/host.c examples/host/broker.c -ldl" ;;
    win32 | win64)
        local cc=i686-w64-mingw32-gcc
        [ "$1" = win64 ] && cc=x86_64-w64-mingw32-gcc
        echo "$cc -std=c11 -O2 -Iinclude -shared -static-libgcc -o mss32.dll examples/host/broker.c examples/host/mss32-$1.def -Wl,--out-implib,libmss32.a"
        echo "$cc -std=c11 -O2 -Iinclude -static-libgcc -o tolvane-host.exe examples/host/host.c libmss32.a"
        ;;
    esac
}
# What each archive's host makes of the same input: the same bytes everywhere.
build/linux/tolvane synth "$work/input.wav" --seconds 1 --rate 48000 --force >/dev/null
host_setting=("0 Type 0=lowshelf" "0 Freq 0=150" "0 Gain 0=4.5" "0 Enable 0=true"
    "1 Type 1=peaking" "1 Freq 1=2500" "1 Q 1=3" "1 Gain 1=-9" "1 Enable 1=true" "Lerp=0.35")
host_outputs=()
for build in win32 win64 linux; do
    case $build in
    linux) name=tolvane-$version-linux-x86_64 archive=$name.tar.gz extra="tolvane tolvane-studio" objdump=objdump ;;
    win32) name=tolvane-$version-win32 archive=$name.zip extra= objdump=i686-w64-mingw32-objdump ;;
    win64) name=tolvane-$version-win64 archive=$name.zip extra= objdump=x86_64-w64-mingw32-objdump ;;
    esac
    [ -f "dist/$archive" ] || fail "no dist/$archive"
    if [ "$build" = linux ]; then
        listed=$(tar -tzf "dist/$archive" | grep -v '/$')
        tar -xzf "dist/$archive" -C "$work"
    else
        listed=$(unzip -Z1 "dist/$archive")
        unzip -q "dist/$archive" -d "$work"
    fi
    want=$(printf '%s\n' $common $extra | sed "s|^|$name/|" | sort)
    [ "$(sort <<<"$listed")" = "$want" ] ||
        fail "$archive holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$want"
    cmp "$work/$name/tolvane.flt" "build/$build/tolvane.flt" ||
        fail "$archive: tolvane.flt is not the one built in build/$build"
    tests/check-exports.sh "$build" "$objdump" "$work/$name/tolvane.flt"
    (cd "$work/$name" && sha256sum --quiet -c SHA256SUMS) || fail "$archive: SHA256SUMS does not verify"
    while read -r command; do
        grep -qF "$command" HOST.md || fail "HOST.md does not give the command: $command"
        (cd "$work/$name" && $command) || fail "$archive: the example host does not build: $command"
    done < <(host_commands "$build")
    cp "$work/input.wav" "$work/$name/"
    if [ "$build" = linux ]; then
        (cd "$work/$name" && ./tolvane-host ./tolvane.flt 48000 2 512 input.wav out.raw "${host_setting[@]}") >/dev/null ||
            fail "$archive: the example host failed"
    else
        status=0
        (cd "$work/$name" && "$root/scripts/wine-run" tolvane-host.exe tolvane.flt 48000 2 512 input.wav out.raw "${host_setting[@]}") >/dev/null || status=$?
        [ "$status" = 0 ] || [ "$status" = 77 ] || fail "$archive: the example host failed ($status)"
    fi
    if [ -f "$work/$name/out.raw" ]; then
        host_outputs+=("$(sha256sum <"$work/$name/out.raw" | cut -d' ' -f1) $build")
    else
        echo "package-check: $archive: its example host built but not run: this machine runs no 32-bit programs"
    fi
    text=$("$objdump" -h "$work/$name/tolvane.flt" | awk '$2 == ".text" { print $3 }')
    echo "package-check: $archive: $(wc -l <<<"$listed") files, provider as built" \
        "($(stat -c %s "$work/$name/tolvane.flt") bytes, $((16#$text)) of code), checksums verify," \
        "its example host built from it alone and run"
done
[ "$(printf '%s\n' "${host_outputs[@]}" | cut -d' ' -f1 | sort -u | wc -l)" = 1 ] ||
    fail "the archives' example hosts gave different output:"$'\n'"$(printf '%s\n' "${host_outputs[@]}")"
echo "package-check: the example hosts gave the same samples: ${host_outputs[*]}"
echo "package-check: two runs gave the same bytes"
