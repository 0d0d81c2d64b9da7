# checkout and checkin with GDAL's own tools editing the working copy:
# edits made with ogrinfo and ogr2ogr come back exactly; a version that moved
# keeps its newer edits, and rows both changed are conflicts; files changed
# outside their layers' schema, foreign layers, damaged files and files of
# another database are refused with the version unchanged; import refuses
# rows whose object IDs the class holds.
source "$(dirname "$0")/../cartoval/lib.sh" "$1"
PARKS=$(cd "$(dirname "$0")" && pwd)
CLASSES="Trees Paths Beds Visits"
WC=$WORK/plan.gpkg

# state: every row of every class in alice.plan, to compare before and after.
state() {
  local class
  for class in $CLASSES; do echo "$class"; rows_json alice.plan "$class"; done
}
sql() { ogrinfo -q "$1" -sql "$2" >/dev/null; }
diff_json() { cv diff "$DB" alice.plan DEFAULT --json | jq -c '[.class, .kind, .oid]' | tr '\n' ' ' | sed 's/ $//'; }

cv init "$DB" >/dev/null
cv schema "$DB" "$PARKS/parks.json" >/dev/null
cv edit "$DB" --version DEFAULT "$PARKS/parks.jsonl" >/dev/null 2>&1
cv version create "$DB" plan --parent DEFAULT >/dev/null

# ---- the checkout ---------------------------------------------------------------
expect_status "checkout" 0 cv checkout "$DB" --version alice.plan "$WC"
expect_contains "checkout summary" "Checked out 4 features of the class Trees" "$OUT"
layers=$(ogrinfo -ro -q "$WC" | sed 's/^[0-9]*: //')
expect_eq "one layer per class, nothing else listed" \
  "$(printf 'Trees (Point)\nPaths (Line String)\nBeds (Polygon)\nVisits (None)')" "$layers"
expect_contains "the spatial reference" 'ID["EPSG",2056]' "$(ogrinfo -ro -so "$WC" Trees)"
expect_contains "the object ID is the feature ID" "FID Column = OBJECTID" "$(ogrinfo -ro -so "$WC" Trees)"
expect_status "a second checkout to the same file" 1 cv checkout "$DB" --version alice.plan "$WC"
expect_contains "it names the file" "already exists" "$ERR"
cp "$WC" "$WORK/pristine.gpkg"
fresh() { cp "$WORK/pristine.gpkg" "$WC"; }

expect_status "a checkin without edits" 0 cv checkin "$DB" "$WC"
expect_contains "nothing to check in" "nothing to check in" "$OUT"

# ---- edits made with GDAL's tools -------------------------------------------------
sql "$WC" "UPDATE Trees SET HEIGHT = 0.1, AGE = NULL, PLANTED = '2020-02-29T23:59:59Z' WHERE OBJECTID = 2"
sql "$WC" "DELETE FROM Trees WHERE OBJECTID = 3"
sql "$WC" "UPDATE Visits SET DONE = '2024-05-02' WHERE OBJECTID = 2"
printf '%s' '{"type":"FeatureCollection","features":[{"type":"Feature","properties":{"NAME":"pine","HEIGHT":3.5},"geometry":{"type":"Point","coordinates":[2600050.25,1200050.125]}}]}' >"$WORK/pine.geojson"
ogr2ogr -update -append "$WC" "$WORK/pine.geojson" -nln Trees -s_srs EPSG:2056 -t_srs EPSG:2056
before=$(state)
expect_status "dry run" 0 cv checkin "$DB" "$WC" --dry-run
expect_contains "dry run lists the new feature" "new: features 5 of the file" "$OUT"
expect_eq "the dry run changes nothing" "$before" "$(state)"
expect_status "checkin of ogr edits" 0 cv checkin "$DB" "$WC" --json
expect_eq "its summary" '[{"class":"Trees","conflict":[],"delete":[3],"insert":[{"feature":5,"oid":5}],"refreshed":{"added":[],"changed":[],"removed":[]},"update":[2]},{"class":"Visits","conflict":[],"delete":[],"insert":[],"refreshed":{"added":[],"changed":[],"removed":[]},"update":[2]}]' \
  "$(jq -c '[.classes[] | select(.insert + .update + .delete + .conflict != [])]' <<<"$OUT")"
expect_eq "exactly those edits" '["Trees","insert",5] ["Trees","update",2] ["Trees","delete",3] ["Visits","update",2]' "$(diff_json)"
expect_eq "the updated values" '{"AGE":null,"BUILDSTATUS":"ASBUILT","HEIGHT":0.1,"NAME":"O'"'"'Brien'"'"'s \"elm\"; -- Zürich 東京","PLANTED":"2020-02-29T23:59:59Z","SHAPE":"POINT (2600010.5 1200010.25)"}' \
  "$(rows_json alice.plan Trees | jq -c 'select(.oid == 2) | .values')"
