#!/usr/bin/env bash
# Looking at a version without changing it: diff --values in both
# directions, status (pending edits per class and kind, build statuses,
# conflicts a reconcile would meet, leftover temporary versions) as text and
# JSON, and the program's version.
source "$(dirname "$0")/lib.sh"
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }
rename() { printf '{"op": "update", "class": "Poles", "oid": %s, "values": {"NAME": "%s"}}' "$1" "$2"; }

edit DEFAULT "$(pole P1 1)" "$(pole P2 2)" '{"op": "insert", "class": "Inspections", "values": {"POLE_ID": 2}}'
cv version create "$DB" job --parent DEFAULT >/dev/null
edit alice.job "$(pole P3 3)" '{"op": "update", "class": "Poles", "oid": 1, "values": {"NAME": "P1-job", "HEIGHT": 7.5}, "shape": "POINT (1 5)"}' \
  '{"op": "delete", "class": "Poles", "oid": 2}' '{"op": "delete", "class": "Inspections", "oid": 1}'

# diff --values: each kind with its values; a delete hanging on another
# delete names it; the direction is said, also when the arguments are reversed.
expect_status "diff --values --json" 0 cv diff "$DB" alice.job DEFAULT --values --json
expect_eq "diff --values --json" \
  '{"class":"Poles","kind":"insert","oid":3,"values":{"BUILDSTATUS":"DESIGN","HEIGHT":null,"NAME":"P3","SHAPE":"POINT (3 3)"}}
{"changes":{"HEIGHT":{"new":7.5,"old":null},"NAME":{"new":"P1-job","old":"P1"},"SHAPE":{"new":"POINT (1 5)","old":"POINT (1 1)"}},"class":"Poles","kind":"update","oid":1}
{"class":"Poles","kind":"delete","oid":2,"values":{"BUILDSTATUS":"DESIGN","HEIGHT":null,"NAME":"P2","SHAPE":"POINT (2 2)"}}
{"class":"Inspections","dependent_of":"Poles 2","kind":"delete","oid":1,"values":{"BUILDSTATUS":null,"DONE":null,"POLE_ID":2}}' "$OUT"
expect_status "diff --values" 0 cv diff "$DB" alice.job DEFAULT --values
expect_contains "the header says the direction" "Edits of alice.job that DEFAULT does not hold" "$OUT"
expect_contains "an update's changed fields" "Poles        update  1    SHAPE: POINT (1 1) -> POINT (1 5), NAME: P1 -> P1-job, HEIGHT: NULL -> 7.5" "$OUT"
expect_contains "a dependent delete" "Inspections  delete  1    with Poles 2" "$OUT"
expect_status "diff reversed" 0 cv diff "$DB" DEFAULT alice.job
expect_eq "reversed: says none, and which way round shows the edits" \
  "Edits of DEFAULT that alice.job does not hold: none
(alice.job descends from DEFAULT; its own edits: cartoval diff DB alice.job DEFAULT)" "$OUT"
expect_eq "diff --json without --values keeps its lines" '{"class":"Poles","kind":"insert","oid":3}' \
  "$(cv diff "$DB" alice.job DEFAULT --json | head -n 1)"

# status: the same edits counted per class and kind; the build statuses of
# the version; a conflict that a reconcile would meet; a leftover temporary
# version; and nothing changed by looking.
edit alice.job "$(rename 1 P1-ours)"
edit DEFAULT "$(rename 1 P1-theirs)"
cv version create "$DB" job_Temp --parent alice.job >/dev/null
BEFORE=$(db_state)
expect_status "status" 0 cv status "$DB" --version alice.job
expect_eq "status as text" "Version alice.job, a child of DEFAULT
Owner: alice; access: public (alice may edit it)
Child versions: none
Pending edits that DEFAULT does not hold: 1 insert, 1 update, 2 deletes
  CLASS        INSERTS  UPDATES  DELETES
  -----------  -------  -------  -------
  Poles        1        1        1
  Inspections  0        0        1
Build statuses:
  CLASS        DESIGN  DELETED  ASBUILT  OTHER
  -----------  ------  -------  -------  -----
  Poles        2       0        0        0
  Junctions    0       0        0        0
  Lines        0       0        0        0
  Inspections  0       0        0        0
Edit session: none open
Conflicts with DEFAULT on reconcile: 1 (cartoval conflicts $DB_IN_COMMAND alice.job)
  conflict: Poles 1
Temporary version alice.job_Temp is left; remove it with: cartoval version delete $DB_IN_COMMAND alice.job_Temp" "$OUT"
expect_status "status --json" 0 cv status "$DB" --version alice.job --json
expect_eq "status as JSON" \
  '{"access":"public","being_edited":false,"build_statuses":{"Inspections":{"ASBUILT":0,"DELETED":0,"DESIGN":0,"other":0},"Junctions":{"ASBUILT":0,"DELETED":0,"DESIGN":0,"other":0},"Lines":{"ASBUILT":0,"DELETED":0,"DESIGN":0,"other":0},"Poles":{"ASBUILT":0,"DELETED":0,"DESIGN":2,"other":0}},"children":[],"conflicts":[{"class":"Poles","oid":1}],"editable":true,"merge_by":"row","owner":"alice","parent":"DEFAULT","pending":{"Inspections":{"delete":1},"Poles":{"delete":1,"insert":1,"update":1}},"temporary_versions":["alice.job_Temp"],"version":"alice.job"}' \
  "$OUT"
expect_status "status of the root" 0 cv status "$DB" --version DEFAULT
expect_contains "the root has no parent" "Version DEFAULT (the root)" "$OUT"
expect_contains "its children" "Child versions: alice.design, alice.job" "$OUT"
expect_status "status of a missing version" 1 cv status "$DB" --version alice.nobody
expect_contains "names it" "alice.nobody" "$ERR"
expect_eq "status changed nothing" "$BEFORE" "$(db_state)"

expect_status "the program's version" 0 cv --version
expect_contains "cartoval --version" "cartoval " "$OUT"

finish
