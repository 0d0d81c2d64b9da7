// A run of "Reconcile selected features" cut short (cartoval, held by the
// run's test hook right after a step and killed there) is offered for
// recovery when the window opens on its design version, saying what the
// run was and how far it got; Recover leaves the database as `cartoval
// recover` leaves a twin database whose run was cut short at the same step,
// and `cartoval check` finds nothing wrong. Not now changes nothing. The
// window's own runs are recorded as cartoval's are.
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "host/run_journal.h"
#include "tests/desktop/desktop_fixture.h"

namespace desktop_test {
namespace {

class RecoveryTest : public DesktopTest {
 protected:
  std::string PauseFile() const { return folder.File("paused"); }

  // Starts cartoval as ann with the window's registry. With a pause step,
  // returns once the run is held right after that step's record has
  // committed (the run's test hook): it goes on when PauseFile() is
  // removed.
  std::unique_ptr<QProcess> StartCartoval(QStringList arguments, const std::string& pause_step = {}) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    if (!pause_step.empty()) {
      std::filesystem::remove(PauseFile());
      auto environment = QProcessEnvironment::systemEnvironment();
      environment.insert("QM_TEST_RUN_PAUSE", QString::fromStdString(pause_step));
      environment.insert("QM_TEST_RUN_PAUSE_FILE", QString::fromStdString(PauseFile()));
      process->setProcessEnvironment(environment);
    }
    process->start(QStringLiteral(QM_CARTOVAL),
                   QStringList{"--user", kUser, "--registry", QString::fromStdString(Registry())} + arguments);
    EXPECT_TRUE(process->waitForStarted());
    // The run tells it is held by creating the file; it ends on its own
    // only when it never reached the step.
    while (!pause_step.empty() && !std::filesystem::exists(PauseFile())) {
      if (process->waitForFinished(10)) {
        ADD_FAILURE() << "the run ended before " << pause_step << ": " << process->readAll().toStdString();
        break;
      }
    }
    return process;
  }
  // Waits for it to end; answers its exit status (-1 when killed) and what
  // it printed.
  static std::pair<int, std::string> Ended(QProcess& process) {
    process.waitForFinished(-1);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAll().toStdString()};
  }
  std::pair<int, std::string> Cartoval(const QStringList& arguments) { return Ended(*StartCartoval(arguments)); }

  static QStringList CarryOfP107(const std::string& at) {
    return {"run", QString::fromStdString(at), "--version", kDesign, "--select-where", "Poles:NAME=P-107",
            "--target", "DEFAULT", "--post-deletes", "none", "Quillmark.ReconcileSelected"};
  }

  // The demo's network at a location of its own, with the carry of the
  // pole P-107 from ann.design to DEFAULT cut short right after step.
  std::string NetworkWithRunCutShort(const std::string& name, const std::string& step) {
    const std::string at = folder.Database(name);
    BuildDemoNetwork(at);
    auto run = StartCartoval(CarryOfP107(at), step);
    run->kill();
    Ended(*run);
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

// The window's run is recorded while it goes, as cartoval's is: held by
// the hook after its post, another process sees its record and mark, and a
// carry there is refused; at its end it leaves no record and no temporary
// version. A click of the carry while a run is under way elsewhere is
// refused before anything runs, in a dialog that says so.
TEST_F(RecoveryTest, TheWindowRecordsItsRunAndARunUnderWayElsewhereIsRefusedInADialog) {
  Open();
  ClickButton(Action("startEditing"));
  // Elsewhere: cartoval's run of the same carry, held after making its
  // temporary version.
  auto elsewhere = StartCartoval(CarryOfP107(Database()), "created temporary");
  Drag({67, -2}, {73, 2});
  std::vector<std::string> boxes;
  CloseMessageBoxes(boxes);
  ClickButton(*window->CommandAction(host::kReconcileSelectedCommand));
  ASSERT_EQ(boxes.size(), 1u) << "only the refusal is shown, none of the carry's dialogs";
  EXPECT_NE(boxes.front().find("A run on the version ann.design is under way in another process"), std::string::npos)
      << boxes.front();
  std::filesystem::remove(PauseFile());
  const auto [status, printed] = Ended(*elsewhere);
  EXPECT_EQ(status, 0) << printed;
  window.reset();
  host.reset();

  location = folder.Database("held.db");
  BuildDemoNetwork(location);
  setenv("QM_TEST_RUN_PAUSE", "posted", 1);
  setenv("QM_TEST_RUN_PAUSE_FILE", PauseFile().c_str(), 1);
  std::filesystem::remove(PauseFile());
  Open();
  unsetenv("QM_TEST_RUN_PAUSE");
  unsetenv("QM_TEST_RUN_PAUSE_FILE");
  ClickButton(Action("startEditing"));
  Drag({67, -2}, {73, 2});
  std::vector<host::RunRecord> while_held;
  bool marked = false;
  std::pair<int, std::string> refused;
  auto* held = new QTimer(window.get());
  QObject::connect(held, &QTimer::timeout, [&] {
    if (!std::filesystem::exists(PauseFile())) return;
    held->stop();
    auto other = geodb::Database::Open(Database(), {.user = kUser});
    while_held = host::RecordedRuns(*other);
    marked = host::RunUnderWay(*other, kDesign);
    refused = Cartoval(CarryOfP107(Database()));
    std::filesystem::remove(PauseFile());
  });
  held->start(10);
  int acted = 0;
  AnswerCarryDialogs(acted);
  ClickButton(*window->CommandAction(host::kReconcileSelectedCommand));
  EXPECT_EQ(acted, 2);
  ASSERT_EQ(while_held.size(), 1u);
  EXPECT_EQ(while_held.front().phase, host::RunPhase::kPosted);
  EXPECT_EQ(while_held.front().target, "DEFAULT");
  EXPECT_TRUE(marked);
  EXPECT_NE(refused.first, 0);
  EXPECT_NE(refused.second.find("under way in another process"), std::string::npos) << refused.second;
  EXPECT_TRUE(Runs(Database()).empty());
  EXPECT_EQ(Contents(Database()).count("ann.design_Temp"), 0u);
}

}  // namespace
}  // namespace desktop_test
