#!/usr/bin/env bash
# Input beyond what any real use gives is refused at once with an error
# naming it, and nothing is saved: a shape nested 30,000 levels deep (GEOS
# overflowed its stack reading it), a selection file or an edit line
# without end (/dev/zero), a schema document without end.
source "$(dirname "$0")/lib.sh"
make_network_db
edit DEFAULT '{"op": "insert", "class": "Poles", "values": {"NAME": "P1"}, "shape": "POINT (1 1)"}'
BEFORE=$(db_state)

collections() { printf 'GEOMETRYCOLLECTION (%.0s' $(seq "$1"); printf 'POINT (1 2)'; printf ')%.0s' $(seq "$1"); }
DEEP=$(collections 30000)
for line in "{\"op\": \"insert\", \"class\": \"Poles\", \"shape\": \"$DEEP\"}" \
            "{\"op\": \"update\", \"class\": \"Poles\", \"oid\": 1, \"values\": {\"SHAPE\": \"$DEEP\"}}"; do
  expect_status "a shape nested 30,000 levels deep" 1 cv edit "$DB" --version DEFAULT - <<<"$line"
  expect_contains "names the nesting" "parentheses nest deeper than 64 levels; nothing was saved" "$ERR"
done

RUN=(run "$DB" --version alice.design --target DEFAULT Quillmark.ReconcileSelected)
expect_status "a selection file without end" 2 cv "${RUN[@]}" --select-file /dev/zero
expect_contains "names the file and the line" \
  "/dev/zero line 1 is longer than 64 KiB, longer than a selection file may be" "$ERR"
expect_status "a selection without end" 2 cv "${RUN[@]}" --select-file <(yes '{"class": "Poles", "oid": 1}')
expect_contains "names the line past the limit" "line 2314099: the input holds more than 64 MiB" "$ERR"
expect_status "an edit line without end" 1 cv edit "$DB" --version DEFAULT /dev/zero
expect_contains "names the line" "/dev/zero line 1 is longer than 64 MiB, longer than an edit line may be; nothing was saved" \
  "$ERR"
expect_status "a schema without end" 1 cv schema "$DB" /dev/zero
expect_contains "names the file" "/dev/zero holds more than 64 MiB, more than a schema document may" "$ERR"
expect_eq "nothing was saved" "$BEFORE" "$(db_state)"

# A selection from a pipe is read in one pass.
edit alice.design '{"op": "insert", "class": "Poles", "values": {"NAME": "P2"}, "shape": "POINT (2 2)"}'
expect_status "a selection from a pipe" 0 cv "${RUN[@]}" --select-file <(echo '{"class": "Poles", "oid": 2}')
expect_eq "carries the selected row" '"P2"' "$(field_of DEFAULT Poles 2 NAME)"

finish