expect_eq "the new feature, stamped by the editor" '["DESIGN","pine",3.5]' \
  "$(rows_json alice.plan Trees | jq -c 'select(.oid == 5) | .values | [.BUILDSTATUS, .NAME, .HEIGHT]')"
after=$(state)
expect_status "the same checkin again" 0 cv checkin "$DB" "$WC"
expect_contains "changes nothing" "nothing to check in" "$OUT"
expect_eq "the version as after the first" "$after" "$(state)"

# ---- the version moved since the checkout ------------------------------------------
fresh
edit alice.plan '{"op":"update","class":"Trees","oid":1,"values":{"HEIGHT":13.0}}' \
  '{"op":"update","class":"Beds","oid":1,"values":{"NAME":"roses"}}' \
  '{"op":"update","class":"Paths","oid":1,"values":{"NAME":"round"}}'
sql "$WC" "UPDATE Trees SET NAME = 'oak (big)' WHERE OBJECTID = 1"   # both changed: a conflict
sql "$WC" "DELETE FROM Beds WHERE OBJECTID = 1"                     # delete of a changed row: a conflict
sql "$WC" "UPDATE Paths SET NAME = 'round' WHERE OBJECTID = 1"      # the same change on both sides
sql "$WC" "UPDATE Trees SET NAME = 'yew (new)' WHERE OBJECTID = 4"   # only the file changed it
moved=$(state)
expect_status "a checkin with conflicts" 6 cv checkin "$DB" "$WC"
expect_contains "the conflicts with both sides' values" "$(printf '%s\n' \
  "Conflicts of $WC with alice.plan: 2" "  Trees 1:" "    HEIGHT: mine 12.5, theirs 13.0" "    NAME: mine oak (big), theirs oak" \
  "  Beds 1: deleted in $WC;" "    NAME: mine (deleted), theirs roses")" "$OUT"
expect_contains "how to settle them" "Settle them with: cartoval checkin $DB_IN_COMMAND $WC [CLASS:OID[,OID...]] --keep mine|theirs" "$OUT"
expect_contains "nothing saved" "both changed 2 rows since the checkout; nothing was saved" "$ERR"
expect_status "the conflicts as JSON" 6 cv checkin "$DB" "$WC" --json
expect_eq "each with its sides, settled by nothing" '[1,null,["HEIGHT","NAME"],12.5,13] [1,null,["NAME","SHAPE"],null,"roses"]' \
  "$(jq -c '.classes[].conflict[] | [.oid, .kept, .fields, .mine.HEIGHT // .mine, .theirs.HEIGHT // .theirs.NAME]' <<<"$OUT" | paste -sd' ')"
# Settling some rows: the others must be settled too, and only rows in conflict can be named.
settle() {
  local what=$1 status=$2 needle=$3
  shift 3
  expect_status "$what" "$status" cv checkin "$DB" "$WC" "$@"
  expect_contains "$what: says so" "$needle" "$ERR"
  expect_eq "$what: the version unchanged" "$moved" "$(state)"
}
settle "one row named, another left" 6 "both changed 1 row since the checkout" Trees:1 --keep mine
settle "a row not in conflict named" 1 "not in conflict between $WC and its version: Trees:4" Trees:1,4 --keep mine
settle "rows named without --keep" 2 "ROWS requires --keep" Trees:1
settle "--keep and --accept-target" 2 "excludes" --keep mine --accept-target
expect_status "the file's row for one, the version's for the other" 0 cv checkin "$DB" "$WC" Trees:1 --keep mine --others theirs
expect_contains "the conflicts reported" "$(printf '%s\n' \
  "  Trees  conflict  1      1 (kept the file's row)" "  Beds   conflict  1      1 (kept the version's row)")" "$OUT"
expect_eq "the file's row whole, the version's newer edits and the file's other edit kept" '[12.5,"oak (big)"] "roses" "round" "yew (new)"' \
  "$(rows_json alice.plan Trees | jq -c 'select(.oid == 1) | .values | [.HEIGHT, .NAME]') $(field_of alice.plan Beds 1 NAME) $(field_of alice.plan Paths 1 NAME) $(field_of alice.plan Trees 4 NAME)"
expect_eq "the file took the version's rows" "oak (big)|roses" \
  "$(sqlite3 "$WC" "SELECT NAME FROM Trees WHERE OBJECTID = 1; SELECT NAME FROM Beds WHERE OBJECTID = 1" | paste -sd'|')"
