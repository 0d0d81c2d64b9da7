# Published versions: a version's classes as PostGIS tables that GIS clients
# read with no Quillmark code. QGIS (its postgres provider) and ogrinfo find
# them with the version's rows, values and geometries and the class's SRID;
# a post by another editor updates exactly the rows it changed, in its own
# transaction; no role but the tables' owner writes them; a database file, a
# database without PostGIS, a private version and a bad schema are refused,
# saying why; a published version is not deleted until it is unpublished.
source "$(dirname "$0")/../cartoval/lib.sh" "$1"
PYTHON=/usr/bin/python3  # the system's, with QGIS's Python modules
PARKS=$HERE/../checkout

cv init "$DB" >/dev/null
cv schema "$DB" "$PARKS/parks.json" >/dev/null
cv edit "$DB" --version DEFAULT "$PARKS/parks.jsonl" >/dev/null

if ! on_postgres; then
  expect_status "a file is not published" 1 cv publish "$DB" --version DEFAULT
  expect_contains "why a file is not published" "only a database on a PostgreSQL server with PostGIS publishes" "$ERR"
  finish
  exit
fi

# Roles of the cluster, made for this test and dropped after its database.
VIEWER=qm_viewer_$$
EDITOR=qm_editor_$$
trap 'psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS $PG_TEST_DB WITH (FORCE)" >/dev/null 2>&1
      psql "$QM_TEST_PG" -qAtc "DROP ROLE IF EXISTS $VIEWER" -c "DROP ROLE IF EXISTS $EDITOR" >/dev/null 2>&1
      rm -rf "$WORK"' EXIT
psql "$QM_TEST_PG" -qAtc "CREATE ROLE $VIEWER LOGIN" -c "CREATE ROLE $EDITOR LOGIN"
as_role() { local role=$1; shift; psql "$DB user=$role" -qAt "$@"; }
sql() { psql "$DB" -qAt "$@"; }

expect_status "without PostGIS" 1 cv publish "$DB" --version DEFAULT
expect_contains "how to add PostGIS" "run CREATE EXTENSION postgis;" "$ERR"
sql -c "CREATE EXTENSION postgis"

expect_status "the engine's own schema" 1 cv publish "$DB" --version DEFAULT --schema quillmark
expect_contains "why not the engine's schema" "is neither quillmark" "$ERR"
cv version create "$DB" secret --parent DEFAULT --access private >/dev/null
sql -c "CREATE SCHEMA theirs" -c "CREATE TABLE theirs.trees (id integer)" -c "INSERT INTO theirs.trees VALUES (7)"
expect_status "into a schema with a table of that name" 1 cv publish "$DB" --version DEFAULT --schema theirs
expect_contains "why not there" "The schema theirs already has a table trees: publish into another schema" "$ERR"
expect_eq "their table stays" "7" "$(sql -c "SELECT id FROM theirs.trees")"
expect_status "a private version" 1 cv publish "$DB" --version alice.secret
expect_contains "why not a private version" "it is private" "$ERR"

expect_status "publish" 0 cv publish "$DB" --version DEFAULT --schema parks
expect_contains "publish names the tables" "Trees   parks.trees   2056" "$OUT"

