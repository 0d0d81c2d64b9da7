"""A working copy edited by QGIS itself: the layers are opened with QGIS's
Python API as QGIS opens them, four edits are made in an edit buffer and
committed, and checkin must bring exactly those four edits into the version,
the new feature stamped DESIGN by the host's editor, every other value and
coordinate unchanged to the bit.

Usage: python3 qgis_round_trip_test.py CARTOVAL (with QT_QPA_PLATFORM=offscreen)
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

from osgeo import gdal
from qgis.core import (QgsApplication, QgsFeature, QgsFeatureRequest, QgsFeatureSource, QgsGeometry, QgsPointXY,
                       QgsRectangle, QgsVectorLayer)

CARTOVAL = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
WORK = tempfile.mkdtemp()
os.environ["XDG_CONFIG_HOME"] = os.path.join(WORK, "config")
DB = os.path.join(WORK, "parks.db")
COPY = os.path.join(WORK, "plan.gpkg")
failures = []


def cv(*args, expect=0):
    done = subprocess.run([CARTOVAL, "--user", "ann", *args], capture_output=True, text=True)
    if done.returncode != expect:
        raise SystemExit(f"cartoval {' '.join(args)}: exit {done.returncode}\n{done.stdout}{done.stderr}")
    return done.stdout


def check(what, expected, actual):
    if expected != actual:
        failures.append(f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")


def rows(class_name):
    lines = cv("rows", DB, "--version", "ann.plan", class_name, "--json").splitlines()
    return {row["oid"]: row["values"] for row in map(json.loads, lines)}


def shapes(path, oid_column):
    """The GeoPackage geometry blobs of the Trees layer of a file, by object ID."""
    with sqlite3.connect(path) as db:
        return dict(db.execute(f'SELECT "{oid_column}", hex(geom) FROM Trees'))


# A version with every kind of value, checked out.
cv("init", DB)
cv("schema", DB, os.path.join(HERE, "parks.json"))
cv("edit", DB, "--version", "DEFAULT", os.path.join(HERE, "parks.jsonl"))
cv("version", "create", DB, "plan", "--parent", "DEFAULT")
cv("checkout", DB, "--version", "ann.plan", COPY)
before = {name: rows(name) for name in ("Trees", "Paths", "Beds", "Visits")}

# The relationship class Trees -> Visits as a GeoPackage related table, as
# GDAL's relationship API (which QGIS reads relationships through) sees it;
# its mapping table pairs each tree with the visits whose TREE_ID names it.
copy = gdal.OpenEx(COPY, gdal.OF_VECTOR)
related = [copy.GetRelationship(name) for name in copy.GetRelationshipNames() or []]
check("the related table", [("Trees", ["OBJECTID"], "Visits", ["OBJECTID"], "TreeVisits", "attributes")],
      [(r.GetLeftTableName(), r.GetLeftTableFields(), r.GetRightTableName(), r.GetRightTableFields(),
        r.GetMappingTableName(), r.GetRelatedTableType()) for r in related])
del copy
with sqlite3.connect(COPY) as db:
    check("its pairs", [(1, 1), (2, 2)], db.execute("SELECT base_id, related_id FROM TreeVisits ORDER BY 2").fetchall())

# QGIS: add a feature, move one, change an attribute, delete one; commit.
app = QgsApplication([], False)
app.initQgis()
layer = QgsVectorLayer(f"{COPY}|layername=Trees", "Trees", "ogr")
check("QGIS opens the layer", (True, 4), (layer.isValid(), layer.featureCount()))
check("QGIS's primary key is the object ID", ["OBJECTID"],
      [layer.fields()[i].name() for i in layer.dataProvider().pkAttributeIndexes()])
window = QgsFeatureRequest().setFilterRect(QgsRectangle(2600010.5, 1200005, 2600025, 1200020))
check("QGIS finds features through the file's spatial index", (True, {2, 3}),
      (layer.dataProvider().hasSpatialIndex() == QgsFeatureSource.SpatialIndexPresent,
       {f.id() for f in layer.getFeatures(window)}))
layer.startEditing()
new = QgsFeature(layer.fields())
new.setAttribute("NAME", "birch")
new.setAttribute("HEIGHT", 2.75)
new.setGeometry(QgsGeometry.fromPointXY(QgsPointXY(2600040.000000001, 1200040.5)))
edits = [layer.addFeature(new),
         layer.changeGeometry(1, QgsGeometry.fromPointXY(QgsPointXY(2600001.0000000002, 1200001.25))),
         layer.changeAttributeValue(3, layer.fields().indexOf("NAME"), "ash (old)"),
         layer.deleteFeature(4)]
check("QGIS takes the edits", [True] * 4, edits)
check("QGIS commits", (True, []), (layer.commitChanges(), [e for e in layer.commitErrors() if "SUCCESS" not in e]))
del layer
edited = os.path.join(WORK, "edited.gpkg")
shutil.copy(COPY, edited)

# The dry run tells the four edits and changes nothing.
dry = json.loads(cv("checkin", DB, COPY, "--dry-run", "--json"))
trees = next(c for c in dry["classes"] if c["class"] == "Trees")
check("dry run", ([1, 3], [4], 1, False), (trees["update"], trees["delete"], len(trees["insert"]), dry["saved"]))
check("the dry run saves nothing", before["Trees"], rows("Trees"))

summary = cv("checkin", DB, COPY)
check("summary", True, "Saved 4 edits in ann.plan" in summary)
after = {name: rows(name) for name in ("Trees", "Paths", "Beds", "Visits")}
diff = [json.loads(line) for line in cv("diff", DB, "ann.plan", "DEFAULT", "--json").splitlines()]
new_oid = next(d["oid"] for d in diff if d["kind"] == "insert")
check("exactly the four edits", [{"class": "Trees", "kind": "insert", "oid": new_oid},
                                 {"class": "Trees", "kind": "update", "oid": 1},
                                 {"class": "Trees", "kind": "update", "oid": 3},
                                 {"class": "Trees", "kind": "delete", "oid": 4}], diff)
check("the new feature, stamped by the editor", {"BUILDSTATUS": "DESIGN", "NAME": "birch", "HEIGHT": 2.75,
                                                 "AGE": None, "PLANTED": None},
      {k: v for k, v in after["Trees"][new_oid].items() if k != "SHAPE"})
expected_3 = dict(before["Trees"][3], NAME="ash (old)")
check("the changed attribute, the rest of its row kept", expected_3, after["Trees"][3])
check("untouched rows", before["Trees"][2], after["Trees"][2])
for name in ("Paths", "Beds", "Visits"):
    check(f"untouched class {name}", before[name], after[name])

# Coordinates to the bit: the version exported now holds the very geometry
# blobs QGIS wrote (the new feature's under its new object ID).
exported = os.path.join(WORK, "exported.gpkg")
cv("export", DB, "--version", "ann.plan", exported, "--class", "Trees")
written = shapes(edited, "OBJECTID")
written[new_oid] = written.pop(max(written))
check("geometry blobs", written, shapes(exported, "OBJECTID"))

# The file now holds the version's rows (the new one under its object ID,
# DESIGN), so a second checkin changes nothing.
check("second checkin", True, "nothing to check in" in cv("checkin", DB, COPY))
layer = QgsVectorLayer(f"{COPY}|layername=Trees", "Trees", "ogr")
stamped = {f.id(): f["BUILDSTATUS"] for f in layer.getFeatures()}
check("QGIS sees the new feature as the version holds it", "DESIGN", stamped.get(new_oid))
del layer

shutil.rmtree(WORK)
for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
sys.stdout.flush()
sys.stderr.flush()
# QGIS's own shutdown can crash after the work is done; the outcome is ours.
os._exit(1 if failures else 0)
