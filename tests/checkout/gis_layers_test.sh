# GeoPackages as GIS users have them, through import, export, checkout and
# checkin: layers of multi-part and of mixed geometries become classes of
# those types and come back out declared so (GDAL writing them again warns of
# nothing), feature IDs with gaps stay the object IDs that other tables refer
# to, and where IDs cannot be kept the import says why and how they map.
source "$(dirname "$0")/../cartoval/lib.sh" "$1"
PYTHON=/usr/bin/python3  # the system's, with GDAL's Python modules

# gpkg FILE LAYER TYPE [FID WKT]...: a GeoPackage layer with a NAME field and
# a boolean OPEN field (true for odd IDs), one feature per FID and WKT (an
# empty WKT for a table), written by GDAL.
gpkg() {
  "$PYTHON" - "$@" <<'EOF'
import sys
from osgeo import gdal, ogr
gdal.UseExceptions()
gdal.PushErrorHandler("CPLQuietErrorHandler")  # a POINT layer holding a MULTIPOINT is warned of
path, name, kind, rest = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
driver = ogr.GetDriverByName("GPKG")
source = driver.Open(path, 1) if gdal.VSIStatL(path) else driver.CreateDataSource(path)
types = {"point": ogr.wkbPoint, "multipoint": ogr.wkbMultiPoint, "multipolygon": ogr.wkbMultiPolygon,
         "table": ogr.wkbNone}
layer = source.CreateLayer(name, geom_type=types[kind])
layer.CreateField(ogr.FieldDefn("NAME", ogr.OFTString))
open_field = ogr.FieldDefn("OPEN", ogr.OFTInteger)
open_field.SetSubType(ogr.OFSTBoolean)
layer.CreateField(open_field)
for fid, wkt in zip(rest[0::2], rest[1::2]):
    feature = ogr.Feature(layer.GetLayerDefn())
    feature.SetFID(int(fid))
    feature.SetField("NAME", "n" + fid)
    feature.SetField("OPEN", int(fid) % 2)
    if wkt:
        feature.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
    layer.CreateFeature(feature)
EOF
}

# warnings_copying FILE: what GDAL warns of while it copies every layer of
# the file into a new GeoPackage (nothing, when each layer holds what its
# type allows).
warnings_copying() { ogr2ogr -f GPKG "$WORK/copy_$$.gpkg" "$1" 2>&1 >/dev/null; rm -f "$WORK/copy_$$.gpkg"; }

gpkg "$WORK/net.gpkg" valves multipoint 10 'MULTIPOINT ((1 1), (2 2))' 20 'MULTIPOINT ((3 3))'
gpkg "$WORK/net.gpkg" zones multipolygon 7 'MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))'
gpkg "$WORK/net.gpkg" posts point 1 'POINT (1 1)' 2 'MULTIPOINT ((2 2), (3 3))'
gpkg "$WORK/net.gpkg" inspections table 1 '' 2 ''
ogrinfo -q "$WORK/net.gpkg" -sql "ALTER TABLE inspections ADD COLUMN VALVE_ID INTEGER" >/dev/null
ogrinfo -q "$WORK/net.gpkg" -sql "UPDATE inspections SET VALVE_ID = fid * 10" >/dev/null
gpkg "$WORK/net.gpkg" wide point 2147483657 'POINT (9 9)' 3 'POINT (8 8)'
expect_contains "the source shows GDAL's warning" "MULTIPOINT is inserted into layer posts" \
  "$(warnings_copying "$WORK/net.gpkg")"

cv init "$DB" >/dev/null
expect_status "import" 0 cv import "$DB" "$WORK/net.gpkg" --json
expect_eq "the feature IDs kept, or why not and how they map" \
  '{"class":"valves","kept_feature_ids":true}
{"class":"zones","kept_feature_ids":true}
{"class":"posts","kept_feature_ids":true}
{"class":"wide","kept_feature_ids":false,"feature_ids_not_kept":"the feature ID 2147483657 is no object ID (1 to 2147483646)","object_ids":[[3,1],[2147483657,2]]}
{"class":"inspections","kept_feature_ids":true}' \
  "$(jq -c '{class, kept_feature_ids} + (if .feature_ids_not_kept then {feature_ids_not_kept, object_ids} else {} end)' <<<"$OUT")"
expect_eq "the class types" '["valves","multipoint"] ["zones","multipolygon"] ["posts","geometry"] ["wide","point"]' \
  "$(cv classes "$DB" --json | jq -c '.classes[] | select(.geometry) | [.name, .geometry]' | tr '\n' ' ' | sed 's/ $//')"
