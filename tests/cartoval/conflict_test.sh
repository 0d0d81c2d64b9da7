#!/usr/bin/env bash
# A reconcile-selected run whose reconcile finds conflicts: the temporary
# version stays, saved with the walk's result before the reconcile, so that
# conflicts and resolve meet the held-back edits; posting it later by hand
# (run --reconcile ... Quillmark.PostSelected) refuses until they are
# settled, then carries the selected edits; the design version's own rows
# are never given up without --accept-target.
source "$(dirname "$0")/lib.sh"
make_network_db
pole() { printf '{"op": "insert", "class": "Poles", "values": {"NAME": "%s"}, "shape": "POINT (%s %s)"}' "$1" "$2" "$2"; }
rename() { printf '{"op": "update", "class": "Poles", "oid": %s, "values": {"NAME": "%s"}}' "$1" "$2"; }
names() { rows_json "$1" Poles | jq -r '"\(.oid)=\(.values.NAME)"' | tr '\n' ' ' | sed 's/ $//'; }

edit DEFAULT "$(pole P1 1)" "$(pole P2 2)"
cv version create "$DB" job --parent DEFAULT >/dev/null
edit alice.job "$(rename 1 ours)" "$(rename 2 P2-job)" "$(pole P3 3)"
edit DEFAULT "$(rename 1 theirs)"

expect_status "reconcile selected with a conflict" 6 cv run "$DB" --version alice.job --select Poles:1,2 \
  --target DEFAULT Quillmark.ReconcileSelected
expect_contains "the add-in's message" \
  "[Quillmark] Conflicts were returned by the reconcile.  You need to resolve the conflicts and then run the post process command." "$OUT"
expect_contains "the conflict is listed" "conflict: Poles 1" "$OUT"
expect_contains "the temporary version is saved" "Saved the edits of alice.job_Temp" "$OUT"
expect_contains "the selected edit held back is named" \
  "  Poles 1: the run carries its update, DEFAULT changed it meanwhile" "$OUT"
expect_contains "with how to settle it" \
  "Settle them with: cartoval resolve $DB_IN_COMMAND alice.job_Temp CLASS:OID[,OID...] --keep mine|theirs --target DEFAULT" "$OUT"
expect_eq "the temporary version: the carry before the reconcile, the selected updates, no unselected insert" \
  "1=ours 2=P2-job" "$(names alice.job_Temp)"
expect_eq "DEFAULT untouched so far" "1=theirs 2=P2" "$(names DEFAULT)"

# conflicts and resolve find what the run left.
expect_status "conflicts of the kept version" 6 cv conflicts "$DB" alice.job_Temp DEFAULT
expect_contains "the row with both sides" "NAME: ancestor P1, mine ours, theirs theirs" "$OUT"
expect_contains "the command that settles it" \
  "Settle them with: cartoval resolve $DB_IN_COMMAND alice.job_Temp CLASS:OID[,OID...] --keep mine|theirs --target DEFAULT" "$OUT"

expect_status "post without reconciling first" 3 cv run "$DB" --version alice.job_Temp Quillmark.PostSelected
expect_contains "not enabled" "Quillmark.PostSelected is not enabled" "$ERR"
# The suggested post never drops the held-back edit unasked: while the
# conflict is not settled, it posts nothing.
expect_status "post before settling" 6 cv run "$DB" --version alice.job_Temp --reconcile DEFAULT Quillmark.PostSelected
expect_contains "names the conflict" "found 1 conflict; nothing was saved" "$ERR"
expect_eq "DEFAULT still untouched" "1=theirs 2=P2" "$(names DEFAULT)"
expect_status "settle it keeping the target's row" 0 cv resolve "$DB" alice.job_Temp Poles:1 --keep theirs --target DEFAULT

# The post reconciles the design version, which conflicts on pole 1: that
# is left unsaved, the design keeps its own row.
expect_status "post by hand" 6 cv run "$DB" --version alice.job_Temp --reconcile DEFAULT Quillmark.PostSelected
expect_contains "the post ran" "Ran Quillmark.PostSelected" "$OUT"
expect_contains "the design's conflict" "conflict: Poles 1" "$OUT"
expect_contains "not saved" "the edits of alice.job were not saved" "$ERR"
expect_eq "DEFAULT holds the carried update" "1=theirs 2=P2-job" "$(names DEFAULT)"
expect_eq "the design keeps its rows" "1=ours 2=P2-job 3=P3" "$(names alice.job)"
expect_eq "the temporary version is gone" "DEFAULT alice.design alice.job" \
  "$(cv version list "$DB" --json | jq -r .name | tr '\n' ' ' | sed 's/ $//')"

# The user settles it: the plain reconcile names the conflict and saves
# nothing until told to keep the target's row.
expect_status "reconcile the design" 6 cv reconcile "$DB" alice.job DEFAULT
expect_eq "still its own row" "1=ours 2=P2-job 3=P3" "$(names alice.job)"
expect_status "reconcile the design, keeping the target's rows" 0 cv reconcile "$DB" alice.job DEFAULT --accept-target
expect_eq "the design after settling" "1=theirs 2=P2-job 3=P3" "$(names alice.job)"
expect_status "check" 0 cv check "$DB"

# Posting the kept version with --accept-target takes the target's row for
# the held-back edit, and says so (the flag then takes it for the design
# version's reconcile as well).
cv version create "$DB" job2 --parent DEFAULT >/dev/null
edit alice.job2 "$(rename 2 mine2)"
edit DEFAULT "$(rename 2 theirs2)"
expect_status "a carry meeting a conflict" 6 cv run "$DB" --version alice.job2 --select Poles:2 --target DEFAULT \
  Quillmark.ReconcileSelected
expect_status "post keeping the target's rows" 6 cv run "$DB" --version alice.job2_Temp --reconcile DEFAULT \
  --accept-target Quillmark.PostSelected
expect_contains "names the edit not carried" \
  "Kept DEFAULT's row of Poles 2 (--accept-target): the edit of alice.job2_Temp to it is not carried" "$OUT"
expect_eq "DEFAULT keeps its row" "theirs2" "$(field_of DEFAULT Poles 2 NAME | jq -r .)"
expect_contains "and the design's conflict" "conflict: Poles 2" "$OUT"

finish
