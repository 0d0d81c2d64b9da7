#!/usr/bin/env bash
# What failed and killed edit sessions write is reclaimed, so the database
# does not grow with them; check reports what no version reaches and lists
# its problems as JSON for scripts; vacuum reclaims what versions left.
source "$(dirname "$0")/lib.sh"

make_network_db
edit DEFAULT '{"op":"insert","class":"Poles","values":{"NAME":"P-1"},"shape":"POINT (1 1)"}'

# stored_images: the row images the database holds, read behind cartoval.
stored_images() {
  if on_postgres; then psql "$DB" -qAtc "SELECT count(*) FROM quillmark.images"
  else sqlite3 "$DB" "SELECT count(*) FROM qm_images"; fi
}
# disk_bytes: the file with its write-ahead log.
disk_bytes() { { cat "$DB"; cat "$DB-wal" 2>/dev/null || true; } | wc -c; }

BIG=$(head -c 1048576 /dev/zero | tr '\0' 'x')
IMAGES=$(stored_images)
BYTES=$(disk_bytes)
# Ten edits of a megabyte each that end on a bad line: each fails, saves
# nothing, and leaves nothing behind.
for round in 1 2 3 4 5 6 7 8 9 10; do
  printf '{"op":"insert","class":"Poles","values":{"NAME":"%s"},"shape":"POINT (%s 2)"}\n{"op":"frobnicate"}\n' \
    "$BIG" "$round" >"$WORK/big.jsonl"
  expect_status "a megabyte edit ending on a bad line ($round)" 1 cv edit "$DB" --version alice.design "$WORK/big.jsonl"
done
expect_contains "the bad line is named" "line 2" "$ERR"
expect_eq "no image of the failed edits stays" "$IMAGES" "$(stored_images)"
if ! on_postgres; then
  GROWN=$(( $(disk_bytes) - BYTES ))
  [ "$GROWN" -lt $((3 * 1048576)) ] || fail "ten failed megabyte edits grew the file by $GROWN bytes"
fi

expect_status "check --json on a sound database" 0 cv check "$DB" --json
expect_eq "one JSON object, nothing wrong, nothing unreachable" \
  '{"findings":[],"ok":true,"problems":[],"unreachable":{"image_bytes":0,"images":0,"states":0}}' \
  "$(jq -c 'del(.location)' <<<"$OUT")"

# An edit fed its lines one at a time: it reads them from the fifo lines
# (written through descriptor 3) and answers each on the fifo results
# (read through descriptor 4). answer: the edit's answer to the line sent
# last, waited for (the bound only fails an edit that hangs).
mkfifo "$WORK/lines" "$WORK/results"
answer() { read -r -t 60 ANSWER <&4 || ANSWER="no answer within 60 s"; }

# A killed edit (its input still open) leaves the images it wrote until the
# next command opens the database. An edit keeps its operations in memory
# until it saves, as long as they are small together: the first megabyte
# writes nothing, forty of them are more than it keeps.
"$CARTOVAL" --user alice edit "$DB" --version alice.design "$WORK/lines" >"$WORK/results" 2>"$WORK/killed.err" &
EDITOR_PID=$!
exec 4<"$WORK/results" 3>"$WORK/lines"
printf '{"op":"insert","class":"Poles","values":{"NAME":"%s"},"shape":"POINT (5 5)"}\n' "$BIG" >&3
answer
expect_contains "the edit applied the insert" '"oid"' "$ANSWER"
expect_eq "the first insert is kept in memory" "$IMAGES" "$(stored_images)"
for i in $(seq 2 40); do
  printf '{"op":"insert","class":"Poles","values":{"NAME":"%s"},"shape":"POINT (5 5)"}\n' "$BIG" >&3
  answer
done
expect_contains "the edit applied the last insert" '"oid"' "$ANSWER"
[ "$(stored_images)" -gt "$IMAGES" ] || fail "the killed edit wrote none of its forty megabytes"
kill -9 "$EDITOR_PID"
wait "$EDITOR_PID" 2>/dev/null || true
exec 3>&- 4<&-
await_sessions_closed
expect_status "rows after the kill" 0 cv rows "$DB" --version alice.design Poles
expect_eq "the next opening reclaimed it" "$IMAGES" "$(stored_images)"

# A version deleted with an edit of its own takes it along, unless another
# connection (here an edit waiting for its input) is open: then vacuum does.
printf '{"op":"insert","class":"Poles","values":{"NAME":"%s"},"shape":"POINT (6 6)"}\n' "$BIG" >"$WORK/scratch.jsonl"
cv version create "$DB" scratch --parent DEFAULT >/dev/null
expect_status "an edit of the scratch version" 0 cv edit "$DB" --version alice.scratch "$WORK/scratch.jsonl"
cv version delete "$DB" alice.scratch >/dev/null
expect_eq "a version deleted alone takes its image along" "$IMAGES" "$(stored_images)"
cv version create "$DB" scratch2 --parent DEFAULT >/dev/null
expect_status "an edit of the second scratch version" 0 cv edit "$DB" --version alice.scratch2 "$WORK/scratch.jsonl"
"$CARTOVAL" --user alice edit "$DB" --version DEFAULT "$WORK/lines" >"$WORK/results" 2>"$WORK/other.err" &
OTHER_PID=$!
exec 4<"$WORK/results" 3>"$WORK/lines"
echo '{"op":"update","class":"Poles","oid":1,"values":{"NAME":"P-1"}}' >&3
answer
expect_eq "the other edit applied its update" '{"ok":true}' "$ANSWER"
cv version delete "$DB" alice.scratch2 >/dev/null
exec 3>&-
expect_status "the other edit" 0 wait "$OTHER_PID"
exec 4<&-
# Afterwards the file holds the waiting edit's image and the deleted version's.
IMAGES=$(( $(stored_images) - 1 ))
expect_status "check with unreachable storage" 0 cv check "$DB"
expect_contains "check reports it with the command" \
  "reclaimable: 1 row image (1048" "$OUT"
expect_contains "check names vacuum" "reclaim them with: cartoval vacuum" "$OUT"
expect_status "vacuum" 0 cv vacuum "$DB"
expect_contains "vacuum says what it reclaimed" "Reclaimed 1 state and 1 row image" "$OUT"
expect_eq "the deleted version's image is gone" "$IMAGES" "$(stored_images)"
expect_status "check after vacuum" 0 cv check "$DB" --json
expect_eq "nothing unreachable after vacuum" '{"image_bytes":0,"images":0,"states":0}' "$(jq -c .unreachable <<<"$OUT")"
expect_eq "the rows stay" '[1]' "$(rows_json DEFAULT Poles | jq -s -c 'map(.oid)')"

# Problems for scripts: a database that does not open is one of them.
expect_status "check --json on a missing database" 1 cv check "$WORK/missing.db" --json
expect_eq "the problem's kind" '"open"' "$(jq -c '.problems[0].kind' <<<"$OUT")"
expect_contains "the problem's text names the file" "missing.db" "$(jq -r '.problems[0].text' <<<"$OUT")"

finish
