#!/usr/bin/env bash
# What a database says about itself: log (each saved state of a version,
# newest first, with its time, user, kind, label and rows; a database made
# before the history was kept still opens and says so) and classes (every
# class with its type, geometry, fields and rows in a version, the
# relationships and networks).
source "$(dirname "$0")/lib.sh"
START=$(date -u +%Y-%m-%dT%H:%M:%SZ)
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }
rename() { printf '{"op": "update", "class": "Poles", "oid": %s, "values": {"NAME": "%s"}}' "$1" "$2"; }
# history VERSION: kind|label|rows|user of each saved state, newest first.
history() { cv log "$DB" --version "$1" --json | jq -r '"\(.kind)|\(.label)|\(.rows)|\(.user)"'; }

edit DEFAULT "$(pole P1 1)" "$(pole P2 2)"
cv version create "$DB" job --parent DEFAULT >/dev/null
edit alice.job "$(pole P3 3)" "$(rename 1 P1-job)"
printf '%s\n' "$(rename 2 P2-bob)" | "$CARTOVAL" --user bob edit "$DB" --version DEFAULT - >/dev/null 2>&1
cv reconcile "$DB" alice.job DEFAULT >/dev/null
cv post "$DB" alice.job DEFAULT >/dev/null
expect_status "mark a pole" 0 cv run "$DB" --version job --select Poles:3 Quillmark.MarkAsDeleted
edit alice.job "$(pole P4 4)"
expect_status "carry the new pole" 0 cv run "$DB" --version job --select Poles:4 --target DEFAULT Quillmark.ReconcileSelected

# Each way a state is saved, by whom, with the rows it records: an edit
# session (the labels of its operations), a reconcile, a post in the target
# and in the version posted, the add-in's own operations, the creation.
expect_eq "the history of DEFAULT" "post|from alice.job_Temp; Edit Child Version|1|alice
post|from alice.job|2|alice
edit|update Poles 2|1|bob
edit|insert Poles 1; insert Poles 2|2|alice
create||0|alice" "$(history DEFAULT)"
expect_eq "the history of the design version" "reconcile|with DEFAULT|1|alice
edit|insert Poles 4|1|alice
edit|Flag as deleted|1|alice
post|to DEFAULT|2|alice
reconcile|with DEFAULT|2|alice
edit|insert Poles 3; update Poles 1|2|alice
create|from DEFAULT|0|alice" "$(history alice.job)"
END=$(date -u +%Y-%m-%dT%H:%M:%SZ)
expect_eq "every time is UTC, taken while the test ran" "" \
  "$(cv log "$DB" --version alice.job --json | jq -r --arg start "$START" --arg finish "$END" \
    'select((.time | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$") | not) or .time < $start or .time > $finish) | .time')"
expect_status "log as text" 0 cv log "$DB" --version job
expect_contains "a heading" "History of alice.job, newest first" "$OUT"
# On the server the test's login is an administrator acting for alice.
if on_postgres; then WHO="alice (by $(psql "$DB" -qAtc "SELECT session_user"))"; else WHO=alice; fi
expect_contains "the columns" "WHEN                  $(printf '%-*s' "${#WHO}" WHO)  WHAT       LABEL" "$OUT"
expect_contains "a line" "  $WHO  post       to DEFAULT" "$OUT"

# A version deleted takes its history with it: the temporary version of the
# run, made again under the same name, starts afresh.
cv version create "$DB" job_Temp --parent alice.job >/dev/null
expect_eq "a new version of an old name" "create|from alice.job|0|alice" "$(history alice.job_Temp)"
cv version delete "$DB" alice.job_Temp >/dev/null

while IFS='|' read -r what status args needle; do
  # shellcheck disable=SC2086
  expect_status "log: $what" "$status" cv log "$DB" $args
  expect_contains "log: $what names it" "$needle" "$ERR"
done <<'CASES'
a version that does not exist|1|--version nosuch|nosuch
no version named|2|--json|--version
CASES

# A database made before the history was kept: it opens, its versions show
# one unknown entry for what came before, and new saves are recorded.
BEFORE=$(db_state)
if on_postgres; then psql "$DB" -qAtc "DROP TABLE quillmark.history"; else sqlite3 "$DB" "DROP TABLE qm_history"; fi
expect_eq "the rows are all there" "$(printf '%s\n' "$BEFORE" | grep -v '"kind"')" "$(db_state | grep -v '"kind"')"
expect_eq "an older database's history" '{"acted_by":null,"kind":"unknown","label":"","rows":null,"time":null,"user":null}' \
  "$(cv log "$DB" --version DEFAULT --json)"
expect_status "log of it as text" 0 cv log "$DB" --version DEFAULT
expect_contains "says so" "unknown  unknown  unknown  saved before the history was kept  ?" "$OUT"
edit DEFAULT "$(rename 1 P1-later)"
expect_eq "a later save is recorded" "edit|update Poles 1|1|alice
unknown||null|null" "$(history DEFAULT)"
expect_status "check after that" 0 cv check "$DB"

# classes: the schema as it stands, each class with its rows in a version.
expect_status "classes as text" 0 cv classes "$DB" --version job
while IFS='|' read -r what needle; do
  expect_contains "classes: $what" "$needle" "$OUT"
done <<'CASES'
the heading|Classes, with their rows in alice.job:
a feature class in a dataset|Poles        feature simple           point     Electric  4     OBJECTID oid, SHAPE geometry, NAME text, BUILDSTATUS text, HEIGHT double
a junction class|Junctions    feature simple_junction  point     Electric  0
a table, fields in their order|Inspections  table                                        0     BUILDSTATUS text, OBJECTID oid, POLE_ID integer, DONE date
a relationship|PoleInspections  Poles   Inspections  Poles.OBJECTID = Inspections.POLE_ID  no
a composite one|PoleLabels       Poles   Labels       Poles.OBJECTID = Labels.FEATUREID     yes
the network|Network ElectricNet: Lines, Junctions; orphan junctions in Junctions
CASES
expect_eq "rows counted in the version asked for" "Poles=0 Poles=4" \
  "$(for v in design job; do cv classes "$DB" --version "$v" --json | jq -r '.classes[] | select(.name == "Poles") | "Poles=\(.rows)"'; done | tr '\n' ' ' | sed 's/ $//')"
# The JSON is the schema document: without the row counts it builds the
# same classes in a new database.
cv classes "$DB" --json | jq 'del(.version) | .classes |= map(del(.rows))' >"$WORK/schema.json"
cv init "$WORK/copy.db" >/dev/null
cv schema "$WORK/copy.db" "$WORK/schema.json" >/dev/null
expect_eq "the schema builds the same classes" "$(jq -S . "$WORK/schema.json")" \
  "$(cv classes "$WORK/copy.db" --json | jq -S 'del(.version) | .classes |= map(del(.rows))')"
expect_status "classes of a version that does not exist" 1 cv classes "$DB" --version nosuch
expect_contains "names it" "nosuch" "$ERR"

finish
