#!/usr/bin/env bash
# Checks each binary given for the hardening of release builds: full RELRO (GNU_RELRO and
# BIND_NOW), a stack that is not executable, position-independent code (programs too) and the
# stack protector (a reference to __stack_chk_fail).
set -euo pipefail
status=0
for binary in "$@"; do
    name=$(basename "$binary")
    headers=$(readelf -lW "$binary")
    dynamic=$(readelf -dW "$binary")
    grep -q 'GNU_RELRO' <<<"$headers" || { echo "$name: no RELRO segment"; status=1; }
    grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || { echo "$name: relocations not bound at start"; status=1; }
    grep -A1 'GNU_STACK' <<<"$headers" | grep -q 'RWE' && { echo "$name: executable stack"; status=1; }
    elf=$(readelf -hW "$binary")
    grep -q 'Type:.*DYN' <<<"$elf" || { echo "$name: not position-independent"; status=1; }
    symbols=$(nm -D "$binary")
    grep -q '__stack_chk_fail' <<<"$symbols" || { echo "$name: no stack protector"; status=1; }
done
[ "$status" -eq 0 ] && echo "hardened: $*"
exit "$status"
