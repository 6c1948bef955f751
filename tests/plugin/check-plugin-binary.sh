#!/usr/bin/env bash
# Checks the built plug-in library from the outside, without running it.
#
#   check-plugin-binary.sh pe OBJDUMP DLL FORMAT [--stdcall-returns]
#     FORMAT is objdump's file format: pei-i386 or pei-x86-64. Checks: the file
#     format; exactly the exports DescribePlugin, InitPlugin and RunPlugin,
#     undecorated; imports from Windows system DLLs only (no runtime DLL of the
#     compiler); DLL characteristics with dynamic base (0x40) and NX
#     compatibility (0x100), and high-entropy VA (0x20) for pei-x86-64. With
#     --stdcall-returns: DescribePlugin ends in `ret $0x8`, InitPlugin in
#     `ret $0x4`, RunPlugin in a plain `ret`.
#
#   check-plugin-binary.sh elf NM LIBRARY
#     Checks that the shared library defines exactly the three exports in its
#     dynamic symbol table.
#
# Prints what it found and one line per failed check; exits 1 on any failure.
set -uo pipefail

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expected_exports="DescribePlugin InitPlugin RunPlugin"

check_export_names() {  # names, one per line
  local found
  found=$(sort <<<"$1" | tr '\n' ' ' | sed 's/ *$//')
  echo "exports: ${found:-<none>}"
  [[ $found == "$expected_exports" ]] ||
    fail "exports are '${found}', expected exactly '${expected_exports}'"
}

check_elf() {
  local nm=$1 library=$2 symbols
  [[ -f $library ]] || { fail "no such file: $library"; return; }
  symbols=$("$nm" -D --defined-only "$library") || { fail "$nm cannot read $library"; return; }
  # Lines: address, type, name. Absolute version-node symbols (type A) are
  # not code or data.
  check_export_names "$(awk '$2 != "A" && NF >= 3 { print $3 }' <<<"$symbols")"
}

# Disassembles one exported function and prints its return instructions: from
# the export's address to the next symbol label when the file has symbols,
# otherwise up to and including the first return.
export_returns() {  # objdump dll address
  local objdump=$1 dll=$2 address=$3
  "$objdump" -d --no-show-raw-insn --start-address=$((address)) \
    --stop-address=$((address + 512)) "$dll" |
    awk '
      # A label such as <.text+0x4b0> is no symbol: the file is stripped.
      /^[0-9a-f]+ <[^>]*>:$/ { if ($0 ~ /\+0x[0-9a-f]+>:$/) next; labels++; if (labels > 1) exit; next }
      /^ *[0-9a-f]+:/ {
        line = $0
        sub(/^ *[0-9a-f]+:[ \t]*/, "", line)
        if (line ~ /^(ret|retl|lret)([ \t]|$)/) {
          gsub(/[ \t]+/, " ", line)
          print line
          if (labels == 0) exit
        }
      }'
}

