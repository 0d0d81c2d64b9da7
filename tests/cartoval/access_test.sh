#!/usr/bin/env bash
# Owners and access: every version belongs to its creator and is private
# (only its owner sees and uses it), protected (everyone reads it, only its
# owner edits, saves or posts into it) or public. Each refusal names the
# version, its owner and its access, and changes nothing. On a file the users
# are labels (--user) and the rules hold between them; on a server the user
# is the login, and the server itself holds every login to the rules, also
# one that writes the tables with psql.
source "$(dirname "$0")/lib.sh"
make_network_db
bob() { "$CARTOVAL" --user bob "$@"; }
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s 0)"}' "$1" "$2"; }
# listed AS_WHO [DATABASE]: NAME|OWNER|ACCESS of each version that user sees.
listed() { "$CARTOVAL" --user "$1" version list "${2:-$DB}" --json | jq -r '"\(.name)|\(.owner)|\(.access)"'; }

edit DEFAULT "$(pole P1 1)"
printf '%s\n' "$(pole B1 2)" | bob edit "$DB" --version DEFAULT - >/dev/null 2>&1
expect_eq "DEFAULT is public: bob saves into it" "P1 B1" "$(rows_json DEFAULT Poles | jq -r '.values.NAME' | tr '\n' ' ' | sed 's/ $//')"

# Creation with an access level; the list shows owner and access.
expect_status "a private version" 0 bob version create "$DB" secret --parent DEFAULT --access private
expect_eq "its name" "bob.secret" "$OUT"
bob version create "$DB" work --parent DEFAULT >/dev/null
expect_eq "bob sees his private version" "DEFAULT|alice|public
alice.design|alice|public
bob.secret|bob|private
bob.work|bob|public" "$(listed bob)"
expect_eq "alice does not" "DEFAULT|alice|public
alice.design|alice|public
bob.work|bob|public" "$(listed alice)"
expect_status "the list as text" 0 cv version list "$DB"
expect_contains "has the columns" "VERSION       PARENT   OWNER  ACCESS" "$OUT"
expect_status "an unknown access" 2 bob version create "$DB" odd --parent DEFAULT --access secret

# Alice protects DEFAULT: bob reads it and works under it, but saves and
# posts into it no more.
expect_status "protect DEFAULT" 0 cv version access "$DB" DEFAULT protected
expect_eq "says so" "DEFAULT is protected" "$OUT"
printf '%s\n' "$(pole B2 3)" | bob edit "$DB" --version bob.work - >/dev/null 2>&1
bob version create "$DB" sub --parent bob.work >/dev/null
printf '%s\n' "$(pole B5 8)" | bob edit "$DB" --version bob.sub - >/dev/null 2>&1
BEFORE=$(db_state)
BOB_BEFORE=$(listed bob)
PROTECTED='"DEFAULT" belongs to alice and is protected'
while IFS='|' read -r what needle; do
  case $what in
    edit) expect_status "bob's edit of DEFAULT" 1 bob edit "$DB" --version DEFAULT - <<<"$(pole B3 4)" ;;
    post) expect_status "bob's post to DEFAULT" 1 bob post "$DB" bob.work DEFAULT ;;
    reconcile) expect_status "bob's reconcile of DEFAULT" 1 bob reconcile "$DB" DEFAULT DEFAULT ;;
    access) expect_status "bob's unprotecting DEFAULT" 1 bob version access "$DB" DEFAULT public ;;
    owner) expect_status "bob's taking DEFAULT" 1 bob version owner "$DB" DEFAULT bob ;;
    delete) expect_status "bob's delete of alice.design" 1 bob version delete "$DB" alice.design ;;
    private) expect_status "alice's reading bob.secret" 1 cv rows "$DB" --version bob.secret Poles ;;
    child) expect_status "alice's version under bob.secret" 1 cv version create "$DB" under --parent bob.secret ;;
    run) expect_status "bob's run into DEFAULT" 5 bob run "$DB" --version bob.work --select Poles:3 --target DEFAULT Quillmark.ReconcileSelected ;;
    chooser) expect_status "bob's run past his own version" 2 bob run "$DB" --version bob.sub --select Poles:4 --target DEFAULT Quillmark.ReconcileSelected ;;
  esac
  expect_contains "$what: the refusal names version, owner and access" "$needle" "$OUT$ERR"
