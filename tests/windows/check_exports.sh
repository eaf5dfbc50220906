#!/bin/sh
# Passes when the DLL's export table holds exactly one name, GetIComponent, undecorated (a
# __stdcall export would read "GetIComponent@0"). Usage: check_exports.sh OBJDUMP DLL
set -eu
names=$("$1" -p "$2" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | tr '\n' ' ')
echo "exports: $names"
[ "$names" = "GetIComponent " ]
