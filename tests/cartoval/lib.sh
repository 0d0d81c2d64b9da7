# Shared helpers of the cartoval shell tests. Each test script sources this
# file with the path of the cartoval executable as its first argument.
set -euo pipefail

CARTOVAL=${1:?usage: $0 PATH_TO_CARTOVAL}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
# The host's component registry goes to the test's own folder.
export XDG_CONFIG_HOME=$WORK/config

# The database: a file in the test's folder, or (QM_TEST_BACKEND=postgres)
# an empty database of its own on the test run's PostgreSQL cluster.
on_postgres() { [ "${QM_TEST_BACKEND:-}" = postgres ]; }
if on_postgres; then
  : "${QM_TEST_PG:?names no PostgreSQL cluster: run the suites through ./run test}"
  PG_TEST_DB=qm_test_sh_$$
  psql "$QM_TEST_PG" -qAtc "CREATE DATABASE $PG_TEST_DB"
  DB="$QM_TEST_PG dbname=$PG_TEST_DB"
  trap 'psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS $PG_TEST_DB WITH (FORCE)" >/dev/null 2>&1; rm -rf "$WORK"' EXIT
else
  DB=$WORK/net.db
  trap 'rm -rf "$WORK"' EXIT
fi
# The database as the commands cartoval tells the user to run name it:
# quoted for the shell when it holds spaces.
case "$DB" in
  *" "*) DB_IN_COMMAND="'$DB'" ;;
  *) DB_IN_COMMAND=$DB ;;
esac
FAILURES=0

cv() { "$CARTOVAL" --user alice "$@"; }

fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || true
  fi
}

# expect_contains WHAT NEEDLE HAYSTACK
expect_contains() {
  case "$3" in
    *"$2"*) ;;
    *) fail "$1: expected to find [$2] in:"; printf '%s\n' "$3" >&2 ;;
  esac
}

# expect_status WHAT STATUS COMMAND...: runs COMMAND, keeps its output in
# $OUT and $ERR, and checks its exit status.
expect_status() {
  local what=$1 want=$2
  shift 2
  local status=0
  "$@" >"$WORK/out" 2>"$WORK/err" || status=$?
  OUT=$(cat "$WORK/out")
  ERR=$(cat "$WORK/err")
  if [ "$status" != "$want" ]; then
    fail "$what: exit status $status, expected $want"
    printf 'stdout:\n%s\nstderr:\n%s\n' "$OUT" "$ERR" >&2
  fi
}

# A database with the network schema and the version alice.design under DEFAULT.
make_network_db() {
  cv init "$DB" >/dev/null
  cv schema "$DB" "$HERE/network.json" >/dev/null
  cv version create "$DB" design --parent DEFAULT >/dev/null
}

# edit VERSION LINES...: applies the JSON lines through cartoval edit;
# quiet unless it fails.
edit() {
  local version=$1
  shift
  if ! printf '%s\n' "$@" | cv edit "$DB" --version "$version" - >/dev/null 2>"$WORK/edit_err"; then
    cat "$WORK/edit_err" >&2
    return 1
  fi
}

# db_state: every version with its history and every row of every class of
# network.json in each version, as text to compare before and after a command.
db_state() {
  local version class
  cv version list "$DB" --json
  for version in $(cv version list "$DB" --json | jq -r .name); do
    cv log "$DB" --version "$version" --json
    for class in $(jq -r '.classes[].name' "$HERE/network.json"); do
      echo "$version $class"
      rows_json "$version" "$class"
    done
  done
}

# rows_json VERSION CLASS: the rows as JSON lines.
rows_json() { cv rows "$DB" --version "$1" "$2" --json; }

# field_of VERSION CLASS OID FIELD: one value of one row (JSON text).
field_of() {
  rows_json "$1" "$2" | jq -c --argjson oid "$3" --arg f "$4" 'select(.oid == $oid) | .values[$f]'
}

# oids VERSION CLASS: the object IDs, space-separated, ascending.
oids() { rows_json "$1" "$2" | jq -r '.oid' | tr '\n' ' ' | sed 's/ $//'; }

# await_sessions_closed: on a server, until it has ended every client
# session on the test's database ($DB): a killed client's ends once the
# server notices the lost connection, a moment later. A file's locks go
# with the process, so there is nothing to wait for. The bound only fails
# a server that never notices.
await_sessions_closed() {
  on_postgres || return 0
  local deadline=$((SECONDS + 60))
  local sessions="SELECT count(*) FROM pg_stat_activity WHERE datname = '${DB##*dbname=}'
                  AND backend_type = 'client backend'"
  until [ "$(psql "$QM_TEST_PG" -qAtc "$sessions")" = 0 ]; do
    if [ $SECONDS -ge $deadline ]; then
      fail "the server kept a killed client's session for 60 s"
      return 1
    fi
    sleep 0.02
  done
}

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
