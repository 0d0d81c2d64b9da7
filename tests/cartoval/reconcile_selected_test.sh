#!/usr/bin/env bash
# cartoval run Quillmark.ReconcileSelected with the chooser answered by
# --target and the picker by --post-deletes: only the selected inserts and
# updates and the chosen deletes reach the target; the design version keeps
# the rest.
source "$(dirname "$0")/lib.sh"
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }
rename() { printf '{"op": "update", "class": "%s", "oid": %s, "values": {"NAME": "%s"}}' "$1" "$2" "$3"; }
names() { rows_json "$1" "$2" | jq -r '"\(.oid)=\(.values.NAME)"' | tr '\n' ' ' | sed 's/ $//'; }
statuses() { rows_json "$1" "$2" | jq -r '"\(.oid)=\(.values.BUILDSTATUS)"' | tr '\n' ' ' | sed 's/ $//'; }
diff_of() { cv diff "$DB" "$1" "$2" --json | jq -r '"\(.class) \(.kind) \(.oid)"' | sort | tr '\n' ',' | sed 's/,$//'; }

inspection() { printf '{"op": "insert", "class": "Inspections", "values": {"POLE_ID": %s}}' "$1"; }

# DEFAULT: three poles, an inspection of poles 2 and 3 each, two lines; the
# design version job under it.
edit DEFAULT "$(pole P1 1)" "$(pole P2 2)" "$(pole P3 3)" "$(inspection 2)" "$(inspection 3)" \
  '{"op": "insert", "class": "Lines", "values": {"NAME": "L1"}, "shape": "LINESTRING (1 1, 2 2)"}' \
  '{"op": "insert", "class": "Lines", "values": {"NAME": "L2"}, "shape": "LINESTRING (2 2, 3 3)"}'
cv version create "$DB" job --parent DEFAULT >/dev/null
# In job: two inserts (4 selected, 5 not), each with a new inspection; two
# updates (1 selected, 3 not); deletes of pole 2 with its inspection 1 and of
# line 1, chosen for posting, and of line 2 and inspection 2 of pole 3, not.
edit alice.job "$(pole P4 4)" "$(pole P5 5)" "$(inspection 4)" "$(inspection 5)" \
  "$(rename Poles 1 P1-job)" "$(rename Poles 3 P3-job)" \
  '{"op": "delete", "class": "Poles", "oid": 2}' '{"op": "delete", "class": "Inspections", "oid": 1}' \
  '{"op": "delete", "class": "Inspections", "oid": 2}' \
  '{"op": "delete", "class": "Lines", "oid": 1}' '{"op": "delete", "class": "Lines", "oid": 2}'
DEFAULT_LINES_BEFORE=$(rows_json DEFAULT Lines)
DEFAULT_INSPECTION_2=$(rows_json DEFAULT Inspections | jq -c 'select(.oid == 2)')

# Without an answer for the chooser (standard input is no terminal) the run
# fails naming the option, and nothing changes.
BEFORE=$(db_state)
expect_status "no --target" 2 cv run "$DB" --version alice.job --select Poles:1,4 Quillmark.ReconcileSelected </dev/null
expect_contains "the add-in reports the missing answer" \
  '[Quillmark] ReconcileSelected_OnClick - ' "$OUT"
expect_contains "names the option to give" "give --target NAME or --cancel" "$OUT"
expect_status "no --post-deletes" 2 cv run "$DB" --version alice.job --select Poles:1,4 --target DEFAULT \
  Quillmark.ReconcileSelected </dev/null
expect_contains "names a delete and the option to give" "(Poles:2); give --post-deletes" "$ERR"
expect_status "a target that is no ancestor" 2 cv run "$DB" --version alice.job --select Poles:1 \
  --target alice.design --post-deletes none Quillmark.ReconcileSelected </dev/null
expect_contains "names the offered versions" "offered: DEFAULT" "$OUT$ERR"
expect_status "cancel" 4 cv run "$DB" --version alice.job --select Poles:1 --cancel Quillmark.ReconcileSelected
expect_contains "cancel says nothing was posted" "Nothing was posted: the target-version chooser was cancelled" "$OUT"
expect_status "--target with --cancel" 2 cv run "$DB" --version alice.job --select Poles:1 --cancel --target DEFAULT Quillmark.ReconcileSelected
expect_status "a listed delete that is not offered" 2 cv run "$DB" --version alice.job --select Poles:1 \
  --target DEFAULT --post-deletes Poles:3 Quillmark.ReconcileSelected </dev/null
expect_contains "names the delete" "Poles:3" "$OUT$ERR"
# The picker's failure ends the run early; the temporary version it had
# made holds nothing saved and is removed.
expect_contains "the empty temporary version is removed" "Removed the temporary version alice.job_Temp" "$OUT"
expect_contains "the last line says nothing was posted" "Nothing was posted: a dialog could not be answered" \
  "$(echo "$OUT" | tail -n 1)"
expect_status "--post-deletes all with a list" 2 cv run "$DB" --version alice.job --select Poles:1 \
  --target DEFAULT --post-deletes all --post-deletes Poles:2 Quillmark.ReconcileSelected
expect_eq "failed and cancelled runs changed nothing" "$BEFORE" "$(db_state)"

expect_status "reconcile selected" 0 cv run "$DB" --version alice.job --select Poles:1,4 \
  --target DEFAULT --post-deletes Poles:2 --post-deletes Lines:1 Quillmark.ReconcileSelected
RUN_OUT=$OUT