# What GIS clients find: the layers with their SRID, index and rows.
expect_eq "geometry columns" "beds|shape|2056|MULTIPOLYGON
paths|shape|2056|MULTILINESTRING
trees|shape|2056|MULTIPOINT" \
  "$(sql -c "SELECT f_table_name, f_geometry_column, srid, type FROM geometry_columns
             WHERE f_table_schema = 'parks' ORDER BY 1")"
expect_eq "spatial indexes" "beds paths trees" \
  "$(sql -c "SELECT string_agg(tablename, ' ' ORDER BY tablename) FROM pg_indexes
             WHERE schemaname = 'parks' AND indexdef LIKE '%USING gist%'")"
ogr=$(ogrinfo -ro -q "PG:$DB" 2>&1)
expect_contains "ogrinfo lists the layers" "parks.trees (Multi Point)" "$ogr"
ogr=$(ogrinfo -ro -q "PG:$DB" parks.trees -where "objectid = 1" 2>&1)
expect_contains "ogrinfo reads a row" "name (String) = oak" "$ogr"
expect_contains "ogrinfo reads its shape" "MULTIPOINT ((2600000.12345679 1200000.98765432))" "$ogr"

# qgis_check CLASS: QGIS loads the class's layer with the rows of DEFAULT.
qgis_check() {
  rows_json DEFAULT "$1" >"$WORK/$1.jsonl"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$WORK "$PYTHON" "$PARKS/published_layer_check.py" \
    "$DB" parks "$1" "$WORK/$1.jsonl" >"$WORK/qgis_out" 2>"$WORK/qgis_err" ||
    fail "QGIS's layer of $1: $(grep -v QStandardPaths "$WORK/qgis_err")"
}
qgis_check Trees
qgis_check Visits

expect_status "status" 0 cv status "$DB" --version DEFAULT
expect_contains "status shows the publication" "Published for GIS clients in the schema parks: parks.trees, parks.paths" "$OUT"
expect_eq "classes --json shows each table" "Trees=parks.trees Visits=parks.visits" \
  "$(cv classes "$DB" --json | jq -r '.published | .schema as $s | [.tables[] | select(.class == "Trees" or .class == "Visits") | "\(.class)=\($s).\(.table)"] | join(" ")')"
expect_contains "classes shows each table" "parks.trees" "$(cv classes "$DB" | grep '^  Trees')"

# Every role reads them; none but their owner writes them.
expect_eq "a viewer reads" "4" "$(as_role "$VIEWER" -c "SELECT count(*) FROM parks.trees")"
for statement in "UPDATE parks.trees SET name = 'x'" "DELETE FROM parks.visits" \
                 "INSERT INTO parks.trees (objectid) VALUES (99)"; do
  out=$(as_role "$EDITOR" -c "$statement" 2>&1) && fail "$EDITOR could run $statement"
  expect_contains "$statement is refused" "permission denied" "$out"
done

# An editor who is no administrator posts three edits: the published rows
# they changed are rewritten (a new xmin), the others stay as they were.
sql -c "GRANT USAGE ON SCHEMA quillmark TO $EDITOR" \
    -c "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA quillmark TO $EDITOR" \
    -c "GRANT USAGE ON ALL SEQUENCES IN SCHEMA quillmark TO $EDITOR"
EDITOR_DB="$DB user=$EDITOR"
before=$(sql -c "SELECT objectid || ':' || xmin FROM parks.trees ORDER BY objectid")
"$CARTOVAL" version create "$EDITOR_DB" work --parent DEFAULT >/dev/null
printf '%s\n' '{"op":"update","class":"Trees","oid":2,"values":{"HEIGHT":7.25}}' \
  '{"op":"delete","class":"Trees","oid":3}' \
  '{"op":"insert","class":"Trees","values":{"NAME":"lime"},"shape":"POINT (2600040 1200040)"}' |
  "$CARTOVAL" edit "$EDITOR_DB" --version "$EDITOR.work" - >/dev/null
"$CARTOVAL" reconcile "$EDITOR_DB" "$EDITOR.work" DEFAULT >/dev/null
expect_status "the editor's post" 0 "$CARTOVAL" post "$EDITOR_DB" "$EDITOR.work" DEFAULT
after=$(sql -c "SELECT objectid || ':' || xmin FROM parks.trees ORDER BY objectid")
unchanged=$(comm -12 <(echo "$before") <(echo "$after") | cut -d: -f1 | tr '\n' ' ')
expect_eq "rows the post left alone keep their version" "1 4 " "$unchanged"
expect_eq "the rows after the post" "1|oak|12.5
2|7.25|
4|yew|1e-300
5|lime|" "$(sql -c "SELECT objectid, CASE WHEN objectid = 2 THEN height::text ELSE name END,
                           CASE WHEN objectid IN (1, 4) THEN height::text ELSE '' END
                    FROM parks.trees ORDER BY objectid")"
qgis_check Trees

# A published version stays until it is unpublished; unpublishing drops
# its tables.
cv version create "$DB" plan --parent DEFAULT >/dev/null
cv publish "$DB" --version alice.plan >/dev/null
expect_eq "default schema" "alice_plan.trees" \
  "$(sql -c "SELECT 'alice_plan.trees'::regclass")"
expect_status "make a published version private" 1 cv version access "$DB" alice.plan private
expect_contains "why it stays readable" "it is published for GIS clients" "$ERR"
expect_status "delete a published version" 1 cv version delete "$DB" alice.plan
expect_contains "why it stays" "it is published in the schema \"alice_plan\" for GIS clients; unpublish it first" "$ERR"
expect_status "unpublish" 0 cv unpublish "$DB" --version alice.plan
expect_eq "its tables are gone" "0" \
  "$(sql -c "SELECT count(*) FROM pg_tables WHERE schemaname = 'alice_plan'")"
expect_status "delete once unpublished" 0 cv version delete "$DB" alice.plan
# A published table dropped by hand: the version's head does not move
# without it, saying how to mend it; publishing again does.
sql -c "DROP TABLE parks.beds"
bed='{"op":"insert","class":"Beds","values":{"NAME":"new"},"shape":"POLYGON ((0 0, 1 0, 1 1, 0 0))"}'
expect_status "an edit the published tables cannot follow" 1 cv edit "$DB" --version DEFAULT - <<<"$bed"
expect_contains "how to mend it" "Cannot keep the published table parks.beds of the version \"DEFAULT\" current" "$ERR"
expect_contains "by publishing again" "publish the version again, or unpublish it" "$ERR"
expect_status "publish again" 0 cv publish "$DB" --version DEFAULT --schema parks
expect_status "the edit, once published again" 0 cv edit "$DB" --version DEFAULT - <<<"$bed"
expect_eq "the new bed, published" "new" "$(sql -c "SELECT name FROM parks.beds WHERE name = 'new'")"
qgis_check Trees

# Heights, measures and milliseconds reach the published table as stored.
cat >"$WORK/valves.json" <<'JSON'
{"classes": [{"name": "Valves", "type": "feature", "geometry": "point", "has_z": true, "has_m": true,
  "spatial_reference": "EPSG:2056", "fields": [{"name": "CHECKED", "type": "date"}]}]}
JSON
cv schema "$DB" "$WORK/valves.json" >/dev/null
cv edit "$DB" --version DEFAULT - >/dev/null <<<'{"op":"insert","class":"Valves","values":{"CHECKED":"2024-05-01T08:30:05.123Z"},"shape":"POINT ZM (2600000.5 1200000.25 431.5 7)"}'
expect_status "publish a class with heights and measures" 0 cv publish "$DB" --version DEFAULT --schema parks
expect_eq "its column keeps them" "MULTIPOINT|4" \
  "$(sql -c "SELECT type, coord_dimension FROM geometry_columns WHERE f_table_schema = 'parks' AND f_table_name = 'valves'")"
expect_eq "its row keeps them" "MULTIPOINT ZM ((2600000.5 1200000.25 431.5 7))|2024-05-01 08:30:05.123+00" \
  "$(sql -c "SET TIME ZONE 'UTC'" -c "SELECT ST_AsText(shape), checked FROM parks.valves")"
expect_status "check" 0 cv check "$DB"
finish
