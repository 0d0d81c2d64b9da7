// A run of "Reconcile selected features" cut short (cartoval, held by the
// run's test hook right after a step and killed there) is offered for
// recovery when the window opens on its design version, saying what the
// run was and how far it got; Recover leaves the database as `cartoval
// recover` leaves a twin database whose run was cut short at the same step,
// and `cartoval check` finds nothing wrong. Not now changes nothing.
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <map>
#include <utility>

#include "host/run_journal.h"
#include "tests/desktop/desktop_fixture.h"

namespace desktop_test {
namespace {

class RecoveryTest : public DesktopTest {
 protected:
  // Runs cartoval as ann with the window's registry; answers its exit
  // status and what it printed. With a pause step, the run waits once that
  // step's record has committed and is killed there.
  std::pair<int, std::string> Cartoval(QStringList arguments, const std::string& pause_step = {}) {
    arguments = QStringList{"--user", kUser, "--registry", QString::fromStdString(Registry())} + arguments;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const std::string pause_file = folder.File("paused");
    if (!pause_step.empty()) {
      std::filesystem::remove(pause_file);
      auto environment = QProcessEnvironment::systemEnvironment();
      environment.insert("QM_TEST_RUN_PAUSE", QString::fromStdString(pause_step));
      environment.insert("QM_TEST_RUN_PAUSE_FILE", QString::fromStdString(pause_file));
      process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral(QM_CARTOVAL), arguments);
    EXPECT_TRUE(process.waitForStarted());
    if (!pause_step.empty()) {
      // The run tells it is held by creating the file; it ends on its own
      // only when it never reached the step.
      while (!std::filesystem::exists(pause_file)) {
        if (process.waitForFinished(10)) {
          ADD_FAILURE() << "the run ended before " << pause_step << ": "
                        << process.readAll().toStdString();
          return {process.exitCode(), {}};
        }
      }
      process.kill();
    }
    process.waitForFinished(-1);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAll().toStdString()};
  }

  // The demo's network at a location of its own, with the carry of the
  // pole P-107 from ann.design to DEFAULT cut short right after step.
  std::string NetworkWithRunCutShort(const std::string& name, const std::string& step) {
    const std::string at = folder.Database(name);
    BuildDemoNetwork(at);
    Cartoval({"run", QString::fromStdString(at), "--version", kDesign, "--select-where", "Poles:NAME=P-107",
              "--target", "DEFAULT", "--post-deletes", "none", "Quillmark.ReconcileSelected"},
             step);
    return at;
  }

  // What a database holds, for comparing two: every version with its
  // parent, and the rows each saved.
  using Rows = std::map<std::pair<std::string, std::int32_t>, qm_test::SavedValues>;
  std::map<std::string, std::pair<std::string, Rows>> Contents(const std::string& at) {
    auto database = geodb::Database::Open(at, {.user = kUser});
    std::map<std::string, std::pair<std::string, Rows>> contents;
    for (const auto& version : database->Versions())
      contents[version.name] = {version.parent, qm_test::SavedRowsOf(*database, version.name)};
    return contents;
  }
  std::vector<host::RunRecord> Runs(const std::string& at) {
    return host::RecordedRuns(*geodb::Database::Open(at, {.user = kUser}));
  }

  // Opens the window, has it offer the recovery and answers with the
  // button of that text; answers the offer's text and the text of the
  // report that follows a Recover.
  std::pair<std::string, std::string> OpenAndAnswer(const QString& button) {
    Open();
    std::string offer, report;
    int acted = 0;
    WhenDialogOpens(QStringLiteral("Interrupted run"), [&](QDialog& dialog) {
      offer = qobject_cast<QMessageBox*>(&dialog)->text().toStdString();
      for (auto* candidate : dialog.findChildren<QPushButton*>())
        if (candidate->text() == button) QTest::mouseClick(candidate, Qt::LeftButton);
    }, acted);
    WhenDialogOpens(QStringLiteral("Interrupted run recovered"), [&](QDialog& dialog) {
      report = qobject_cast<QMessageBox*>(&dialog)->text().toStdString();
      dialog.accept();
    }, acted);
    window->OfferRecovery();
    EXPECT_EQ(acted, button == QStringLiteral("Recover") ? 2 : 1);
    return {offer, report};
  }
};

TEST_F(RecoveryTest, ARunCutShortIsOfferedWhenTheWindowOpensAndRecoveredAsByTheCommandLine) {
  struct Case {
    const char* step;       // where the run was cut short
    const char* progress;   // what the offer says of how far it got
    const char* recovered;  // what the report begins with
  };
  const Case cases[] = {
      {"created temporary", "made the temporary version ann.design_Temp, posted nothing", "Undone: "},
      {"posted", "posted ann.design_Temp to DEFAULT, has not reconciled ann.design with it", "Finished: "},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    ++round;
    location = NetworkWithRunCutShort("window" + std::to_string(round) + ".db", c.step);
    const std::string twin = NetworkWithRunCutShort("twin" + std::to_string(round) + ".db", c.step);
    ASSERT_EQ(Runs(location).size(), 1u);
    const auto cut_short = Contents(location);

    // Not now: nothing changes, the run stays recorded.
    const auto [offered, no_report] = OpenAndAnswer(QStringLiteral("Not now"));
    EXPECT_NE(offered.find("the run of Quillmark.ReconcileSelected by ann on ann.design"), std::string::npos)
        << offered;
    EXPECT_NE(offered.find(c.progress), std::string::npos) << offered;
    EXPECT_EQ(no_report, "");
    window.reset();
    host.reset();
    EXPECT_EQ(Contents(location), cut_short);
    EXPECT_EQ(Runs(location).size(), 1u);

    const auto [offer, report] = OpenAndAnswer(QStringLiteral("Recover"));
    EXPECT_EQ(report.rfind(c.recovered, 0), 0u) << report;
    window.reset();
    host.reset();
    const auto [status, printed] = Cartoval({"recover", QString::fromStdString(twin)});
    EXPECT_EQ(status, 0) << printed;
    EXPECT_NE(printed.find(c.recovered), std::string::npos) << printed;
    EXPECT_TRUE(Runs(location).empty());
    EXPECT_EQ(Contents(location), Contents(twin));
    EXPECT_EQ(Contents(location).count("ann.design_Temp"), 0u);
    const auto [checked, check_output] = Cartoval({"check", QString::fromStdString(location)});
    EXPECT_EQ(checked, 0) << check_output;

    // Opened again, the window offers nothing.
    Open();
    std::vector<std::string> boxes;
    CloseMessageBoxes(boxes);
    window->OfferRecovery();
    EXPECT_TRUE(boxes.empty());
    window.reset();
    host.reset();
  }
}

}  // namespace
}  // namespace desktop_test
