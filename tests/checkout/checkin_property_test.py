"""Random working copies checked in through the built cartoval.

Each case builds a small network of Poles, Equipment composed with Poles and
Parts composed with Equipment (its classes defined in a random order), checks
a version out to a GeoPackage, edits the file through GDAL as a desktop GIS
would (new parents and dependents under old or new parents, moves between
them, updates, deletes of parents with or without their dependents, deletes
of dependents) and sometimes lets another editor change the version
meanwhile, on other rows or on the same ones. Then `checkin --dry-run` and
`checkin` must agree, and the outcome must be what a model of the checkin
computes from the rows as checked out, as the file holds them and as the
version holds them: the file's edits and the other editor's, cascades only
from the rows the file deletes, a refusal that names the rows a delete would
take along and changes nothing, conflicts refused until --keep settles them.
Afterwards the file shows the version, a new dry run finds nothing to check
in and `check` finds no problems.

A failing case prints its seed. QM_CHECKIN_SEED=N replays that case alone;
QM_CHECKIN_CASES=N runs the cases 1..N (default: 30 on SQLite files, 8 on
PostgreSQL, QM_TEST_BACKEND=postgres with the cluster in QM_TEST_PG).
"""

import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from osgeo import ogr

ogr.UseExceptions()

CARTOVAL = sys.argv[1]
ON_POSTGRES = os.environ.get("QM_TEST_BACKEND") == "postgres"
VERSION = "alice.plan"
CLASSES = ("Poles", "Equipment", "Parts")
# Each dependent class: its parent class and foreign key (to the parent's OBJECTID).
PARENT = {"Equipment": ("Poles", "POLE_ID"), "Parts": ("Equipment", "EQUIP_ID")}
CHILD = {"Poles": "Equipment", "Equipment": "Parts"}
SCHEMA_CLASSES = {
    "Poles": {"name": "Poles", "type": "feature", "geometry": "point", "fields": [{"name": "NAME", "type": "text"}]},
    "Equipment": {"name": "Equipment", "type": "table",
                  "fields": [{"name": "POLE_ID", "type": "integer"}, {"name": "NOTE", "type": "text"}]},
    "Parts": {"name": "Parts", "type": "table",
              "fields": [{"name": "EQUIP_ID", "type": "integer"}, {"name": "NOTE", "type": "text"}]},
}
SCHEMA_RELATIONSHIPS = [
    {"name": "PoleEquipment", "origin": "Poles", "destination": "Equipment", "origin_primary_key": "OBJECTID",
     "origin_foreign_key": "POLE_ID", "composite": True},
    {"name": "EquipmentParts", "origin": "Equipment", "destination": "Parts", "origin_primary_key": "OBJECTID",
     "origin_foreign_key": "EQUIP_ID", "composite": True},
]


class CaseFailure(Exception):
    pass


def expect(condition, what, *details):
    if not condition:
        raise CaseFailure(what + "".join("\n  " + str(d) for d in details))


