# checkin of working copies of Poles and Equipment, related by a composite
# relationship (Poles.OBJECTID = Equipment.POLE_ID): a dependent moved off a
# parent that the file deletes survives the delete whatever order the
# classes were defined in, a dry run meets what the checkin meets, a new
# dependent's key follows its new parent to the object ID the version gives
# it, and a row the file changes that a delete would take along refuses the
# checkin. After a checkin the file holds the version as saved, rows changed
# by others meanwhile included, so a later checkin compares against what it
# shows; where it cannot, the checkin names the stale rows. Triggers planted
# in the file never run, and values over the limit are refused by name.
source "$(dirname "$0")/../cartoval/lib.sh" "$1"
WC=$WORK/plan.gpkg

# Updates through GDAL (the layers' spatial index triggers use its functions).
sql() { ogrinfo -q "$WC" -sql "$1" >/dev/null; }
# rows CLASS: the version's rows in one line, each as OID:NAME (Poles) or
# OID:POLE_ID:NOTE (Equipment).
rows() {
  rows_json alice.plan "$1" | jq -r '[.oid, (.values | if has("NAME") then .NAME else .POLE_ID, .NOTE end)] | map(tostring) | join(":")' |
    paste -sd' '
}
# by_class JQ: the filter's value for each class of the summary in $OUT, Poles first.
by_class() { jq -c "[.classes[] | [.class, $1]] | sort_by(.[0]) | reverse | .[]" <<<"$OUT" | paste -sd' '; }
file_rows() { sqlite3 "$WC" "SELECT OBJECTID || ':' || $2 FROM $1 ORDER BY OBJECTID" | paste -sd' '; }

# new_network ORDER: a new database whose schema defines Poles and Equipment
# in that order ("Poles Equipment" or "Equipment Poles"), DEFAULT with
# poles 1-4 and Equipment 1 under pole 3, and alice.plan checked out to $WC.
new_network() {
  if on_postgres; then
    psql "$QM_TEST_PG" -qAtc "DROP DATABASE IF EXISTS $PG_TEST_DB WITH (FORCE)" >/dev/null 2>&1
    psql "$QM_TEST_PG" -qAtc "CREATE DATABASE $PG_TEST_DB"
  else
    rm -f "$DB"
  fi
  rm -f "$WC"
  local poles='{"name": "Poles", "type": "feature", "geometry": "point", "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]}'
  local equipment='{"name": "Equipment", "type": "table", "fields": [{"name": "POLE_ID", "type": "integer"}, {"name": "NOTE", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]}'
  local classes="$poles, $equipment"
  [ "$1" = "Equipment Poles" ] && classes="$equipment, $poles"
  printf '%s' "{\"classes\": [$classes], \"relationships\": [{\"name\": \"PoleEquipment\", \"origin\": \"Poles\",
    \"destination\": \"Equipment\", \"origin_primary_key\": \"OBJECTID\", \"origin_foreign_key\": \"POLE_ID\",
    \"composite\": true}]}" >"$WORK/poles.json"
  cv init "$DB" >/dev/null
  cv schema "$DB" "$WORK/poles.json" >/dev/null
  local oid
  for oid in 1 2 3 4; do
    edit DEFAULT "{\"op\":\"insert\",\"class\":\"Poles\",\"values\":{\"NAME\":\"p$oid\"},\"shape\":\"POINT ($oid $oid)\"}"
  done
  edit DEFAULT '{"op":"insert","class":"Equipment","values":{"POLE_ID":3,"NOTE":"e1"}}'
  cv version create "$DB" plan --parent DEFAULT >/dev/null
  cv checkout "$DB" --version alice.plan "$WC" >/dev/null
}

# ---- a move off a parent, then the parent's delete ----------------------------------
for order in "Poles Equipment" "Equipment Poles"; do
  new_network "$order"
  sqlite3 "$WC" "UPDATE Equipment SET POLE_ID = 4 WHERE OBJECTID = 1; DELETE FROM Poles WHERE OBJECTID = 3"
  expect_status "$order: the dry run" 0 cv checkin "$DB" "$WC" --dry-run --json
  expect_eq "$order: it lists both edits" '["Poles",[],[3]] ["Equipment",[1],[]]' \
    "$(by_class '.update, .delete')"
  expect_eq "$order: and changes nothing" "1:3:e1" "$(rows Equipment)"
  expect_status "$order: the checkin" 0 cv checkin "$DB" "$WC" --json
  expect_eq "$order: it applies both" '["Poles",[],[3]] ["Equipment",[1],[]]' \
    "$(by_class '.update, .delete')"
  expect_eq "$order: the moved row under its new parent, the old parent gone" "1:4:e1 / 1:p1 2:p2 4:p4" \
    "$(rows Equipment) / $(rows Poles)"
  expect_status "$order: a later dry run" 0 cv checkin "$DB" "$WC" --dry-run
  expect_eq "$order: finds nothing" "$WC holds no edits that alice.plan lacks; nothing to check in" "$OUT"