check_pe() {
  local objdump=$1 dll=$2 format=$3 returns=${4:-}
  [[ -f $dll ]] || { fail "no such file: $dll"; return; }
  local headers private
  headers=$("$objdump" -f "$dll") || { fail "$objdump cannot read $dll"; return; }
  private=$("$objdump" -p "$dll") || { fail "$objdump -p failed on $dll"; return; }

  # File format.
  local found_format
  found_format=$(sed -n 's/.*file format \([^ ]*\).*/\1/p' <<<"$headers" | head -n1)
  echo "file format: ${found_format}"
  [[ $found_format == "$format" ]] || fail "file format is '${found_format}', expected '${format}'"

  # Export names (the [Ordinal/Name Pointer] table), and their addresses.
  local names
  names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
               inside && /^[ \t]*$/ { exit }
               inside && /\[ *[0-9]+\]/ { print $NF }' <<<"$private")
  check_export_names "$names"

  # DLL imports.
  local imports import lower system=1
  imports=$(sed -n 's/^[ \t]*DLL Name: *//p' <<<"$private")
  echo "imports: $(tr '\n' ' ' <<<"$imports")"
  while IFS= read -r import; do
    [[ -z $import ]] && continue
    lower=${import,,}
    case $lower in
      libgcc_s* | libstdc++* | libwinpthread* | libgomp* | libatomic* | libssp*)
        fail "imports the compiler runtime DLL ${import}" ;;
      kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | comctl32.dll | comdlg32.dll | \
        shell32.dll | shlwapi.dll | ole32.dll | oleaut32.dll | uxtheme.dll | msvcrt.dll | \
        ucrtbase.dll | ntdll.dll | api-ms-win-*.dll) ;;
      *) fail "imports ${import}, which is not a Windows system DLL" ;;
    esac
  done <<<"$imports"

  # DLL characteristics.
  local characteristics value required=$((0x40 | 0x100))
  [[ $format == pei-x86-64 ]] && required=$((required | 0x20))
  characteristics=$(awk '$1 == "DllCharacteristics" { print $2; exit }' <<<"$private")
  if [[ -z $characteristics ]]; then
    fail "no DllCharacteristics in the PE header"
  else
    value=$((16#$characteristics))
    printf 'DllCharacteristics: 0x%04x\n' "$value"
    ((value & 0x40)) || fail "dynamic base (ASLR, 0x40) is off"
    ((value & 0x100)) || fail "NX compatibility (DEP, 0x100) is off"
    if [[ $format == pei-x86-64 ]]; then
      ((value & 0x20)) || fail "high-entropy VA (0x20) is off"
    fi
  fi

  [[ $returns == --stdcall-returns ]] || return
  local image_base
  image_base=$(awk '$1 == "ImageBase" { print $2; exit }' <<<"$private")
  # Export Address Table entries are listed in ordinal order, as are the names
  # (one name per ordinal in this library): pair them up by index.
  local -a rvas=() export_names=()
  mapfile -t rvas < <(awk '/^Export Address Table -- Ordinal Base/ { inside = 1; next }
                          inside && /^[ \t]*$/ { exit }
                          inside && /Export RVA/ { for (i = 1; i <= NF; i++) if ($i == "Export") print $(i - 1) }' <<<"$private")
  mapfile -t export_names < <(awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
                                   inside && /^[ \t]*$/ { exit }
                                   inside && /\[ *[0-9]+\]/ { gsub(/[][]/, " "); print $1, $NF }' <<<"$private")
  local entry index name expected address rets
  for entry in "${export_names[@]}"; do
    read -r index name <<<"$entry"
    case $name in
      DescribePlugin) expected='ret $0x8' ;;
      InitPlugin) expected='ret $0x4' ;;
      RunPlugin) expected='ret' ;;
      *) continue ;;
    esac
    if [[ -z ${rvas[index]:-} ]]; then
      fail "no address for export ${name}"
      continue
    fi
    address=$((16#$image_base + 16#${rvas[index]}))
    rets=$(export_returns "$objdump" "$dll" "$address" | sed 's/^retl/ret/')
    echo "${name}: $(tr '\n' ';' <<<"$rets")"
    if [[ -z $rets ]]; then
      fail "${name}: no return instruction found"
    elif grep -qvxF "$expected" <<<"$rets"; then
      fail "${name} returns with '$(tr '\n' ';' <<<"$rets")', expected '${expected}'"
    fi
  done
}

case ${1:-} in
  pe) [[ $# -ge 4 ]] || { echo "usage: $0 pe OBJDUMP DLL FORMAT [--stdcall-returns]" >&2; exit 2; }
      check_pe "$2" "$3" "$4" "${5:-}" ;;
  elf) [[ $# -eq 3 ]] || { echo "usage: $0 elf NM LIBRARY" >&2; exit 2; }
       check_elf "$2" "$3" ;;
  *) echo "usage: $0 pe|elf ..." >&2; exit 2 ;;
esac

if ((failures > 0)); then
  echo "${failures} check(s) failed"
  exit 1
fi
echo "all checks passed"
