#!/usr/bin/env bash
# cartoval run on a terminal without --target and --post-deletes: the
# dialogs are asked there (the console toolkit), typed answers drive them.
# script(1) gives the run a pseudo-terminal fed from a pipe.
source "$(dirname "$0")/lib.sh"
make_network_db
edit DEFAULT '{"op": "insert", "class": "Poles", "values": {"NAME": "P1"}, "shape": "POINT (1 1)"}' \
  '{"op": "insert", "class": "Poles", "values": {"NAME": "P2"}, "shape": "POINT (2 2)"}'
cv version create "$DB" job --parent DEFAULT >/dev/null
edit alice.job '{"op": "insert", "class": "Poles", "values": {"NAME": "P3"}, "shape": "POINT (3 3)"}' \
  '{"op": "delete", "class": "Poles", "oid": 1}' '{"op": "delete", "class": "Poles", "oid": 2}'

on_terminal() { printf "$1" | script -qec "$2" /dev/null | tr -d '\r'; }
# Entry 1 of the chooser (DEFAULT), then in the picker the node a2 (pole 1)
# and OK.
SCREEN=$(on_terminal '1\na2\no\n' \
  "'$CARTOVAL' --user alice run '$DB' --version alice.job --select Poles:3 Quillmark.ReconcileSelected")
expect_contains "the chooser is shown" "   1  DEFAULT" "$SCREEN"
expect_contains "the picker is shown" "a2    [ ] 1" "$SCREEN"
expect_contains "the click checks pole 1" "a2    [x] 1" "$SCREEN"
expect_contains "the run ends saved" "Saved the edits of alice.job" "$SCREEN"
expect_eq "DEFAULT: pole 1 deleted, pole 2 restored, pole 3 carried" "2 3" "$(oids DEFAULT Poles)"
expect_eq "job still deletes pole 2" '{"class":"Poles","kind":"delete","oid":2}' "$(cv diff "$DB" alice.job DEFAULT --json)"

finish
