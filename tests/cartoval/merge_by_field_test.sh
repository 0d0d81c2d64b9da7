#!/usr/bin/env bash
# Reconcile by field: A posts a new height of a pole, B moves it; by row
# (the default) B's reconcile conflicts, and conflicts says which field each
# side changed; reconcile --by field and post give DEFAULT both. The
# database's merge-by setting makes post, conflicts, resolve and status
# merge by field without --by, --by row overrides it, and the add-in's run
# still reconciles by row. resolve by field keeps both sides' other changes
# and lets --keep choose only for the field both changed.
source "$(dirname "$0")/lib.sh"
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s", "HEIGHT": 10}, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }
height() { printf '{"op": "update", "class": "Poles", "oid": %s, "values": {"HEIGHT": %s}}' "$1" "$2"; }
rename() { printf '{"op": "update", "class": "Poles", "oid": %s, "values": {"NAME": "%s"}}' "$1" "$2"; }
move() { printf '{"op": "update", "class": "Poles", "oid": %s, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }
# pole_in VERSION OID: "NAME HEIGHT SHAPE" of the pole.
pole_in() { rows_json "$1" Poles | jq -r --argjson oid "$2" 'select(.oid == $oid) | "\(.values.NAME) \(.values.HEIGHT) \(.values.SHAPE)"'; }

edit DEFAULT "$(pole P1 1)" "$(pole P2 2)" "$(pole P3 3)" "$(pole P4 4)"
for name in a b c d plan; do cv version create "$DB" "$name" --parent DEFAULT >/dev/null; done
edit alice.a "$(height 1 12)"
edit alice.b "$(move 1 5)"
expect_status "A posts its height" 0 cv post "$DB" alice.a DEFAULT

# By row, the default: the pole is in conflict.
BEFORE=$(db_state)
expect_status "B's reconcile by row" 6 cv reconcile "$DB" alice.b DEFAULT
expect_contains "the row in conflict" "conflict: Poles 1" "$OUT"
expect_status "conflicts" 6 cv conflicts "$DB" alice.b
expect_contains "the fields where the sides differ, as before" "Poles 1:
    HEIGHT: ancestor 10.0, mine 10.0, theirs 12.0
    SHAPE: ancestor POINT (1 1), mine POINT (5 5), theirs POINT (1 1)" "$OUT"
expect_contains "which field each side changed" "    changed in alice.b: SHAPE; in DEFAULT: HEIGHT" "$OUT"
expect_status "conflicts --json" 6 cv conflicts "$DB" alice.b --json
expect_eq "each side's changed fields, none changed by both" '["SHAPE"] ["HEIGHT"] [] ["HEIGHT","SHAPE"]' \
  "$(printf '%s\n' "$OUT" | jq -rc '"\(.mine_changed | tojson) \(.theirs_changed | tojson) \(.both_changed | tojson) \(.fields | tojson)"')"
expect_status "conflicts --by field" 0 cv conflicts "$DB" alice.b --by field
expect_eq "none by field" "Conflicts of alice.b with DEFAULT by field: none" "$OUT"
expect_status "a rule that is none" 2 cv reconcile "$DB" alice.b DEFAULT --by cell
expect_eq "refusing and looking changed nothing" "$BEFORE" "$(db_state)"

# By field: A's height and B's shape together.
expect_status "B's reconcile by field" 0 cv reconcile "$DB" alice.b DEFAULT --by field --json
expect_eq "says the rule" '{"by":"field","conflicts":[],"done":true,"target":"DEFAULT","version":"alice.b"}' "$OUT"
expect_eq "B holds both" "P1 12 POINT (5 5)" "$(pole_in alice.b 1)"
expect_status "B posts" 0 cv post "$DB" alice.b DEFAULT
expect_eq "DEFAULT holds A's height and B's shape" "P1 12 POINT (5 5)" "$(pole_in DEFAULT 1)"

# The database's setting.
expect_status "settings" 0 cv settings "$DB"
expect_eq "by row until set" "merge-by: row" "$OUT"
expect_status "a value that is none" 2 cv settings "$DB" merge-by cell
expect_status "a setting without a value" 2 cv settings "$DB" merge-by
expect_status "set by field" 0 cv settings "$DB" merge-by field --json
expect_eq "shows it" '{"merge-by":"field"}' "$OUT"
expect_status "status --json" 0 cv status "$DB" --version alice.c --json
expect_eq "status names the rule" '"field"' "$(printf '%s\n' "$OUT" | jq -c .merge_by)"

edit alice.c "$(rename 2 ours2)"
edit DEFAULT "$(height 2 20)"
expect_status "status by the setting" 0 cv status "$DB" --version alice.c
expect_contains "no conflict by field" "Conflicts with DEFAULT by field: none" "$OUT"
expect_status "--by row overrides the setting" 6 cv reconcile "$DB" alice.c DEFAULT --by row
expect_status "post by the setting" 0 cv post "$DB" alice.c DEFAULT --json
expect_eq "the post says the rule" '"field"' "$(printf '%s\n' "$OUT" | jq -c .by)"
expect_eq "DEFAULT holds both" "ours2 20 POINT (2 2)" "$(pole_in DEFAULT 2)"

# Both change the height of 3 (a conflict by field too), and each another
# field; resolve keeps those, and --keep chooses the height alone.
edit alice.d "$(height 3 31)" "$(rename 3 ours3)" "$(height 4 41)" "$(rename 4 ours4)"
edit DEFAULT "$(height 3 32)" "$(move 3 6)" "$(height 4 42)" "$(move 4 7)"
expect_status "conflicts by the setting" 6 cv conflicts "$DB" alice.d --json
expect_eq "the field both changed" '3 ["HEIGHT"]
4 ["HEIGHT"]' "$(printf '%s\n' "$OUT" | jq -rc '"\(.oid) \(.both_changed | tojson)"')"
expect_status "resolve" 0 cv resolve "$DB" alice.d Poles:3 --keep mine --others theirs
expect_contains "says the rule" "Reconciled alice.d with DEFAULT (by field): 2 conflicts settled, 1 keeping mine" "$OUT"
expect_eq "mine for the height of 3, both other changes" "ours3 31 POINT (6 6)" "$(pole_in alice.d 3)"
expect_eq "theirs for the height of 4, both other changes" "ours4 42 POINT (7 7)" "$(pole_in alice.d 4)"
expect_status "the merged rows post" 0 cv post "$DB" alice.d DEFAULT
expect_eq "DEFAULT holds them" "ours3 31 POINT (6 6)|ours4 42 POINT (7 7)" "$(pole_in DEFAULT 3)|$(pole_in DEFAULT 4)"

# The add-in's reconcile stays by row whatever the setting.
edit alice.plan "$(rename 1 planned)"
edit DEFAULT "$(height 1 13)"
expect_status "reconcile selected by row" 6 cv run "$DB" --version alice.plan --select Poles:1 \
  --target DEFAULT Quillmark.ReconcileSelected
expect_contains "the add-in's conflict" "conflict: Poles 1" "$OUT"
expect_status "check" 0 cv check "$DB"

finish
