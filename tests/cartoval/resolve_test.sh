#!/usr/bin/env bash
# conflicts lists what a reconcile would leave in conflict, the common
# ancestor's, mine and theirs, without changing anything; resolve settles named rows keeping mine
# (values, a delete, or a row the target deleted) or theirs, refuses rows
# not in conflict and conflicts left unnamed, and saves the reconcile.
source "$(dirname "$0")/lib.sh"
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }
rename() { printf '{"op": "update", "class": "Poles", "oid": %s, "values": {"NAME": "%s"}}' "$1" "$2"; }
names() { rows_json "$1" Poles | jq -r '"\(.oid)=\(.values.NAME)"' | tr '\n' ' ' | sed 's/ $//'; }

edit DEFAULT "$(pole P1 1)" "$(pole P2 2)" "$(pole P3 3)" "$(pole P4 4)"
cv version create "$DB" job --parent DEFAULT >/dev/null
# A reconcile moves the common ancestor: pole 2's is the name it took then.
edit DEFAULT "$(rename 2 mid2)"
cv reconcile "$DB" alice.job DEFAULT >/dev/null
# Update-update on 1 and 2, delete-update on 3, update-delete on 4.
edit alice.job "$(rename 1 ours1)" "$(rename 2 ours2)" '{"op": "delete", "class": "Poles", "oid": 3}' "$(rename 4 ours4)"
edit DEFAULT "$(rename 1 theirs1)" "$(rename 2 theirs2)" "$(rename 3 theirs3)" '{"op": "delete", "class": "Poles", "oid": 4}'

BEFORE=$(db_state)
expect_status "conflicts" 6 cv conflicts "$DB" alice.job
expect_contains "an update on both sides" "Poles 1:
    NAME: ancestor P1, mine ours1, theirs theirs1" "$OUT"
expect_contains "the ancestor as of the last reconcile" "NAME: ancestor mid2, mine ours2, theirs theirs2" "$OUT"
expect_contains "a side deleted" "NAME: ancestor P3, mine (deleted), theirs theirs3" "$OUT"
expect_contains "deleted here" "Poles 3: deleted in alice.job;" "$OUT"
expect_contains "deleted there" "Poles 4: deleted in DEFAULT;" "$OUT"
expect_status "conflicts --json" 6 cv conflicts "$DB" alice.job DEFAULT --json
expect_eq "each row with the ancestor and both sides" \
  '1 "P1" "ours1" "theirs1" ["NAME"]
2 "mid2" "ours2" "theirs2" ["NAME"]
3 "P3" null "theirs3" ["BUILDSTATUS","HEIGHT","NAME","SHAPE"]
4 "P4" "ours4" null ["BUILDSTATUS","HEIGHT","NAME","SHAPE"]' \
  "$(printf '%s\n' "$OUT" | jq -r '"\(.oid) \(.ancestor.NAME | tojson) \(.mine.NAME | tojson) \(.theirs.NAME | tojson) \(.fields | tojson)"' | sed 's/"null"/null/g')"

# Refusals save nothing.
while IFS='|' read -r what status args; do
  # shellcheck disable=SC2086
  expect_status "$what" "$status" cv resolve "$DB" alice.job $args
  expect_contains "$what: says nothing was saved" "nothing was saved" "$ERR"
done <<'CASES'
conflicts left unnamed|6|Poles:1 --keep mine
a row not in conflict|1|Poles:1,2,3,4,9 --keep mine
CASES
expect_status "a bad --keep" 2 cv resolve "$DB" alice.job Poles:1 --keep both
expect_status "a malformed row" 2 cv resolve "$DB" alice.job Poles:x --keep mine
expect_eq "looking and refusing changed nothing" "$BEFORE" "$(db_state)"

expect_status "resolve" 0 cv resolve "$DB" alice.job Poles:1,3,4 --keep mine --others theirs
expect_contains "says what it settled" "4 conflicts settled, 3 keeping mine, 1 keeping theirs" "$OUT"
expect_eq "mine where asked (1 renamed, 3 deleted, 4 back), theirs for 2" "1=ours1 2=theirs2 4=ours4" "$(names alice.job)"
expect_eq "DEFAULT unchanged" "1=theirs1 2=theirs2 3=theirs3" "$(names DEFAULT)"
expect_status "no conflicts are left" 0 cv conflicts "$DB" alice.job
expect_eq "says none" "Conflicts of alice.job with DEFAULT: none" "$OUT"
expect_status "the kept rows post" 0 cv post "$DB" alice.job DEFAULT
expect_eq "DEFAULT holds the kept rows" "1=ours1 2=theirs2 4=ours4" "$(names DEFAULT)"
expect_status "check" 0 cv check "$DB"

finish
