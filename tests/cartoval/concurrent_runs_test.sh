#!/usr/bin/env bash
# Many editors carrying at once: USERS users each run ROUNDS selective runs
# on design versions of their own, all at the same time, while bob makes
# versions of his own (one with a saved insert, one empty). Every run ends
# in success or in a clear refusal; afterwards no version of anyone is
# lost, every selected insert is in DEFAULT or still pending in its design
# version, every unselected one is pending, no temporary version is left
# but those kept with their conflicts, and check finds nothing.
source "$(dirname "$0")/lib.sh"
USERS=${USERS:-10}
ROUNDS=${ROUNDS:-2}
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }

cv init "$DB" >/dev/null
cv schema "$DB" "$HERE/network.json" >/dev/null
edit DEFAULT "$(pole base 1)"
for u in $(seq 1 "$USERS"); do "$CARTOVAL" --user "u$u" version create "$DB" design --parent DEFAULT >/dev/null; done

# user U: ROUNDS rounds of two new poles, the first selected and carried;
# each run's status and last line go to $WORK/u$U.log.
user() {
  local u=$1 round oids status
  for round in $(seq 1 "$ROUNDS"); do
    oids=$(printf '%s\n' "$(pole "u$u-r$round-sel" "$u")" "$(pole "u$u-r$round-kept" "$u")" |
      "$CARTOVAL" --user "u$u" edit "$DB" --version "u$u.design" - 2>/dev/null | jq -r 'select(.oid) | .oid' | tr '\n' ' ')
    set -- $oids
    status=0
    "$CARTOVAL" --user "u$u" run "$DB" --version "u$u.design" --select "Poles:$1" --target DEFAULT \
      Quillmark.ReconcileSelected >"$WORK/u$u.out" 2>"$WORK/u$u.err" || status=$?
    printf '%s\t%s\t%s\n' "$status" "$(tail -n 1 "$WORK/u$u.out")" "$(tail -n 1 "$WORK/u$u.err")" >>"$WORK/u$u.log"
  done
}

bob() {
  "$CARTOVAL" --user bob version create "$DB" t1 --parent DEFAULT >/dev/null
  pole "bob's" 99 | "$CARTOVAL" --user bob edit "$DB" --version bob.t1 - >/dev/null 2>&1
  "$CARTOVAL" --user bob version create "$DB" t2 --parent DEFAULT >/dev/null
}

started=$(date +%s%N)
pids=()
for u in $(seq 1 "$USERS"); do
  user "$u" &
  pids+=($!)
done
bob &
pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done
MS=$((($(date +%s%N) - started) / 1000000 + 1))

# A clear refusal names why nothing was posted; a failure in the middle or
# an exit status beside those of a run's outcomes is none.
TRIES=0 SUCCESSES=0 REFUSALS=0
while IFS=$'\t' read -r status last err; do
  TRIES=$((TRIES + 1))
  case "$status" in
    0)
      SUCCESSES=$((SUCCESSES + 1))
      expect_contains "a successful run says what it posted" "Posted 1 edit to DEFAULT" "$last"
      ;;
    5 | 6)
      REFUSALS=$((REFUSALS + 1))
      expect_contains "a refused run posted nothing" "Nothing was posted: " "$last"
      ;;
    *) fail "a run ended with status $status: $last / $err" ;;
  esac
done < <(cat "$WORK"/u*.log)
echo "$USERS users, $ROUNDS runs each, at once: $TRIES tries, $SUCCESSES posted, $REFUSALS refused, in $MS ms"
expect_eq "every run was tried" $((USERS * ROUNDS)) "$TRIES"

names() { rows_json "$1" Poles | jq -r .values.NAME | sort; }
DEFAULT_NAMES=$(names DEFAULT)
VERSIONS=$(cv version list "$DB" --json | jq -r .name | sort)
for u in $(seq 1 "$USERS"); do
  expect_contains "u$u's design version is there" "u$u.design" "$VERSIONS"
  design=$(names "u$u.design")
  pending=$(cv diff "$DB" "u$u.design" DEFAULT --json | jq -r 'select(.kind == "insert") | .oid' | wc -l)
  kept=0
  for round in $(seq 1 "$ROUNDS"); do
    expect_contains "u$u's unselected pole of round $round stays in the design" "u$u-r$round-kept" "$design"
    case "$DEFAULT_NAMES" in
      *"u$u-r$round-kept"*) fail "u$u's unselected pole of round $round reached DEFAULT" ;;
    esac
    case "$DEFAULT_NAMES" in *"u$u-r$round-sel"*) ;; *)
      expect_contains "u$u's selected pole of round $round is pending when not posted" "u$u-r$round-sel" "$design"
      kept=$((kept + 1)) ;;
    esac
  done
  expect_eq "u$u's pending inserts: the unselected ones and the selected ones not posted" $((ROUNDS + kept)) "$pending"
done
expect_contains "bob's version with its insert is there" "bob.t1" "$VERSIONS"
expect_contains "and his empty one" "bob.t2" "$VERSIONS"
expect_eq "bob's insert" "bob's" "$(names bob.t1 | grep "bob's")"
# Temporary versions stay only as kept with conflicts, which check names.
CHECKED=$(cv check "$DB")
for temporary in $(echo "$VERSIONS" | grep '_Temp$' || true); do
  expect_contains "$temporary is kept with its conflicts" "kept: the run of Quillmark.ReconcileSelected by" "$CHECKED"
done
expect_contains "check finds nothing wrong" "no problems found" "$CHECKED"

cat "$WORK"/u*.log >&2
finish
