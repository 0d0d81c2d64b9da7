# Failover: a primary and a synchronous streaming standby of their own;
# clients name both in one connection string (host=a,b with
# target_session_attrs=read-write). Posts run in a loop; one of them is
# stopped in the middle, inside its write transaction (it waits for the
# database's write lock, which the test holds: a hand-off, not a sleep),
# by stopping the primary at once; the standby is promoted and the loop goes
# on. Every post reported successful is on the new primary, the
# interrupted one is not there at all and goes through when done again, a
# selective run cut short by the failure (it waits after a step, through its
# pause point, when the primary stops) is settled by recover, and check
# passes. The time from the stop to the first successful post is printed.
source "$(dirname "$0")/../cartoval/lib.sh" "$1"
PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
now_ms() { date +%s%3N; }

PAIR=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-failover.XXXXXX")
[ "$(id -u)" -eq 0 ] && chown postgres: "$PAIR"
stop_pair() {
  for data in "$PAIR/a" "$PAIR/b"; do
    [ -d "$data" ] && as_pg "$PG_BIN/pg_ctl" -D "$data" -m immediate -w -s stop >/dev/null 2>&1 || true
  done
  rm -rf "$PAIR"
}
trap 'stop_pair; psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS $PG_TEST_DB WITH (FORCE)" >/dev/null 2>&1; rm -rf "$WORK"' EXIT
PORT_A=$(free_port)
PORT_B=$(free_port)
server_options="-k $PAIR -c listen_addresses= -c fsync=off -c full_page_writes=off"
as_pg "$PG_BIN/initdb" -D "$PAIR/a" -U quillmark -A trust -E UTF8 --locale=C --no-sync >/dev/null
as_pg "$PG_BIN/pg_ctl" -D "$PAIR/a" -l "$PAIR/a.log" -w -s start \
  -o "-p $PORT_A $server_options -c synchronous_standby_names=* -c synchronous_commit=on"
