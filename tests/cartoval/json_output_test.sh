#!/usr/bin/env bash
# --json on the commands that move data: reconcile and post say what they
# did (post with the rows it carried) and which rows were in conflict, also
# when they refuse; resolve what each row kept; import and export give one
# object per layer or class.
source "$(dirname "$0")/lib.sh"
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }
rename() { printf '{"op": "update", "class": "Poles", "oid": %s, "values": {"NAME": "%s"}}' "$1" "$2"; }

edit DEFAULT "$(pole P1 1)" "$(pole P2 2)"
cv version create "$DB" job --parent DEFAULT >/dev/null
edit alice.job "$(pole P3 3)" "$(rename 1 ours1)"
edit DEFAULT "$(rename 2 theirs2)"

expect_status "reconcile --json" 0 cv reconcile "$DB" alice.job DEFAULT --json
expect_eq "reconcile --json" '{"by":"row","conflicts":[],"done":true,"target":"DEFAULT","version":"alice.job"}' "$OUT"
expect_status "post --json" 0 cv post "$DB" alice.job DEFAULT --json
expect_eq "post --json: the rows it carried" \
  '{"by":"row","carried":[{"class":"Poles","kind":"insert","oid":3,"values":{"BUILDSTATUS":"DESIGN","HEIGHT":null,"NAME":"P3","SHAPE":"POINT (3 3)"}},{"changes":{"NAME":{"new":"ours1","old":"P1"}},"class":"Poles","kind":"update","oid":1}],"conflicts":[],"done":true,"target":"DEFAULT","version":"alice.job"}' \
  "$OUT"
expect_eq "DEFAULT holds what it says" "1=ours1 2=theirs2 3=P3" \
  "$(rows_json DEFAULT Poles | jq -r '"\(.oid)=\(.values.NAME)"' | tr '\n' ' ' | sed 's/ $//')"

# Conflicts: the refusal is one JSON object too, and saves nothing.
edit alice.job "$(rename 1 ours-again)"
edit DEFAULT "$(rename 1 theirs-again)"
BEFORE=$(db_state)
while IFS='|' read -r command undone; do
  expect_status "$command --json with a conflict" 6 cv "$command" "$DB" alice.job DEFAULT --json
  expect_eq "$command --json: the conflict" \
    '{"by":"row","conflicts":[{"class":"Poles","oid":1}],"done":false,"target":"DEFAULT","version":"alice.job"}' "$OUT"
  expect_contains "$command --json: says so on standard error" "nothing was $undone" "$ERR"
done <<'CASES'
reconcile|saved
post|posted
CASES
expect_eq "refusals changed nothing" "$BEFORE" "$(db_state)"
expect_status "reconcile --json --accept-target" 0 cv reconcile "$DB" alice.job DEFAULT --json --accept-target
expect_eq "lists the conflict it settled for the target" \
  '{"by":"row","conflicts":[{"class":"Poles","oid":1}],"done":true,"target":"DEFAULT","version":"alice.job"}' "$OUT"

edit alice.job "$(rename 2 ours2)"
edit DEFAULT "$(rename 2 theirs2-again)"
expect_status "resolve --json" 0 cv resolve "$DB" alice.job Poles:2 --keep mine --json
expect_eq "resolve --json: what each row kept" \
  '{"by":"row","done":true,"settled":[{"class":"Poles","keep":"mine","oid":2}],"target":"DEFAULT","version":"alice.job"}' "$OUT"

# import and export: one object per layer and per class.
printf '%s\n' '{"type": "FeatureCollection", "name": "trees", "features": [' \
  '{"type": "Feature", "properties": {"tree name": "oak"}, "geometry": {"type": "Point", "coordinates": [1, 2]}},' \
  '{"type": "Feature", "properties": {"tree name": "elm"}, "geometry": {"type": "Point", "coordinates": [3, 4]}}]}' \
  >"$WORK/trees.geojson"
expect_status "import --json" 0 cv import "$DB" "$WORK/trees.geojson" --as Trees --json
expect_eq "import --json" \
  '{"class":"Trees","created":true,"features":2,"kept_feature_ids":false,"layer":"trees","renamed":[{"field":"tree_name","source":"tree name"}]}' "$OUT"
expect_status "export --json" 0 cv export "$DB" --version DEFAULT "$WORK/out.gpkg" --class Trees --class Poles --json
expect_eq "export --json" '{"class":"Trees","features":2,"warnings":[]}
{"class":"Poles","features":3,"warnings":[]}' "$OUT"

finish