class Case:
    def __init__(self, seed, work):
        self.seed = seed
        self.rng = random.Random(seed)
        self.work = work
        self.file = os.path.join(work, "plan.gpkg")
        self.names = 0
        if ON_POSTGRES:
            self.pg_db = "qm_test_checkin_%d_%d" % (os.getpid(), seed)
            self.psql("DROP DATABASE IF EXISTS %s WITH (FORCE)" % self.pg_db)
            self.psql("CREATE DATABASE %s" % self.pg_db)
            self.db = "%s dbname=%s" % (os.environ["QM_TEST_PG"], self.pg_db)
        else:
            self.db = os.path.join(work, "net.db")

    def close(self):
        if ON_POSTGRES:
            self.psql("DROP DATABASE IF EXISTS %s WITH (FORCE)" % self.pg_db)

    @staticmethod
    def psql(sql):
        subprocess.run(["psql", os.environ["QM_TEST_PG"], "-qAtc", sql], check=True, capture_output=True)

    def cv(self, *args, stdin=None):
        run = subprocess.run([CARTOVAL, "--user", "alice", *args], input=stdin, capture_output=True, text=True)
        return run.returncode, run.stdout, run.stderr

    def cv_ok(self, *args, stdin=None):
        status, out, err = self.cv(*args, stdin=stdin)
        expect(status == 0, "cartoval %s: exit status %d" % (" ".join(args), status), out, err)
        return out

    def edit(self, version, lines):
        if lines:
            self.cv_ok("edit", self.db, "--version", version, "-", stdin="".join(json.dumps(l) + "\n" for l in lines))

    def text(self, prefix):
        self.names += 1
        return "%s%d" % (prefix, self.names)

    def point(self):
        return "POINT (%d %d)" % (self.rng.randint(0, 99), self.rng.randint(0, 99))

    # ---- the rows: class -> {object ID: {field: value}}, the shape as SHAPE (WKT) ----
    def version_rows(self):
        rows = {}
        for name in CLASSES:
            out = self.cv_ok("rows", self.db, "--version", VERSION, name, "--json")
            rows[name] = {r["oid"]: r["values"] for r in map(json.loads, out.splitlines())}
        return rows

    def file_rows(self):
        rows = {}
        source = ogr.Open(self.file)
        for name in CLASSES:
            layer = source.GetLayerByName(name)
            rows[name] = {}
            for feature in layer:
                values = {k: feature.GetField(k) for k in feature.keys()}
                if name == "Poles":
                    shape = feature.GetGeometryRef()
                    values["SHAPE"] = shape.ExportToWkt() if shape is not None else None
                rows[name][feature.GetFID()] = values
        return rows

    # ---- the network, its checkout, the file's and the other editor's edits ----------------
    def build(self):
        order = list(CLASSES)
        self.rng.shuffle(order)
        relationships = list(SCHEMA_RELATIONSHIPS)
        self.rng.shuffle(relationships)
        self.schema_order = order
        with open(os.path.join(self.work, "schema.json"), "w") as schema:
            json.dump({"classes": [SCHEMA_CLASSES[c] for c in order], "relationships": relationships}, schema)
        self.cv_ok("init", self.db)
        self.cv_ok("schema", self.db, os.path.join(self.work, "schema.json"))
        poles = self.rng.randint(2, 4)
        equipment = [self.rng.randint(1, poles) for _ in range(self.rng.randint(1, 4))]
        parts = [self.rng.randint(1, len(equipment)) for _ in range(self.rng.randint(0, 4))]
        lines = [{"op": "insert", "class": "Poles", "values": {"NAME": self.text("p")}, "shape": self.point()}
                 for _ in range(poles)]
        lines += [{"op": "insert", "class": "Equipment", "values": {"POLE_ID": p, "NOTE": self.text("e")}}
                  for p in equipment]
        lines += [{"op": "insert", "class": "Parts", "values": {"EQUIP_ID": e, "NOTE": self.text("n")}} for e in parts]
        self.edit("DEFAULT", lines)
        self.cv_ok("version", "create", self.db, "plan", "--parent", "DEFAULT")
        self.cv_ok("checkout", self.db, "--version", VERSION, self.file)
        self.base = self.version_rows()
        expect(self.file_rows() == self.base, "the checkout holds the version's rows", self.file_rows(), self.base)

    def edit_file(self):
        """Random edits through GDAL; answers a log of them (for the failure report)."""
        source = ogr.Open(self.file, update=1)
        layers = {name: source.GetLayerByName(name) for name in CLASSES}
        log = []

        def fids(name):
            layer = layers[name]
            layer.ResetReading()
            return [f.GetFID() for f in layer]

        def children(name, fid):
            child = CHILD.get(name)
            if not child:
                return []
            key = PARENT[child][1]
            layer = layers[child]
            layer.ResetReading()
            return [f.GetFID() for f in layer if f.GetField(key) == fid]

        def parent_of(name, parents):
            # New parents, when the file has any, half the time: the keys that
            # name them must follow them to the object IDs the version gives them.
            new = [p for p in parents if p not in self.base[PARENT[name][0]]]
            return self.rng.choice(new if new and self.rng.random() < 0.5 else parents)

        def delete_tree(name, fid):
            for child in children(name, fid):
                delete_tree(CHILD[name], child)
            layers[name].DeleteFeature(fid)

        def insert(name):
            feature = ogr.Feature(layers[name].GetLayerDefn())
            if name == "Poles":
                feature.SetField("NAME", self.text("p"))
                feature.SetGeometry(ogr.CreateGeometryFromWkt(self.point()))
            else:
                parents = fids(PARENT[name][0])
                if not parents:
                    return None
                feature.SetField(PARENT[name][1], parent_of(name, parents))
                feature.SetField("NOTE", self.text("n"))
            layers[name].CreateFeature(feature)
            return "insert %s %d %s" % (name, feature.GetFID(), feature.items())

        def change(name, fid, move):
            feature = layers[name].GetFeature(fid)
            if move:
                parents = [p for p in fids(PARENT[name][0]) if p != feature.GetField(PARENT[name][1])]
                if not parents:
                    return None
                feature.SetField(PARENT[name][1], parent_of(name, parents))
            elif name == "Poles" and self.rng.random() < 0.4:
                feature.SetGeometry(ogr.CreateGeometryFromWkt(self.point()))
            else:
                feature.SetField("NAME" if name == "Poles" else "NOTE", self.text("u"))
            layers[name].SetFeature(feature)
            return "%s %s %d %s" % ("move" if move else "update", name, fid, feature.items())

        # New parents first, often, so that later edits may move rows under them.
        for name in ("Poles", "Equipment"):
            if self.rng.random() < 0.5:
                log.append(insert(name))
        for _ in range(self.rng.randint(1, 8)):
            kind = self.rng.choice(["insert", "insert", "move", "move", "update", "update",
                                    "delete parent", "delete tree", "delete dependent"])
            name = self.rng.choice(CLASSES if kind in ("insert", "update") else
                                   ("Poles", "Equipment") if kind.startswith("delete") and kind != "delete dependent"
                                   else ("Equipment", "Parts"))
            if kind == "insert":
                done = insert(name)
            else:
                rows = fids(name)
                if not rows:
                    continue
                fid = self.rng.choice(rows)
                if kind in ("move", "update"):
                    done = change(name, fid, kind == "move")
                elif kind == "delete parent":
                    # The parent alone: its dependents left in the file are those
                    # the checkin must leave to the cascade (or refuse, when the
                    # file changed them). A new parent goes with its dependents,
                    # whose keys would otherwise name nothing.
                    if fid in self.base[name] or not children(name, fid):
                        layers[name].DeleteFeature(fid)
                    else:
                        delete_tree(name, fid)
                    done = "delete %s %d" % (name, fid)
                else:
                    delete_tree(name, fid)
                    done = "delete %s %d with its dependents" % (name, fid)
            if done:
                log.append(done)
        source = None
        return log

    def other_editor(self, file):
        """Another editor's edits to the version: on rows the file leaves alone, or on the
        rows it changed or deleted; answers them as cartoval edit lines."""
        lines = []
        touched = {name: {oid for oid in self.base[name] if file[name].get(oid) != self.base[name][oid]}
                   for name in CLASSES}
        same = self.rng.random() < 0.5
        # New parents, often: they take the object IDs that the file's new
        # parents have as feature IDs, so the file's keys must not be kept as
        # they are.
        kinds = [(name, "insert") for name in ("Poles", "Equipment") if self.rng.random() < 0.5]
        kinds += [(self.rng.choice(CLASSES), self.rng.choice(["update", "update", "delete", "insert"]))
                  for _ in range(self.rng.randint(1, 3))]
        for name, kind in kinds:
            pool = sorted(touched[name] if same else set(self.base[name]) - touched[name])
            if kind == "insert":
                if name == "Poles":
                    lines.append({"op": "insert", "class": name, "values": {"NAME": self.text("o")},
                                  "shape": self.point()})
                else:
                    parent, key = PARENT[name]
                    if self.base[parent]:
                        lines.append({"op": "insert", "class": name,
                                      "values": {key: self.rng.choice(sorted(self.base[parent])),
                                                 "NOTE": self.text("o")}})
                continue
            if not pool:
                continue
            oid = self.rng.choice(pool)
            if kind == "delete":
                lines.append({"op": "delete", "class": name, "oid": oid})
            elif name == "Poles":
                lines.append({"op": "update", "class": name, "oid": oid, "values": {"NAME": self.text("o")}})
            elif self.rng.random() < 0.5:
                parent, key = PARENT[name]
                lines.append({"op": "update", "class": name, "oid": oid,
                              "values": {key: self.rng.choice(sorted(self.base[parent]))}})
            else:
                lines.append({"op": "update", "class": name, "oid": oid, "values": {"NOTE": self.text("o")}})
        # Each line goes alone: one may name a row that an earlier delete took
        # along, and fail. The model reads the version's rows back, so it
        # counts what was saved.
        for line in lines:
            self.cv("edit", self.db, "--version", VERSION, "-", stdin=json.dumps(line) + "\n")
        return lines

    # ---- the model of the checkin ---------------------------------------------------------
    def compare(self, file, version):
        """What the checkin compares: by class, inserts (feature IDs), updates, deletes and
        conflicts (object IDs), from the rows as checked out, in the file and in the version."""
        changes = {}
        for name in CLASSES:
            base, mine, theirs = self.base[name], file[name], version[name]
            c = {"insert": sorted(set(mine) - set(base)), "update": [], "delete": [], "conflict": []}
            for oid in sorted(base):
                ours, current = mine.get(oid), theirs.get(oid)
                if ours == base[oid]:
                    continue
                if ours is None:
                    if current is not None:
                        c["delete" if current == base[oid] else "conflict"].append(oid)
                elif current == base[oid]:
                    c["update"].append(oid)
                elif current != ours:
                    c["conflict"].append(oid)
            changes[name] = c
        return changes

    def expected(self, file, version, changes, keep, new_ids):
        """The version after the checkin, and the rows a delete's cascade takes that the
        checkin writes (a refusal when there are any). new_ids: class -> {feature ID: oid}."""
        after = {name: dict(version[name]) for name in CLASSES}

        def mapped(name, values):
            values = dict(values)
            if name in PARENT:
                parent, key = PARENT[name]
                values[key] = new_ids[parent].get(values[key], values[key])
            return values

        written, deleted = set(), set()
        for name in CLASSES:
            for fid in changes[name]["insert"]:
                after[name][new_ids[name][fid]] = mapped(name, file[name][fid])
                written.add((name, new_ids[name][fid]))
            stored = changes[name]["update"] + [o for o in changes[name]["conflict"] if keep == "mine"]
            for oid in stored:
                if oid in file[name]:
                    after[name][oid] = mapped(name, file[name][oid])
                    written.add((name, oid))
                else:
                    deleted.add((name, oid))
            deleted |= {(name, oid) for oid in changes[name]["delete"]}
        # The composite cascade, two levels down.
        for name in CLASSES:
            child = CHILD.get(name)
            if child:
                key = PARENT[child][1]
                gone = {oid for n, oid in deleted if n == name}
                deleted |= {(child, oid) for oid, values in after[child].items() if values[key] in gone}
        for name, oid in deleted:
            after[name].pop(oid, None)
        return after, written & deleted

    # ---- one case -------------------------------------------------------------------------
    def run(self):
        self.build()
        log = self.edit_file()
        file = self.file_rows()
        others = self.other_editor(file) if self.rng.random() < 0.5 else []
        self.story = "classes in the order %s\nas checked out: %s\nthe file's edits:\n  %s\nthe other editor's: %s" % (
            self.schema_order, self.base, "\n  ".join(log), others)
        version = self.version_rows()
        changes = self.compare(file, version)
        conflicts = any(changes[name]["conflict"] for name in CLASSES)
        self.shapes = {"other editor": bool(others), "conflicts": conflicts}
        # Conflicts are refused until --keep settles them, one way or the other.
        keep, side = [], None
        if conflicts:
            self.checkin_both([], 6, version, file)
            side = self.rng.choice(["mine", "theirs"])
            keep = ["--keep", side]
        status_dry, dry = self.checkin(keep + ["--dry-run"])
        status, real = self.checkin(keep)
        expect(status == status_dry, "the dry run and the checkin end alike: %d, %d" % (status_dry, status),
               dry, real)
        self.shapes["refused"] = status == 1
        if status == 1:
            expect(dry[1] == real[1], "the dry run and the checkin refuse alike", dry[1], real[1])
            expect(self.version_rows() == version, "a refused checkin changes nothing in the version")
            expect(self.file_rows() == file, "a refused checkin changes nothing in the file")
            # The new rows' object IDs, which the refusal dropped, stand in as
            # their feature IDs negated.
            new_ids = {name: {fid: -fid for fid in changes[name]["insert"]} for name in CLASSES}
            _, taken = self.expected(file, version, changes, side, new_ids)
            expect(taken, "the checkin refuses only rows a cascade would take", real[1])
            for name, oid in taken:
                row = "%s %d: " % (name, oid) if oid > 0 else "%s " % name
                expect(row in real[1], "the refusal names %s" % row, real[1])
            named = re.findall(r"(?:along: |; )(\w+) (\d+): ", real[1])
            expect(len(named) == len(taken), "the refusal names no other rows", named, taken)
            return
        expect(status == 0, "the checkin succeeds: exit status %d" % status, real[0], real[1])
        dry_json, real_json = json.loads(dry[0]), json.loads(real[0])
        new_ids = {c["class"]: {i["feature"]: i["oid"] for i in c["insert"]} for c in real_json["classes"]}
        for name in CLASSES:
            expect(not set(new_ids[name].values()) & set(version[name]), "new object IDs are new", new_ids)
        after, taken = self.expected(file, version, changes, side, new_ids)
        expect(not taken, "a checkin that writes rows a cascade takes is refused", taken)
        self.shapes["cascade"] = any(oid in file[name] and oid not in after[name] and oid not in changes[name]["delete"]
                                     for name in CLASSES for oid in version[name])
        self.shapes["new parent with dependents"] = any(
            after[child][oid][PARENT[child][1]] in new_ids[PARENT[child][0]].values()
            for child in PARENT for oid in after[child])
        self.shapes["parent deleted after its dependents moved away"] = any(
            oid in changes[PARENT[child][0]]["delete"] and file[child].get(d, {}).get(PARENT[child][1]) not in (None, oid)
            for child in PARENT for d, values in self.base[child].items() for oid in [values[PARENT[child][1]]])
        self.shapes["dependent without its parent"] = any(
            after[child][oid][PARENT[child][1]] not in after[PARENT[child][0]] for child in PARENT for oid in after[child])
        for c in real_json["classes"]:
            want = changes[c["class"]]
            got = {"insert": [i["feature"] for i in c["insert"]], "update": c["update"], "delete": c["delete"],
                   "conflict": [x["oid"] for x in c["conflict"]]}
            expect(got == want, "the checkin of %s reports what the file changed" % c["class"], got, want)
        for report in (dry_json, real_json):
            for c in report["classes"]:
                for i in c["insert"]:
                    i.pop("oid")
            report.pop("dry_run")
            report.pop("saved")
        expect(dry_json == real_json, "the dry run and the checkin report alike", dry_json, real_json)
        saved = self.version_rows()
        expect(saved == after, "the version holds the file's and the other editor's edits", saved, after)
        shown = self.file_rows()
        expect(shown == saved, "the file shows the version", shown, saved)
        # The rows the file took from the version: all but its new features, as it held them.
        for c in real_json["classes"]:
            name = c["class"]
            held = {oid: v for oid, v in file[name].items() if oid not in new_ids[name]}
            fresh = {oid: v for oid, v in saved[name].items() if oid not in new_ids[name].values()}
            want = {"changed": sorted(o for o in held.keys() & fresh.keys() if held[o] != fresh[o]),
                    "added": sorted(fresh.keys() - held.keys()), "removed": sorted(held.keys() - fresh.keys())}
            expect(c["refreshed"] == want, "the checkin reports the rows of %s it refreshed" % name,
                   c["refreshed"], want)
        again = self.cv("checkin", self.db, self.file, "--dry-run")
        expect(again == (0, "%s holds no edits that %s lacks; nothing to check in\n" % (self.file, VERSION), ""),
               "a new dry run finds nothing to check in", again)
        self.cv_ok("check", self.db)

    def checkin(self, args):
        status, out, err = self.cv("checkin", self.db, self.file, "--json", *args)
        return status, (out, err)

    def checkin_both(self, args, want, version, file):
        status_dry, dry = self.checkin(args + ["--dry-run"])
        status, real = self.checkin(args)
        expect((status_dry, status) == (want, want), "conflicts: the dry run and the checkin refuse (%d, %d)" % (
            status_dry, status), dry, real)
        expect(dry[0] == real[0].replace('"dry_run":false', '"dry_run":true'),
               "the dry run and the checkin name the same conflicts", dry[0], real[0])
        expect(self.version_rows() == version and self.file_rows() == file, "conflicts left change nothing")


def main():
    if "QM_CHECKIN_SEED" in os.environ:
        seeds = [int(os.environ["QM_CHECKIN_SEED"])]
    else:
        seeds = range(1, int(os.environ.get("QM_CHECKIN_CASES", 8 if ON_POSTGRES else 30)) + 1)
    failures = 0
    shapes = {}
    for seed in seeds:
        work = tempfile.mkdtemp()
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        case = Case(seed, work)
        try:
            case.run()
            for shape, met in case.shapes.items():
                shapes[shape] = shapes.get(shape, 0) + met
        except CaseFailure as failure:
            failures += 1
            print("FAIL (replay with QM_CHECKIN_SEED=%d): %s\n%s\n" % (seed, failure, getattr(case, "story", "")),
                  file=sys.stderr)
        finally:
            case.close()
            shutil.rmtree(work)
    if failures:
        print("%d of %d case(s) failed" % (failures, len(seeds)), file=sys.stderr)
        sys.exit(1)
    print("%d cases passed; of them, with %s" % (len(seeds), ", ".join("%s: %d" % s for s in sorted(shapes.items()))))


main()