as_pg "$PG_BIN/pg_basebackup" -D "$PAIR/b" -h "$PAIR" -p "$PORT_A" -U quillmark -R --checkpoint=fast --no-sync
as_pg "$PG_BIN/pg_ctl" -D "$PAIR/b" -l "$PAIR/b.log" -w -s start -o "-p $PORT_B $server_options"
PRIMARY="host=$PAIR port=$PORT_A user=quillmark"
STANDBY="host=$PAIR port=$PORT_B user=quillmark"
until [ "$(psql "$PRIMARY dbname=postgres" -qAtc "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'")" = 1 ]; do
  sleep 0.02
done
psql "$PRIMARY dbname=postgres" -qAtc "CREATE DATABASE water"
BOTH="host=$PAIR,$PAIR port=$PORT_A,$PORT_B user=quillmark dbname=water target_session_attrs=read-write"

cv init "$BOTH" >/dev/null
cv schema "$BOTH" "$HERE/network.json" >/dev/null
cv version create "$BOTH" work --parent DEFAULT >/dev/null
cv version create "$BOTH" design --parent DEFAULT >/dev/null
echo '{"op":"insert","class":"Poles","values":{"NAME":"D"},"shape":"POINT (0 9)"}' |
  cv edit "$BOTH" --version alice.design - >/dev/null

# A selective run of alice.design, waiting once it made its temporary
# version, while the posts go on.
QM_TEST_RUN_PAUSE="created temporary" QM_TEST_RUN_PAUSE_FILE=$WORK/paused \
  "$CARTOVAL" --user alice run "$BOTH" --version alice.design --select-where Poles:NAME=D --target DEFAULT \
  Quillmark.ReconcileSelected >"$WORK/run_out" 2>&1 &
run_pid=$!
until [ -e "$WORK/paused" ]; do
  kill -0 $run_pid 2>/dev/null || { fail "the run ended before its pause: $(cat "$WORK/run_out")"; break; }
  sleep 0.02
done

# edit_once N: a pole "N" edited into alice.work, unless it holds it.
edit_once() {
  cv rows "$BOTH" --version alice.work Poles --json | jq -r .values.NAME | grep -qx "$1" ||
    printf '{"op":"insert","class":"Poles","values":{"NAME":"%s"},"shape":"POINT (%s 0)"}\n' "$1" "$1" |
    cv edit "$BOTH" --version alice.work - >/dev/null
}
# post_once N: alice.work, holding the pole "N", posted to DEFAULT; the
# post's exit status in $WORK/status_N, its output in $WORK/post_N.
post_once() {
  local status=0
  cv post "$BOTH" alice.work DEFAULT >"$WORK/post_$1" 2>&1 || status=$?
  echo $status >"$WORK/status_$1"
}
for n in 1 2 3; do edit_once $n; post_once $n; done

# The hand-off: the test holds the write lock, so the next post waits for
# it inside its transaction; once it waits, the primary stops at once.
mkfifo "$WORK/holder"
psql "$PRIMARY dbname=water" -qAt <"$WORK/holder" >/dev/null 2>&1 &
exec 3>"$WORK/holder"
edit_once 4
echo "BEGIN; SELECT pg_advisory_xact_lock(1364023124, 0);" >&3   # the engine's write lock ("QMWT", 0)
post_once 4 &
poster=$!
until [ "$(psql "$PRIMARY dbname=water" -qAtc "SELECT count(*) FROM pg_locks
                                               WHERE locktype = 'advisory' AND NOT granted AND classid = 1364023124")" = 1 ]; do
  sleep 0.02
done
stopped=$(now_ms)
as_pg "$PG_BIN/pg_ctl" -D "$PAIR/a" -m immediate -w -s stop
wait "$poster"
exec 3>&-
kill -KILL $run_pid  # the run's client goes down with the primary
wait $run_pid 2>/dev/null || true
expect_eq "the interrupted post lost its connection (exit status 7)" "7" "$(cat "$WORK/status_4")"
expect_contains "and says so" "was lost" "$(cat "$WORK/post_4")"
as_pg "$PG_BIN/pg_ctl" -D "$PAIR/b" -w -s promote
first_success=""
for n in 4 5 6; do
  edit_once $n
  post_once $n
  [ -z "$first_success" ] && [ "$(cat "$WORK/status_$n")" = 0 ] && first_success=$(now_ms)
done
[ -n "$first_success" ] && echo "failover: $((first_success - stopped)) ms from the stop of the primary to the first successful post"

# On the new primary: every post that reported success, whole.
expect_eq "the statuses of the posts" "1:0 2:0 3:0 4:0 5:0 6:0" \
  "$(for n in 1 2 3 4 5 6; do printf '%s:%s ' $n "$(cat "$WORK/status_$n")"; done | sed 's/ $//')"
expect_eq "DEFAULT on the new primary" "1 2 3 4 5 6" \
  "$(cv rows "$STANDBY dbname=water" --version DEFAULT Poles --json 2>&1 | jq -r .values.NAME | sort -n | tr '\n' ' ' | sed 's/ $//')"
expect_contains "alice.work holds nothing DEFAULT lacks" "Edits of alice.work that DEFAULT does not hold: none" \
  "$(cv diff "$STANDBY dbname=water" alice.work DEFAULT)"
expect_status "recover on the new primary" 0 cv recover "$STANDBY dbname=water"
expect_contains "recover undoes the run" "Undone: the run of Quillmark.ReconcileSelected by alice on alice.design" "$OUT"
expect_eq "no temporary version left" "" \
  "$(cv version list "$STANDBY dbname=water" --json | jq -r 'select(.name | endswith("_Temp")) | .name')"
expect_status "check on the new primary" 0 cv check "$STANDBY dbname=water"
expect_contains "check finds nothing" "no problems found" "$OUT"
finish
