#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, makes their seed corpora with our
# own tools and runs each one. FUZZ_SECONDS (default 20) bounds each target's
# run; FUZZ_RUNS, when set, runs that many inputs instead. Fails on any crash,
# leak or sanitizer report; a finding is left in build-fuzz/findings/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-fuzz}"

"$root/scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELLOWIN_FUZZ=ON -DVELLOWIN_BUILD_GUI=OFF -DVELLOWIN_BUILD_TESTS=OFF -DVELLOWIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir"

corpus="$build_dir/corpus"
"$root/scripts/make-fuzz-corpus.sh" "$corpus"

findings="$build_dir/findings"
mkdir -p "$findings"
if [ -n "${FUZZ_RUNS:-}" ]; then limit=(-runs="$FUZZ_RUNS"); else limit=(-max_total_time="${FUZZ_SECONDS:-20}"); fi

export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

status=0
for fuzzer in "$build_dir"/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name="$(basename "$fuzzer")"
  mkdir -p "$corpus/$name" "$build_dir/work/$name"
  echo "== $name"
  # The working corpus grows in work/; the seeds stay as they are.
  if ! "$fuzzer" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/$name-" "$build_dir/work/$name" "$corpus/$name" 2>"$build_dir/$name.log"; then
    echo "$name FAILED: see $build_dir/$name.log"
    tail -n 40 "$build_dir/$name.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$build_dir/$name.log" | tail -n 2
  fi
done
exit $status
