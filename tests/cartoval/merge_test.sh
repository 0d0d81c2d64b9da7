#!/usr/bin/env bash
# cartoval diff, reconcile and post between a version and its parent, with
# and without conflicts.
source "$(dirname "$0")/lib.sh"
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }
rename() { printf '{"op": "update", "class": "Poles", "oid": %s, "values": {"NAME": "%s"}}' "$1" "$2"; }
names() { rows_json "$1" Poles | jq -r '"\(.oid)=\(.values.NAME)"' | tr '\n' ' ' | sed 's/ $//'; }

edit DEFAULT "$(pole P1 1)" "$(pole P2 2)" "$(pole P3 3)"
cv version create "$DB" work --parent DEFAULT >/dev/null
edit alice.work "$(pole P4 4)" "$(rename 1 P1-work)" '{"op": "delete", "class": "Poles", "oid": 2}'

expect_status "diff --json" 0 cv diff "$DB" alice.work DEFAULT --json
expect_eq "diff lists each difference" '{"class":"Poles","kind":"insert","oid":4}
{"class":"Poles","kind":"update","oid":1}
{"class":"Poles","kind":"delete","oid":2}' "$OUT"
expect_status "diff as a table" 0 cv diff "$DB" alice.work DEFAULT
expect_contains "diff as a table" "Poles  insert  4" "$OUT"
expect_status "diff of unrelated names" 1 cv diff "$DB" alice.work alice.nobody
expect_contains "names the missing version" "alice.nobody" "$ERR"

# DEFAULT moves on; the reconcile brings its change into work, without conflict.
edit DEFAULT "$(rename 3 P3-default)"
expect_status "reconcile" 0 cv reconcile "$DB" alice.work DEFAULT
expect_eq "work after the reconcile" "1=P1-work 3=P3-default 4=P4" "$(names alice.work)"
expect_eq "DEFAULT unchanged by the reconcile" "1=P1 2=P2 3=P3-default" "$(names DEFAULT)"

expect_status "post" 0 cv post "$DB" alice.work DEFAULT
expect_contains "post" "Posted alice.work to DEFAULT" "$OUT"
expect_eq "DEFAULT holds work's edits" "1=P1-work 3=P3-default 4=P4" "$(names DEFAULT)"
expect_status "diff after the post" 0 cv diff "$DB" alice.work DEFAULT --json
expect_eq "no differences after the post" "" "$OUT"

# Both sides rename pole 1: reconcile and post refuse and save nothing.
edit alice.work "$(rename 1 P1-ours)"
edit DEFAULT "$(rename 1 P1-theirs)"
BEFORE=$(db_state)
expect_status "reconcile with a conflict" 6 cv reconcile "$DB" alice.work DEFAULT
expect_contains "lists the conflict" "conflict: Poles 1" "$OUT"
expect_contains "says nothing was saved" "nothing was saved" "$ERR"
expect_status "post with a conflict" 6 cv post "$DB" alice.work DEFAULT
expect_contains "says nothing was posted" "nothing was posted" "$ERR"
expect_eq "conflicts saved nothing" "$BEFORE" "$(db_state)"
expect_status "reconcile keeping the target's rows" 0 cv reconcile "$DB" alice.work DEFAULT --accept-target
expect_eq "the target won" "1=P1-theirs 3=P3-default 4=P4" "$(names alice.work)"

BEFORE=$(db_state)
expect_status "post to a version that is no ancestor" 1 cv post "$DB" DEFAULT alice.work
expect_contains "names the versions" "alice.work is not an ancestor of DEFAULT" "$ERR"
expect_status "reconcile with a version that is no ancestor" 1 cv reconcile "$DB" alice.work alice.design
expect_status "reconcile with a missing version" 1 cv reconcile "$DB" alice.work alice.nobody
expect_contains "names the missing version" "alice.nobody" "$ERR"
expect_eq "refused merges changed nothing" "$BEFORE" "$(db_state)"
expect_status "check" 0 cv check "$DB"

finish
