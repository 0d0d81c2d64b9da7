#!/usr/bin/env bash
# A password given in a location, in any of libpq's forms (a URI's user
# part, a URI's query, a key=value setting), shows nowhere: not in what any
# command prints on standard output or standard error, successful or not,
# nor in the files it writes. The commands cartoval names for the user to
# run leave the password out, so that they work with ~/.pgpass or
# PGPASSWORD. On PostgreSQL every command runs for real, the cluster's
# trust authentication accepting the unused password; on both backends
# every command also meets locations it cannot connect to.
source "$(dirname "$0")/lib.sh"
SECRET=Zq9pwNotToBeShown

# no_secret WHAT COMMAND...: runs COMMAND (output in $OUT and $ERR) and
# fails when the password shows in what it printed.
no_secret() {
  local what=$1
  shift
  "$@" >"$WORK/out" 2>"$WORK/err" </dev/null || true
  OUT=$(cat "$WORK/out")
  ERR=$(cat "$WORK/err")
  if grep -qF "$SECRET" "$WORK/out" "$WORK/err"; then
    fail "$what shows the password"
    printf 'stdout:\n%s\nstderr:\n%s\n' "$OUT" "$ERR" >&2
  fi
}

# every_command LOCATION WHAT: each command that takes a database location
# on LOCATION, with arguments that let it reach the database.
every_command() {
  local location=$1 what=$2
  no_secret "init ($what)" cv init "$location"
  no_secret "schema ($what)" cv schema "$location" "$HERE/network.json"
  no_secret "check ($what)" cv check "$location"
  no_secret "check --json ($what)" cv check "$location" --json
  no_secret "vacuum ($what)" cv vacuum "$location"
  no_secret "version list ($what)" cv version list "$location"
  no_secret "version create ($what)" cv version create "$location" spare --parent DEFAULT
  no_secret "version delete ($what)" cv version delete "$location" alice.spare
  no_secret "diff ($what)" cv diff "$location" alice.design DEFAULT
  no_secret "reconcile ($what)" cv reconcile "$location" alice.design DEFAULT
  no_secret "post ($what)" cv post "$location" alice.design DEFAULT
  no_secret "conflicts ($what)" cv conflicts "$location" alice.design
  no_secret "resolve ($what)" cv resolve "$location" alice.design Poles:1 --keep mine
  no_secret "rows ($what)" cv rows "$location" --version DEFAULT Poles
  no_secret "edit ($what)" cv edit "$location" --version DEFAULT /dev/null
  no_secret "run ($what)" cv run "$location" --version alice.design --select Poles:1 --target DEFAULT \
    Quillmark.ReconcileSelected
  no_secret "status ($what)" cv status "$location" --version alice.design
  no_secret "log ($what)" cv log "$location" --version DEFAULT
  no_secret "classes ($what)" cv classes "$location" --version DEFAULT
  no_secret "export ($what)" cv export "$location" --version DEFAULT "$WORK/export-$RANDOM.gpkg"
  no_secret "import ($what)" cv import "$location" "$WORK/absent.gpkg"
  no_secret "checkout ($what)" cv checkout "$location" --version alice.design "$WORK/copy-$RANDOM.gpkg"
  no_secret "checkin ($what)" cv checkin "$location" "$WORK/absent.gpkg"
  no_secret "recover ($what)" cv recover "$location"
  no_secret "demo ($what)" cv demo "$location"
}

# Locations that reach no server: the engine's and libpq's messages,
# also libpq's quoting of a password it cannot decode.
NOWHERE=/nonexistent-socket-folder
every_command "postgresql://alice:$SECRET@/net?host=$NOWHERE" "URI user part, no server"
every_command "postgresql://alice@/net?host=$NOWHERE&password=$SECRET" "URI query, no server"
every_command "host=$NOWHERE dbname=net password='$SECRET x'" "key=value, no server"
every_command "postgresql://alice:%zz$SECRET@/net?host=$NOWHERE" "URI with a bad percent-encoding"
every_command "postgresql://alice@/net?host=$NOWHERE&password=$SECRET%00" "URI query with %00"
# GDAL's sources and destinations take connection strings too.
make_network_db
no_secret "import from a server" cv import "$DB" "PG:host=$NOWHERE dbname=net password=$SECRET"
no_secret "import from a server's URI" cv import "$DB" "PG:postgresql://alice:%zz$SECRET@/net?host=$NOWHERE"
no_secret "export to a server" cv export "$DB" --version DEFAULT "PG:host=$NOWHERE dbname=net password=$SECRET"
expect_status "demo refuses a connection string" 2 cv demo "postgresql://alice:$SECRET@db/net"
expect_contains "demo names what it takes" "takes a folder for its database file" "$ERR"
# The desktop host prints through the same mask.
DESKTOP=$(dirname "$CARTOVAL")/../desktop/cartoval-desktop
for location in "postgresql://alice:$SECRET@/net?host=$NOWHERE" "host=$NOWHERE dbname=net password=$SECRET"; do
  no_secret "the desktop host" env QT_QPA_PLATFORM=offscreen "$DESKTOP" "$location"
