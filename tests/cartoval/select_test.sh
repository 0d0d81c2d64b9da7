#!/usr/bin/env bash
# Choosing rows without typing object IDs: --select-where (values compared
# as the field's type, never as SQL; conditions on one class all hold),
# --select-file of JSON lines or of a vector file (features of an exported
# layer or of a working copy, saved with GDAL's tools as a QGIS user would
# save selected features), rows --where and --limit, and short version
# names that resolve when they are unambiguous.
source "$(dirname "$0")/lib.sh"
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s", "HEIGHT": %s}, "shape": "POINT (%s %s)"}' "$1" "$2" "$3" "$3"; }
edit DEFAULT "$(pole P1 9 1)" "$(pole P2 12 2)" "$(pole P3 12 3)"
cv version create "$DB" job --parent DEFAULT >/dev/null
edit alice.job "$(pole P4 12 4)" "$(pole P5 9 5)" '{"op": "insert", "class": "Poles", "values": {"NAME": "x'"'"' OR 1=1 --"}, "shape": "POINT (6 6)"}'

# rows --where / --limit: (what | arguments | object IDs listed)
while IFS='|' read -r what args want; do
  # shellcheck disable=SC2086
  expect_eq "rows $what" "$want" "$(eval cv rows '"$DB"' --version alice.job Poles --json $args | jq -r .oid | tr '\n' ' ' | sed 's/ $//')"
done <<'CASES'
a double|--where HEIGHT=12|2 3 4
a double and a text|--where HEIGHT=12 --where NAME=P4|4
with the class named|--where Poles:NAME=P1|1
the object ID|--where OBJECTID=5|5
null|--where HEIGHT=null|6
no match|--where NAME=P9|
text that looks like SQL|--where "NAME=x' OR 1=1 --"|6
SQL in the value matches nothing|--where "NAME=P1' OR '1'='1"|
a limit|--limit 2|1 2
a limit with a condition|--where HEIGHT=12 --limit 1|2
CASES
while IFS='|' read -r what status args needle; do
  # shellcheck disable=SC2086
  expect_status "rows: $what" "$status" cv rows "$DB" --version alice.job Poles $args
  expect_contains "rows: $what names it" "$needle" "$ERR"
done <<'CASES'
an unknown field|1|--where COLOUR=red|COLOUR
a value of the wrong type|1|--where HEIGHT=tall|HEIGHT
the shape|1|--where SHAPE=x|SHAPE
no equals sign|2|--where HEIGHT|HEIGHT
another class|2|--where Lines:NAME=x|Lines
a negative limit|2|--limit -1|limit
CASES

# Short version names: the user's own, else the one version ending so;
# an ambiguous one lists the candidates.
expect_eq "rows of job" "1 2 3 4 5 6" "$(cv rows "$DB" --version job Poles --json | jq -r .oid | tr '\n' ' ' | sed 's/ $//')"
"$CARTOVAL" --user bob version create "$DB" plan --parent DEFAULT >/dev/null
expect_status "another user's version by its short name" 0 cv status "$DB" --version plan
expect_contains "resolved to bob's" "Version bob.plan" "$OUT"
"$CARTOVAL" --user carol version create "$DB" plan --parent DEFAULT >/dev/null
expect_status "an ambiguous short name" 2 cv diff "$DB" plan DEFAULT
expect_contains "lists the candidates" "bob.plan, carol.plan" "$ERR"
expect_status "the user's own wins" 0 "$CARTOVAL" --user carol status "$DB" --version plan
expect_contains "carol's" "Version carol.plan" "$OUT"

# --select-where and --select-file choose the features a run carries.
printf '%s\n' '{"class": "Poles", "oid": 5}' >"$WORK/picked.jsonl"
expect_status "select by value and by file" 0 cv run "$DB" --version job --select-where Poles:HEIGHT=12 \
  --select-where Poles:NAME=P4 --select-file "$WORK/picked.jsonl" --target DEFAULT Quillmark.ReconcileSelected
