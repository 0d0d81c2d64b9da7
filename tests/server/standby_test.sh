# Readers on a streaming replica: every command that only reads gives on
# the hot standby what it gives on the primary, and opening the database
# there writes nothing; every command that would change something is
# refused at once (exit status 9), naming the standby and saying to use the
# primary.
source "$(dirname "$0")/../cartoval/lib.sh" "$1"
: "${QM_TEST_PG_STANDBY:?names no standby: run the suites through ./run test}"
STANDBY="$QM_TEST_PG_STANDBY dbname=$PG_TEST_DB"

cv init "$DB" >/dev/null
cv schema "$DB" "$HERE/network.json" >/dev/null
edit DEFAULT '{"op":"insert","class":"Poles","values":{"NAME":"P1"},"shape":"POINT (1 1)"}' \
  '{"op":"insert","class":"Poles","values":{"NAME":"P2"},"shape":"POINT (2 2)"}'
cv version create "$DB" design --parent DEFAULT >/dev/null
edit alice.design '{"op":"update","class":"Poles","oid":1,"values":{"NAME":"P1b"}}' \
  '{"op":"insert","class":"Poles","values":{"NAME":"P3"},"shape":"POINT (3 3)"}'
edit DEFAULT '{"op":"update","class":"Poles","oid":1,"values":{"NAME":"P1c"}}'  # a conflict with the design

# Until the standby has replayed everything the primary wrote.
await_standby() {
  local lsn deadline=$((SECONDS + 60))
  lsn=$(psql "$QM_TEST_PG" -qAtc "SELECT pg_current_wal_lsn()")
  until [ "$(psql "$QM_TEST_PG_STANDBY" -qAtc "SELECT pg_last_wal_replay_lsn() >= '$lsn'")" = t ]; do
    [ $SECONDS -lt $deadline ] || { fail "the standby did not replay the primary's writes in 60 s"; return 1; }
    sleep 0.02
  done
}
await_standby

# Each read-only command, on both servers: the same output.
reads=("rows @ --version alice.design Poles --json" "diff @ alice.design DEFAULT" "status @ --version alice.design --json"
       "log @ --version alice.design --json" "classes @ --json" "version list @ --json" "check @")
for read in "${reads[@]}"; do
  read -ra words <<<"${read//@/DB_HERE}"
  on_primary=$(cv "${words[@]/DB_HERE/$DB}" 2>&1) || fail "$read on the primary: $on_primary"
  on_standby=$(cv "${words[@]/DB_HERE/$STANDBY}" 2>&1) || fail "$read on the standby: $on_standby"
  # status says whether the user may edit: on a standby nobody edits.
  on_primary=${on_primary//\"editable\":true/\"editable\":false}
  # Each names its own location.
  expect_eq "$read on the standby" "${on_primary//"$DB"/DB}" "${on_standby//"$STANDBY"/DB}"
done
# conflicts reads what a reconcile would leave without reconciling.
for format in "" --json; do
  expect_status "conflicts $format on the primary" 6 cv conflicts "$DB" alice.design $format
  on_primary=$OUT
  expect_status "conflicts $format on the standby" 6 cv conflicts "$STANDBY" alice.design $format
  expect_eq "conflicts $format on the standby" "${on_primary//"$DB"/DB}" "${OUT//"$STANDBY"/DB}"
done
expect_contains "the conflict" "Poles 1" "$OUT$(cv conflicts "$STANDBY" alice.design)"
expect_status "export from the standby" 0 cv export "$STANDBY" "$WORK/standby.gpkg" --version alice.design
expect_eq "what the export holds" "3" "$(ogrinfo -ro -q -sql 'SELECT COUNT(*) AS n FROM Poles' "$WORK/standby.gpkg" | sed -n 's/.*n (Integer.*) = //p')"
expect_status "checkout from the standby" 0 cv checkout "$STANDBY" --version alice.design "$WORK/copy.gpkg"

# Opening wrote nothing, and holds no marks of its own there.
expect_eq "no session of ours left on the standby" "0" \
  "$(psql "$QM_TEST_PG_STANDBY" -qAtc "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'")"

# Every change is refused before it starts.
echo '{"op":"insert","class":"Poles","values":{"NAME":"P4"},"shape":"POINT (4 4)"}' >"$WORK/insert.jsonl"
changes=("edit @ --version alice.design -" "edit @ --version alice.design $WORK/insert.jsonl" "version create @ other --parent DEFAULT" "post @ alice.design DEFAULT"
         "reconcile @ alice.design DEFAULT" "vacuum @" "schema @ $HERE/network.json"
         "version delete @ alice.design" "publish @ --version DEFAULT")
for change in "${changes[@]}"; do
  read -ra words <<<"${change//@/DB_HERE}"
  expect_status "$change on the standby" 9 cv "${words[@]/DB_HERE/$STANDBY}" </dev/null
  expect_contains "$change names the standby" "its server is a standby replica (in recovery), which only reads; run the command against the primary" "$ERR"
done
# An edit session is refused as it starts, before it reads any input (the
# input here never ends while the command runs).
mkfifo "$WORK/never"
exec 4<>"$WORK/never"
expect_status "an edit session on the standby" 9 cv edit "$STANDBY" --version alice.design "$WORK/never"
exec 4>&-
expect_status "a selective run on the standby" 9 cv run "$STANDBY" --version alice.design --select Poles:1 \
  --target DEFAULT Quillmark.ReconcileSelected
expect_status "init on the standby" 9 cv init "$QM_TEST_PG_STANDBY dbname=postgres"

# The primary is untouched by all of it.
await_standby
expect_eq "the design version after the refusals" "1 2 3" "$(oids alice.design Poles)"
finish
