#!/usr/bin/env bash
# What a run tells a script: its exit status and its last line for each way
# a run can end, a dry run that leaves the database as it was and reports
# what the real run then carries, leftover temporary versions (removed,
# reported by check, named when a run meets one), and end of input or
# Ctrl-C at a dialog ending the run without posting.
source "$(dirname "$0")/lib.sh"
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }
rename() { printf '{"op": "update", "class": "Poles", "oid": %s, "values": {"NAME": "%s"}}' "$1" "$2"; }
last_line() { printf '%s\n' "$OUT" | tail -n 1; }
versions() { cv version list "$DB" --json | jq -r .name | tr '\n' ' ' | sed 's/ $//'; }
# Everything a user can see of the database: versions, rows, differences, check.
visible_state() { db_state; cv diff "$DB" alice.job DEFAULT --json --values; cv check "$DB"; }

edit DEFAULT "$(pole P1 1)" "$(pole P2 2)" "$(pole P3 3)"
cv version create "$DB" job --parent DEFAULT >/dev/null
edit alice.job "$(pole P4 4)" "$(rename 1 P1-job)" '{"op": "delete", "class": "Poles", "oid": 2}'

# Each way a run ends: status, and the last line saying what happened.
# (name | status | last line | arguments of run after the version)
BEFORE=$(visible_state)
while IFS='|' read -r what status line args; do
  # shellcheck disable=SC2086
  expect_status "$what" "$status" cv run "$DB" --version alice.job $args </dev/null
  expect_eq "$what: last line" "$line" "$(last_line)"
  expect_eq "$what: no temporary version is left" "DEFAULT alice.design alice.job" "$(versions)"
done <<'CASES'
chooser cancelled|4|Nothing was posted: the target-version chooser was cancelled|--select Poles:1 --cancel Quillmark.ReconcileSelected
target not offered|2|Nothing was posted: a dialog could not be answered (see the message above)|--select Poles:1 --target alice.design --post-deletes none Quillmark.ReconcileSelected
delete not offered|2|Nothing was posted: a dialog could not be answered (see the message above)|--select Poles:1 --target DEFAULT --post-deletes Poles:3 Quillmark.ReconcileSelected
command not enabled|3|Nothing was posted: the command Quillmark.ReconcileSelected is not enabled here|Quillmark.ReconcileSelected
unknown command|2|Nothing was saved: no command Quillmark.Frobnicate is loaded (loaded: Quillmark.ReconcileSelected, Quillmark.PostSelected, Quillmark.MarkAsDeleted)|--select Poles:1 Quillmark.Frobnicate
marks discarded|0|Dropped the unsaved edits of alice.job|--select Poles:1 --end discard Quillmark.MarkAsDeleted
CASES
expect_eq "runs that posted nothing changed nothing" "$BEFORE" "$(visible_state)"
expect_status "a session without edits is not called saved" 0 cv run "$DB" --version alice.job --reconcile DEFAULT \
  --select Poles:1 --end discard Quillmark.MarkAsDeleted
expect_contains "reconciled, nothing saved" "Dropped the unsaved edits of alice.job" "$OUT"

# A dry run goes through the whole workflow and reports it, then leaves the
# database exactly as it was; the real run carries what it reported.
RUN_ARGS=(--version alice.job --select Poles:1,4 --target DEFAULT --post-deletes all Quillmark.ReconcileSelected)
expect_status "dry run" 0 cv run "$DB" --dry-run "${RUN_ARGS[@]}"
DRY=$OUT
expect_eq "dry run: last line" "Dry run, nothing was changed. Would post 3 edits to DEFAULT: 1 insert, 1 update, 1 delete" \
  "$(last_line)"
expect_eq "the dry run changed nothing" "$BEFORE" "$(visible_state)"
expect_status "dry run as JSON" 0 cv run "$DB" --dry-run --json "${RUN_ARGS[@]}"
DRY_JSON=$OUT
expect_eq "the JSON report is one object" "1" "$(printf '%s\n' "$DRY_JSON" | jq -s length)"
expect_eq "the JSON dry run changed nothing" "$BEFORE" "$(visible_state)"
expect_status "real run" 0 cv run "$DB" "${RUN_ARGS[@]}"
expect_eq "the real run carries what the dry run showed" \
  "$(printf '%s\n' "$DRY" | sed -n '/^Would carry/,/^alice.job holds/p' | sed 's/^Would carry/Carried/')" \
  "$(printf '%s\n' "$OUT" | sed -n '/^Carried/,/^alice.job holds/p')"
expect_eq "what the dry run's JSON listed is what DEFAULT now holds of job" \
  '{"class":"Poles","kind":"insert","oid":4,"values":{"BUILDSTATUS":"ASBUILT","HEIGHT":null,"NAME":"P4","SHAPE":"POINT (4 4)"}}
{"changes":{"BUILDSTATUS":{"new":"ASBUILT","old":"DESIGN"},"NAME":{"new":"P1-job","old":"P1"}},"class":"Poles","kind":"update","oid":1}
{"class":"Poles","kind":"delete","oid":2,"values":{"BUILDSTATUS":"DESIGN","HEIGHT":null,"NAME":"P2","SHAPE":"POINT (2 2)"}}' \
  "$(printf '%s\n' "$DRY_JSON" | jq -c '.posts[0].carried[]')"
