#!/bin/sh
# Fails when the library exports anything but the names its public headers
# declare with VESK_API (or misses one of them), or when it needs anything
# at run time beyond the C runtime.
#   check_library.sh linux|linux-sanitized|windows LIBRARY INCLUDE_DIR NM OBJDUMP
# linux-sanitized also accepts the sanitizer runtimes and the __odr_asan
# markers that AddressSanitizer adds beside every exported variable.
set -eu
kind=$1 library=$2 include_dir=$3 nm_tool=$4 objdump_tool=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every interface declaration starts with VESK_API and carries its name on the
# same line: the last identifier before "(" (functions) or before "[", ";" or
# "=" (variables).
cat "$include_dir"/*.h \
  | sed -n 's/^[[:space:]]*VESK_API[[:space:]]\{1,\}//p' \
  | sed -e 's/(.*//' -e 's/[[;=].*//' \
  | sed -n 's/.*[^A-Za-z0-9_]\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*$/\1/p' \
  | sort -u > "$work/declared"

if [ "$kind" != windows ]; then
  "$nm_tool" -D --defined-only "$library" | awk '{print $NF}' | grep -v '^__odr_asan' | sort -u > "$work/exported"
  readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u > "$work/needed"
  allowed="libc.so.6 libm.so.6"
  if [ "$kind" = linux-sanitized ]; then
    allowed="$allowed $(grep -E '^lib(asan|ubsan|tsan)\.' "$work/needed" | tr '\n' ' ')"
  fi
else
  "$objdump_tool" -p "$library" > "$work/dump"
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' "$work/dump" \
    | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' \
    | sort -u > "$work/exported"
  sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' "$work/dump" | sort -u > "$work/needed"
  allowed="KERNEL32.dll msvcrt.dll"
fi

status=0
if [ ! -s "$work/declared" ]; then
  echo "no VESK_API declarations found in $include_dir"; status=1
fi
extra=$(comm -13 "$work/declared" "$work/exported")
missing=$(comm -23 "$work/declared" "$work/exported")
if [ -n "$extra" ]; then echo "exported but not in the interface:"; echo "$extra"; status=1; fi
if [ -n "$missing" ]; then echo "declared but not exported:"; echo "$missing"; status=1; fi
for dependency in $(cat "$work/needed"); do
  case " $allowed " in
    *" $dependency "*) ;;
    *) echo "unexpected run-time dependency: $dependency"; status=1 ;;
  esac
done
# The README promises the Linux libraries load with glibc 2.29 or later: no
# symbol may need a newer version.
if [ "$kind" = linux ]; then
  newest=$(readelf -V "$library" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -V | tail -n 1)
  if [ "$(printf '%s\n2.29\n' "$newest" | sort -V | tail -n 1)" != 2.29 ]; then
    echo "needs glibc $newest, newer than the 2.29 the README states"; status=1
  fi
  echo "needs glibc $newest or later"
fi
echo "$(wc -l < "$work/exported") symbols exported; needs: $(tr '\n' ' ' < "$work/needed")"
exit $status
