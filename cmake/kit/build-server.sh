#!/usr/bin/env bash
# Builds the duDiv library a Teamcenter server loads and dudiv-capture (the
# program that writes a fixture from the server's data), against the site's
# SDK, with one of this kit's CMake presets, and checks both with the dudiv
# command of the same release. Both and the check's result land in one
# folder.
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
#                     fclasses,base_utils,ae}.so, or .lib with mingw-w64)
#   --preset NAME     gcc (default) or mingw-w64 (Windows files, cross-built)
#   --out DIR         where the library, dudiv-capture and check.txt go
#                     (default: ./server-library)
#
# Exit status: 0 when both were built and `dudiv inspect` accepts both, 1
# when the build failed or the check refused either, 2 for a wrong command
# line.
set -euo pipefail

kit=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sdk="" header="" libraries="" preset=gcc out=$PWD/server-library

usage() {
  sed -n '8,21p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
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
  gcc) extension=so library_file=lib/libduDiv.so program_file=bin/dudiv-capture ;;
  mingw-w64) extension=lib library_file=bin/duDiv.dll program_file=bin/dudiv-capture.exe ;;
  *) echo "build-server: --preset is gcc or mingw-w64, not '$preset'" >&2; usage ;;
esac
[[ -d $sdk ]] || die "the SDK folder '$sdk' does not exist"
[[ -f $header ]] || die "the header '$header' does not exist"
sdk=$(cd "$sdk" && pwd)
header=$(cd "$(dirname "$header")" && pwd)/$(basename "$header")
if [[ -z $libraries ]]; then
  for name in epm tccore ps bom tc sa pom fclasses base_utils ae; do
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
dudiv=$kit/../dudiv-offline-only/bin/dudiv
[[ -x $dudiv ]] || die "no dudiv beside the kit ($dudiv) to check the build with"
: >"$out/check.txt"
status=0
for file in "$library_file" "$program_file"; do
  built=$kit/build/$preset/$file
  name=$(basename "$built")
  [[ -f $built ]] || die "the build made no $file"
  # Written then renamed: a folder that held an earlier build never holds
  # half of this one.
  cp "$built" "$out/.$name.new"
  mv -f "$out/.$name.new" "$out/$name"
  echo "build-server: built $out/$name"
  "$dudiv" inspect "$out/$name" >>"$out/check.txt" 2>&1 || status=1
done
cat "$out/check.txt"
((status == 0)) || die "dudiv inspect refused the build (see $out/check.txt)"
echo "build-server: the library and dudiv-capture may be deployed; the check is in $out/check.txt"
