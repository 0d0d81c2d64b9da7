#!/usr/bin/env bash
# Runs every benchmark program built under BUILD_DIR/bench.
set -euo pipefail
build_dir=${1:?usage: run_all.sh BUILD_DIR}
shift || true
found=0
for exe in $(find "$build_dir/bench" -maxdepth 2 -type f -executable -name 'bench_*' | sort); do
  found=1
  echo "== $(basename "$exe")"
  "$exe" "$@"
done
[ $found -eq 1 ] || echo "no benchmarks built"
