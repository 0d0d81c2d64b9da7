/*
 * Shows the add-in's message boxes and counts those that report a failure. The three report forms
 * and ShowFailureMessage go through ShowFailure, whereas a plain ShowMessage leaves the count
 * alone.
 */
#include "quillmark/frame/error_report.h"

#include <atomic>

#include "quillmark/platform/object.h"
#include "quillmark/platform/ui.h"

namespace quillmark::frame {

namespace {
std::atomic<std::uint64_t> g_failures_shown{0};

void ShowFailure(const std::string& text) {
  // Counted before the box opens, so the failure is already on record while the message is
  // showing.
  ++g_failures_shown;
  ShowMessage(text);
}
}  // namespace

void ShowMessage(const std::string& text) {
  platform::ui::CurrentToolkit().MessageBox(text, kComponentTitle);
}

std::uint64_t FailuresShown() { return g_failures_shown.load(); }

void ShowFailureMessage(const std::string& text) { ShowFailure(text); }

void Routine::Report(std::exception_ptr error) const {
  ShowFailure(label_ + std::to_string(line) + " - " + platform::DescribeException(error));
}

void Routine::ReportWithoutLine(std::exception_ptr error) const {
  ShowFailure(label_ + platform::DescribeException(error));
}

void Routine::ReportWithField(const std::string& field, std::exception_ptr error) const {
  ShowFailure(label_ + field + " - " + std::to_string(line) + " - " +
              platform::DescribeException(error));
}

}  // namespace quillmark::frame
