#!/usr/bin/env bash
# Choosing rows without typing object IDs: --select-where (values compared
# as the field's type, never as SQL; conditions on one class all hold),
# --select-file of JSON lines, rows --where and --limit, and short version
# names that resolve when they are unambiguous.
source "$(dirname "$0")/lib.sh"
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s", "HEIGHT": %s}, "shape": "POINT (%s %s)"}' "$1" "$2" "$3" "$3"; }
edit DEFAULT "$(pole P1 9 1)" "$(pole P2 12 2)" "$(pole P3 12 3)"
cv version create "$DB" job --parent DEFAULT >/dev/null
edit alice.job "$(pole P4 12 4)" "$(pole P5 9 5)" '{"op": "insert", "class": "Poles", "values": {"NAME": "x'"'"' OR 1=1 --"}, "shape": "POINT (6 6)"}'

# rows --where / --limit: (what | arguments | object IDs listed)
while IFS='|' read -r what args want; do
  # shellcheck disable=SC2086
  expect_eq "rows $what" "$want" "$(eval cv rows '"$DB"' --version alice.job Poles --json $args | jq -r .oid | tr '\n' ' ' | sed 's/ $//')"
done <<'CASES'
a double|--where HEIGHT=12|2 3 4
a double and a text|--where HEIGHT=12 --where NAME=P4|4
with the class named|--where Poles:NAME=P1|1
the object ID|--where OBJECTID=5|5
null|--where HEIGHT=null|6
no match|--where NAME=P9|
text that looks like SQL|--where "NAME=x' OR 1=1 --"|6
SQL in the value matches nothing|--where "NAME=P1' OR '1'='1"|
a limit|--limit 2|1 2
a limit with a condition|--where HEIGHT=12 --limit 1|2
CASES
while IFS='|' read -r what status args needle; do
  # shellcheck disable=SC2086
  expect_status "rows: $what" "$status" cv rows "$DB" --version alice.job Poles $args
  expect_contains "rows: $what names it" "$needle" "$ERR"
done <<'CASES'
an unknown field|1|--where COLOUR=red|COLOUR
a value of the wrong type|1|--where HEIGHT=tall|HEIGHT
the shape|1|--where SHAPE=x|SHAPE
no equals sign|2|--where HEIGHT|HEIGHT
another class|2|--where Lines:NAME=x|Lines
a negative limit|2|--limit -1|limit
CASES

# Short version names: the user's own, else the one version ending so;
# an ambiguous one lists the candidates.
expect_eq "rows of job" "1 2 3 4 5 6" "$(cv rows "$DB" --version job Poles --json | jq -r .oid | tr '\n' ' ' | sed 's/ $//')"
"$CARTOVAL" --user bob version create "$DB" plan --parent DEFAULT >/dev/null
expect_status "another user's version by its short name" 0 cv status "$DB" --version plan
expect_contains "resolved to bob's" "Version bob.plan" "$OUT"
"$CARTOVAL" --user carol version create "$DB" plan --parent DEFAULT >/dev/null
expect_status "an ambiguous short name" 2 cv diff "$DB" plan DEFAULT
expect_contains "lists the candidates" "bob.plan, carol.plan" "$ERR"
expect_status "the user's own wins" 0 "$CARTOVAL" --user carol status "$DB" --version plan
expect_contains "carol's" "Version carol.plan" "$OUT"

# --select-where and --select-file choose the features a run carries.
printf '%s\n' '{"class": "Poles", "oid": 5}' >"$WORK/picked.jsonl"
expect_status "select by value and by file" 0 cv run "$DB" --version job --select-where Poles:HEIGHT=12 \
  --select-where Poles:NAME=P4 --select-file "$WORK/picked.jsonl" --target DEFAULT Quillmark.ReconcileSelected
expect_contains "says what the condition selected" "Selected 1 of Poles (--select-where)" "$OUT"
expect_eq "DEFAULT took the selected inserts only" "1 2 3 4 5" "$(oids DEFAULT Poles)"
echo '{"class": "Poles", "oid": "six"}' >"$WORK/bad.jsonl"
expect_status "a bad selection file" 2 cv run "$DB" --version job --select-file "$WORK/bad.jsonl" Quillmark.MarkAsDeleted
expect_contains "names the line" "bad.jsonl line 1" "$ERR"
expect_status "a malformed condition" 2 cv run "$DB" --version job --select-where HEIGHT=12 Quillmark.MarkAsDeleted
expect_contains "quotes it" "HEIGHT=12" "$ERR"

finish
