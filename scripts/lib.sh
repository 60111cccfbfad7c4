# shellcheck shell=bash
# Shell functions the scripts share; each script sources this file after
# setting `script` to its own name, which prefixes its messages.

die() {
  echo "${script:-dudiv}: $*" >&2
  exit 1
}
warn() { echo "${script:-dudiv}: $*" >&2; }

# The installed file of an ODBC driver library, or nothing.
driver_path() {
  local name=$1 dir
  for dir in /usr/lib/*/odbc /usr/lib/odbc /usr/lib64 /usr/local/lib/odbc \
    /usr/local/lib; do
    if [[ -f $dir/$name ]]; then
      echo "$dir/$name"
      return 0
    fi
  done
  return 1
}

# The number of parallel compile jobs: one per core, but no more than free
# memory allows (a test suite's translation unit takes up to 0.8 GB to
# compile, more under the sanitizers), so that a machine shared with other
# work does not run out of memory in the middle of a build.
# DUDIV_BUILD_JOBS, a whole number, lowers the count further (several
# builds sharing one machine).
build_jobs() {
  local cores available_kb per_job_kb=1572864 by_memory
  cores=$(nproc 2>/dev/null || echo 2)
  if [[ ${DUDIV_BUILD_JOBS:-} =~ ^[1-9][0-9]*$ ]] && ((DUDIV_BUILD_JOBS < cores)); then
    cores=$DUDIV_BUILD_JOBS
  fi
  available_kb=$(awk '/^MemAvailable:/ {print $2; exit}' /proc/meminfo 2>/dev/null || true)
  if [[ -z $available_kb ]]; then
    echo "$cores"
    return
  fi
  by_memory=$((available_kb / per_job_kb))
  ((by_memory < 1)) && by_memory=1
  echo $((cores < by_memory ? cores : by_memory))
}

# Runs "$@" with its output appended to the log $1. On a terminal (and not
# in CI) the build's progress lines ("[ 42%] Building ...") show on one line
# of standard error that each overwrites; elsewhere nothing shows.
run_logged() {
  local log=$1
  shift
  if [[ -t 2 && -z ${CI:-} ]]; then
    "$@" 2>&1 | tee -a "$log" | progress_line
    return "${PIPESTATUS[0]}"
  fi
  "$@" >>"$log" 2>&1
}

progress_line() {
  local line width
  width=$(($(tput cols 2>/dev/null || echo 80) - 1))
  while IFS= read -r line; do
    [[ $line =~ ^\[\ *[0-9]+%\] ]] || continue
    printf '\r\033[K%s' "${line:0:width}" >&2
  done
  printf '\r\033[K' >&2
}
