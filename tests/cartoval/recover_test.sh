#!/usr/bin/env bash
# A run of "Reconcile selected features" killed (SIGKILL) at any point is
# named by check and finished or undone by recover: afterwards the database
# equals one where the run finished or one where it never started (the
# versions, every row of every class in every version), and check finds
# nothing. A run that waits is under way: recover and check leave it alone,
# another run on its design version is refused, and it finishes when it
# goes on. The next run on a design version recovers an interrupted run
# first. A run is stopped right after a step through its pause point
# (QM_TEST_RUN_PAUSE, host/run_journal.h), where it waits with no
# transaction open.
source "$(dirname "$0")/lib.sh"
RANDOM_KILLS=${RANDOM_KILLS:-16}
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }

# DEFAULT: four poles, an inspection of pole 2, a line. alice.design: a new
# pole 5 (selected) and 6 (not), pole 1 renamed (selected) and 4 (not),
# pole 3 marked DELETED (selected: the carry deletes it, and the design's
# reconcile drops the conflict that causes), pole 2 deleted with its
# inspection (posted) and the line deleted (not posted); and a few hundred
# new poles (selected), so that the steps of the run last long enough for
# random kills to land in each.
cv init "$DB" >/dev/null
cv schema "$DB" "$HERE/network.json" >/dev/null
edit DEFAULT "$(pole P1 1)" "$(pole P2 2)" "$(pole P3 3)" "$(pole P4 4)" \
  '{"op": "insert", "class": "Inspections", "values": {"POLE_ID": 2}}' \
  '{"op": "insert", "class": "Lines", "values": {"NAME": "L1"}, "shape": "LINESTRING (1 1, 2 2)"}'
cv version create "$DB" design --parent DEFAULT >/dev/null
edit alice.design "$(pole P5 5)" "$(pole P6 6)" \
  '{"op": "update", "class": "Poles", "oid": 1, "values": {"NAME": "P1 moved"}}' \
  '{"op": "update", "class": "Poles", "oid": 4, "values": {"NAME": "P4 moved"}}' \
  '{"op": "update", "class": "Poles", "oid": 3, "values": {"BUILDSTATUS": "DELETED"}}' \
  '{"op": "delete", "class": "Poles", "oid": 2}' '{"op": "delete", "class": "Inspections", "oid": 1}' \
  '{"op": "delete", "class": "Lines", "oid": 1}'
for i in $(seq 1 300); do pole bulk "$((i + 10))"; echo; done | cv edit "$DB" --version alice.design - >/dev/null
RUN=(run "$DB" --version alice.design --select Poles:1,3,5 --select-where Poles:NAME=bulk --target DEFAULT
     --post-deletes Poles:2 Quillmark.ReconcileSelected)

# Each attempt starts from a copy of a snapshot: "base", this database, to
# begin with (snapshot NAME keeps the copy as it is now; BASE names the
# snapshot that restore copies).
BASE=base
if on_postgres; then
  COPY=${PG_TEST_DB}_copy
  trap 'for db in $COPY ${PG_TEST_DB}_kept $PG_TEST_DB; do
          psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1
        done
        rm -rf "$WORK"' EXIT
  snapshot_db() { [ "$1" = base ] && echo "$PG_TEST_DB" || echo "${PG_TEST_DB}_$1"; }
  snapshot() { psql "$QM_TEST_PG" -qAtc "CREATE DATABASE $(snapshot_db "$1") TEMPLATE $COPY"; }
  restore() {
    psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS $COPY WITH (FORCE)" >/dev/null 2>&1
    psql "$QM_TEST_PG" -qAtc "CREATE DATABASE $COPY TEMPLATE $(snapshot_db "$BASE")"
    DB="$QM_TEST_PG dbname=$COPY"
  }
else
  cp "$DB" "$WORK/base.db"
  snapshot() { cp "$DB" "$WORK/$1.db"; }
  restore() {
    DB=$WORK/copy.db
    rm -f "$DB" "$DB-wal" "$DB-shm" "$DB-sessions"
    cp "$WORK/$BASE.db" "$DB"
  }
