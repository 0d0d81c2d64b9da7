# Shapes with Z and M values and times with milliseconds, as a 3D network's
# GeoPackage holds them, through import, an edit in a version, a post,
# export, checkout and checkin: every value comes back bit for bit, layers
# are declared with their Z and M (POINT Z, LINESTRING M, MULTIPOLYGON ZM),
# a change of a height alone is a change, and a time finer than a
# millisecond is refused naming its feature and field.
source "$(dirname "$0")/../cartoval/lib.sh" "$1"
PYTHON=/usr/bin/python3  # the system's, with GDAL's Python modules

"$PYTHON" - "$WORK/net.gpkg" <<'EOF'
import sys
from osgeo import gdal, ogr, osr
gdal.UseExceptions()
source = ogr.GetDriverByName("GPKG").CreateDataSource(sys.argv[1])
reference = osr.SpatialReference()
reference.ImportFromEPSG(4978)
def layer(name, kind, features):
    created = source.CreateLayer(name, reference, kind)
    created.CreateField(ogr.FieldDefn("CHECKED", ogr.OFTDateTime))
    for wkt, checked in features:
        feature = ogr.Feature(created.GetLayerDefn())
        feature.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        if checked:
            feature.SetField("CHECKED", checked)
        created.CreateFeature(feature)
layer("valves", ogr.wkbPoint25D, [
    ("POINT Z (0.1 0.30000000000000004 123456789.12345679)", "2024-05-01T08:30:05.123Z"),
    ("POINT Z (-7.000000000000001 1e-7 -0.5)", "2024-05-01T08:30:05Z")])
layer("routes", ogr.wkbLineStringM, [("LINESTRING M (0 0 0, 3 4 5.000000000000001)", None)])
layer("zones", ogr.wkbMultiPolygonZM, [("MULTIPOLYGON ZM (((0 0 1 2, 1 0 1 3, 1 1 1 4, 0 0 1 2)))", "1999-12-31T23:59:59.999Z")])
EOF

# features FILE LAYER: each feature's ISO WKB in hex and its time as GDAL
# reads it, one line each in feature order.
features() {
  "$PYTHON" - "$1" "$2" <<'EOF'
import sys
from osgeo import ogr
dataset = ogr.Open(sys.argv[1])
for feature in dataset.GetLayerByName(sys.argv[2]):
    print(feature.GetGeometryRef().ExportToIsoWkb().hex(), feature.GetFieldAsString("CHECKED"))
EOF
}
# layer_types FILE: the layers' declared types as ogrinfo names them.
layer_types() { ogrinfo -ro -q "$1" | sed 's/^[0-9]*: //' | tr '\n' ';'; }

cv init "$DB" >/dev/null
expect_status "import" 0 cv import "$DB" "$WORK/net.gpkg"
expect_eq "the classes record Z and M" "point z;line m;multipolygon zm;" \
  "$(cv classes "$DB" | awk 'NR > 3 {print $4, $5}' | tr '\n' ';')"
expect_eq "valves" '{"oid":1,"values":{"CHECKED":"2024-05-01T08:30:05.123Z","SHAPE":"POINT Z (0.1 0.30000000000000004 123456789.12345679)"}}
{"oid":2,"values":{"CHECKED":"2024-05-01T08:30:05Z","SHAPE":"POINT Z (-7.000000000000001 0.0000001 -0.5)"}}' \
  "$(rows_json DEFAULT valves | jq -c -S .)"
expect_eq "routes" '"LINESTRING M (0 0 0, 3 4 5.000000000000001)"' "$(field_of DEFAULT routes 1 SHAPE)"
expect_eq "zones" '"MULTIPOLYGON ZM (((0 0 1 2, 1 0 1 3, 1 1 1 4, 0 0 1 2)))"' "$(field_of DEFAULT zones 1 SHAPE)"

# ---- an edit of a height alone and of a millisecond alone, posted ---------------------
cv version create "$DB" design --parent DEFAULT >/dev/null
edit alice.design \
  '{"op":"update","class":"valves","oid":1,"values":{"SHAPE":"POINT Z (0.1 0.30000000000000004 123456789.12345680)"}}' \
  '{"op":"update","class":"valves","oid":2,"values":{"CHECKED":"2024-05-01T08:30:05.001Z"}}' \
  '{"op":"update","class":"zones","oid":1,"values":{"SHAPE":"MULTIPOLYGON ZM (((0 0 1 2, 1 0 1 3, 1 1 1 4, 0 0 1 2)))"}}'
expect_eq "the difference: the height and the millisecond, not the zone written as it was" \
  '{"class":"valves","kind":"update","oid":1}
{"class":"valves","kind":"update","oid":2}' \
  "$(cv diff "$DB" alice.design DEFAULT --json | jq -c '{class, kind, oid}')"
expect_status "a time finer than a millisecond" 1 cv edit "$DB" --version alice.design - \
  <<<'{"op":"update","class":"valves","oid":2,"values":{"CHECKED":"2024-05-01T08:30:05.0015Z"}}'
expect_contains "is refused naming the field" \
  'the field CHECKED: "2024-05-01T08:30:05.0015Z" is finer than a millisecond' "$ERR"
