# Through Debian's pgbouncer: in session mode every command works as on the
# server itself, the marks of edit sessions and runs included; in
# transaction mode every command is refused at once, naming the pooling
# mode, and leaves nothing behind on the pooled server sessions.
source "$(dirname "$0")/../cartoval/lib.sh" "$1"
: "${QM_TEST_PGBOUNCER:?names no pgbouncer: run the suites through ./run test}"
POOLED="$QM_TEST_PGBOUNCER dbname=$PG_TEST_DB"

# Session mode: the whole cycle, and a mark held through the pooler seen
# by a connection of its own to the server.
cv init "$POOLED" >/dev/null
cv schema "$POOLED" "$HERE/network.json" >/dev/null
cv version create "$POOLED" design --parent DEFAULT >/dev/null
printf '%s\n' '{"op":"insert","class":"Poles","values":{"NAME":"P1"},"shape":"POINT (1 1)"}' |
  cv edit "$POOLED" --version alice.design - >/dev/null || fail "edit through the pooler"
expect_status "reconcile through the pooler" 0 cv reconcile "$POOLED" alice.design DEFAULT
expect_status "post through the pooler" 0 cv post "$POOLED" alice.design DEFAULT
expect_eq "the post, read on the server" "1" "$(oids DEFAULT Poles)"
expect_status "check through the pooler" 0 cv check "$POOLED"
# An edit session held open through the pooler (its input not yet ended)
# marks the version for every other connection.
mkfifo "$WORK/edits"
cv edit "$POOLED" --version alice.design "$WORK/edits" >/dev/null 2>&1 &
editor=$!
exec 3>"$WORK/edits"
printf '%s\n' '{"op":"update","class":"Poles","oid":1,"values":{"NAME":"P1b"}}' >&3
deadline=$((SECONDS + 60))
until cv status "$DB" --version alice.design --json | jq -e '.being_edited' >/dev/null; do
  [ $SECONDS -lt $deadline ] || { fail "the session held through the pooler is not seen"; break; }
  sleep 0.02
done
expect_status "delete a version edited through the pooler" 1 cv version delete "$DB" alice.design
exec 3>&-
wait "$editor" || fail "the edit session through the pooler"
expect_eq "its edit" '"P1b"' "$(field_of alice.design Poles 1 NAME)"

# Transaction mode: the alias qm_pooled_by_transaction pools the database
# qm_pooled so.
psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS qm_pooled WITH (FORCE)" -c "CREATE DATABASE qm_pooled"
cv init "$QM_TEST_PG dbname=qm_pooled" >/dev/null
BY_TRANSACTION="$QM_TEST_PGBOUNCER dbname=qm_pooled_by_transaction"
for command in "init @" "rows @ --version DEFAULT Poles" "status @ --version DEFAULT" "version create @ x --parent DEFAULT"; do
  read -ra words <<<"${command//@/DB_HERE}"
  expect_status "$command in transaction mode" 1 cv "${words[@]/DB_HERE/$BY_TRANSACTION}"
  expect_contains "$command names the mode" "transaction or statement pooling, as pgbouncer's pool_mode = transaction" "$ERR"
done
expect_eq "no lock and no prepared statement left on the pooled sessions" "0 0" \
  "$(psql "$QM_TEST_PG dbname=qm_pooled" -qAtc "SELECT (SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a USING (pid)
                                                        WHERE l.locktype = 'advisory' AND a.datname = 'qm_pooled')
                                                || ' ' || (SELECT count(*) FROM pg_stat_activity
                                                           WHERE datname = 'qm_pooled' AND query ILIKE 'PREPARE%')")"
expect_eq "nothing made through it" "DEFAULT" "$(cv version list "$QM_TEST_PG dbname=qm_pooled" --json | jq -r .name)"
psql "$QM_TEST_PG" -qAtc "DROP DATABASE qm_pooled WITH (FORCE)"
finish
