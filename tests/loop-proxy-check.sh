#!/bin/bash
# Fails unless scripts/loop-proxy finds case (a)'s music loop in every kernel
# of every build named, and prints what it counts there per frame. Nothing
# else runs it but ./scripts/bench, which goes on without the loop: this is
# what notices when the code moves from under it.
#   tests/loop-proxy-check.sh PRESET...     x86 presets built in build/PRESET
# Every kernel needs its lockstep loop; 32-bit x86 code runs music in
# stretches (Cascade::stretch), so there a stretch loop as well. The counts
# themselves are the compiler's and are only printed.
set -uo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || { echo "loop-proxy-check: no x86 build to look in" >&2; exit 1; }

failed=()
for preset in "$@"; do
    dir=build/$preset
    case $preset in
    win32) objdump=i686-w64-mingw32-objdump ;;
    win64) objdump=x86_64-w64-mingw32-objdump ;;
    *) objdump=objdump ;;
    esac
    # "i386" alone is 32-bit; 64-bit code says "i386:x86-64".
    bits=64
    if "$objdump" -f "$dir/tolvane.flt" 2>/dev/null | grep -q '^architecture: i386,'; then bits=32; fi
    rows=$(scripts/loop-proxy "$preset" "$dir")
    status=$?
    printf '%s\n' "$rows" | awk -F'\t' '
        function per(x, steps, word,    n) {
            n = sprintf(x % steps ? "%.1f" : "%d", x / steps)
            return n " " word (n == 1 ? "" : word ~ /s$/ ? "es" : "s")
        }
        $1 == "proxy" {
            printf "  %-6s %-7s %-9s per frame: %s, %s, %s, %s\n", $2, $3, $4, per($6, $5, "instruction"),
                per($7, $5, "load"), per($8, $5, "store"), per($9, $5, "stack access")
        }
        $1 == "proxy-failed" { printf "  %-6s %-7s FAILED: %s\n", $2, $3, $4 }'
    [ "$status" -eq 0 ] || failed+=("$preset: scripts/loop-proxy failed")
    # Each kernel that was counted has the loops its code should have.
    for kernel in $(printf '%s\n' "$rows" | awk -F'\t' '$1 == "proxy" { print $3 }' | sort -u); do
        schedules=$(printf '%s\n' "$rows" | awk -F'\t' -v k="$kernel" '$1 == "proxy" && $3 == k { print $4 }')
        grep -qx lockstep <<<"$schedules" || failed+=("$preset $kernel: no lockstep loop")
        if [ "$bits" = 32 ]; then
            grep -qx stretch <<<"$schedules" || failed+=("$preset $kernel: no stretch loop in 32-bit code")
        fi
    done
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "loop-proxy-check: FAILED: the music loop was not found where ./scripts/bench counts it:" >&2
    printf '  %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "loop-proxy-check: every kernel's loop found in $*"
