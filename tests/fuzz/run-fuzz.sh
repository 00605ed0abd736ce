#!/usr/bin/env bash
# The fuzzing campaign behind `make fuzz`: builds every fuzz target with clang, libFuzzer and
# the address and undefined-behaviour sanitizers in its own build folder, then runs each for
# FUZZ_SECONDS over a copy of its seed corpus (plus its regression inputs while
# FUZZ_REGRESSIONS is ON), FUZZ_JOBS targets at a time. Installs clang when it is missing.
#
#   FUZZ_SECONDS=60 FUZZ_JOBS=6 FUZZ_TARGETS="framing pb_message" tests/fuzz/run-fuzz.sh
#
# A target stops at its first finding, unless FUZZ_KEEP_GOING=1: then it runs its whole time
# in libFuzzer's fork mode and collects every crash, leak and time-out on the way.
#
# Each target's run lives in BUILD/campaign/NAME: corpus/ (grown by the run), findings/
# (crashing, leaking or slow inputs) and log. Exit code 0 when no target found anything,
# 1 when one did, 2 when the build failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-${JOBS:-$(nproc)}}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
regressions=${FUZZ_REGRESSIONS:-ON}
keep_going=()
[[ ${FUZZ_KEEP_GOING:-0} == 1 ]] && keep_going=(-fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
fuzz_dir=$root/tests/fuzz

install_clang() {
  local missing=()
  command -v clang++ >/dev/null || missing+=(clang)
  if ((${#missing[@]} == 0)); then
    # libFuzzer and the sanitizer runtimes come with the compiler's runtime package.
    local version
    version=$(clang++ -dumpversion | cut -d. -f1)
    dpkg-query -W -f='${Status}' "libclang-rt-$version-dev" 2>/dev/null | grep -q 'ok installed' ||
      missing+=("libclang-rt-$version-dev")
  fi
  if ((${#missing[@]} == 0)); then
    return
  fi
  echo "fuzz: installing ${missing[*]}" >&2
  local sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # The runtime package is versioned like the compiler that clang installed.
  install_clang
}

"$root/scripts/install-deps.sh"
install_clang

# -fsanitize=fuzzer-no-link gives every library the coverage feedback; the targets alone link
# libFuzzer itself. Clang 14 cannot emit coroutines with both coverage and the function-type
# check of -fsanitize=undefined ("cannot represent a difference across sections"), so that one
# check is left out, which is why the flags are given here rather than by QORVALE_SANITIZE.
sanitizers="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all"
flags="-fsanitize=fuzzer-no-link $sanitizers -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQORVALE_SANITIZE= -DQORVALE_LIBFUZZER=ON -DQORVALE_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >/dev/null || exit 2
cmake --build "$build" --target qorvale_fuzz_targets -j"$jobs" >"$build/fuzz-build.log" 2>&1 || {
  tail -40 "$build/fuzz-build.log" >&2
  exit 2
}

targets=${FUZZ_TARGETS:-$(sed -n 's/^qorvale_fuzz_target(\([a-z_0-9]*\) .*/\1/p' "$fuzz_dir/CMakeLists.txt")}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local name=$1 work=$build/campaign/$1
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  cp "$fuzz_dir/$name/corpus/"* "$work/corpus/"
  if [[ $regressions == ON && -d $fuzz_dir/$name/regressions ]]; then
    cp "$fuzz_dir/$name/regressions/"* "$work/corpus/"
  fi
  (cd "$work" && "$build/tests/fuzz/qorvale_fuzz_$name" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 -artifact_prefix=findings/ \
    "${keep_going[@]}" corpus >log 2>&1) || true
}

for name in $targets; do
  run_target "$name" &
  while (($(jobs -rp | wc -l) >= jobs)); do
    wait -n || true
  done
done
wait

status=0
printf '%-22s %12s %10s %8s\n' target runs corpus findings
for name in $targets; do
  work=$build/campaign/$name
  # The final statistics, or in fork mode the last progress line.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  [[ -z $runs ]] && runs=$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$work/log" | tail -1)
  found=$(find "$work/findings" -type f | wc -l)
  printf '%-22s %12s %10s %8s\n' "$name" "${runs:-?}" "$(ls "$work/corpus" | wc -l)" "$found"
  if ((found > 0)) || [[ -z $runs ]]; then
    status=1
    find "$work/findings" -type f -printf '  %p\n'
    grep -m3 -E 'ERROR|fuzz check failed|SUMMARY' "$work/log" | sed 's/^/  /' || true
  fi
done
exit $status
