#!/usr/bin/env bash
# A mistyped command is a usage error (status 2) naming it and the nearest
# commands, never taken for another command, for its arguments, or for
# success; also after options that take values, and for version's own.
source "$(dirname "$0")/lib.sh"
make_network_db
BEFORE=$(db_state)

expect_status "a mistyped command before --version" 2 cv publsh "$DB" --version DEFAULT
expect_eq "names it and the nearest" \
  'cartoval: error: unknown command "publsh"; did you mean publish? (cartoval --help lists the commands)' "$ERR"
expect_eq "prints nothing else" "" "$OUT"
expect_status "a transposition" 2 "$CARTOVAL" --user alice --registry "$WORK/r.json" stauts "$DB"
expect_contains "is found" '"stauts"; did you mean status?' "$ERR"
expect_status "a command of version" 2 cv version lst "$DB"
expect_contains "names the group" '"version lst"; did you mean version list? (cartoval version --help' "$ERR"
expect_status "two as near" 2 cv lst "$DB"
expect_contains "names both" 'did you mean post or log?' "$ERR"
expect_status "nothing near" 2 cv frobnicate "$DB"
expect_eq "points to the list" \
  'cartoval: error: unknown command "frobnicate" (cartoval --help lists the commands)' "$ERR"
expect_status "the version flag still works" 0 "$CARTOVAL" --version
expect_eq "nothing changed" "$BEFORE" "$(db_state)"

finish