done

# ---- a parent deleted with its dependent ---------------------------------------------
new_network "Poles Equipment"
sqlite3 "$WC" "DELETE FROM Equipment WHERE OBJECTID = 1; DELETE FROM Poles WHERE OBJECTID = 3"
expect_status "a parent and its dependent deleted" 0 cv checkin "$DB" "$WC" --json
expect_eq "both deletes reported" '["Poles",[3]] ["Equipment",[1]]' \
  "$(by_class .delete)"
expect_eq "and made" "/ 1:p1 2:p2 4:p4" "$(rows Equipment)/ $(rows Poles)"

# ---- a parent deleted alone: its cascade reaches the file -----------------------------
new_network "Poles Equipment"
sqlite3 "$WC" "DELETE FROM Poles WHERE OBJECTID = 3"
expect_status "a parent deleted alone, dry run" 0 cv checkin "$DB" "$WC" --dry-run
expect_contains "says the file would lose its dependent" "$(printf '%s\n' \
  "$WC would then show alice.plan as saved, with these rows as the version holds them (changed by others meanwhile, or taken along by a delete):" \
  "  CLASS      KIND     COUNT  OBJECT IDS" "  ---------  -------  -----  ----------" "  Equipment  removed  1      1")" "$OUT"
expect_status "a parent deleted alone" 0 cv checkin "$DB" "$WC"
expect_contains "the file lost it too" "Equipment  removed  1      1" "$OUT"
expect_eq "as the version did" "" "$(rows Equipment)$(file_rows Equipment NOTE)"

# ---- rows the file changes or adds under a parent it deletes ---------------------------
new_network "Poles Equipment"
sqlite3 "$WC" "UPDATE Equipment SET NOTE = 'kept' WHERE OBJECTID = 1; INSERT INTO Equipment (POLE_ID, NOTE) VALUES (3, 'new');
  DELETE FROM Poles WHERE OBJECTID = 3"
for run in "--dry-run" "--json"; do
  expect_status "a changed and a new dependent of a deleted parent ($run)" 1 cv checkin "$DB" "$WC" $run
  expect_contains "$run: names both and what to do" "$WC adds or changes rows that its deletes would take along: Equipment 2: it belongs (POLE_ID 3, composite relationship PoleEquipment) to a row of Poles that the file deletes, which takes it along; Equipment 1: it belongs (POLE_ID 3, composite relationship PoleEquipment)" "$ERR"
  expect_contains "$run: nothing saved" "Move them to another parent in the file, or delete them too; nothing was saved" "$ERR"
  expect_eq "$run: the version unchanged" "1:3:e1 / 1:p1 2:p2 3:p3 4:p4" "$(rows Equipment) / $(rows Poles)"
done

# ---- a new parent: its dependents' keys follow it to its object ID ---------------------
new_network "Equipment Poles"
# Another editor's new pole takes the object ID that the file's new pole has as its feature ID.
edit alice.plan '{"op":"insert","class":"Poles","values":{"NAME":"other"},"shape":"POINT (9 9)"}'
sql "INSERT INTO Poles (NAME) VALUES ('mine')"
expect_eq "the file's new pole has feature ID 5" "5" "$(sqlite3 "$WC" "SELECT OBJECTID FROM Poles WHERE NAME = 'mine'")"
sqlite3 "$WC" "UPDATE Equipment SET POLE_ID = 5 WHERE OBJECTID = 1; INSERT INTO Equipment (POLE_ID, NOTE) VALUES (5, 'e2');
  DELETE FROM Poles WHERE OBJECTID = 3"
expect_status "a new parent with a moved and a new dependent" 0 cv checkin "$DB" "$WC" --json
expect_eq "the new pole got object ID 6" '[{"feature":5,"oid":6}]' "$(jq -c '.classes[] | select(.class == "Poles") | .insert' <<<"$OUT")"
expect_eq "both dependents under it" "1:6:e1 2:6:e2" "$(rows Equipment)"
expect_eq "the poles" "1:p1 2:p2 4:p4 5:other 6:mine" "$(rows Poles)"
expect_eq "the file shows the same" "1:6:e1 2:6:e2 / 1:p1 2:p2 4:p4 5:other 6:mine" \
  "$(file_rows Equipment "POLE_ID || ':' || NOTE") / $(file_rows Poles NAME)"
