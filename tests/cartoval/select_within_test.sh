#!/usr/bin/env bash
# --select-within CLASS:WKT: the features of the class whose shapes share a
# point with the polygon, as the version being run reads them (found through
# the database's spatial index, then compared exactly), one area per option;
# a bad class or bad WKT is named.
source "$(dirname "$0")/lib.sh"
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s %s)"}' "$1" "$2" "$3"; }
line() { printf '{"op": "insert", "class": "Lines", "values": {}, "shape": "LINESTRING (%s)"}' "$1"; }
edit DEFAULT "$(pole P1 1 1)" "$(pole P2 2 2)" "$(pole P3 3 3)" "$(line '10 0, 10 10')"
cv version create "$DB" job --parent DEFAULT >/dev/null
# In the design: two new poles, one inside the square and one beyond; P2
# moved away; a line crossing the square without a vertex in it.
edit alice.job "$(pole P4 4 4)" "$(pole P5 9 9)" \
  '{"op": "update", "class": "Poles", "oid": 2, "shape": "POINT (20 20)"}' "$(line '-1 2.5, 6 2.5')"

SQUARE='POLYGON ((0 0, 5 0, 5 5, 0 5, 0 0))'
# (what | areas, split by ";" | exit status | the selection lines printed,
# joined by "/"); with nothing selected the command is not enabled.
while IFS='|' read -r what areas status want; do
  args=()
  IFS=';' read -ra list <<<"$areas"
  for area in "${list[@]}"; do args+=(--select-within "$area"); done
  expect_status "select $what" "$status" cv run "$DB" --version job "${args[@]}" --end discard Quillmark.MarkAsDeleted
  expect_eq "select $what: selected" "$want" "$(grep -- '(--select-within)' <<<"$OUT" | paste -sd/)"
done <<CASES
the square's poles, as the design has them|Poles:$SQUARE|0|Selected 3 of Poles (--select-within)
a triangle: its edge counts, its box does not|Poles:POLYGON ((0 0, 6 0, 0 6, 0 0))|0|Selected 2 of Poles (--select-within)
lines crossing the square, no vertex inside|Lines:$SQUARE|0|Selected 1 of Lines (--select-within)
two areas of two classes|Poles:POLYGON ((8 8, 30 8, 30 30, 8 30, 8 8));Lines:POLYGON ((9 9, 11 9, 11 11, 9 11, 9 9))|0|Selected 2 of Poles (--select-within)/Selected 1 of Lines (--select-within)
nothing there|Poles:POLYGON ((100 100, 101 100, 101 101, 100 100))|3|Selected 0 of Poles (--select-within)
CASES

# The selected features are what the run carries: P4 only, of the
# square's; P2's move stays pending.
expect_status "carry the square's features" 0 cv run "$DB" --version job --select-within "Poles:$SQUARE" \
  --target DEFAULT Quillmark.ReconcileSelected
expect_eq "DEFAULT took the new pole inside" "1 2 3 4" "$(oids DEFAULT Poles)"
expect_eq "P2 stays where DEFAULT had it" "POINT (2 2)" "$(rows_json DEFAULT Poles | jq -r 'select(.oid == 2) | .values.SHAPE')"

# (what | exit status | argument | what the error names)
while IFS='|' read -r what status area needle; do
  expect_status "$what" "$status" cv run "$DB" --version job --select-within "$area" Quillmark.MarkAsDeleted
  expect_contains "$what: named" "$needle" "$ERR"
done <<CASES
an unknown class|1|Towers:$SQUARE|Towers
a table without shapes|1|Inspections:$SQUARE|Inspections
WKT that does not parse|2|Poles:POLYGON ((0 0, 5 0|POLYGON ((0 0, 5 0
a line instead of a polygon|2|Poles:LINESTRING (0 0, 5 5)|must be a polygon
no class|2|$SQUARE|expected CLASS:WKT
CASES

finish
