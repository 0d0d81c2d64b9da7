#!/usr/bin/env bash
# Runs every benchmark program built under BUILD_DIR/bench. With a
# PostgreSQL cluster at hand (QM_TEST_PG, which ./run bench sets), the engine
# and merge benchmarks run on it beside SQLite unless QM_BENCH_BACKENDS
# says otherwise.
set -euo pipefail
build_dir=${1:?usage: run_all.sh BUILD_DIR}
shift || true
if [ -n "${QM_TEST_PG:-}" ] && [ -z "${QM_BENCH_BACKENDS:-}" ]; then
  export QM_BENCH_BACKENDS=sqlite,postgres
fi
found=0
for exe in $(find "$build_dir/bench" -maxdepth 2 -type f -executable -name 'bench_*' | sort); do
  found=1
  echo "== $(basename "$exe")"
  "$exe" "$@"
done
[ $found -eq 1 ] || echo "no benchmarks built"
