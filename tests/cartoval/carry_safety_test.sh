#!/usr/bin/env bash
# cartoval run Quillmark.ReconcileSelected where rows move between composed
# parents, parents are removed and a removal meets a conflict: every edit of
# the design ends carried or still pending, whatever the order in which the
# classes were defined, and check finds nothing.
#
# Poles (NAME, BUILDSTATUS) and Equipment (POLE_ID, NOTE, BUILDSTATUS),
# composed by Poles.OBJECTID = Equipment.POLE_ID; DEFAULT holds poles 1 to 4
# and Equipment 1 under pole 3.
source "$(dirname "$0")/lib.sh"

POLES='{"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
  "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]}'
EQUIPMENT='{"name": "Equipment", "type": "table",
  "fields": [{"name": "POLE_ID", "type": "integer"}, {"name": "NOTE", "type": "text"},
             {"name": "BUILDSTATUS", "type": "text"}]}'
RELATIONSHIP='{"name": "PoleEquipment", "origin": "Poles", "destination": "Equipment",
  "origin_primary_key": "OBJECTID", "origin_foreign_key": "POLE_ID",
  "forward_label": "Equipment", "backward_label": "Pole", "composite": true}'

pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s", "BUILDSTATUS": "%s"}, "shape": "POINT (%s 0)"}' "$1" "$2" "$3"; }
set_field() { printf '{"op": "update", "class": "%s", "oid": %s, "values": {"%s": %s}}' "$1" "$2" "$3" "$4"; }
diff_of() { cv diff "$DB" "$1" "$2" --json | jq -r '"\(.class) \(.kind) \(.oid)"' | sort | tr '\n' ',' | sed 's/,$//'; }

# fresh_db FIRST SECOND: a new database whose schema defines the classes in
# that order, with DEFAULT's rows and the design version alice.design.
fresh_db() {
  if on_postgres; then
    psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS $PG_TEST_DB WITH (FORCE)" >/dev/null
    psql "$QM_TEST_PG" -qAtc "CREATE DATABASE $PG_TEST_DB"
  else
    rm -f "$DB"
  fi
  printf '{"classes": [%s, %s], "relationships": [%s]}\n' "$1" "$2" "$RELATIONSHIP" >"$WORK/schema.json"
  cv init "$DB" >/dev/null
  cv schema "$DB" "$WORK/schema.json" >/dev/null
  edit DEFAULT "$(pole P1 ASBUILT 1)" "$(pole P2 ASBUILT 2)" "$(pole P3 ASBUILT 3)" "$(pole P4 ASBUILT 4)" \
    '{"op": "insert", "class": "Equipment", "values": {"POLE_ID": 3, "NOTE": "E1", "BUILDSTATUS": "ASBUILT"}}'
  cv version create "$DB" design --parent DEFAULT >/dev/null
}

run_carry() {
  cv run "$DB" --version alice.design --select "Poles:$1" --target DEFAULT --post-deletes none \
    Quillmark.ReconcileSelected
}

for order in poles-first equipment-first; do
  first=$POLES second=$EQUIPMENT
  [ "$order" = equipment-first ] && first=$EQUIPMENT second=$POLES

  # A pending move to a new pole, away from pole 3, which is marked and
  # selected: DEFAULT keeps Equipment 1 under the key it holds, the design
  # keeps the move and the new pole.
  fresh_db "$first" "$second"
  edit alice.design "$(pole P5 DESIGN 5)" "$(set_field Equipment 1 POLE_ID 5)" \
    "$(set_field Poles 3 BUILDSTATUS '"DELETED"')"
  expect_status "$order: a move to a new pole" 0 run_carry 3
  expect_contains "$order: pole 3's removal is carried" "Posted 1 edit to DEFAULT: 1 delete" "$OUT"
  expect_eq "$order: DEFAULT keeps Equipment 1 under pole 3" "3" "$(field_of DEFAULT Equipment 1 POLE_ID)"
  expect_eq "$order: the design keeps the move" "5" "$(field_of alice.design Equipment 1 POLE_ID)"
  expect_eq "$order: and the new pole pending" "Equipment update 1,Poles insert 5" \
    "$(diff_of alice.design DEFAULT)"
  expect_status "$order: check" 0 cv check "$DB"

  # The same move to the existing pole 4.
  fresh_db "$first" "$second"
  edit alice.design "$(set_field Equipment 1 POLE_ID 4)" "$(set_field Poles 3 BUILDSTATUS '"DELETED"')"
  expect_status "$order: a move to an existing pole" 0 run_carry 3
  expect_eq "$order: DEFAULT keeps Equipment 1" "1" "$(oids DEFAULT Equipment)"
  expect_eq "$order: the design keeps its move pending" "Equipment update 1" "$(diff_of alice.design DEFAULT)"

  # A selected new pole marked DELETED, with equipment of its own: carried
  # as its removal, it never reaches DEFAULT and the design drops it.
  fresh_db "$first" "$second"
  edit alice.design "$(pole P5 DESIGN 5)" \
    '{"op": "insert", "class": "Equipment", "values": {"POLE_ID": 5, "NOTE": "E2"}}'
  expect_status "$order: mark the new pole" 0 cv run "$DB" --version alice.design --select Poles:5 \
    --end save Quillmark.MarkAsDeleted
  expect_status "$order: a new pole marked DELETED" 0 run_carry 5
  expect_contains "$order: posts nothing" "Posted 0 edits to DEFAULT" "$OUT"
  expect_contains "$order: and says it carried the pole as its removal" \
    "2 new rows of alice.design carried as their removal, never reaching DEFAULT" "$OUT"
  expect_eq "$order: naming the rows" "Equipment 2,Poles 5" \
    "$(echo "$OUT" | sed -nE 's/^ +(Poles|Equipment) +insert +([0-9]+)$/\1 \2/p' | sort | tr '\n' ',' | sed 's/,$//')"
  expect_eq "$order: DEFAULT never holds it" "1 2 3 4" "$(oids DEFAULT Poles)"
  expect_eq "$order: the design dropped it with its equipment" "" "$(diff_of alice.design DEFAULT)"

  # Pole 3's removal loses its conflict with another editor's rename: the
  # run stops, and the post it suggests keeps pole 3 and Equipment 1.
  fresh_db "$first" "$second"
  edit alice.design "$(set_field Poles 3 BUILDSTATUS '"DELETED"')"
  edit DEFAULT "$(set_field Poles 3 NAME '"renamed"')"
  expect_status "$order: a removal in conflict" 6 run_carry 3
  cv run "$DB" --version alice.design_Temp --reconcile DEFAULT Quillmark.PostSelected >/dev/null 2>&1 || true
  expect_eq "$order: DEFAULT keeps pole 3 as renamed" '"renamed"' "$(field_of DEFAULT Poles 3 NAME)"
  expect_eq "$order: and Equipment 1 under it" "3" "$(field_of DEFAULT Equipment 1 POLE_ID)"
  expect_status "$order: check after the post" 0 cv check "$DB"
done

finish