expect_status "and checks in nothing more" 0 cv checkin "$DB" "$WC"
expect_contains "nothing more" "nothing to check in" "$OUT"

# Keeping the file's row where one side deleted it: the version's deleted
# row comes back under its object ID, the row the file deleted goes.
fresh
edit alice.plan '{"op":"delete","class":"Trees","oid":2}'
sql "$WC" "UPDATE Trees SET NAME = 'elm (kept)' WHERE OBJECTID = 2"   # the version deleted it
sql "$WC" "DELETE FROM Paths WHERE OBJECTID = 1"                      # the version changed it
expect_status "keep mine where a side deleted the row" 0 cv checkin "$DB" "$WC" --keep mine
expect_contains "both settled" "$(printf '%s\n' \
  "  Trees  conflict  1      2 (kept the file's row)" "  Paths  conflict  1      1 (kept the file's row)")" "$OUT"
expect_eq "the row back with the file's values, the other gone" '"elm (kept)" ' \
  "$(field_of alice.plan Trees 2 NAME) $(rows_json alice.plan Paths | jq -c 'select(.oid == 1)')"
expect_eq "the version's other rows as it had them" '[12.5,"oak (big)"] "roses"' \
  "$(rows_json alice.plan Trees | jq -c 'select(.oid == 1) | .values | [.HEIGHT, .NAME]') $(field_of alice.plan Beds 1 NAME)"
expect_status "then nothing more" 0 cv checkin "$DB" "$WC"
expect_contains "nothing more to check in" "nothing to check in" "$OUT"
expect_status "--accept-target keeps the version's rows" 0 cv checkin "$DB" "$WC" --accept-target

# ---- files that cannot be checked in ------------------------------------------------
# mutate NAME COMMAND: a fresh working copy changed by COMMAND (on $WC).
refused() {
  local what=$1 needle=$2
  local kept
  kept=$(state)
  expect_status "$what" 1 cv checkin "$DB" "$WC"
  expect_contains "$what: the error" "$needle" "$ERR"
  expect_eq "$what: the version unchanged" "$kept" "$(state)"
}
fresh; sql "$WC" "UPDATE Trees SET NAME = 'x'"; sql "$WC" "ALTER TABLE Trees DROP COLUMN AGE"
refused "a dropped field" "Layer 'Trees' of '$WC' has no field AGE, which the class has (changed outside the layer's schema)"
fresh; ogr2ogr -update -overwrite -preserve_fid -lco FID=OBJECTID "$WC" "$WORK/pristine.gpkg" Trees -nln Trees \
  -sql "SELECT OBJECTID, geom, BUILDSTATUS, NAME, CAST(HEIGHT AS TEXT) AS HEIGHT, AGE, PLANTED FROM Trees"
refused "a retyped field" "field HEIGHT: it is of the type String and the class's field holds double values"
fresh; sql "$WC" "ALTER TABLE Visits ADD COLUMN NOTE TEXT"
refused "an added field" "has a field NOTE that the class Visits does not have"
fresh; ogr2ogr -update "$WC" "$WORK/pine.geojson" -nln Pines
refused "a layer that is not a class" "The layer 'Pines' of '$WC' is no class that was checked out"
fresh; sql "$WC" "DELETE FROM gpkg_cartoval_checkout WHERE key = 'database'"
refused "a damaged record" "is no working copy made by cartoval checkout (its record of the checkout is damaged"
fresh; sql "$WC" "UPDATE gpkg_cartoval_checkout SET value = '1x' WHERE key = 'version_number'"
refused "a damaged version number" "is no working copy made by cartoval checkout (its record of the checkout is damaged"
fresh; sql "$WC" "DELETE FROM gpkg_cartoval_checkout WHERE key = 'version_number'"
expect_status "a file that records no version number (made before it was recorded)" 0 cv checkin "$DB" "$WC" --dry-run
expect_contains "is taken for the version of its name" "$WC holds no edits that alice.plan lacks" "$OUT"
fresh; head -c 20000 "$WORK/pristine.gpkg" >"$WC"
refused "a truncated file" "$WC"
fresh; dd if=/dev/urandom of="$WC" bs=1024 seek=8 count=16 conv=notrunc 2>/dev/null
refused "a file with damaged pages" "$WC"
cv export "$DB" --version alice.plan "$WORK/export.gpkg" >/dev/null
cp "$WORK/export.gpkg" "$WC"
refused "an export, no working copy" "is no working copy made by cartoval checkout (it has no record of a checkout)"