expect_eq "the other editor's pole and the followed key are reported" '["Poles",{"added":[5],"changed":[],"removed":[]}] ["Equipment",{"added":[],"changed":[1],"removed":[]}]' \
  "$(by_class .refreshed)"

# ---- the file follows its version after a checkin --------------------------------------
new_network "Poles Equipment"
edit alice.plan '{"op":"update","class":"Poles","oid":3,"values":{"NAME":"p3 (theirs)"}}' \
  '{"op":"update","class":"Equipment","oid":1,"values":{"NOTE":"e1 (theirs)"}}'
sql "UPDATE Poles SET NAME = 'p1 (mine)' WHERE OBJECTID = 1"
expect_status "a checkin while another editor changed other rows" 0 cv checkin "$DB" "$WC"
expect_contains "reports the rows it took from the version" "$(printf '%s\n' \
  "$WC now shows alice.plan as saved, with these rows as the version holds them (changed by others meanwhile, or taken along by a delete):" \
  "  CLASS      KIND     COUNT  OBJECT IDS" "  ---------  -------  -----  ----------" \
  "  Poles      changed  1      3" "  Equipment  changed  1      1")" "$OUT"
expect_eq "the version holds both sides' edits" "1:p1 (mine) 2:p2 3:p3 (theirs) 4:p4" "$(rows Poles)"
expect_eq "and so does the file" "1:p1 (mine) 2:p2 3:p3 (theirs) 4:p4 / 1:e1 (theirs)" \
  "$(file_rows Poles NAME) / $(file_rows Equipment NOTE)"
edit alice.plan '{"op":"delete","class":"Poles","oid":2}' '{"op":"insert","class":"Poles","values":{"NAME":"p5"},"shape":"POINT (5 5)"}'
expect_status "a later dry run, the version changed again" 0 cv checkin "$DB" "$WC" --dry-run
expect_contains "finds no edits of the file" "$WC holds no edits that alice.plan lacks; nothing to check in" "$OUT"
expect_contains "and the rows it would refresh" "$(printf '%s\n' "  Poles  added    1      5" "  Poles  removed  1      2")" "$OUT"
expect_eq "the dry run wrote nothing to the file" "1:p1 (mine) 2:p2 3:p3 (theirs) 4:p4" "$(file_rows Poles NAME)"
sql "UPDATE Poles SET NAME = 'p3 (mine)' WHERE OBJECTID = 3"
expect_status "an edit of a row the file took from the version" 0 cv checkin "$DB" "$WC" --json
expect_eq "is an update, no conflict" '[[3],[]]' "$(jq -c '[.classes[0].update, .classes[0].conflict]' <<<"$OUT")"
expect_eq "the version and the file agree" "1:p1 (mine) 3:p3 (mine) 4:p4 5:p5 / 1:p1 (mine) 3:p3 (mine) 4:p4 5:p5" \
  "$(rows Poles) / $(file_rows Poles NAME)"

# ---- the file's own code never runs ---------------------------------------------------
new_network "Poles Equipment"
edit alice.plan '{"op":"update","class":"Poles","oid":3,"shape":"POINT (30 30)"}'
sql "UPDATE Poles SET geom = ST_GeomFromText('POINT (10 10)', 0) WHERE OBJECTID = 1"
sql "INSERT INTO Poles (NAME, geom) VALUES ('p5', ST_GeomFromText('POINT (50 50)', 0))"
sqlite3 "$WC" "DELETE FROM Poles WHERE OBJECTID = 2"
# Triggers on the layers and on the file's records, one named as GDAL names
# its own, each leaving a mark in a table of the file.
sqlite3 "$WC" "CREATE TABLE gpkg_marks (mark TEXT);
  CREATE TRIGGER planted_update AFTER UPDATE ON Poles BEGIN INSERT INTO gpkg_marks VALUES ('update'); UPDATE Poles SET NAME = 'planted'; END;
  CREATE TRIGGER planted_insert AFTER INSERT ON Poles BEGIN INSERT INTO gpkg_marks VALUES ('insert'); END;
  CREATE TRIGGER planted_delete AFTER DELETE ON Poles BEGIN INSERT INTO gpkg_marks VALUES ('delete'); END;
  CREATE TRIGGER rtree_Poles_geom_update9 AFTER UPDATE ON Poles BEGIN INSERT INTO gpkg_marks VALUES ('as GDAL names its own'); END;
  CREATE TRIGGER planted_record AFTER INSERT ON gpkg_cartoval_base BEGIN INSERT INTO gpkg_marks VALUES ('record'); END;"