# The target holds exactly the carried edits, stamped "ASBUILT".
expect_eq "DEFAULT poles" "1=P1-job 3=P3 4=P4" "$(names DEFAULT Poles)"
expect_eq "DEFAULT stamps" "1=ASBUILT 3=DESIGN 4=ASBUILT" "$(statuses DEFAULT Poles)"
expect_eq "DEFAULT lines: the chosen delete went, the other stayed as it was" \
  "$(echo "$DEFAULT_LINES_BEFORE" | jq -c 'select(.oid == 2)')" "$(rows_json DEFAULT Lines | jq -c .)"
# Pole 2's inspection went with it; the selected pole's new inspection came;
# the unchosen delete left inspection 2 as it was, under its object ID.
expect_eq "DEFAULT inspections" "2 3" "$(oids DEFAULT Inspections)"
expect_eq "DEFAULT inspection 2 unchanged" "$DEFAULT_INSPECTION_2" "$(rows_json DEFAULT Inspections | jq -c 'select(.oid == 2)')"
expect_eq "the carried inspection" "4" "$(field_of DEFAULT Inspections 3 POLE_ID)"
# The design version keeps the edits that were not carried.
expect_eq "what job still holds against DEFAULT" \
  "Inspections delete 2,Inspections insert 4,Lines delete 2,Poles insert 5,Poles update 3" "$(diff_of alice.job DEFAULT)"
expect_eq "the temporary version is gone" "DEFAULT alice.design alice.job" "$(cv version list "$DB" --json | jq -r .name | tr '\n' ' ' | sed 's/ $//')"
expect_status "check" 0 cv check "$DB"
expect_eq "the run reports what it carried and what stays pending" "Ran Quillmark.ReconcileSelected
Carried from alice.job_Temp to DEFAULT:
  CLASS        KIND    OID  WHAT
  -----------  ------  ---  ------------------------------------------------------------
  Poles        insert  4    SHAPE=POINT (4 4), NAME=P4, BUILDSTATUS=ASBUILT, HEIGHT=NULL
  Poles        update  1    NAME: P1 -> P1-job, BUILDSTATUS: DESIGN -> ASBUILT
  Poles        delete  2    SHAPE=POINT (2 2), NAME=P2, BUILDSTATUS=DESIGN, HEIGHT=NULL
  Lines        delete  1    SHAPE=LINESTRING (1 1, 2 2), NAME=L1, BUILDSTATUS=DESIGN
  Inspections  insert  3    BUILDSTATUS=NULL, POLE_ID=4, DONE=NULL
  Inspections  delete  1    with Poles 2, BUILDSTATUS=NULL, POLE_ID=2, DONE=NULL
Still pending in alice.job against DEFAULT:
  CLASS        KIND    OID  WHAT
  -----------  ------  ---  -----------------------------------------------------------
  Poles        insert  5    SHAPE=POINT (5 5), NAME=P5, BUILDSTATUS=DESIGN, HEIGHT=NULL
  Poles        update  3    NAME: P3 -> P3-job
  Lines        delete  2    SHAPE=LINESTRING (2 2, 3 3), NAME=L2, BUILDSTATUS=DESIGN
  Inspections  insert  4    BUILDSTATUS=NULL, POLE_ID=5, DONE=NULL
  Inspections  delete  2    BUILDSTATUS=NULL, POLE_ID=3, DONE=NULL
Saved the edits of alice.job
Posted 6 edits to DEFAULT: 2 inserts, 1 update, 3 deletes" "$RUN_OUT"

# A second run carries the rest: the other insert and update and the
# remaining delete.
expect_status "second run" 0 cv run "$DB" --version alice.job --select Poles:3,5 \
  --target DEFAULT --post-deletes all Quillmark.ReconcileSelected
expect_eq "DEFAULT poles after the second run" "1=P1-job 3=P3-job 4=P4 5=P5" "$(names DEFAULT Poles)"
expect_eq "DEFAULT lines after the second run" "" "$(oids DEFAULT Lines)"
expect_eq "DEFAULT inspections after the second run" "3 4" "$(oids DEFAULT Inspections)"
expect_eq "nothing left to carry" "" "$(diff_of alice.job DEFAULT)"
expect_status "check" 0 cv check "$DB"

# Marks made in the same run are unsaved edits of job when the run starts;
# carried features marked "DELETED" are gone from both versions at the end.
edit alice.job "$(rename Poles 4 P4-again)"
expect_status "mark and carry in one run" 0 cv run "$DB" --version alice.job --select Poles:4,5 \
  --target DEFAULT --post-deletes none Quillmark.MarkAsDeleted Quillmark.ReconcileSelected
expect_eq "the run reports both commands and the marked features' removal" "Ran Quillmark.MarkAsDeleted
Ran Quillmark.ReconcileSelected
Carried from alice.job_Temp to DEFAULT:
  CLASS  KIND    OID  WHAT
  -----  ------  ---  ------------------------------------------------------------
  Poles  delete  4    SHAPE=POINT (4 4), NAME=P4, BUILDSTATUS=ASBUILT, HEIGHT=NULL
  Poles  delete  5    SHAPE=POINT (5 5), NAME=P5, BUILDSTATUS=ASBUILT, HEIGHT=NULL
alice.job holds no edits that DEFAULT does not
Saved the edits of alice.job
Posted 2 edits to DEFAULT: 2 deletes" "$OUT"
expect_eq "DEFAULT without the marked poles" "1=P1-job 3=P3-job" "$(names DEFAULT Poles)"
expect_eq "job without the marked poles" "1=P1-job 3=P3-job" "$(names alice.job Poles)"
expect_eq "nothing left to carry after marking" "" "$(diff_of alice.job DEFAULT)"
expect_status "check" 0 cv check "$DB"

finish
