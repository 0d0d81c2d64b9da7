// The common error report of the add-in's working routines.
//
// A working routine names itself once and marks every statement with QM(...),
// which records the statement's source line before evaluating it. When a
// failure is trapped, the report shows one message box with the routine's
// label, that line number, " - " and the failure's description; the routine
// then returns normally with its default result:
//
//   bool ReconcileSelected::ICommand_Enabled() {
//     QM_ROUTINE("ReconcileSelected_Enabled - ");
//     bool result = false;
//     try {
//       if (QM(Must(m_pEditor)->EditState()) != kEditStateEditing) return result;
//       result = true;
//     } catch (...) { QM_REPORT(); }
//     return result;
//   }
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quillmark::frame {

// The caption of every message box of the add-in.
inline constexpr const char* kComponentTitle = "Quillmark";

// Shows a message box with OK only, no icon and the component's title.
void ShowMessage(const std::string& text);

// The number of error reports (of any form) and run-ending messages shown so
// far; a driver compares it before and after a step to learn whether the
// step, or anything it called, failed.
std::uint64_t FailuresShown();
// Shows text as a message that ends a run like an error report does.
void ShowFailureMessage(const std::string& text);

class Routine {
 public:
  explicit Routine(const char* label) : label_(label) {}
  int line = 0;  // the source line of the statement being run

  // label + line + " - " + description.
  void Report(std::exception_ptr error) const;
  // label + description (the forms without a line number).
  void ReportWithoutLine(std::exception_ptr error) const;
  // label + field + " - " + line + " - " + description.
  void ReportWithField(const std::string& field, std::exception_ptr error) const;

 private:
  const char* label_;
};

}  // namespace quillmark::frame

#define QM_ROUTINE(label) ::quillmark::frame::Routine qm_routine_(label)
#define QM(...) (qm_routine_.line = __LINE__, (__VA_ARGS__))
#define QM_REPORT() qm_routine_.Report(std::current_exception())
