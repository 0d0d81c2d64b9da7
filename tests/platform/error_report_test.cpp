/*
 * Checks how a failure caught inside a routine is reported: the text shown, the result returned
 * and the count of failures shown. A scripted toolkit takes the place of the user interface and
 * records messages and captions. The count carries over between tests, so each compares it with a
 * value read beforehand.
 */
#include "quillmark/frame/error_report.h"

#include <gtest/gtest.h>

#include <memory>

#include "quillmark/platform/object.h"
#include "toolkit/scripted/scripted_toolkit.h"

namespace qp = quillmark::platform;

namespace {

int g_failing_line = 0;

// A working routine in the add-in's form: the second statement fails.
bool RoutineThatFails() {
  QM_ROUTINE("Sample_Routine - ");
  bool result = false;
  try {
    QM(result = false);
    // The throwing statement must stay on the line right after this one, since the expected
    // message is built from this number.
    g_failing_line = __LINE__ + 1;
    QM(throw qp::PlatformError("The row does not exist"));
    result = true;
  } catch (...) {
    QM_REPORT();
  }
  return result;
}

class ErrorReport : public ::testing::Test {
 protected:
  void SetUp() override { qp::ui::SetToolkit(toolkit_); }
  // The toolkit is shared state, so it is unset before the next test.
  void TearDown() override { qp::ui::SetToolkit(nullptr); }
  std::shared_ptr<toolkit::ScriptedToolkit> toolkit_ = std::make_shared<toolkit::ScriptedToolkit>();
};

TEST_F(ErrorReport, NamesTheFailingLineAndReturnsTheDefaultResult) {
  const auto before = quillmark::frame::FailuresShown();
  // Starts as true so that false can only come from the routine.
  bool result = true;
  EXPECT_NO_THROW(result = RoutineThatFails());
  EXPECT_FALSE(result);
  ASSERT_EQ(toolkit_->Messages().size(), 1u);
  EXPECT_EQ(toolkit_->Messages()[0],
            "Sample_Routine - " + std::to_string(g_failing_line) + " - The row does not exist");
  EXPECT_EQ(toolkit_->Captions()[0], "Quillmark");
  EXPECT_EQ(quillmark::frame::FailuresShown(), before + 1);
}

TEST_F(ErrorReport, PlainMessagesDoNotCountAsFailures) {
  const auto before = quillmark::frame::FailuresShown();
  quillmark::frame::ShowMessage("no row");
  EXPECT_EQ(quillmark::frame::FailuresShown(), before);
  quillmark::frame::ShowFailureMessage("Could not create child version!!!");
  EXPECT_EQ(quillmark::frame::FailuresShown(), before + 1);
  EXPECT_EQ(toolkit_->Messages().back(), "Could not create child version!!!");
}

}  // namespace
