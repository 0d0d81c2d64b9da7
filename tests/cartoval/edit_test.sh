#!/usr/bin/env bash
# cartoval edit: JSON lines applied through the host's editor, one edit
# operation each; new features come out "DESIGN" from the add-in's extension;
# a bad line stops the command naming the line, and nothing is saved.
source "$(dirname "$0")/lib.sh"
make_network_db

cat >"$WORK/edits.jsonl" <<'LINES'
{"op": "insert", "class": "Poles", "values": {"NAME": "P1", "HEIGHT": 9.5, "BUILDSTATUS": "ASBUILT"}, "shape": "POINT (1 1)"}
{"op": "insert", "class": "Poles", "values": {"NAME": "P2", "SHAPE": "POINT (2 2)"}}

{"op": "insert", "class": "Lines", "values": {"NAME": "L1"}, "shape": "LINESTRING (1 1, 2 2)"}
{"op": "insert", "class": "Ducts", "values": {"NAME": "D1"}, "shape": "LINESTRING (0 0, 1 1)"}
{"op": "insert", "class": "Inspections", "values": {"POLE_ID": 1, "DONE": "2024-05-01"}}
LINES
expect_status "edit from a file" 0 cv edit "$DB" --version alice.design "$WORK/edits.jsonl"
expect_eq "edit prints each line's result" '{"oid":1}
{"oid":2}
{"oid":1}
{"oid":1}
{"oid":1}' "$OUT"
expect_eq "edit says what it saved" "Saved 5 edit operations in alice.design" "$ERR"

# The extension stamps new features whatever the field held; a table row and
# a class without the field get no stamp.
expect_eq "Poles stamped" '"DESIGN" "DESIGN"' "$(rows_json alice.design Poles | jq -c .values.BUILDSTATUS | tr '\n' ' ' | sed 's/ $//')"
expect_eq "Lines stamped" '"DESIGN"' "$(field_of alice.design Lines 1 BUILDSTATUS)"
expect_eq "a table row is not stamped" "null" "$(field_of alice.design Inspections 1 BUILDSTATUS)"
expect_eq "Ducts has no field to stamp" '{"NAME":"D1","SHAPE":"LINESTRING (0 0, 1 1)"}' \
  "$(rows_json alice.design Ducts | jq -c '.values')"
expect_eq "a date" '"2024-05-01T00:00:00Z"' "$(field_of alice.design Inspections 1 DONE)"
expect_eq "the parent is untouched" "" "$(oids DEFAULT Poles)"

# Updates and deletes from standard input; an update keeps the stamp it is given.
printf '%s\n' \
  '{"op": "update", "class": "Poles", "oid": 1, "values": {"HEIGHT": 12, "BUILDSTATUS": "ASBUILT"}, "shape": "POINT (5 5)"}' \
  '{"op": "delete", "class": "Poles", "oid": 2}' \
  '{"op": "update", "class": "Inspections", "oid": 1, "values": {"DONE": null}}' >"$WORK/more.jsonl"
expect_status "edit from standard input" 0 cv edit "$DB" --version alice.design - <"$WORK/more.jsonl"
expect_eq "edit prints each line's result" '{"ok":true}
{"ok":true}
{"ok":true}' "$OUT"
expect_eq "updated row" '{"BUILDSTATUS":"ASBUILT","HEIGHT":12,"NAME":"P1","SHAPE":"POINT (5 5)"}' \
  "$(rows_json alice.design Poles | jq -c 'select(.oid == 1) | .values')"
expect_eq "deleted row gone" "1" "$(oids alice.design Poles)"
expect_eq "a value set to null" "null" "$(field_of alice.design Inspections 1 DONE)"

# Each bad line fails naming the line (the third of the file: two good lines
# come first) and what is wrong, and nothing of the file is saved.
GOOD1='{"op": "insert", "class": "Poles", "values": {"NAME": "never"}, "shape": "POINT (9 9)"}'
GOOD2='{"op": "update", "class": "Poles", "oid": 1, "values": {"NAME": "never"}}'
BEFORE=$(db_state)
while IFS='|' read -r bad names; do
  printf '%s\n' "$GOOD1" "$GOOD2" "$bad" >"$WORK/bad.jsonl"
  expect_status "bad line [$bad]" 1 cv edit "$DB" --version alice.design "$WORK/bad.jsonl"
  expect_contains "names the line [$bad]" "line 3" "$ERR"
  expect_contains "names what is wrong [$bad]" "$names" "$ERR"
  expect_contains "says nothing was saved [$bad]" "nothing was saved" "$ERR"
done <<CASES
{"op": "insert", "class": "Poles"|not valid JSON
["insert", "Poles"]|expected a JSON object
{"op": "move", "class": "Poles"}|"move"
{"op": "insert", "class": "Poles", "valeus": {}}|"valeus"
{"op": "insert", "class": "Pylons"}|Pylons
{"op": "insert", "class": "Poles", "values": {"COLOUR": "red"}}|COLOUR
{"op": "insert", "class": "Poles", "values": {"HEIGHT": "tall"}}|HEIGHT
{"op": "insert", "class": "Poles", "values": {"NAME": 7}}|NAME
{"op": "insert", "class": "Poles", "shape": "POINT (1"}|POINT (1
{"op": "insert", "class": "Poles", "shape": "POINT (1e200 1)"}|1e200 is not a coordinate
{"op": "insert", "class": "Poles", "shape": "POINT (1 2) trailing garbage"}|text follows the geometry
{"op": "insert", "class": "Inspections", "shape": "POINT (1 1)"}|Inspections
{"op": "insert", "class": "Inspections", "values": {"DONE": "2024-02-30"}}|2024-02-30
{"op": "insert", "class": "Poles", "oid": 5}|"oid"
{"op": "update", "class": "Poles", "oid": 99, "values": {"NAME": "x"}}|99
{"op": "update", "class": "Poles", "oid": -1}|"oid"
{"op": "delete", "class": "Poles"}|"oid"
{"op": "delete", "class": "Poles", "oid": 2}|2
{"op": "delete", "class": "Poles", "oid": 1, "values": {}}|"values"
{"op": "insert", "class": "Inspections", "values": {"POLE_ID": 18446744073709551615}}|18446744073709551615 at /values/POLE_ID is out of range
{"op": "insert", "class": "Inspections", "values": {"POLE_ID": 9223372036854775808}}|out of range
{"op": "update", "class": "Poles", "oid": 18446744073709551617}|"oid"
$(python3 -c 'print("{\"op\": \"insert\", \"class\": \"Poles\", \"values\": " + "{\"a\":" * 70000 + "1" + "}" * 70001 + "|nest deeper than 64")')
CASES
expect_eq "bad lines saved nothing" "$BEFORE" "$(db_state)"

expect_status "edit a missing version" 1 cv edit "$DB" --version alice.nobody "$WORK/edits.jsonl"
expect_contains "names the version" "alice.nobody" "$ERR"
expect_status "edit a missing file" 1 cv edit "$DB" --version alice.design "$WORK/none.jsonl"
expect_contains "names the file" "none.jsonl" "$ERR"
expect_eq "failed edits saved nothing" "$BEFORE" "$(db_state)"
expect_status "check" 0 cv check "$DB"

finish
