#!/bin/bash
# The release archives, checked as a game team would take them: each holds
# exactly its listed files, its provider is the one built and exports and
# imports only what it should, SHA256SUMS verifies, and a second run of
# scripts/package gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The time scripts/package has strip write into a DLL's header.
export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 1700000000) LC_ALL=C

scripts/package >/dev/null
version=$(sed -n 's/^project(tolvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
first=$(cd dist && sha256sum tolvane-"$version"-*)
scripts/package >/dev/null
second=$(cd dist && sha256sum tolvane-"$version"-*)
fail() { echo "package-check: $*" >&2; exit 1; }
[ "$first" = "$second" ] || fail "two runs gave different archives:"$'\n'"$first"$'\n'"$second"
# The build identity every file built here carries: the version and the commit.
identity=$(build/linux/tolvane --version)
identity=${identity#tolvane }
[[ $identity == "$version+"* ]] || fail "tolvane --version names no build of $version: $identity"

# The host check's references, each a folder of check/ (references.txt).
references=$(grep -v '^#' examples/check/references.txt | awk 'NF { print $1 }')
check_files="check/README.txt check/references.txt"
for folder in $references; do
    for file in expected.sha256 host-arguments.txt input.wav setting.h setting.toml \
        $(cd examples/check/$folder && ls moves.automation 2>/dev/null); do
        check_files="$check_files $(realpath -m --relative-to=. "check/$folder/$file")"
    done
done
common="CHANGELOG.md HOST.md LICENSE SHA256SUMS examples/telephone-to-full.toml examples/underwater.toml
$check_files
examples/warm-to-bright.toml include/tolvane.h tolvane.flt
examples/host/CMakeLists.txt examples/host/broker.c examples/host/broker.h examples/host/host.c
examples/host/mss32-win32.def examples/host/mss32-win32-msvc.def examples/host/mss32-win64.def"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The example host as a team builds it from the archive alone: the commands
# HOST.md gives, run in the archive's folder (checked to be HOST.md's own).
host_commands() {
    case $1 in
    linux) echo "cc -std=c11 -O2 -Iinclude -rdynamic -o tolvane-host examples/host/host.c examples/host/broker.c -ldl" ;;
    # The same command on an ARM machine; here, with the cross compiler.
    linux-aarch64) host_commands linux | sed 's/^cc /aarch64-linux-gnu-gcc /' ;;
    win32 | win64)
        local cc=i686-w64-mingw32-gcc
        [ "$1" = win64 ] && cc=x86_64-w64-mingw32-gcc
        echo "$cc -std=c11 -O2 -Iinclude -shared -static-libgcc -o mss32.dll examples/host/broker.c examples/host/mss32-$1.def -Wl,--out-implib,libmss32.a"
        echo "$cc -std=c11 -O2 -Iinclude -static-libgcc -o tolvane-host.exe examples/host/host.c libmss32.a"
        ;;
    esac
}
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "dist/SHA256SUMS does not verify the archives"
for build in win32 win64 linux linux-aarch64; do
    case $build in
    linux) name=tolvane-$version-linux-x86_64 archive=$name.tar.gz extra="tolvane tolvane-studio tolvane.lv2/manifest.ttl tolvane.lv2/tolvane.ttl tolvane.lv2/tolvane.so tolvane.clap" objdump=objdump ;;
    linux-aarch64) name=tolvane-$version-linux-aarch64 archive=$name.tar.gz extra="tolvane.lv2/manifest.ttl tolvane.lv2/tolvane.ttl tolvane.lv2/tolvane.so tolvane.clap" objdump=aarch64-linux-gnu-objdump ;;
    win32)
        name=tolvane-$version-win32 archive=$name.zip objdump=i686-w64-mingw32-objdump
        extra="tolvane.symbols.txt licences/mingw-w64-i686-dev.copyright licences/gcc-mingw-w64-base.copyright"
        ;;
    win64)
        name=tolvane-$version-win64 archive=$name.zip objdump=x86_64-w64-mingw32-objdump
        codecs=$(scripts/cross-codecs)
        extra="README.txt tolvane.clap tools/README.txt tools/tolvane.exe tools/mss32.dll
            $(sed 's|^|tools/|' tools/windows/codec-dlls.txt)
            $(cd "$codecs/licences" && ls | sed 's|^|tools/licences/|')
            $(printf 'tools/licences/%s.copyright ' libtomlplusplus-dev libcli11-dev nlohmann-json3-dev mingw-w64-x86-64-dev)
            tolvane.symbols.txt licences/mingw-w64-x86-64-dev.copyright licences/gcc-mingw-w64-base.copyright"
        ;;
    esac
    [ -f "dist/$archive" ] || fail "no dist/$archive"
    if [[ $build == linux* ]]; then
        listed=$(tar -tzf "dist/$archive" | grep -v '/$')
        tar -xzf "dist/$archive" -C "$work"
    else
        listed=$(unzip -Z1 "dist/$archive")
        unzip -q "dist/$archive" -d "$work"
    fi
    want=$(printf '%s\n' $common $extra | sed "s|^|$name/|" | sort)
    [ "$(sort <<<"$listed")" = "$want" ] ||
        fail "$archive holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$want"
    built=build/$build/tolvane.flt
    if [[ $build == win* ]]; then
        # Shipped without its symbol table: the code is the built one's.
        "${objdump%objdump}strip" --strip-all -o "$work/stripped.flt" "$built"
        built=$work/stripped.flt
        [ -z "$("${objdump%objdump}nm" "$work/$name/tolvane.flt" 2>/dev/null)" ] ||
            fail "$archive: tolvane.flt carries symbols"
        [ -s "dist/$name.symbols.txt" ] || fail "no dist/$name.symbols.txt"
        # The symbols in the archive are those of the DLL it holds.
        cmp -s "$work/$name/tolvane.symbols.txt" <("${objdump%objdump}nm" -n --defined-only build/$build/tolvane.flt) ||
            fail "$archive: tolvane.symbols.txt is not the symbols of the DLL built in build/$build"
    fi
    cmp "$work/$name/tolvane.flt" "$built" ||
        fail "$archive: tolvane.flt is not the one built in build/$build"
    grep -qaF "tolvane build identity: $identity" "$work/$name/tolvane.flt" ||
        fail "$archive: tolvane.flt does not carry the build identity $identity"
    shipped=tolvane.flt
    if [[ $build == win* ]]; then
        strings -el "$work/$name/tolvane.flt" | grep -qxF "$identity" ||
            fail "$archive: tolvane.flt's version resource does not name $identity"
        shipped="$shipped tolvane.symbols.txt"
    fi
    # Nothing shipped for crash reports names the machine that built it
    # (dlltool writes an import library's path into symbol names).
    for file in $shipped; do
        ! strings -a "$work/$name/$file" | grep -qF -e "$root" -e "${root//\//_}" ||
            fail "$archive: $file holds the build path $root"
    done
    tests/check-exports.sh "$build" "$objdump" "$work/$name/tolvane.flt"
    (cd "$work/$name" && sha256sum --quiet -c SHA256SUMS) || fail "$archive: SHA256SUMS does not verify"
    if [[ $build == linux* ]]; then
        # The LV2 bundle: as built, exporting lv2_descriptor alone, its
        # Turtle valid, and (natively) both plugins found in it by lilv.
        bundle=$work/$name/tolvane.lv2
        for file in manifest.ttl tolvane.ttl tolvane.so; do
            cmp -s "$bundle/$file" "build/$build/lv2/tolvane.lv2/$file" ||
                fail "$archive: tolvane.lv2/$file is not the one built in build/$build"
        done
        exported=$("${objdump%objdump}nm" -D --defined-only "$bundle/tolvane.so" | awk '{ print $3 }')
        [ "$exported" = lv2_descriptor ] || fail "$archive: tolvane.lv2/tolvane.so exports $exported"
        if command -v sord_validate >/dev/null; then
            lv2_validate "$bundle/manifest.ttl" "$bundle/tolvane.ttl" 2>&1 | grep -q "Found 0 errors" ||
                fail "$archive: tolvane.lv2's Turtle does not validate"
        fi
        if [ "$build" = linux ] && command -v lv2ls >/dev/null; then
            [ "$(LV2_PATH=$work/$name lv2ls 2>/dev/null | sort | tr '\n' ' ')" = "urn:tolvane:eq:mono urn:tolvane:eq:stereo " ] ||
                fail "$archive: lilv does not find both plugins in tolvane.lv2"
        fi
    fi
    if [[ $build == linux* || $build == win64 ]]; then
        # The CLAP plugin: as built, exporting clap_entry alone, and on
        # Windows needing no DLL but the system's.
        cmp -s "$work/$name/tolvane.clap" "build/$build/clap/tolvane.clap" ||
            fail "$archive: tolvane.clap is not the one built in build/$build"
        if [ "$build" = win64 ]; then
            exported=$("$objdump" -p "$work/$name/tolvane.clap" | awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 } on { print $NF }')
            imports=$("$objdump" -p "$work/$name/tolvane.clap" | awk '/DLL Name:/ { print tolower($3) }' | sort | tr '\n' ' ')
            [ "$imports" = "kernel32.dll msvcrt.dll " ] || fail "$archive: tolvane.clap needs $imports"
        else
            exported=$("${objdump%objdump}nm" -D --defined-only "$work/$name/tolvane.clap" | awk '{ print $3 }')
        fi
        [ "$exported" = clap_entry ] || fail "$archive: tolvane.clap exports $exported"
    fi
    while read -r command; do
        grep -qF "${command/#aarch64-linux-gnu-gcc /cc }" HOST.md || fail "HOST.md does not give the command: $command"
        (cd "$work/$name" && $command) || fail "$archive: the example host does not build: $command"
    done < <(host_commands "$build")
    # The host check, as its README says: the archive's own host, the
    # archive's provider, each reference from its folder as references.txt
    # (the archive's own) says to play it; the hash must be the kit's.
    played=0
    while read -r folder channels rate block seconds; do
        [[ -z $folder || $folder == \#* ]] && continue
        top=..
        [ "$folder" = . ] || top=../..
        args=("$top/tolvane.flt" "$rate" "$channels" "$block" input.wav out.raw @host-arguments.txt)
        status=0
        case $build in
        linux) (cd "$work/$name/check/$folder" && "$top/tolvane-host" "${args[@]}") >/dev/null || status=$? ;;
        linux-aarch64)
            (cd "$work/$name/check/$folder" &&
                qemu-aarch64-static -L /usr/aarch64-linux-gnu "$top/tolvane-host" "${args[@]}") >/dev/null || status=$?
            ;;
        *) (cd "$work/$name/check/$folder" && "$root/scripts/wine-run" "$top/tolvane-host.exe" "${args[@]}") >/dev/null || status=$? ;;
        esac
        [[ $build == win32 && $status == 77 ]] && break
        [ "$status" = 0 ] || fail "$archive: the example host failed on check/$folder ($status)"
        (cd "$work/$name/check/$folder" && sha256sum --quiet -c expected.sha256) ||
            fail "$archive: its example host does not reproduce the hash of check/$folder"
        played=$((played + 1))
    done <"$work/$name/check/references.txt"
    if [ "$played" -gt 0 ]; then
        checked="its example host built from it alone reproduces the hashes of the host check's $played references"
    else
        checked="its example host built from it alone (not run: this machine runs no 32-bit programs)"
    fi
    if [ "$build" = win64 ]; then
        # The tools as a Windows user meets them: the archive unpacked into an
        # empty folder, nothing else, rendering the host check as Linux does.
        alone=$work/alone
        mkdir "$alone"
        unzip -q "dist/$archive" -d "$alone"
        said=$("$root/scripts/wine-run" "$alone/$name/tools/tolvane.exe" --version | tr -d '\r')
        [ "$said" = "tolvane $identity" ] || fail "$archive: tools\\tolvane.exe --version said: $said"
        (cd "$alone/$name" && "$root/scripts/wine-run" tools/tolvane.exe render check/setting.toml \
            check/input.wav -o out.flac >/dev/null) || fail "$archive: tools\\tolvane.exe cannot render"
        build/linux/tolvane render "$alone/$name/check/setting.toml" "$alone/$name/check/input.wav" \
            -o "$work/linux.flac" >/dev/null
        cmp -s "$alone/$name/out.flac" "$work/linux.flac" ||
            fail "$archive: tools\\tolvane.exe renders other bytes than the Linux tool"
        checked="$checked; its tools\\tolvane.exe, unpacked alone, renders the Linux tool's bytes"
    fi
    text=$("$objdump" -h "$work/$name/tolvane.flt" | awk '$2 == ".text" { print $3 }')
    echo "package-check: $archive: $(wc -l <<<"$listed") files, provider as built" \
        "($(stat -c %s "$work/$name/tolvane.flt") bytes, $((16#$text)) of code), checksums verify," \
        "$checked"
done
echo "package-check: two runs gave the same bytes"
