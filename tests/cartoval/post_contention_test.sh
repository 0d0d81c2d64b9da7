#!/usr/bin/env bash
# Eight editors post small edits into DEFAULT at the same time, each from a
# version of its own, a few rounds each: every post lands (another editor's
# post since the reconcile is merged onto, since nothing conflicts), and
# DEFAULT ends holding every posted edit.
source "$(dirname "$0")/lib.sh"

CLIENTS=8
ROUNDS=4
make_network_db
for client in $(seq $CLIENTS); do cv version create "$DB" "c$client" --parent DEFAULT >/dev/null; done

# client N: edits and posts alice.cN round after round; the first failure
# ends it, with the command's status and message in its folder.
client() {
  local client=$1 round
  for round in $(seq $ROUNDS); do
    echo "{\"op\":\"insert\",\"class\":\"Poles\",\"values\":{\"NAME\":\"c$client-$round\"},\"shape\":\"POINT ($client $round)\"}" |
      cv edit "$DB" --version "alice.c$client" >/dev/null 2>"$WORK/c$client.err" || { echo "edit $?" >"$WORK/c$client.status"; return; }
    cv post "$DB" "alice.c$client" DEFAULT >/dev/null 2>"$WORK/c$client.err" || { echo "post $?" >"$WORK/c$client.status"; return; }
  done
  echo ok >"$WORK/c$client.status"
}
PIDS=()
for client in $(seq $CLIENTS); do client "$client" & PIDS+=($!); done
wait "${PIDS[@]}"

for client in $(seq $CLIENTS); do
  expect_eq "client $client posted every round" ok "$(cat "$WORK/c$client.status")"
  [ "$(cat "$WORK/c$client.status")" = ok ] || cat "$WORK/c$client.err" >&2
done
EXPECTED=$(for client in $(seq $CLIENTS); do for round in $(seq $ROUNDS); do echo "c$client-$round"; done; done | sort)
expect_eq "DEFAULT holds every posted edit" "$EXPECTED" "$(rows_json DEFAULT Poles | jq -r .values.NAME | sort)"
for client in $(seq $CLIENTS); do
  expect_eq "alice.c$client has nothing DEFAULT lacks" "" "$(cv diff "$DB" "alice.c$client" DEFAULT --json)"
done
expect_status "the database is sound" 0 cv check "$DB"

finish
