// The host as cartoval runs it: host::Session on one version with the add-in
// loaded, and the toolkit through which the add-in's dialogs are answered
// and its message boxes printed.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/session.h"
#include "toolkit/scripted/scripted_toolkit.h"

namespace cartoval {

struct Context;
namespace ui = quillmark::platform::ui;

// Prints every message box as "[Quillmark] TEXT" on out. Answers a dialog from the
// answers given on the command line; without one, hands it to the
// interactive toolkit when there is one, and otherwise fails with a
// description that names the option to give.
class CommandLineToolkit : public ui::Toolkit {
 public:
  CommandLineToolkit(std::ostream& out, std::shared_ptr<ui::Toolkit> interactive);

  void SetAnswer(const std::string& form_name, toolkit::ScriptedToolkit::Answer answer);
  // Whether a dialog was shown that had no answer or whose answer failed
  // (the add-in then reports the failure in a message box).
  bool AnswerFailed() const { return answer_failed_; }
  // The caption of the dialog at which the input ended or Ctrl-C was
  // pressed (the dialog then fails instead of taking its close box, so
  // nothing is posted); empty when none was.
  const std::string& InputEndedAt() const { return input_ended_at_; }
  // Every message box text shown, in order.
  const std::vector<std::string>& Messages() const { return messages_; }
  // The names of the forms shown, in order.
  const std::vector<std::string>& Showings() const { return showings_; }

  void MessageBox(const std::string& text, const std::string& caption) override;
  void RunModal(ui::Form& form) override;
  void SetWaitCursor() override {}

 private:
  std::ostream& out_;
  std::shared_ptr<ui::Toolkit> interactive_;
  toolkit::ScriptedToolkit scripted_;
  bool answer_failed_ = false;
  std::string input_ended_at_;
  std::vector<std::string> messages_, showings_;
};

// The interactive toolkit for dialogs without an answer: the console one
// when standard input is a terminal, otherwise nothing.
std::shared_ptr<ui::Toolkit> InteractiveToolkit();

// The host on version_name with libquillmark.so loaded and toolkit in place;
// prints a warning for each component that failed to start.
std::unique_ptr<host::Session> OpenHost(const Context& context,
                                        std::shared_ptr<geodb::Database> database,
                                        const std::string& version_name,
                                        std::shared_ptr<ui::Toolkit> toolkit);

// The full name of the version the editor is editing, or empty.
std::string EditedVersionName(const host::Session& session);

}  // namespace cartoval