expect_eq "the valves under their own IDs" "10 20" "$(oids DEFAULT valves)"
expect_eq "which the inspections refer to" "10 20" \
  "$(rows_json DEFAULT inspections | jq -r '.values.VALVE_ID' | tr '\n' ' ' | sed 's/ $//')"
expect_eq "a boolean field keeps its subtype" '{"name":"OPEN","subtype":"boolean","type":"integer"}' \
  "$(cv classes "$DB" --json | jq -c '.classes[] | select(.name == "valves") | .fields[] | select(.name == "OPEN")')"
expect_contains "and the list of classes shows it" "OPEN integer (boolean)" "$(cv classes "$DB")"
expect_eq "its values" "0 0" "$(rows_json DEFAULT valves | jq -r '.values.OPEN' | tr '\n' ' ' | sed 's/ $//')"
expect_eq "their shapes" '"MULTIPOINT (1 1, 2 2)"' "$(field_of DEFAULT valves 10 SHAPE)"

# New rows come after the kept IDs; rows appended to an existing class get
# IDs of their own, and the import says which.
edit DEFAULT '{"op":"insert","class":"valves","values":{"NAME":"new"},"shape":"MULTIPOINT ((4 4))"}'
expect_eq "a new valve after the kept IDs" "10 20 21" "$(oids DEFAULT valves)"
gpkg "$WORK/more.gpkg" valves multipoint 10 'MULTIPOINT ((5 5))'
expect_status "append" 0 cv import "$DB" "$WORK/more.gpkg"
expect_contains "says how the feature maps" \
  "the features' IDs are not the object IDs: the class valves exists, and rows appended to it get object IDs of their own; feature 10 is object ID 22" "$OUT"
gpkg "$WORK/single.gpkg" valves point 30 'POINT (5 5)'
expect_status "a point into the class of multi-points" 1 cv import "$DB" "$WORK/single.gpkg"
expect_contains "is refused" "feature 30: a point geometry, and the class valves holds multi-points" "$ERR"

# ---- export and checkout declare each layer as its class holds -------------------------
expect_status "export" 0 cv export "$DB" "$WORK/out.gpkg"
expect_status "checkout" 0 cv checkout "$DB" --version DEFAULT "$WORK/wc.gpkg"
for file in out wc; do
  expect_eq "$file: the layers' types" \
    "$(printf 'valves (Multi Point)\nzones (Multi Polygon)\nposts\nwide (Point)\ninspections (None)')" \
    "$(ogrinfo -ro -q "$WORK/$file.gpkg" | sed 's/^[0-9]*: //')"
  expect_eq "$file: GDAL warns of nothing" "" "$(warnings_copying "$WORK/$file.gpkg")"
  expect_contains "$file: the boolean field" "OPEN: Integer(Boolean)" "$(ogrinfo -ro -so "$WORK/$file.gpkg" valves)"
done
expect_contains "the mixed layer" "Geometry: Unknown (any)" "$(ogrinfo -ro -so "$WORK/wc.gpkg" posts)"

# ---- checkin -------------------------------------------------------------------------
printf '%s' '{"type":"FeatureCollection","features":[{"type":"Feature","properties":{"NAME":"more"},"geometry":{"type":"MultiPoint","coordinates":[[7,7],[8,8]]}}]}' \
  >"$WORK/multi.geojson"
ogr2ogr -update -append "$WORK/wc.gpkg" "$WORK/multi.geojson" -nln valves
ogrinfo -q "$WORK/wc.gpkg" -sql "UPDATE valves SET OPEN = 1 WHERE OBJECTID = 10" >/dev/null
expect_status "checkin of a new multi-point" 0 cv checkin "$DB" "$WORK/wc.gpkg"
expect_eq "so did the opened valve" "1" "$(field_of DEFAULT valves 10 OPEN)"
expect_eq "it came in" '"MULTIPOINT (7 7, 8 8)"' \
  "$(rows_json DEFAULT valves | jq -c 'select(.values.NAME == "more") | .values.SHAPE')"
printf '%s' '{"type":"FeatureCollection","features":[{"type":"Feature","properties":{"NAME":"odd"},"geometry":{"type":"Point","coordinates":[9,9]}}]}' \
  >"$WORK/point.geojson"
ogr2ogr -update -append "$WORK/wc.gpkg" "$WORK/point.geojson" -nln valves 2>/dev/null
before=$(rows_json DEFAULT valves)
expect_status "checkin of a point in the layer of multi-points" 1 cv checkin "$DB" "$WORK/wc.gpkg"
expect_contains "is refused" "a geometry of type POINT in a layer of multi-points" "$ERR"
expect_eq "and changes nothing" "$before" "$(rows_json DEFAULT valves)"

finish
