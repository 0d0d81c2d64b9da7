#!/usr/bin/env bash
# Runs `cartoval demo` in a temporary folder and checks its exit status, the
# key lines of its before and after, and the database it leaves there.
set -euo pipefail
CARTOVAL=${1:?usage: $0 PATH_TO_CARTOVAL}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME=$WORK/config
FAILURES=0
fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}
# expect_line WHAT PATTERN TEXT: some line of TEXT matches the extended regex.
expect_line() {
  grep -Eq -- "$2" <<<"$3" || { fail "$1: no line matching [$2]"; printf '%s\n' "$3" >&2; }
}
expect_no_line() {
  if grep -Eq -- "$2" <<<"$3"; then fail "$1: a line matches [$2]"; fi
}
# section NAME: the lines of the demo's output from "==== NAME ====" to the next section.
section() { awk -v name="==== $1 ====" '$0 == name {on = 1; next} /^==== / {on = 0} on' <<<"$OUT"; }

DIR=$WORK/demo
status=0
OUT=$("$CARTOVAL" demo "$DIR" 2>"$WORK/err") || status=$?
[ "$status" = 0 ] || { fail "demo exit status $status"; cat "$WORK/err" >&2; }
[ -s "$WORK/err" ] && { fail "demo wrote to stderr"; cat "$WORK/err" >&2; }
expect_line "names its folder" "^Quillmark demo in $DIR\$" "$OUT"
BEFORE=$(section Before)
RUN=$(section "Reconcile selected features")
AFTER=$(section After)

# Before: DEFAULT as built, the design's edits pending.
expect_line "DEFAULT holds pole P-103 before" "^  3 +POINT \(30 0\) +P-103 +ASBUILT" "$BEFORE"
expect_line "the design's insert is pending" "^  Poles +insert +6 +P-106" "$BEFORE"
expect_line "the design marked P-104" "^  Poles +4 +P-104 +ASBUILT +DELETED" "$BEFORE"

# The run: dialogs answered, no message box, the temporary version used.
expect_line "the chooser answered" "^The target-version chooser: DEFAULT, OK" "$RUN"
expect_line "the picker checked pole 3" "^    \[x\] 3" "$RUN"
expect_line "the picker left line 4" "^    \[ \] 4" "$RUN"
expect_line "no message box" "^The add-in showed no message box" "$RUN"
expect_no_line "no error report" "^\[Quillmark\]" "$OUT"

# After: DEFAULT holds the carried edits, stamped; the rest stays pending.
expect_line "the new pole is carried and stamped" "^  6 +POINT \(60 0\) +P-106 +ASBUILT" "$AFTER"
expect_line "the move is carried" "^  2 +POINT \(20 3\) +P-102 +ASBUILT" "$AFTER"
expect_line "the unchosen delete L-4 stays in DEFAULT" "^  4 +LINESTRING \(40 0, 50 0\) +L-4 +ASBUILT" "$AFTER"
expect_line "and pending in the design" "^  Lines +delete +4 +L-4" "$AFTER"
expect_line "the unselected insert stays in the design" "^  Poles +insert +7 +P-107" "$AFTER"
expect_line "the unselected mark stays in the design" "^  Lines +1 +L-1 +ASBUILT +DELETED" "$AFTER"
expect_no_line "the carried pole marked DELETED is gone from both" "^  Poles +4 " "$AFTER"
expect_no_line "the chosen delete P-103 is gone" "P-103" "$AFTER"
expect_no_line "the carried insert is no longer pending" "insert +6 " "$AFTER"
expect_line "the temporary version is gone" "^Versions: DEFAULT, ann.design\$" "$AFTER"

# The database it leaves is sound and readable by the other commands.
DB=$DIR/demo.db
CHECK=$("$CARTOVAL" check "$DB") || fail "check of the demo's database"
expect_line "check finds nothing" "no problems found" "$CHECK"
DIFF=$("$CARTOVAL" diff "$DB" ann.design DEFAULT --json)
[ "$(wc -l <<<"$DIFF")" = 6 ] || fail "6 edits stay pending: $DIFF"

# A folder that holds a demo already is refused, and its database is kept.
SUM=$(sha256sum "$DB")
status=0
"$CARTOVAL" demo "$DIR" >"$WORK/out" 2>"$WORK/err" || status=$?
[ "$status" = 1 ] || fail "a second demo in $DIR: exit status $status"
expect_line "names the database" "$DB exists already" "$(cat "$WORK/err")"
[ "$SUM" = "$(sha256sum "$DB")" ] || fail "the refused demo changed $DB"

# Without a folder it makes a new temporary one and names it.
status=0
OUT=$(TMPDIR=$WORK "$CARTOVAL" demo 2>"$WORK/err") || status=$?
[ "$status" = 0 ] || { fail "demo without a folder: exit status $status"; cat "$WORK/err" >&2; }
FOLDER=$(sed -n 's/^Quillmark demo in //p' <<<"$OUT")
case "$FOLDER" in
  "$WORK"/quillmark-demo-*) [ -f "$FOLDER/demo.db" ] || fail "no database in $FOLDER" ;;
  *) fail "the temporary folder [$FOLDER] is not under TMPDIR" ;;
esac

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
