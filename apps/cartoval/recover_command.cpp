// recover: finishes or undoes the runs of the selective carry that were cut
// short (see host/run_journal.h for what is recorded and what is done).
#include <iostream>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/recovery.h"
#include "apps/cartoval/support.h"
#include "host/run_journal.h"

namespace cartoval {

// Recovers the interrupted runs through the host and turns each result into lines on out and one
// exit status for them all. Each result takes the first branch that fits: under way, damaged, not
// recovered, then finished or undone, with any conflicts listed last. The recover command calls
// this with an empty design, while the run command passes one design version before it starts its
// own work.
int RecoverRuns(geodb::Database& database, const std::string& location, const std::string& design,
                std::ostream& out) {
  int status = kExitOk;
  for (const auto& recovery : host::RecoverInterruptedRuns(database, design)) {
    const std::string& version = recovery.run.design;
    // Tested before damaged, since a record can be both; the run then has no usable description
    // and is named by its version.
    if (recovery.under_way) {
      out << "Left alone, under way in another process: "
          << (recovery.damaged.empty() ? recovery.run.Describe() : "the run on " + version) << "\n";
      continue;
    }
    if (!recovery.damaged.empty()) {
      out << "Removed a damaged record: " << recovery.damaged << "\n";
      continue;
    }
    if (!recovery.problem.empty()) {
      out << "Not recovered: " << recovery.run.Describe() << "\n";
      std::cerr << "cartoval: error: " << recovery.problem << "\n";
      // Overwrites an earlier conflict status, and the loop goes on, so one failed run does not
      // keep the others from being reported.
      status = kExitFailure;
      continue;
    }
    out << (recovery.finished ? "Finished: " : "Undone: ") << recovery.run.Describe() << "\n";
    for (const auto& line : recovery.done) out << "  " << line << "\n";
    if (recovery.conflicts.empty()) continue;
    for (const auto& [name, oid] : recovery.conflicts) out << "conflict: " << name << " " << oid << "\n";
    out << "Settle them with: cartoval conflicts " << LocationInCommand(location) << " " << version << " "
        << recovery.run.target << "; then cartoval resolve " << LocationInCommand(location) << " " << version
        << " CLASS:OID[,OID...] --keep mine|theirs --target " << recovery.run.target << "\n";
    // A failure outranks conflicts whatever the order: failure then conflicts, or conflicts then
    // failure, both end as kExitFailure.
    if (status == kExitOk) status = kExitConflicts;
  }
  return status;
}

void AddRecoverCommand(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "recover", "finish or undo the runs of \"Reconcile selected features\" that were cut short");
  auto location = std::make_shared<std::string>();
  command->add_option("DB", *location, "database file")->required();
  command->footer(
      "A run that had not posted is undone: the temporary version it made is deleted. A run that had posted "
      "is finished: its temporary version is deleted and the design version is reconciled with the target and "
      "saved. A run under way in another process is left alone.\n" +
      std::string(kExitStatusHelp));
  // The callback runs after this function has returned, so it shares ownership of location;
  // context is held by reference and must outlive the parsing.
  command->callback([&context, location] {
    auto database = context.OpenDatabase(*location);
    std::ostringstream done;
    context.exit_status = RecoverRuns(*database, *location, {}, done);
    std::cout << done.str();
    // Every recovery writes at least one line, so empty text means there was none to report.
    if (done.str().empty()) std::cout << ShownLocation(*location) << ": no interrupted run\n";
  });
}

}  // namespace cartoval