fi
restore_and_run() {
  restore
  RUN[1]=$DB
}

# state: db_state without the times of the versions' histories (a run and
# its recovery save at other moments).
state() { db_state | sed -E 's/"time":"[^"]*",?//'; }

# start_run [STEP]: the run in the background, as its own process
# ($RUN_PID). With STEP (as the record names it: "created temporary") it
# waits once its record of STEP has committed: it creates $PAUSE_FILE and
# goes on when that is removed.
PAUSE_FILE=$WORK/paused
start_run() {
  rm -f "$PAUSE_FILE"
  if [ $# -gt 0 ]; then
    QM_TEST_RUN_PAUSE=$1 QM_TEST_RUN_PAUSE_FILE=$PAUSE_FILE \
      "$CARTOVAL" --user alice "${RUN[@]}" >"$WORK/run_out" 2>&1 &
  else
    "$CARTOVAL" --user alice "${RUN[@]}" >"$WORK/run_out" 2>&1 &
  fi
  RUN_PID=$!
}

restore_and_run
NEVER=$(state)
# How long a run lasts here, for random kills within it.
started=$(date +%s%N)
expect_status "the whole run" 0 cv "${RUN[@]}"
RUN_MS=$((($(date +%s%N) - started) / 1000000 + 1))
FINISHED=$(state)
expect_eq "the finished run carried the selected edits" "1=P1 moved 4=P4 5=P5" \
  "$(rows_json DEFAULT Poles | jq -r 'select(.values.NAME != "bulk") | "\(.oid)=\(.values.NAME)"' | tr '\n' ' ' | sed 's/ $//')"
expect_eq "with the new poles" 300 "$(rows_json DEFAULT Poles | jq -r 'select(.values.NAME == "bulk") | .oid' | wc -l)"

# recover_after_kill: recovers after a kill, then checks that the database
# is as after the run ($OUTCOME=finished) or as before it (never); counts
# which.
OUTCOMES_FINISHED=0
OUTCOMES_NEVER=0
recover_after_kill() {
  local what=$1
  expect_status "$what: recover" 0 cv recover "$DB"
  RECOVERED=$OUT
  case "$RECOVERED" in *"Left alone"*) fail "$what: recover left the killed run alone: $RECOVERED" ;; esac
  local state
  state=$(state)
  OUTCOME=neither
  if [ "$state" = "$FINISHED" ]; then
    OUTCOME=finished
    OUTCOMES_FINISHED=$((OUTCOMES_FINISHED + 1))
  elif [ "$state" = "$NEVER" ]; then
    OUTCOME=never
    OUTCOMES_NEVER=$((OUTCOMES_NEVER + 1))
  else
    fail "$what: the database is neither as after the run nor as before it"
    diff <(echo "$FINISHED") <(echo "$state") >&2 || true
  fi
  expect_status "$what: check" 0 cv check "$DB"
  expect_eq "$what: check finds nothing" "$DB: no problems found" "$OUT"
}

# step_of TEXT: the step a run's description in TEXT names, in one word.
step_of() {
  case "$1" in
    *"no temporary version made"*) echo started ;;
    *"made the temporary version"*) echo created ;;
    *"carried the selected edits"*) echo carried ;;
    *"reconciled alice.design)"*) echo reconciled ;;
    *"posted alice.design_Temp"*) echo posted ;;
    *) echo none ;;
  esac
}

# Kills at random points of the run.
PHASES_SEEN=""
for attempt in $(seq 1 "$RANDOM_KILLS"); do
  restore_and_run
  start_run
  sleep "$(printf '0.%03d' $((RANDOM % RUN_MS % 1000)))"
  kill -KILL $RUN_PID 2>/dev/null || true
  wait $RUN_PID 2>/dev/null || true
  await_sessions_closed
  CHECKED=$(cv check "$DB" 2>&1 || true)
  PHASES_SEEN+=" $(step_of "$CHECKED")"
  recover_after_kill "random kill $attempt"