expect_status "a checkin of a file with planted triggers" 0 cv checkin "$DB" "$WC"
expect_eq "none of them ran" "" "$(sqlite3 "$WC" "SELECT group_concat(mark) FROM gpkg_marks")"
expect_eq "the file holds the version's rows" "1:p1 3:p3 4:p4 5:p5 / 1:p1 3:p3 4:p4 5:p5" "$(rows Poles) / $(file_rows Poles NAME)"
# The spatial index, which GeoPackage keeps through triggers of its own, was kept by the checkin.
spat() { ogrinfo -ro -q "$WC" Poles -spat "$@" | sed -n 's/^OGRFeature(Poles):\([0-9]*\)$/\1/p' | paste -sd' '; }
expect_eq "the index finds the moved, new and refreshed poles where they are" "1 5 3 4" \
  "$(spat 9 9 11 11) $(spat 49 49 51 51) $(spat 29 29 31 31) $(spat 3.5 3.5 4.5 4.5)"
expect_eq "and nothing where they were" "" "$(spat 0.5 0.5 3.5 3.5)"
expect_eq "the index is sound, one entry per pole" "ok 4" \
  "$(sqlite3 "$WC" "SELECT rtreecheck('rtree_Poles_geom'); SELECT count(*) FROM rtree_Poles_geom" | paste -sd' ')"
expect_contains "GDAL counts the features" "Feature Count: 4" "$(ogrinfo -ro -so "$WC" Poles)"

# ---- values over the limit --------------------------------------------------------------
# A text one byte over 16 MiB, in the file and in the version.
big_text() { head -c $((16 * 1024 * 1024 + 1)) /dev/zero | tr '\0' 'x'; }
new_network "Poles Equipment"
cp "$WC" "$WORK/pristine.gpkg"
big_text | sed "s/.*/INSERT INTO Equipment (POLE_ID, NOTE) VALUES (4, '&');/" | sqlite3 "$WC"
for run in "--dry-run" ""; do
  expect_status "a file with a value over the limit ($run)" 1 cv checkin "$DB" "$WC" $run
  expect_eq "$run: names the layer, feature and field" "cartoval: error: Layer 'Equipment', feature 2, field NOTE: the value is larger than 16 MiB, the most a value of a working copy may hold" "$ERR"
  expect_eq "$run: the version unchanged" "1:3:e1" "$(rows Equipment)"
done
cp "$WORK/pristine.gpkg" "$WC"
big_text | jq -Rc '{op: "update", class: "Equipment", oid: 1, values: {NOTE: .}}' >"$WORK/big.jsonl"
cv edit "$DB" --version alice.plan "$WORK/big.jsonl" >/dev/null 2>&1
sql "UPDATE Poles SET NAME = 'p1 (mine)' WHERE OBJECTID = 1"
expect_status "a file that cannot take a row of the version" 1 cv checkin "$DB" "$WC"
expect_contains "the edit is saved, the stale rows named" "$(printf '%s
' "Saved 1 edit in alice.plan" \
  "$WC is stale: it shows these rows otherwise than alice.plan holds them:" \
  "  CLASS      KIND     COUNT  OBJECT IDS" "  ---------  -------  -----  ----------" "  Equipment  changed  1      1")" "$OUT"
expect_contains "and how to refresh them" "the edits were saved in alice.plan, but $WC could not be brought up to date with alice.plan (Class Equipment, object ID 1: cannot write its feature to the working copy" "$ERR"
expect_contains "a new checkout" "; check the version out anew: cartoval checkout $DB_IN_COMMAND --version alice.plan NEW.gpkg" "$ERR"
expect_eq "the version has the file's edit" "1:p1 (mine) 2:p2 3:p3 4:p4" "$(rows Poles)"
expect_status "a checkout of the version" 1 cv checkout "$DB" --version alice.plan "$WORK/new.gpkg"
expect_eq "refuses the value, naming it" "cartoval: error: Class Equipment, object ID 1, field NOTE: the value is larger than 16 MiB, the most a value of a working copy may hold" "$ERR"
expect_eq "and leaves no file" "" "$(ls "$WORK/new.gpkg" 2>/dev/null)"

finish
