#!/usr/bin/env bash
# Builds the duDiv library a Teamcenter server loads, against the site's
# SDK, with one of this kit's CMake presets, and checks it with the dudiv
# command of the same release. The library and the check's result land in
# one folder.
#
#   ./build-server.sh --sdk DIR --header FILE [--libraries LIST]
#                     [--preset gcc|mingw-w64] [--out DIR]
#
#   --sdk DIR         the SDK's folder: its include/ folder is searched for
#                     headers, and its lib/ folder holds the server's
#                     libraries unless --libraries names them
#   --header FILE     the site's header that includes the SDK's ITK headers
#                     (docs/deployment.md, "Build against the server's SDK")
#   --libraries LIST  the server's libraries to link, separated by ';'
#                     (default: DIR/lib/lib{epm,tccore,ps,bom,tc,sa,pom,
#                     fclasses,base_utils}.so, or .lib with mingw-w64)
#   --preset NAME     gcc (default) or mingw-w64 (a Windows DLL, cross-built)
#   --out DIR         where the library and check.txt go (default:
#                     ./server-library)
#
# Exit status: 0 when the library was built and `dudiv inspect` accepts it,
# 1 when the build failed or the check refused it, 2 for a wrong command
# line.
set -euo pipefail

kit=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sdk="" header="" libraries="" preset=gcc out=$PWD/server-library

usage() {
  sed -n '7,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
die() {
  echo "build-server: $*" >&2
  exit 1
}

while (($#)); do
  case $1 in
    --sdk) sdk=${2:-}; shift 2 || usage ;;
    --header) header=${2:-}; shift 2 || usage ;;
    --libraries) libraries=${2:-}; shift 2 || usage ;;
    --preset) preset=${2:-}; shift 2 || usage ;;
    --out) out=${2:-}; shift 2 || usage ;;
    -h | --help) usage ;;
    *) echo "build-server: unknown argument '$1'" >&2; usage ;;
  esac
done
[[ -n $sdk && -n $header ]] || usage
case $preset in
  gcc) extension=so library_file=lib/libduDiv.so ;;
  mingw-w64) extension=lib library_file=bin/duDiv.dll ;;
  *) echo "build-server: --preset is gcc or mingw-w64, not '$preset'" >&2; usage ;;
esac
[[ -d $sdk ]] || die "the SDK folder '$sdk' does not exist"
[[ -f $header ]] || die "the header '$header' does not exist"
sdk=$(cd "$sdk" && pwd)
header=$(cd "$(dirname "$header")" && pwd)/$(basename "$header")
if [[ -z $libraries ]]; then
  for name in epm tccore ps bom tc sa pom fclasses base_utils; do
    libraries+="${libraries:+;}$sdk/lib/lib$name.$extension"
  done
fi

export DUDIV_ITK_HEADER=$header
export DUDIV_ITK_INCLUDE_DIRS=$sdk/include
export DUDIV_ITK_LIBRARIES=$libraries
log=$kit/build/$preset.log
mkdir -p "$kit/build"
echo "build-server: building with the preset $preset (log: $log)"
# Presets are read from the folder cmake runs in.
if ! (cd "$kit" && cmake --preset "$preset" && cmake --build --preset "$preset") >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  die "the build failed; the whole output is in $log"
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
built=$kit/build/$preset/$library_file
[[ -f $built ]] || die "the build made no $library_file"
# Written then renamed: a folder that held an earlier library never holds
# half of this one.
cp "$built" "$out/.$(basename "$built").new"
mv -f "$out/.$(basename "$built").new" "$out/$(basename "$built")"
echo "build-server: built $out/$(basename "$built")"

dudiv=$kit/../dudiv-offline-only/bin/dudiv
[[ -x $dudiv ]] || die "no dudiv beside the kit ($dudiv) to check the library with"
status=0
"$dudiv" inspect "$out/$(basename "$built")" >"$out/check.txt" 2>&1 || status=$?
cat "$out/check.txt"
((status == 0)) || die "dudiv inspect refused the library (see $out/check.txt)"
echo "build-server: the library may be deployed; the check is in $out/check.txt"