expect_eq "DEFAULT after the run" "1=P1-job 3=P3 4=P4" \
  "$(rows_json DEFAULT Poles | jq -r '"\(.oid)=\(.values.NAME)"' | tr '\n' ' ' | sed 's/ $//')"

# Conflicts: the temporary version is kept with the walk's work and the
# commands that settle, post or remove it are named.
edit alice.job "$(rename 3 P3-ours)"
edit DEFAULT "$(rename 3 P3-theirs)"
expect_status "conflicts left" 6 cv run "$DB" --version alice.job --select Poles:3 --target DEFAULT Quillmark.ReconcileSelected
expect_contains "the conflict" "conflict: Poles 3" "$OUT"
expect_contains "names how to post the kept version" \
  "Then post with: cartoval run $DB_IN_COMMAND --version alice.job_Temp --reconcile DEFAULT Quillmark.PostSelected" "$OUT"
expect_eq "conflicts: last line" "Nothing was posted: the reconcile of alice.job_Temp found conflicts (listed above)" "$(last_line)"
expect_status "check with a kept temporary version" 0 cv check "$DB"
expect_contains "check names it with the commands" \
  "kept: the run of Quillmark.ReconcileSelected by alice on alice.job (kept alice.job_Temp with the selected edits its reconcile with DEFAULT held back in conflict); see its conflicts with: cartoval conflicts $DB_IN_COMMAND alice.job_Temp DEFAULT; or remove it with: cartoval version delete $DB_IN_COMMAND alice.job_Temp" "$OUT"

# The same run again removes the run's own kept version first, and keeps
# its new one the same way.
expect_status "the run again" 6 cv run "$DB" --version alice.job --select Poles:3 --target DEFAULT Quillmark.ReconcileSelected
expect_contains "removes the kept version" \
  "Removed the temporary version alice.job_Temp that the earlier run on alice.job kept with conflicts" "$OUT"
expect_contains "and keeps its own" "Kept the temporary version alice.job_Temp" "$OUT"
cv version delete "$DB" alice.job_Temp >/dev/null

# A version under that name that no run kept (made by hand) is a leftover:
# check reports it; a run that meets it is refused before anything is
# saved, the selection's marks discarded as asked, and names the command
# that removes it.
cv version create "$DB" job_Temp --parent alice.job >/dev/null
expect_status "check with a leftover temporary version" 0 cv check "$DB"
expect_contains "check names it with the command" \
  "leftover: the temporary version alice.job_Temp of alice.job; remove it with: cartoval version delete $DB_IN_COMMAND alice.job_Temp" "$OUT"
MARKS_BEFORE=$(rows_json alice.job Poles)
expect_status "a run meeting the leftover" 1 cv run "$DB" --version alice.job --select Poles:1 --target DEFAULT \
  --end discard Quillmark.MarkAsDeleted Quillmark.ReconcileSelected
expect_contains "the run names the command" "remove it with: cartoval version delete $DB_IN_COMMAND alice.job_Temp" "$OUT"
expect_contains "the run names the refusal" \
  "Nothing was posted: A version named alice.job_Temp already exists (left under alice.job by an earlier run)" "$(last_line)"
expect_contains "the marks are discarded" "Dropped the unsaved edits of alice.job" "$OUT"
expect_eq "nothing the run was to discard was saved" "$MARKS_BEFORE" "$(rows_json alice.job Poles)"
cv version delete "$DB" alice.job_Temp >/dev/null
expect_status "check without leftovers" 0 cv check "$DB"
expect_eq "check says it found nothing" "$DB: no problems found" "$OUT"

# End of input and Ctrl-C at the picker (which takes its close box for OK)
# end the run without posting. script(1) gives the run a terminal; Ctrl-C
# is typed once the picker is on the screen.
edit alice.job '{"op": "delete", "class": "Poles", "oid": 3}'
BEFORE=$(visible_state)
on_terminal_until_picker() {
  local last_keys=$1
  rm -f "$WORK/keys" "$WORK/screen"
  mkfifo "$WORK/keys"
  script -qec "'$CARTOVAL' --user alice run '$DB' --version alice.job --select Poles:4 Quillmark.ReconcileSelected; echo \"status \$?\"" \
    /dev/null <"$WORK/keys" >"$WORK/screen" &
  local pid=$!
  exec 3>"$WORK/keys"
  printf '1\n' >&3
  for _ in $(seq 1 600); do
    grep -q "Type a node's key" "$WORK/screen" 2>/dev/null && break
    sleep 0.1
  done
  printf "$last_keys" >&3
  exec 3>&-
  wait "$pid" || true
  tr -d '\r' <"$WORK/screen"
}
for keys in '' '\003'; do
  SCREEN=$(on_terminal_until_picker "$keys")
  expect_contains "[$keys] the picker was shown" "Select Deleted Features" "$SCREEN"
  expect_contains "[$keys] cancelled" "status 4" "$SCREEN"
  expect_contains "[$keys] nothing posted" 'Nothing was posted: the input ended at the dialog "Select Deleted Features"' "$SCREEN"
  expect_eq "[$keys] nothing changed, no temporary version" "$BEFORE" "$(visible_state)"
done
expect_contains "Ctrl-C is named" 'Ctrl-C was pressed at the dialog "Select Deleted Features"' "$SCREEN"

finish
