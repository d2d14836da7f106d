#!/usr/bin/env bash
# clang-tidy, configured by .clang-tidy, over every translation unit of the tidy preset's compile
# database (the program, tests, benchmarks and fuzz targets), the project's headers included.
#
# Where mingw-w64 is installed, the translation units of the Windows build that no other build
# has (the Windows layer and its tests) are checked too, from the windows preset's compile
# database, as clang sees them for that target with mingw-w64's headers.
#
#   tools/run-clang-tidy.sh             every translation unit; fails on any warning
#   tools/run-clang-tidy.sh FILE.cpp... only these translation units
#
# Two clang-tidy processes run at a time (JOBS=... to change).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
files=("$@")
if ((${#files[@]} == 0)); then
  mapfile -t files < <(git ls-files '*.cpp')
fi

cmake --preset tidy >/dev/null
database=build-tidy/compile_commands.json
windows_database=
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake --preset windows >/dev/null
  windows_database=build-windows/compile_commands.json
fi
in_database() { [[ -n $2 ]] && grep -qF "\"file\": \"$root/$1\"" "$2"; }
units=()
for file in "${files[@]}"; do
  if in_database "$file" "$database"; then
    units+=("$file")
  elif in_database "$file" "$windows_database"; then
    units+=("windows:$file")
  fi
done

# clang as the mingw-w64 compiler: its target, and the C++ and system headers of that compiler.
mingw=/usr/lib/gcc/x86_64-w64-mingw32/$(x86_64-w64-mingw32-g++-posix -dumpversion 2>/dev/null)
windows_arguments=(--extra-arg=--target=x86_64-w64-mingw32
  "--extra-arg=-isystem$mingw/include/c++" "--extra-arg=-isystem$mingw/include/c++/x86_64-w64-mingw32"
  --extra-arg=-isystem/usr/x86_64-w64-mingw32/include)
export windows_arguments_line="${windows_arguments[*]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/rump-tidy.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '%s\n' "${units[@]}" |
  xargs -P "${JOBS:-2}" -I{} sh -c '
    case $1 in
    windows:*) file=${1#windows:}; set -- "$file" "$2" -p build-windows $windows_arguments_line ;;
    *) set -- "$1" "$2" -p build-tidy ;;
    esac
    file=$1 work=$2
    shift 2
    clang-tidy "$@" --quiet "$file" >"$work/$(echo "$file" | tr / _).log" 2>&1 || echo "$file" >>"$work/failed"' _ {} "$work"

# One line per distinct diagnostic (a header's is reported by every unit that includes it),
# paths relative to the project.
cat "$work"/*.log | grep -E '^/[^:]+:[0-9]+:[0-9]+: (warning|error): ' | sed "s#^$root/##" |
  sort -u >"$work/diagnostics" || true

failing=$(wc -l <"$work/diagnostics")
cat "$work/diagnostics"
if [[ -f $work/failed ]]; then
  echo "clang-tidy failed on: $(tr '\n' ' ' <"$work/failed")"
  cat "$work"/*.log | grep -E 'error:' | head -20
  failing=$((failing + 1))
fi
echo "clang-tidy: ${#units[@]} translation units, $failing warnings"
((failing == 0))