expect_status "reconcile" 0 cv reconcile "$DB" alice.design DEFAULT
expect_status "post" 0 cv post "$DB" alice.design DEFAULT
expect_eq "posted" '"POINT Z (0.1 0.30000000000000004 123456789.1234568)" "2024-05-01T08:30:05.001Z"' \
  "$(field_of DEFAULT valves 1 SHAPE) $(field_of DEFAULT valves 2 CHECKED)"

# ---- export and checkout: layers declared with Z and M, values bit for bit -----------
expect_status "export" 0 cv export "$DB" "$WORK/out.gpkg"
expect_status "checkout" 0 cv checkout "$DB" --version DEFAULT "$WORK/wc.gpkg"
new_height=$("$PYTHON" -c "from osgeo import ogr; print(ogr.CreateGeometryFromWkt('POINT Z (0.1 0.30000000000000004 123456789.12345680)').ExportToIsoWkb().hex())")
expected_valves="$new_height 2024/05/01 08:30:05.123+00
$(features "$WORK/net.gpkg" valves | sed -n 2p | sed 's/ .*//') 2024/05/01 08:30:05.001+00"
for file in out wc; do
  expect_eq "$file: the layers' types" "valves (3D Point);routes (Measured Line String);zones (3D Measured Multi Polygon);" \
    "$(layer_types "$WORK/$file.gpkg")"
  expect_eq "$file: valves" "$expected_valves" "$(features "$WORK/$file.gpkg" valves)"
  for layer in routes zones; do
    expect_eq "$file: $layer as imported" "$(features "$WORK/net.gpkg" $layer)" "$(features "$WORK/$file.gpkg" $layer)"
  done
done

# ---- checkin: a measure changed alone in the working copy, and a time ---------------
ogrinfo -q "$WORK/wc.gpkg" -sql "UPDATE zones SET CHECKED = '1999-12-31T23:59:59.998Z'" >/dev/null
"$PYTHON" - "$WORK/wc.gpkg" <<'EOF'
import sys
from osgeo import gdal, ogr
gdal.UseExceptions()
dataset = ogr.Open(sys.argv[1], 1)
layer = dataset.GetLayerByName("routes")
feature = layer.GetNextFeature()
feature.SetGeometry(ogr.CreateGeometryFromWkt("LINESTRING M (0 0 0, 3 4 5.000000000000002)"))
layer.SetFeature(feature)
EOF
expect_status "checkin" 0 cv checkin "$DB" "$WORK/wc.gpkg" --json
expect_eq "two rows updated" '[["routes",[1]],["zones",[1]]]' \
  "$(jq -c '[.classes[] | select(.update != []) | [.class, .update]] | sort' <<<"$OUT")"
expect_eq "the measure" '"LINESTRING M (0 0 0, 3 4 5.000000000000002)"' "$(field_of DEFAULT routes 1 SHAPE)"
expect_eq "the time" '"1999-12-31T23:59:59.998Z"' "$(field_of DEFAULT zones 1 CHECKED)"
expect_eq "the valves untouched" "$expected_valves" \
  "$(cv export "$DB" "$WORK/again.gpkg" >/dev/null && features "$WORK/again.gpkg" valves)"

# A shape without its height and a time finer than a millisecond are refused,
# naming the feature, and change nothing.
before=$(rows_json DEFAULT valves)
ogrinfo -q "$WORK/wc.gpkg" -sql "UPDATE valves SET CHECKED = '2024-05-01T08:30:05.1234Z' WHERE OBJECTID = 2" >/dev/null
expect_status "checkin of a time finer than a millisecond" 1 cv checkin "$DB" "$WORK/wc.gpkg"
expect_contains "is refused" "feature 2, field CHECKED: the time 2024-05-01T08:30:05.123400 is finer than a millisecond" "$ERR"
ogrinfo -q "$WORK/wc.gpkg" -sql "UPDATE valves SET CHECKED = NULL WHERE OBJECTID = 2" >/dev/null
"$PYTHON" - "$WORK/wc.gpkg" <<'EOF'
import sys
from osgeo import gdal, ogr
gdal.UseExceptions()
gdal.PushErrorHandler("CPLQuietErrorHandler")
dataset = ogr.Open(sys.argv[1], 1)
layer = dataset.GetLayerByName("valves")
feature = layer.GetFeature(1)
feature.SetGeometry(ogr.CreateGeometryFromWkt("POINT (5 5)"))
layer.SetFeature(feature)
EOF
expect_status "checkin of a point without its height" 1 cv checkin "$DB" "$WORK/wc.gpkg"
expect_contains "is refused" "the geometry has x and y, and the class's shapes have x, y and z" "$ERR"
expect_eq "and changes nothing" "$before" "$(rows_json DEFAULT valves)"

ogrinfo -q "$WORK/net.gpkg" -sql "UPDATE valves SET CHECKED = '2024-05-01T08:30:05.1234Z' WHERE fid = 2" >/dev/null
expect_status "import of a time finer than a millisecond" 1 cv import "$DB" "$WORK/net.gpkg" --layer valves --as more
expect_contains "is refused naming the feature and field" "Layer 'valves', feature 2, field 'CHECKED': the time" "$ERR"

finish
