#!/usr/bin/env bash
# init, schema, version list/create/delete, rows and check from a shell, and
# bad input: each mistake gives an error naming the thing and changes nothing.
source "$(dirname "$0")/lib.sh"

# init and schema
expect_status "init" 0 cv init "$DB"
expect_contains "init names the root version" "DEFAULT" "$OUT"
expect_status "init over an existing file" 1 cv init "$DB"
expect_contains "init over an existing file names it" "$DB" "$ERR"
expect_status "schema" 0 cv schema "$DB" "$HERE/network.json"

# Versions: created under the user's name, listed parents first.
expect_status "version create" 0 cv version create "$DB" design --parent DEFAULT
expect_eq "version create prints the full name" "alice.design" "$OUT"
expect_status "version create under design" 0 cv version create "$DB" child --parent alice.design
expect_status "version list" 0 cv version list "$DB" --json
expect_eq "version list --json" \
  '{"access":"public","name":"DEFAULT","owner":"alice","parent":null}
{"access":"public","name":"alice.design","owner":"alice","parent":"DEFAULT"}
{"access":"public","name":"alice.child","owner":"alice","parent":"alice.design"}' "$OUT"
expect_status "version list as a table" 0 cv version list "$DB"
expect_contains "version list as a table" "alice.child   alice.design" "$OUT"
expect_status "another user's version" 0 "$CARTOVAL" --user bob version create "$DB" design --parent DEFAULT
expect_eq "owned by bob" "bob.design" "$OUT"

# rows: an empty class lists no rows; rows saved in a version are seen by it
# and by a child created after the save, not by the parent.
expect_status "rows of an empty class" 0 cv rows "$DB" --version DEFAULT Poles --json
expect_eq "no rows" "" "$OUT"
edit alice.design '{"op": "insert", "class": "Poles", "values": {"NAME": "P1", "HEIGHT": 9.5}, "shape": "POINT (1 2)"}' \
  '{"op": "insert", "class": "Poles", "shape": "POINT (3 4)"}'
expect_status "rows as a table" 0 cv rows "$DB" --version alice.design Poles
expect_contains "rows as a table: heading" "OID  SHAPE" "$OUT"
expect_contains "rows as a table: a row" "POINT (1 2)  P1" "$OUT"
expect_contains "rows as a table: NULL" "POINT (3 4)  NULL" "$OUT"
expect_eq "the parent does not see the child's rows" "" "$(oids DEFAULT Poles)"
cv version create "$DB" later --parent alice.design >/dev/null
expect_eq "a new child sees its parent's saved rows" "1 2" "$(oids alice.later Poles)"
expect_eq "a double as a number" "9.5" "$(field_of alice.later Poles 1 HEIGHT)"
expect_eq "a shape as WKT" '"POINT (1 2)"' "$(field_of alice.later Poles 1 SHAPE)"
expect_eq "null as null" "null" "$(field_of alice.later Poles 2 NAME)"

# check passes on a sound database.
expect_status "check" 0 cv check "$DB"
expect_contains "check" "no problems found" "$OUT"

# version delete: refused while the version has children; a leaf goes.
expect_status "delete a version with a child" 1 cv version delete "$DB" alice.design
expect_contains "the refusal names the reason" "child" "$ERR"
expect_status "delete a leaf" 0 cv version delete "$DB" alice.child
expect_status "delete a missing version" 1 cv version delete "$DB" alice.child
expect_contains "names the missing version" "alice.child" "$ERR"

# Bad input changes nothing.
BEFORE=$(db_state)
LONG=$(printf 'v%.0s' $(seq 1 300))
for name in "x'; DROP TABLE versions; --" 'with space' 'semi;colon' 'quo"te' "$LONG" ''; do
  expect_status "version create [$name]" 1 cv version create "$DB" "$name" --parent DEFAULT
  [ -n "$ERR" ] || fail "version create [$name] gives no error text"
done
expect_status "version create with a name taken" 1 cv version create "$DB" design --parent DEFAULT
expect_contains "names the version" "alice.design" "$ERR"
expect_status "init in a missing folder" 1 cv init "$WORK/no/such/folder.db"
expect_contains "names the file" "folder.db" "$ERR"
expect_status "version create under a missing parent" 1 cv version create "$DB" x --parent alice.nobody
expect_contains "names the missing parent" "alice.nobody" "$ERR"
expect_status "rows of an unknown class" 1 cv rows "$DB" --version DEFAULT 'Nope"; DROP'
expect_contains "names the class" 'Nope"; DROP' "$ERR"
expect_status "rows of an unknown version" 1 cv rows "$DB" --version alice.nobody Poles
expect_contains "names the version" "alice.nobody" "$ERR"
echo '{"classes": [' >"$WORK/broken.json"
expect_status "schema that is not JSON" 1 cv schema "$DB" "$WORK/broken.json"
expect_contains "names the schema file" "broken.json" "$ERR"
echo '{"classes": [{"name": "Bad", "type": "table", "fields": [{"name": "X", "type": "colour"}]}]}' >"$WORK/bad_type.json"
expect_status "schema with an unknown field type" 1 cv schema "$DB" "$WORK/bad_type.json"
expect_contains "names the field type" "colour" "$ERR"
expect_status "schema file missing" 1 cv schema "$DB" "$WORK/missing.json"
expect_contains "names the missing schema file" "missing.json" "$ERR"
expect_eq "bad input changed nothing" "$BEFORE" "$(db_state)"

# Files that are no database, and servers that cannot be reached: named
# without the connection string's password.
echo "just text" >"$WORK/text.db"
expect_status "a file that is not a database" 1 cv version list "$WORK/text.db"
expect_contains "names the file" "text.db" "$ERR"
expect_eq "the file is left alone" "just text" "$(cat "$WORK/text.db")"
expect_status "a missing file" 1 cv check "$WORK/nothing.db"
expect_contains "names the missing file" "nothing.db" "$ERR"
[ ! -e "$WORK/nothing.db" ] || fail "opening a missing file created it"
for location in "postgresql://alice:s3cret@%2F$(basename "$WORK")%2Fnowhere/net" \
  "host=$WORK/nowhere dbname=net user=alice password=s3cret"; do
  expect_status "a server that is not there [$location]" 1 cv version list "$location"
  expect_contains "says it cannot connect" "Cannot connect to the database" "$ERR"
  case "$OUT$ERR" in *s3cret*) fail "the password was printed: $ERR" ;; esac
done

# check names each broken invariant and exits non-zero: a version whose head
# state is gone (written into the database behind the engine's back).
if on_postgres; then
  psql "$DB" -qc "UPDATE quillmark.versions SET head = 999999 WHERE name = 'alice.later'"
else
  python3 - "$DB" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE qm_versions SET head = 999999 WHERE name = 'alice.later'")
db.commit()
PY
fi
expect_status "check on a broken database" 1 cv check "$DB"
expect_contains "check names the problem" "problem: The head state 999999 of version alice.later does not exist" "$OUT"

# Usage errors exit with 2.
expect_status "no command" 2 cv
expect_status "unknown command" 2 cv frobnicate "$DB"

finish
