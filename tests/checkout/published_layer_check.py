"""Reads a published table as QGIS does, through its postgres provider, and
checks that it holds exactly the rows cartoval lists for the version: the
same object IDs, values and geometries.

Usage: python3 published_layer_check.py CONNINFO SCHEMA CLASS ROWS_JSONL
(CONNINFO as libpq's key=value settings; ROWS_JSONL what `cartoval rows --json`
printed; with QT_QPA_PLATFORM=offscreen)
"""
import datetime
import json
import sys

from qgis.core import QgsApplication, QgsDataSourceUri, QgsGeometry, QgsVectorLayer

conninfo, schema, class_name, rows_path = sys.argv[1:5]
settings = dict(part.split("=", 1) for part in conninfo.split())
expected = {row["oid"]: row["values"] for row in map(json.loads, open(rows_path).read().splitlines())}

app = QgsApplication([], False)
app.initQgis()
uri = QgsDataSourceUri()
uri.setConnection(settings.get("host", ""), settings.get("port", ""), settings["dbname"], settings.get("user", ""), "")
shape = next((name for values in expected.values() for name, value in values.items()
              if isinstance(value, str) and name == "SHAPE"), None)
uri.setDataSource(schema, class_name.lower(), shape.lower() if shape else None, "", "objectid")
layer = QgsVectorLayer(uri.uri(False), class_name, "postgres")
failures = []
if not layer.isValid():
    raise SystemExit(f"QGIS cannot load {schema}.{class_name.lower()}: {layer.dataProvider().error().message()}")


def same(want, got):
    if want is None:
        return got is None or (hasattr(got, "isNull") and got.isNull())
    if hasattr(got, "toSecsSinceEpoch"):  # a date: QGIS's QDateTime
        when = datetime.datetime.fromisoformat(want.replace("Z", "+00:00"))
        return got.toSecsSinceEpoch() == int(when.timestamp())
    if isinstance(want, (int, float)) and not isinstance(want, bool):
        return isinstance(got, (int, float)) and float(got) == float(want)
    return got == want


seen = set()
for feature in layer.getFeatures():
    oid = feature["objectid"]
    seen.add(oid)
    if oid not in expected:
        failures.append(f"{class_name} {oid}: in the layer, not in the version")
        continue
    for name, want in expected[oid].items():
        if name == "SHAPE":
            if not feature.geometry().isGeosEqual(QgsGeometry.fromWkt(want)):
                failures.append(f"{class_name} {oid}: shape {feature.geometry().asWkt()}, expected {want}")
        elif not same(want, feature[name.lower()]):
            failures.append(f"{class_name} {oid} {name}: {feature[name.lower()]!r}, expected {want!r}")
for oid in sorted(set(expected) - seen):
    failures.append(f"{class_name} {oid}: in the version, not in the layer")
app.exitQgis()
if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print(f"{layer.featureCount()} features")