OTHER=$WORK/other.db
cv init "$OTHER" >/dev/null
cv schema "$OTHER" "$PARKS/parks.json" >/dev/null
cv version create "$OTHER" plan --parent DEFAULT >/dev/null
fresh
expect_status "a file of another database" 1 cv checkin "$OTHER" "$WC"
expect_contains "is refused" "$WC was checked out from another database" "$ERR"
expect_eq "the other database unchanged" "" "$(cv rows "$OTHER" --version alice.plan Trees --json)"
cv checkout "$OTHER" --version alice.plan "$WORK/other.gpkg" >/dev/null
cv version delete "$OTHER" alice.plan >/dev/null
expect_status "a file of a version that is gone" 1 cv checkin "$OTHER" "$WORK/other.gpkg"
expect_contains "is refused" "was checked out from the version alice.plan, which $OTHER no longer has" "$ERR"
cv version create "$OTHER" plan --parent DEFAULT >/dev/null
expect_status "a file of a version deleted and created again" 1 cv checkin "$OTHER" "$WORK/other.gpkg"
expect_contains "is refused" "was checked out from an earlier version alice.plan, which was deleted since" "$ERR"
expect_eq "the new version unchanged" "" "$(cv rows "$OTHER" --version alice.plan Trees --json)"

# ---- related tables -----------------------------------------------------------------
# Between feature classes only, GDAL lists the mapping table of a related
# table as a layer too; the checkin passes it over.
REL=$WORK/related.db
RWC=$WORK/related.gpkg
cv init "$REL" >/dev/null
cat >"$WORK/related.json" <<'SCHEMA'
{"classes": [
  {"name": "Poles", "type": "feature", "geometry": "point", "fields": [{"name": "NAME", "type": "text"}]},
  {"name": "Lamps", "type": "feature", "geometry": "point", "fields": [{"name": "POLE_ID", "type": "integer"}]}],
 "relationships": [{"name": "PoleLamps", "origin": "Poles", "destination": "Lamps",
                    "origin_foreign_key": "POLE_ID", "composite": true}]}
SCHEMA
cv schema "$REL" "$WORK/related.json" >/dev/null
cat >"$WORK/related.jsonl" <<'EDITS'
{"op":"insert","class":"Poles","values":{"NAME":"p1"},"shape":"POINT (1 1)"}
{"op":"insert","class":"Poles","values":{"NAME":"p2"},"shape":"POINT (2 2)"}
{"op":"insert","class":"Lamps","values":{"POLE_ID":1},"shape":"POINT (1 1)"}
EDITS
cv edit "$REL" --version DEFAULT "$WORK/related.jsonl" >/dev/null
cv checkout "$REL" --version DEFAULT "$RWC" >/dev/null
expect_contains "the mapping table is listed as a layer" 'PoleLamps (None)' "$(ogrinfo -ro -q "$RWC")"
expect_eq "the related table" "Poles|OBJECTID|Lamps|OBJECTID|features|PoleLamps" \
  "$(sqlite3 "$RWC" 'SELECT base_table_name, base_primary_column, related_table_name, related_primary_column, relation_name, mapping_table_name FROM gpkgext_relations')"
expect_eq "its mapping table pairs the poles with their lamps" "1|1" "$(sqlite3 "$RWC" 'SELECT * FROM PoleLamps')"
sql "$RWC" "UPDATE Lamps SET POLE_ID = 2"
expect_eq "and follows the foreign keys" "2|1" "$(sqlite3 "$RWC" 'SELECT * FROM PoleLamps')"
expect_status "a checkin passes the mapping table over" 0 cv checkin "$REL" "$RWC"
expect_eq "and brings the edit in" "2" "$(cv rows "$REL" --version DEFAULT Lamps --json | jq -c '.values.POLE_ID')"

# ---- import into an existing class ---------------------------------------------------
kept=$(state)
expect_status "import of an export into its class" 1 cv import "$DB" "$WORK/export.gpkg" --layer Trees --version alice.plan
expect_contains "names the held object ID and checkin" "the class Trees already holds the object ID 1" "$ERR"
expect_contains "says what to use" "use cartoval checkin" "$ERR"
expect_status "import of a working copy into its class" 1 cv import "$DB" "$WORK/pristine.gpkg" --layer Trees --version alice.plan
expect_contains "refused too" "already holds the object ID 1" "$ERR"
expect_eq "the version unchanged" "$kept" "$(state)"
sql "$WORK/export.gpkg" "UPDATE Trees SET OBJECTID = OBJECTID + 1000"
expect_status "rows with object IDs the class does not hold" 0 cv import "$DB" "$WORK/export.gpkg" --layer Trees --version alice.plan
expect_contains "are appended as new rows" "Appended to the class Trees: 4 features" "$OUT"

finish
