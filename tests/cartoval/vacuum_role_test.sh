#!/usr/bin/env bash
# vacuum reclaims what no version reaches and compacts the tables; on a
# server, a role that does not own the tables gets what it can (the
# reclaim), is told which tables it could not compact and whose they are,
# never the server's raw warning, and the exit status is not 0.
source "$(dirname "$0")/lib.sh"

make_network_db
# A reconcile leaves the design's old head, which no version reaches.
edit alice.design '{"op":"insert","class":"Poles","values":{"NAME":"P-1"},"shape":"POINT (1 1)"}'
edit DEFAULT '{"op":"insert","class":"Poles","values":{"NAME":"P-2"},"shape":"POINT (2 2)"}'
cv reconcile "$DB" alice.design DEFAULT >/dev/null

if on_postgres; then
  # A role of this test only, with the grants docs/server.md gives an editor;
  # on a server the login is the user, so it runs cartoval as itself.
  EDITOR_ROLE=qm_vacuum_editor_$$
  trap 'psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS $PG_TEST_DB WITH (FORCE)" >/dev/null 2>&1
        psql "$QM_TEST_PG" -qAtc "DROP ROLE IF EXISTS $EDITOR_ROLE" >/dev/null 2>&1; rm -rf "$WORK"' EXIT
  psql "$QM_TEST_PG" -qAtc "CREATE ROLE $EDITOR_ROLE LOGIN"
  psql "$DB" -qAt -c "GRANT USAGE ON SCHEMA quillmark TO $EDITOR_ROLE" \
    -c "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA quillmark TO $EDITOR_ROLE" \
    -c "GRANT USAGE ON ALL SEQUENCES IN SCHEMA quillmark TO $EDITOR_ROLE"
  OWNER=$(psql "$DB" -qAtc "SELECT tableowner FROM pg_tables WHERE schemaname = 'quillmark' AND tablename = 'images'")
  EDITOR_DB="$DB user=$EDITOR_ROLE"

  expect_status "vacuum by a role that does not own the tables" 1 "$CARTOVAL" vacuum "$EDITOR_DB"
  case "$OUT" in
    "Reclaimed "[1-9]*) ;;
    *) fail "what it could do, it did not: $OUT" ;;
  esac
  expect_contains "it names the tables and their owner" \
    "cartoval: error: could not compact the tables of $EDITOR_DB: quillmark.images, quillmark.entries, quillmark.states and quillmark.keys belong to the role $OWNER" \
    "$ERR"
  expect_contains "and who may compact them" "(run vacuum as $OWNER)" "$ERR"
  case "$ERR$OUT" in
    *WARNING* | *skipping* | *"permission denied"*) fail "the server's warning was printed: $ERR" ;;
  esac
  expect_eq "the error is one line" 1 "$(wc -l <<<"$ERR")"
  expect_status "check after it" 0 "$CARTOVAL" check "$EDITOR_DB"
  expect_contains "nothing is left to reclaim" "no problems found" "$OUT"
  case "$OUT" in *reclaimable*) fail "vacuum left storage to reclaim: $OUT" ;; esac
fi

expect_status "vacuum by the tables' owner" 0 cv vacuum "$DB"
expect_eq "it reports only what it reclaimed" "" "$ERR"
expect_contains "it says so" "Reclaimed" "$OUT"

finish
