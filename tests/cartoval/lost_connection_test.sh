#!/usr/bin/env bash
# A connection to the server that is lost in the middle of a command is
# reported as lost, with the server's reason but never its raw notice, and
# with exit status 7; it is never taken for a missing row or a bad line, and
# nothing is saved. A row that is really missing is still named as such.
source "$(dirname "$0")/lib.sh"

make_network_db
edit DEFAULT '{"op":"insert","class":"Poles","values":{"NAME":"P-1"},"shape":"POINT (1 1)"}' \
  '{"op":"insert","class":"Poles","values":{"NAME":"P-2"},"shape":"POINT (2 2)"}'
BEFORE=$(db_state)

expect_status "an update of a row that is not there" 1 cv edit "$DB" --version DEFAULT \
  <<<'{"op":"update","class":"Poles","oid":99,"values":{"NAME":"x"}}'
expect_contains "the missing row is named" "line 1: Poles has no row 99; nothing was saved" "$ERR"

if on_postgres; then
  # An edit fed one line at a time: after its first line it waits for the
  # next with its connection idle, and the server ends that connection then.
  APPLICATION=qm_lost_$$
  mkfifo "$WORK/lines" "$WORK/results"
  "$CARTOVAL" --user alice edit "$DB application_name=$APPLICATION" --version DEFAULT \
    <"$WORK/lines" >"$WORK/results" 2>"$WORK/lost.err" &
  EDITOR=$!
  exec 3>"$WORK/lines" 4<"$WORK/results"
  echo '{"op":"update","class":"Poles","oid":1,"values":{"NAME":"renamed"}}' >&3
  read -r -u 4 FIRST
  expect_eq "the first line is applied" '{"ok":true}' "$FIRST"
  # pg_terminate_backend with a timeout returns once the process has ended.
  expect_eq "the server ends the edit's connection" t \
    "$(psql "$QM_TEST_PG" -qAtc "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity
                                 WHERE application_name = '$APPLICATION'")"
  echo '{"op":"update","class":"Poles","oid":2,"values":{"NAME":"renamed too"}}' >&3
  exec 3>&-
  STATUS=0
  wait "$EDITOR" || STATUS=$?
  exec 4<&-
  ERR=$(cat "$WORK/lost.err")
  expect_eq "a lost connection exits with its own status" 7 "$STATUS"
  expect_contains "it is reported as lost, and nothing was saved" \
    "cartoval: error: The connection to the database $DB application_name=$APPLICATION was lost (" "$ERR"
  expect_contains "the report ends saying nothing was saved" "); nothing was saved" "$ERR"
  case "$ERR" in
    *"has no row"* | *"line 2"*) fail "the lost connection was taken for the line's fault: $ERR" ;;
  esac
  case "$ERR" in
    *FATAL* | *"server closed the connection"*) fail "libpq's raw notice reached the terminal: $ERR" ;;
  esac
  expect_eq "the error is one line" 1 "$(wc -l <<<"$ERR")"
  expect_eq "nothing was saved" "$BEFORE" "$(db_state)"

  # A command caught at a known statement: a second client holds DEFAULT's
  # row of the versions table, so the command's write of DEFAULT's head
  # waits for it, and the server ends the waiting connection.
  edit alice.design '{"op":"insert","class":"Poles","values":{"NAME":"designed"},"shape":"POINT (3 3)"}'
  BEFORE=$(db_state)
  mkfifo "$WORK/holder_in" "$WORK/holder_out"
  psql "$DB" -qAtX <"$WORK/holder_in" >"$WORK/holder_out" 2>&1 &
  HOLDER=$!
  exec 5>"$WORK/holder_in" 6<"$WORK/holder_out"
  printf '%s\n' '{"op":"update","class":"Poles","oid":1,"values":{"NAME":"renamed"}}' \
    '{"op":"update","class":"Poles","oid":2,"values":{"NAME":"renamed too"}}' >"$WORK/two.jsonl"
  # lost_while_waiting WHAT COMMAND...: runs the cartoval command on the
  # database (named by application_name) while DEFAULT's row is held,
  # ends its connection once it waits for the row, and keeps its status in
  # $STATUS and its standard error in $ERR.
  lost_while_waiting() {
    local what=$1 application=qm_waiting_$$_$RANDOM
    shift
    echo "BEGIN; SELECT 'held' FROM quillmark.versions WHERE name = 'DEFAULT' FOR UPDATE;" >&5
    read -r -u 6 HELD
    expect_eq "$what: the row is held" held "$HELD"
    "$CARTOVAL" --user alice "$1" "$DB application_name=$application" "${@:2}" >/dev/null 2>"$WORK/waiting.err" &
    local command=$!
    for _ in $(seq 1000); do
      [ "$(psql "$QM_TEST_PG" -qAtc "SELECT count(*) FROM pg_stat_activity
                                     WHERE application_name = '$application' AND wait_event_type = 'Lock'")" = 1 ] &&
        break
      sleep 0.01
    done
    expect_eq "$what: the server ends the waiting connection" t \
      "$(psql "$QM_TEST_PG" -qAtc "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity
                                   WHERE application_name = '$application' AND wait_event_type = 'Lock'")"
    echo "COMMIT;" >&5
    STATUS=0
    wait "$command" || STATUS=$?
    ERR=$(cat "$WORK/waiting.err")
    expect_eq "$what: a lost connection exits with its own status" 7 "$STATUS"
    expect_contains "$what: it is reported as lost" \
      "The connection to the database $DB application_name=$application was lost" "$ERR"
    expect_contains "$what: as cartoval's error" "cartoval: error: " "$ERR"
    case "$ERR" in *FATAL* | *WARNING*) fail "$what: the server's raw notice was printed: $ERR" ;; esac
    expect_eq "$what: the error is one line" 1 "$(wc -l <<<"$ERR")"
    expect_eq "$what: nothing was saved" "$BEFORE" "$(db_state)"
  }
  lost_while_waiting "an edit's save" edit --version DEFAULT "$WORK/two.jsonl"
  expect_contains "the edit says nothing was saved, having read it again" "); nothing was saved" "$ERR"
  lost_while_waiting "a post" post alice.design DEFAULT
  # An import keeps the kind of the database's failure it stems from.
  printf '%s\n' '{"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"NAME": "T-1"},
    "geometry": {"type": "Point", "coordinates": [5, 5]}}]}' >"$WORK/trees.geojson"
  lost_while_waiting "an import" import "$WORK/trees.geojson" --version DEFAULT
  exec 5>&-
  wait "$HOLDER"
  exec 6<&-
fi

finish