done <<CASES
edit|Cannot edit the version "DEFAULT": $PROTECTED (everyone reads it; only alice edits, saves into or posts into it); bob may not
post|Cannot post the version "bob.work" to "DEFAULT": $PROTECTED
reconcile|$PROTECTED
access|Cannot make the version "DEFAULT" public: $PROTECTED (only its owner or an administrator of the database deletes it or changes its access or owner)
owner|Cannot hand the version "DEFAULT" to "bob": $PROTECTED
delete|Cannot delete the version "alice.design": "alice.design" belongs to alice and is public (only its owner
private|"bob.secret" belongs to bob and is private (only bob sees and uses it); alice may not
child|Cannot open the version "bob.secret": "bob.secret" belongs to bob and is private
run|You may post into none of the ancestors of bob.work: their owners protect them (DEFAULT).
chooser|The target version DEFAULT is not offered: the chooser offers the ancestors of the edited version that the user may post into (offered: bob.work)
CASES
expect_eq "the refusals changed nothing" "$BEFORE" "$(db_state)"
expect_eq "nor bob's versions" "$BOB_BEFORE" "$(listed bob)"

# status shows who owns a version and what the user may do with it.
expect_status "bob's status of DEFAULT" 0 bob status "$DB" --version DEFAULT
expect_contains "owner and access" "Owner: alice; access: protected (bob may read it, not edit it)" "$OUT"
expect_eq "as JSON" '"alice"|"protected"|false' \
  "$(bob status "$DB" --version DEFAULT --json | jq -r '"\(.owner|tojson)|\(.access|tojson)|\(.editable)"')"
expect_status "bob's status of bob.work" 0 bob status "$DB" --version work
expect_contains "his own" "Owner: bob; access: public (bob may edit it)" "$OUT"

# The owner still posts; the root version cannot become private.
expect_status "alice edits protected DEFAULT" 0 edit DEFAULT "$(pole P2 5)"
expect_status "DEFAULT private" 1 cv version access "$DB" DEFAULT private
expect_contains "is refused" "it is the root version, which every version descends from" "$ERR"

# Handing a version over: the new owner edits it, the old one, once it is
# protected, no longer does. (On a server the owner is a login: below.)
if ! on_postgres; then
  cv version access "$DB" alice.design protected >/dev/null
  expect_status "hand alice.design to bob" 0 cv version owner "$DB" design bob
  expect_eq "says so" "alice.design belongs to bob" "$OUT"
  expect_status "bob edits it now" 0 bob edit "$DB" --version alice.design - <<<"$(pole B4 6)"
  expect_status "alice does not" 1 cv edit "$DB" --version alice.design - <<<"$(pole A4 7)"
  expect_contains "named" '"alice.design" belongs to bob and is protected' "$ERR"
fi
expect_status "to an invalid name" 1 cv version owner "$DB" alice.design "no one"
expect_contains "is refused" "a user name has letters, digits and underscores" "$ERR"

# The post of a temporary version that another user's run kept is refused
# before it posts: it would post, then fail to delete the version and to
# reconcile that user's design version.
cv version access "$DB" DEFAULT public >/dev/null
cv version create "$DB" plan --parent DEFAULT >/dev/null
edit alice.plan '{"op": "update", "class": "Poles", "oid": 1, "values": {"NAME": "P1 planned"}}'
edit DEFAULT '{"op": "update", "class": "Poles", "oid": 1, "values": {"NAME": "P1 meanwhile"}}'
expect_status "alice's run keeps its temporary version" 6 cv run "$DB" --version alice.plan --select Poles:1 \
  --target DEFAULT Quillmark.ReconcileSelected
BEFORE=$(rows_json DEFAULT Poles)
expect_status "bob's post of it" 1 bob run "$DB" --version alice.plan_Temp --reconcile DEFAULT --accept-target \
  Quillmark.PostSelected
expect_contains "is refused before the post, naming the version and its owner" \
  'Nothing was posted: Cannot post alice.plan_Temp to DEFAULT and then delete it: "alice.plan_Temp" belongs to alice' "$OUT"
expect_eq "DEFAULT is as it was" "$BEFORE" "$(rows_json DEFAULT Poles)"
expect_contains "the kept version is still there" "alice.plan_Temp" "$(cv version list "$DB")"
# Alice, its owner, posts it (the conflict left in alice.plan is the
# post's own, status 6).
expect_status "alice posts it herself" 6 cv run "$DB" --version alice.plan_Temp --reconcile DEFAULT --accept-target \
  Quillmark.PostSelected
expect_contains "the post ran" "Ran Quillmark.PostSelected" "$OUT"
expect_eq "and removed the temporary version" "" "$(cv version list "$DB" --json | jq -r 'select(.name == "alice.plan_Temp") | .name')"

# A database made before owners were kept: each version belongs to the user
# its name begins with, the root version to its creator, and all are public.
OLD=$WORK/old.db
"$CARTOVAL" --user carol init "$OLD" >/dev/null
"$CARTOVAL" --user dan version create "$OLD" x --parent DEFAULT >/dev/null
sqlite3 "$OLD" "ALTER TABLE qm_versions DROP COLUMN owner; ALTER TABLE qm_versions DROP COLUMN access;
  ALTER TABLE qm_history DROP COLUMN acted_by; UPDATE qm_meta SET value = 'quillmark-geodb 2' WHERE key = 'format'"
expect_eq "taken over" "DEFAULT|carol|public
dan.x|dan|public" "$(listed erin "$OLD")"
expect_eq "and marked" "quillmark-geodb 6" "$(sqlite3 "$OLD" "SELECT value FROM qm_meta WHERE key = 'format'")"

if on_postgres; then
  # On the server the user is the login. Two logins of this test's own,
  # with the grants of docs/server.md; ann owns the tables (she ran init), so she
  # administers the database.
  ANN=ann_$$ BOB=bob_$$ CAROL=carol_$$
  psql "$QM_TEST_PG" -qAtc "CREATE ROLE $ANN LOGIN; CREATE ROLE $BOB LOGIN; CREATE ROLE $CAROL LOGIN IN ROLE $ANN"
  trap 'psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS ${PG_TEST_DB}_s WITH (FORCE)" >/dev/null 2>&1
        psql "$QM_TEST_PG" -qAtc "DROP ROLE IF EXISTS $CAROL; DROP ROLE IF EXISTS $ANN; DROP ROLE IF EXISTS $BOB" >/dev/null 2>&1
        psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS $PG_TEST_DB WITH (FORCE)" >/dev/null 2>&1; rm -rf "$WORK"' EXIT
  psql "$QM_TEST_PG" -qAtc "CREATE DATABASE ${PG_TEST_DB}_s OWNER $ANN"
  SDB="$QM_TEST_PG dbname=${PG_TEST_DB}_s"
  A="$SDB user=$ANN" B="$SDB user=$BOB"
  "$CARTOVAL" init "$A" >/dev/null
  "$CARTOVAL" schema "$A" "$HERE/network.json" >/dev/null
  psql "$A" -qAt -c "GRANT USAGE ON SCHEMA quillmark TO $BOB" \
    -c "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA quillmark TO $BOB" \
    -c "GRANT USAGE ON ALL SEQUENCES IN SCHEMA quillmark TO $BOB"
  expect_status "bob's own version" 0 "$CARTOVAL" version create "$B" work --parent DEFAULT
  expect_eq "is named after his login" "$BOB.work" "$OUT"
  expect_status "bob claiming to be ann" 1 "$CARTOVAL" --user "$ANN" version create "$B" fake --parent DEFAULT
  expect_contains "is refused" "The login $BOB cannot act as \"$ANN\"" "$ERR"
  expect_status "bob naming himself" 0 "$CARTOVAL" --user "$BOB" version list "$B"
  expect_status "carol, a member of the tables' owner, acting for bob" 0 \
    "$CARTOVAL" --user "$BOB" version create "$SDB user=$CAROL" bycarol --parent DEFAULT
  expect_eq "makes bob's version" "$BOB.bycarol" "$OUT"
  printf '%s\n' "$(pole B1 1)" | "$CARTOVAL" edit "$B" --version "$BOB.work" - >/dev/null 2>&1
  "$CARTOVAL" version access "$A" DEFAULT protected >/dev/null
  "$CARTOVAL" version create "$A" secret --parent DEFAULT --access private >/dev/null
  expect_status "bob's post into protected DEFAULT" 1 "$CARTOVAL" post "$B" "$BOB.work" DEFAULT
  expect_contains "is refused" "\"DEFAULT\" belongs to $ANN and is protected" "$ERR"

  # psql as bob with the grants of docs/server.md: the server refuses every step
  # around the rules and keeps the versions as they were.
  VERSIONS="SELECT name, owner, access, head FROM quillmark.versions ORDER BY seq"
  SERVER_BEFORE=$(psql "$A" -qAtc "$VERSIONS")
  BOB_HEAD=$(psql "$B" -qAtc "SELECT head FROM quillmark.versions WHERE name = '$BOB.work'")
  while IFS='|' read -r what sql; do
    expect_status "psql: $what" 1 psql "$B" -qAt -v ON_ERROR_STOP=1 -c "$sql"
    expect_contains "psql: $what is refused by the server" "ERROR:  " "$ERR"
    expect_contains "psql: $what names who may" "$ANN" "$ERR"
  done <<CASES
post into protected DEFAULT|UPDATE quillmark.versions SET head = $BOB_HEAD WHERE name = 'DEFAULT'
move the head of ann's private version|UPDATE quillmark.versions SET head = $BOB_HEAD WHERE name = '$ANN.secret'
make DEFAULT public|UPDATE quillmark.versions SET access = 'public' WHERE name = 'DEFAULT'
take DEFAULT|UPDATE quillmark.versions SET owner = '$BOB' WHERE name = 'DEFAULT'
delete ann's version|DELETE FROM quillmark.versions WHERE name = '$ANN.secret'
make a version for ann|INSERT INTO quillmark.versions (name, parent, head, owner, access) VALUES ('$ANN.fake', 'DEFAULT', $BOB_HEAD, '$ANN', 'public')
CASES
  expect_eq "the server changed nothing" "$SERVER_BEFORE" "$(psql "$A" -qAtc "$VERSIONS")"
  expect_status "psql: bob moves his own head" 0 psql "$B" -qAt -v ON_ERROR_STOP=1 \
    -c "UPDATE quillmark.versions SET head = head WHERE name = '$BOB.work'"

  # Bob hands his version to ann: protected, it is hers to edit now; a
  # login the server does not have owns nothing.
  "$CARTOVAL" version access "$B" "$BOB.work" protected >/dev/null
  expect_status "hand bob's version to no login" 1 "$CARTOVAL" version owner "$B" "$BOB.work" nobody_$$
  expect_contains "is refused" "the server has no login of that name" "$ERR"
  expect_status "hand bob's version to ann" 0 "$CARTOVAL" version owner "$B" "$BOB.work" "$ANN"
  expect_status "bob edits it no more" 1 "$CARTOVAL" edit "$B" --version "$BOB.work" - <<<"$(pole B2 3)"
  expect_contains "named" "\"$BOB.work\" belongs to $ANN and is protected" "$ERR"

  # The administrator acts for bob, and the history says so.
  expect_status "ann acting for bob" 0 "$CARTOVAL" --user "$BOB" version create "$A" byann --parent DEFAULT
  expect_eq "makes bob's version" "$BOB.byann|$BOB" \
    "$("$CARTOVAL" version list "$B" --json | jq -r "select(.name == \"$BOB.byann\") | \"\\(.name)|\\(.owner)\"")"
  expect_eq "recorded as such" "create|$BOB|$ANN" \
    "$("$CARTOVAL" log "$B" --version "$BOB.byann" --json | head -1 | jq -r '"\(.kind)|\(.user)|\(.acted_by)"')"
  expect_status "bob's log as text" 0 "$CARTOVAL" log "$B" --version "$BOB.byann"
  expect_contains "names both" "$BOB (by $ANN)" "$OUT"

  # A server database of format 1: its administrator takes it over (the root
  # version becomes the tables' owner's); another login is told to wait.
  psql "$A" -qAt -c "DROP TRIGGER guard_versions ON quillmark.versions" -c "DROP FUNCTION quillmark.guard_versions()" \
    -c "ALTER TABLE quillmark.versions DROP COLUMN owner, DROP COLUMN access" \
    -c "ALTER TABLE quillmark.history DROP COLUMN acted_by" \
    -c "UPDATE quillmark.meta SET value = 'quillmark-geodb 1' WHERE key = 'format'"
  expect_status "bob opens the old database" 1 "$CARTOVAL" version list "$B"
  expect_contains "is told who takes it over" "an administrator of the database ($ANN, who owns its tables) must open it once" "$ERR"
  expect_eq "ann takes it over" "DEFAULT|$ANN|public
$BOB.work|$BOB|public
$BOB.bycarol|$BOB|public
$ANN.secret|$ANN|public
$BOB.byann|$BOB|public" "$("$CARTOVAL" version list "$A" --json | jq -r '"\(.name)|\(.owner)|\(.access)"')"
  expect_eq "marked" "quillmark-geodb 5" "$(psql "$A" -qAtc "SELECT value FROM quillmark.meta WHERE key = 'format'")"
  expect_status "bob still saves rows, with what the take-over added" 0 \
    "$CARTOVAL" --user "$BOB" edit "$B" --version "$BOB.work" - <<<"$(pole B9 9)"
  expect_status "and guarded again" 1 psql "$B" -qAt -v ON_ERROR_STOP=1 \
    -c "UPDATE quillmark.versions SET owner = '$BOB' WHERE name = 'DEFAULT'"

  # A server database of format 4 kept no row counts: its administrator's
  # first command counts them into a table that bob, granted the versions
  # table, writes as his saves move his heads.
  psql "$A" -qAt -c "DROP TABLE quillmark.row_counts" -c "DELETE FROM quillmark.meta WHERE key = 'row_counts'" \
    -c "UPDATE quillmark.meta SET value = 'quillmark-geodb 4' WHERE key = 'format'"
  expect_status "bob opens the database of format 4" 1 "$CARTOVAL" version list "$B"
  expect_contains "is told who takes it over" "an administrator of the database ($ANN, who owns its tables) must open it once" "$ERR"
  expect_status "ann takes it over" 0 "$CARTOVAL" classes "$A"
  expect_status "bob saves" 0 "$CARTOVAL" edit "$B" --version "$BOB.bycarol" - <<<"$(pole B3 4)"
  expect_status "and the counts check" 0 "$CARTOVAL" check "$A"
fi

finish
