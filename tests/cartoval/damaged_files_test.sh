#!/usr/bin/env bash
# Randomly damaged copies of a small real database file: for each, either
# check reports a problem, or every command (rows of every class in every
# version, diff, status, reconcile, post, a run of the add-in) ends without
# a crash or a hang. check itself never crashes or hangs. Database files
# only: a server keeps its own pages.
source "$(dirname "$0")/lib.sh"
if on_postgres; then
  echo "database files only"
  finish
  exit 0
fi

cv init "$DB" >/dev/null
cv schema "$DB" "$HERE/network.json" >/dev/null
edit DEFAULT \
  '{"op":"insert","class":"Poles","values":{"NAME":"P-1","HEIGHT":9.5},"shape":"POINT (1 1)"}' \
  '{"op":"insert","class":"Poles","values":{"NAME":"P-2"},"shape":"POINT (2 1)"}' \
  '{"op":"insert","class":"Lines","values":{"NAME":"L-1"},"shape":"LINESTRING (1 1, 2 1)"}' \
  '{"op":"insert","class":"Inspections","values":{"POLE_ID":1,"DONE":"2024-04-01"}}' \
  '{"op":"insert","class":"Ducts","values":{"NAME":"D-1"},"shape":"LINESTRING (0 0, 3 4)"}'
cv version create "$DB" design --parent DEFAULT >/dev/null
edit alice.design \
  '{"op":"update","class":"Poles","oid":1,"values":{"NAME":"P-1 moved"},"shape":"POINT (1 2)"}' \
  '{"op":"insert","class":"Poles","values":{"NAME":"P-3"},"shape":"POINT (3 1)"}' \
  '{"op":"delete","class":"Lines","oid":1}' \
  '{"op":"insert","class":"Labels","values":{"TEXT":"P-3","FEATUREID":3},"shape":"POINT (3 1)"}'
# The whole database in the file itself, no log beside it.
sqlite3 "$DB" "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
cp "$DB" "$WORK/sound.db"
CLASSES=$(jq -r '.classes[].name' "$HERE/network.json")

# damage SEED FILE: flips a few random bytes, or fills a random page with
# random bytes, the same for the same seed.
damage() {
  python3 - "$1" "$2" <<'PY'
import random, sys
seed, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(seed)
data = bytearray(open(path, "rb").read())
page = 4096
if rng.random() < 0.25:
    start = rng.randrange(len(data) // page) * page
    data[start:start + page] = bytes(rng.randrange(256) for _ in range(page))
else:
    for _ in range(rng.randint(1, 8)):
        at = rng.randrange(len(data))
        data[at] ^= 1 << rng.randrange(8)
open(path, "wb").write(data)
PY
}

# survives WHAT COMMAND...: runs a command on the damaged copy; any exit
# status of cartoval's own is fine, a signal or a hang is a failure.
survives() {
  local what=$1 status=0
  shift
  timeout -s KILL 60 "$@" >/dev/null 2>"$WORK/err" </dev/null || status=$?
  if [ "$status" -ge 124 ]; then
    fail "seed $SEED: $what ended with status $status (a hang or a signal)"
    head -c 600 "$WORK/err" >&2
  fi
}

FLAGGED=0
PASSED=0
for SEED in $(seq 1 100); do
  COPY=$WORK/damaged-$SEED.db
  cp "$WORK/sound.db" "$COPY"
  damage "$SEED" "$COPY"
  status=0
  timeout -s KILL 60 "$CARTOVAL" --user alice check "$COPY" >"$WORK/check.out" 2>&1 </dev/null || status=$?
  if [ "$status" -ge 124 ]; then
    fail "seed $SEED: check ended with status $status (a hang or a signal)"
    continue
  fi
  if [ "$status" -ne 0 ]; then
    FLAGGED=$((FLAGGED + 1))
    rm -f "$COPY"*
    continue
  fi
  PASSED=$((PASSED + 1))
  for version in DEFAULT alice.design; do
    for class in $CLASSES; do survives "rows $version $class" "$CARTOVAL" --user alice rows "$COPY" --version "$version" "$class"; done
    survives "status $version" "$CARTOVAL" --user alice status "$COPY" --version "$version"
  done
  survives "diff" "$CARTOVAL" --user alice diff "$COPY" alice.design DEFAULT --values
  survives "diff back" "$CARTOVAL" --user alice diff "$COPY" DEFAULT alice.design
  survives "the add-in's run" "$CARTOVAL" --user alice run "$COPY" --version alice.design --select Poles:3 --target DEFAULT \
    --post-deletes all Quillmark.ReconcileSelected
  survives "reconcile" "$CARTOVAL" --user alice reconcile "$COPY" alice.design DEFAULT --accept-target
  survives "post" "$CARTOVAL" --user alice post "$COPY" alice.design DEFAULT --accept-target
  rm -f "$COPY"*
done
echo "$FLAGGED damaged copies failed check, $PASSED passed it and every command"
finish
