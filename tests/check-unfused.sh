#!/bin/bash
# Fails if the provider's ARM code holds a fused multiply-add or -subtract,
# scalar or vector: the results are defined as a rounded product and a
# rounded sum, and the build keeps them apart (-ffp-contract=off).
#   check-unfused.sh OBJDUMP FILE
set -euo pipefail
objdump=$1 file=$2
code=$("$objdump" -d --no-show-raw-insn "$file")
instructions=$(grep -c $'^ *[0-9a-f]*:\t' <<<"$code" || true)
[ "$instructions" -gt 1000 ] || { echo "$file: only $instructions instructions disassembled" >&2; exit 1; }
fused=$(grep -E $'\t(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls|bfmla[bt]?|fmlal2?|fmlsl2?)[ \t]' <<<"$code" || true)
if [ -n "$fused" ]; then
    echo "$file: fused multiply-adds:" >&2
    head -20 <<<"$fused" >&2
    exit 1
fi
echo "$(basename "$file"): $instructions instructions, none a fused multiply-add"
