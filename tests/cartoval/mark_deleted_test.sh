#!/usr/bin/env bash
# cartoval run with Quillmark.MarkAsDeleted: the selection is marked
# "DELETED" on exactly the selected features that have the field; --end
# discard keeps nothing; a disabled or unknown command fails.
source "$(dirname "$0")/lib.sh"
make_network_db
edit alice.design \
  '{"op": "insert", "class": "Poles", "values": {"NAME": "P1"}, "shape": "POINT (1 1)"}' \
  '{"op": "insert", "class": "Poles", "values": {"NAME": "P2"}, "shape": "POINT (2 2)"}' \
  '{"op": "insert", "class": "Poles", "values": {"NAME": "P3"}, "shape": "POINT (3 3)"}' \
  '{"op": "insert", "class": "Lines", "values": {"NAME": "L1"}, "shape": "LINESTRING (1 1, 2 2)"}' \
  '{"op": "insert", "class": "Ducts", "values": {"NAME": "D1"}, "shape": "LINESTRING (0 0, 1 1)"}'
statuses() { rows_json alice.design "$1" | jq -r '"\(.oid)=\(.values.BUILDSTATUS)"' | tr '\n' ' ' | sed 's/ $//'; }

# --end discard drops the marks.
expect_status "run, discarding" 0 cv run "$DB" --version alice.design --select Poles:1 --end discard Quillmark.MarkAsDeleted
expect_contains "says what was dropped" "Dropped the unsaved edits of alice.design" "$OUT"
expect_eq "nothing marked after discard" "1=DESIGN 2=DESIGN 3=DESIGN" "$(statuses Poles)"

# A mixed selection: two poles, a line and a duct (which has no BUILDSTATUS).
expect_status "run MarkAsDeleted" 0 cv run "$DB" --version alice.design \
  --select Poles:1,3 --select Lines:1 --select Ducts:1 Quillmark.MarkAsDeleted
expect_contains "says what was saved" "Saved the edits of alice.design" "$OUT"
expect_eq "selected poles marked" "1=DELETED 2=DESIGN 3=DELETED" "$(statuses Poles)"
expect_eq "selected line marked" "1=DELETED" "$(statuses Lines)"
expect_eq "the duct is unchanged" '{"NAME":"D1","SHAPE":"LINESTRING (0 0, 1 1)"}' "$(rows_json alice.design Ducts | jq -c .values)"
expect_eq "the parent is untouched" "" "$(oids DEFAULT Poles)"

# Without a selection the command is disabled: an error, nothing saved.
BEFORE=$(db_state)
expect_status "disabled command" 3 cv run "$DB" --version alice.design Quillmark.MarkAsDeleted
expect_contains "names the disabled command" "Quillmark.MarkAsDeleted is not enabled" "$ERR"
expect_status "unknown command" 2 cv run "$DB" --version alice.design --select Poles:2 Quillmark.Frobnicate
expect_contains "names the unknown command" "Quillmark.Frobnicate" "$ERR"
expect_contains "lists the loaded commands" "Quillmark.MarkAsDeleted" "$ERR"
# A later command that fails drops what an earlier one did in the session.
expect_status "second command unknown" 2 cv run "$DB" --version alice.design --select Poles:2 \
  Quillmark.MarkAsDeleted Quillmark.Frobnicate
expect_status "selecting a missing feature" 1 cv run "$DB" --version alice.design --select Poles:99 Quillmark.MarkAsDeleted
expect_contains "names the feature" "99" "$ERR"
expect_status "selecting a table row" 1 cv run "$DB" --version alice.design --select Inspections:1 Quillmark.MarkAsDeleted
expect_contains "names the class" "Inspections" "$ERR"
for bad in "Poles" "Poles:" "Poles:x" "Poles:1,,2" "Poles:0" ":1" "Poles:99999999999"; do
  expect_status "malformed --select [$bad]" 2 cv run "$DB" --version alice.design --select "$bad" Quillmark.MarkAsDeleted
  expect_contains "quotes the malformed selection [$bad]" "$bad" "$ERR"
done
expect_status "a missing library" 1 cv --library "$WORK/none.so" run "$DB" --version alice.design --select Poles:2 Quillmark.MarkAsDeleted
expect_contains "names the library" "none.so" "$ERR"
expect_status "--end with a bad value" 2 cv run "$DB" --version alice.design --select Poles:2 --end maybe Quillmark.MarkAsDeleted
expect_eq "failed runs saved nothing" "$BEFORE" "$(db_state)"
expect_status "check" 0 cv check "$DB"

finish