done
# A working copy of another database, for a checkin that names both.
cv checkout "$DB" --version alice.design "$WORK/other.gpkg" >/dev/null

if on_postgres; then
  # The cluster's socket folder and port, from its libpq settings.
  setting() { printf '%s\n' "$QM_TEST_PG" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
  PG_HOST=$(setting host)
  PG_PORT=$(setting port)
  PG_USER=$(setting user)
  FORMS=("postgresql://$PG_USER:$SECRET@/DBNAME?host=$PG_HOST&port=$PG_PORT"
         "postgresql://$PG_USER@/DBNAME?host=$PG_HOST&port=$PG_PORT&password=$SECRET"
         "host=$PG_HOST port=$PG_PORT user=$PG_USER dbname=DBNAME password='$SECRET'")
  NAMES=("URI user part" "URI query" "key=value")
  DATABASES=()
  trap 'for d in "$PG_TEST_DB" "${DATABASES[@]}"; do psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS $d WITH (FORCE)"; done >/dev/null 2>&1; rm -rf "$WORK"' EXIT
  # Set-up edits, quiet (edit reports on standard error).
  edit_as() { cv edit "$LOC" --version "$1" - >/dev/null 2>"$WORK/edit_err" || cat "$WORK/edit_err" >&2; }
  pole='{"op": "insert", "class": "Poles", "values": {"NAME": "P1"}, "shape": "POINT (1 1)"}'
  rename() { printf '{"op": "update", "class": "Poles", "oid": 1, "values": {"NAME": "%s"}}\n' "$1"; }
  for i in 0 1 2; do
    name=${PG_TEST_DB}_$i
    DATABASES+=("$name")
    psql "$QM_TEST_PG" -qAtc "CREATE DATABASE $name"
    LOC=${FORMS[$i]//DBNAME/$name}
    what="${NAMES[$i]}"
    # A version with a conflict against DEFAULT, so that the commands that
    # name other commands (resolve, post, delete, checkin) print them.
    no_secret "init ($what)" cv init "$LOC"
    expect_contains "init shows the location masked ($what)" "Created " "$OUT"
    expect_contains "init masks the password ($what)" "***" "$OUT"
    cv schema "$LOC" "$HERE/network.json" >/dev/null
    printf '%s\n' "$pole" | edit_as DEFAULT
    cv version create "$LOC" design --parent DEFAULT >/dev/null
    rename ours | edit_as alice.design
    rename theirs | edit_as DEFAULT
    no_secret "a run left in conflict ($what)" cv run "$LOC" --version alice.design --select Poles:1 \
      --target DEFAULT Quillmark.ReconcileSelected
    expect_contains "the run names how to post ($what)" "Then post with: cartoval run" "$OUT"
    no_secret "status naming the leftover ($what)" cv status "$LOC" --version alice.design
    expect_contains "status names the leftover ($what)" "remove it with: cartoval version delete" "$OUT"
    no_secret "check naming the leftover ($what)" cv check "$LOC"
    expect_contains "check names the leftover ($what)" "remove it with: cartoval version delete" "$OUT"
    hint=$(printf '%s\n' "$OUT" | sed -n 's/.*; or remove it with: \(cartoval version delete .*\)$/\1/p' | head -n 1)
    # The named command works without the password (trust, like ~/.pgpass).
    expect_status "the command a run names ($what)" 0 eval "cv ${hint#cartoval }"
    no_secret "conflicts ($what)" cv conflicts "$LOC" alice.design DEFAULT
    expect_contains "conflicts names how to settle them ($what)" "Settle them with: cartoval resolve" "$OUT"
    no_secret "checkout ($what)" cv checkout "$LOC" --version alice.design "$WORK/wc$i.gpkg"
    hint=$(printf '%s\n' "$OUT" | sed -n 's/.*bring the edits back with: \(cartoval checkin .*\)$/\1/p')
    expect_contains "checkout names checkin ($what)" "cartoval checkin" "$hint"
    rename theirs-again | edit_as alice.design
    ogrinfo -q "$WORK/wc$i.gpkg" -sql "UPDATE Poles SET NAME = 'mine' WHERE OBJECTID = 1" >/dev/null
    no_secret "checkin with a conflict ($what)" eval "cv ${hint#cartoval }"
    expect_contains "checkin names how to settle them ($what)" "Settle them with: cartoval checkin" "$OUT"
    no_secret "checkin of another database's copy ($what)" cv checkin "$LOC" "$WORK/other.gpkg"
    expect_contains "checkin names the location ($what)" "was checked out from another database" "$ERR"
    every_command "$LOC" "$what"
    # What the commands stored: the database (its history, its run journal)
    # and every file they wrote (working copies, exports, the registry).
    if pg_dump "$QM_TEST_PG dbname=$name" | grep -qF "$SECRET"; then fail "the database stores the password ($what)"; fi
  done
fi
if grep -rlaF "$SECRET" "$WORK" --exclude=out --exclude=err >&2; then fail "a file written holds the password"; fi

finish