done
echo "random kills within the run's ${RUN_MS} ms: $OUTCOMES_FINISHED finished, $OUTCOMES_NEVER never started;" \
  "the record named:$(echo "$PHASES_SEEN" | tr ' ' '\n' | sort | uniq -c | tr -s ' \n' ' ')"

# pause_at STEP: a run from the copy, waiting right after its record of
# STEP ($RUN_PID; release lets it go on). Answers false, the run killed,
# when it ended without getting there (or took over 60 s, which only a
# broken run does).
pause_at() {
  restore_and_run
  start_run "$1"
  local deadline=$((SECONDS + 60))
  until [ -e "$PAUSE_FILE" ]; do
    if ! kill -0 $RUN_PID 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      kill -KILL $RUN_PID 2>/dev/null || true
      wait $RUN_PID 2>/dev/null || true
      echo "the run did not wait after [$1]:" >&2
      cat "$WORK/run_out" >&2
      return 1
    fi
    sleep 0.01
  done
}
release() { rm -f "$PAUSE_FILE"; }

# kill_at STEP: a run killed right after its record of STEP.
kill_at() {
  pause_at "$1" || return 1
  kill -KILL $RUN_PID
  wait $RUN_PID 2>/dev/null || true
  release
  await_sessions_closed
}

# A kill right after each step the record names: check names the run at
# that step; recover undoes it before its post and finishes it after.
for progress in started "created temporary" carried posted "reconciled design"; do
  step=${progress%% *}
  if ! kill_at "$progress"; then
    fail "no run was caught after [$progress]"
    continue
  fi
  CHECKED=$(cv check "$DB")
  expect_contains "check names the interrupted run ($step)" \
    "interrupted: the run of Quillmark.ReconcileSelected by alice on alice.design" "$CHECKED"
  expect_eq "at the step it was killed after" "$step" "$(step_of "$CHECKED")"
  recover_after_kill "a kill at [$step]"
  case "$step" in
    started)
      expect_eq "a run killed before its temporary version never happened" never "$OUTCOME"
      expect_contains "recover has nothing to undo" "Nothing had been posted and nothing was left to undo" \
        "$RECOVERED"
      ;;
    created | carried)
      expect_eq "a run killed before its post ($step) never happened" never "$OUTCOME"
      expect_contains "recover undoes a run that had not posted" \
        "Deleted the temporary version alice.design_Temp, which had not been posted" "$RECOVERED"
      ;;
    posted)
      expect_eq "a run killed after its post is finished" finished "$OUTCOME"
      expect_contains "recover finishes a run that had posted" "Finished: " "$RECOVERED"
      expect_contains "and reconciles the design version" "Reconciled alice.design with DEFAULT and saved it" \
        "$RECOVERED"
      ;;
    reconciled)
      expect_eq "a run killed after the design version's save is finished" finished "$OUTCOME"
      expect_contains "recover only ends it" "Finished: " "$RECOVERED"
      ;;
  esac
done
echo "after all kills: $OUTCOMES_FINISHED finished, $OUTCOMES_NEVER never started"

# A paused run is under way: recover and check leave it alone, a second run
# on the design version is refused, and the first finishes when it goes on.
if pause_at "created temporary"; then
  SEEN=$(cv recover "$DB")
  PAUSED=$(state)
  expect_contains "recover leaves a paused run alone" \
    "Left alone, under way in another process: the run of Quillmark.ReconcileSelected by alice on alice.design" "$SEEN"
  expect_status "check while the run is paused" 0 cv check "$DB"
  expect_eq "check does not call a paused run interrupted" "$DB: no problems found" "$OUT"
  expect_status "a second run on the design version" 1 cv "${RUN[@]}"
  expect_contains "is refused" "a run on alice.design is under way in another process" "$ERR"
  expect_eq "nothing changed while the run was paused" "$PAUSED" "$(state)"
  release
  status=0
  wait $RUN_PID || status=$?
  expect_eq "the paused run finishes" 0 "$status"
  expect_eq "and the database is as after the run" "$FINISHED" "$(state)"