expect_contains "says what the condition selected" "Selected 1 of Poles (--select-where)" "$OUT"
expect_eq "DEFAULT took the selected inserts only" "1 2 3 4 5" "$(oids DEFAULT Poles)"
echo '{"class": "Poles", "oid": "six"}' >"$WORK/bad.jsonl"
expect_status "a bad selection file" 2 cv run "$DB" --version job --select-file "$WORK/bad.jsonl" Quillmark.MarkAsDeleted
expect_contains "names the line" "bad.jsonl line 1" "$ERR"
# A vector file: the layers named after classes, their OBJECTID field (as
# export writes it) or their FID column of that name (as a working copy
# has it) name the rows.
edit alice.job "$(pole P7 7 7)" "$(pole P8 8 8)"
cv export "$DB" --version job "$WORK/job.gpkg" >/dev/null
ogr2ogr -where "NAME = 'P7'" "$WORK/picked.gpkg" "$WORK/job.gpkg" Poles
expect_status "select an exported layer's features" 0 cv run "$DB" --version job --select-file "$WORK/picked.gpkg" \
  --target DEFAULT Quillmark.ReconcileSelected
expect_contains "says what the file selected" "Selected 1 from $WORK/picked.gpkg" "$OUT"
expect_eq "DEFAULT took that one" "1 2 3 4 5 7" "$(oids DEFAULT Poles)"
cv checkout "$DB" --version alice.job "$WORK/copy.gpkg" >/dev/null
ogr2ogr -where "NAME = 'P8'" "$WORK/picked_copy.gpkg" "$WORK/copy.gpkg" Poles
ogr2ogr -f GeoJSON "$WORK/picked.geojson" "$WORK/job.gpkg" Poles -where "NAME = 'P8'"
ogr2ogr -nln Towers -update "$WORK/picked_copy.gpkg" "$WORK/job.gpkg" Poles
while IFS='|' read -r file warning; do
  expect_status "select from $file" 0 cv run "$DB" --version job --select-file "$WORK/$file" --target DEFAULT \
    --dry-run Quillmark.ReconcileSelected
  expect_contains "$file: carries the row it names" "Would post 1 edit to DEFAULT: 1 insert" "$OUT"
  expect_contains "$file: the row" "Poles  insert  8" "$OUT"
  expect_contains "$file: the warnings" "$warning" "$ERR"
done <<'CASES'
picked_copy.gpkg|left out the layers named after no class: Towers
picked.geojson|
CASES
ogr2ogr -nln Towers "$WORK/towers.gpkg" "$WORK/job.gpkg" Poles
ogr2ogr -select NAME "$WORK/no_oid.gpkg" "$WORK/job.gpkg" Poles
printf '%s\n' '{"type": "FeatureCollection", "name": "Poles", "features": [' \
  '{"type": "Feature", "properties": {"OBJECTID": null}, "geometry": null}]}' >"$WORK/empty_oid.geojson"
printf '%s\n' '{"type": "FeatureCollection", "name": "Poles", "features": [' \
  '{"type": "Feature", "properties": {"OBJECTID": 2.5}, "geometry": null}]}' >"$WORK/fraction.geojson"
printf 'not a selection\n' >"$WORK/text.txt"
BEFORE=$(db_state)
while IFS='|' read -r what file needle; do
  expect_status "a selection file: $what" 2 cv run "$DB" --version job --select-file "$WORK/$file" --target DEFAULT \
    Quillmark.ReconcileSelected
  expect_contains "a selection file: $what: says so" "${needle//WORK/$WORK}" "$ERR"
done <<'CASES'
layers named after no class|towers.gpkg|none of the layers of WORK/towers.gpkg (Towers) is named after a class
a layer without OBJECTID|no_oid.gpkg|The layer 'Poles' of 'WORK/no_oid.gpkg' has no field OBJECTID
an empty OBJECTID|empty_oid.geojson|feature 0: its OBJECTID is empty
an OBJECTID that is no object ID|fraction.geojson|OBJECTID '2.5' is no object ID
neither JSON lines nor vector data|text.txt|cannot select from WORK/text.txt: GDAL cannot open
CASES
expect_eq "bad selection files changed nothing" "$BEFORE" "$(db_state)"
expect_status "a malformed condition" 2 cv run "$DB" --version job --select-where HEIGHT=12 Quillmark.MarkAsDeleted
expect_contains "quotes it" "HEIGHT=12" "$ERR"

finish