else
  fail "the run was never caught paused after making its temporary version"
fi

# The next run on the design version recovers an interrupted one first:
# here one killed after its post, then the same carry again, which finds
# nothing more to carry of the selected features.
if kill_at posted; then
  expect_status "the next run" 0 cv "${RUN[@]:0:4}" --select Poles:6 --target DEFAULT --post-deletes none \
    Quillmark.ReconcileSelected
  expect_contains "finishes the interrupted run first" \
    "Finished: the run of Quillmark.ReconcileSelected by alice on alice.design (posted " "$OUT"
  expect_eq "then carries its own selection" "1=P1 moved 4=P4 5=P5 6=P6" \
    "$(rows_json DEFAULT Poles | jq -r 'select(.values.NAME != "bulk") | "\(.oid)=\(.values.NAME)"' | tr '\n' ' ' | sed 's/ $//')"
  expect_status "check" 0 cv check "$DB"
else
  fail "no run was caught after its post"
fi

# A temporary version kept with conflicts, settled and posted later by the
# post command alone: a kill before that post leaves the kept version as it
# was (still kept, for a later post), one after it finishes the post. Pole 1
# stays in conflict in the design version, so that post ends with it unsaved
# (status 6), and so does its recovery.
BASE=base
restore_and_run
edit DEFAULT '{"op": "update", "class": "Poles", "oid": 1, "values": {"NAME": "P1 north"}}'
expect_status "a carry meeting a conflict" 6 cv "${RUN[@]}"
expect_contains "keeps its temporary version" "Kept the temporary version alice.design_Temp" "$OUT"
expect_status "settle its conflict" 0 cv resolve "$DB" alice.design_Temp Poles:1 --keep theirs --target DEFAULT
snapshot kept
BASE=kept
RUN=(run "$DB" --version alice.design_Temp --reconcile DEFAULT Quillmark.PostSelected)
restore_and_run
KEPT=$(state)
expect_status "the post of the kept version" 6 cv "${RUN[@]}"
POSTED=$(state)
if kill_at carried; then
  expect_status "recover after a kill before the post" 0 cv recover "$DB"
  expect_contains "undoes nothing" "Nothing had been posted; alice.design_Temp stays kept as it was" "$OUT"
  expect_eq "the kept version stays as it was" "$KEPT" "$(state)"
  expect_contains "and kept" "kept: the run of Quillmark.PostSelected by alice on alice.design" "$(cv check "$DB")"
else
  fail "no post was caught before it posted"
fi
if kill_at posted; then
  expect_status "recover after a kill after the post" 6 cv recover "$DB"
  expect_contains "names the conflict left" "conflict: Poles 1" "$OUT"
  expect_eq "finishes the post" "$POSTED" "$(state)"
  # (What the settled version held before is storage nobody reaches.)
  expect_eq "and removes the record" "$DB: no problems found" "$(cv check "$DB" | grep -v '^reclaimable: ')"
else
  fail "no post was caught after it posted"
fi

# A damaged record: check names it as a problem, recover removes it.
BASE=base
restore
sql="INSERT INTO META (key, value) VALUES ('run:alice.design', '{\"phase\": 1')"
if on_postgres; then psql "$DB" -qAtc "${sql/META/quillmark.meta}"; else sqlite3 "$DB" "${sql/META/qm_meta}"; fi
expect_status "check with a damaged record" 1 cv check "$DB"
expect_contains "names it" "problem: The record of the run on alice.design is damaged" "$OUT"
expect_status "recover with a damaged record" 0 cv recover "$DB"
expect_contains "removes it" "Removed a damaged record: The record of the run on alice.design is damaged" "$OUT"
expect_eq "then check finds nothing" "$DB: no problems found" "$(cv check "$DB")"
finish
