// A toolkit that shows nothing: it records every message box and answers each
// dialog from a script given in advance. Tests and `cartoval run` use it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quillmark/platform/ui.h"

namespace toolkit {

namespace ui = quillmark::platform::ui;

class ScriptedToolkit : public ui::Toolkit {
 public:
  // An answer acts on the shown form through its model (clicks, keys). When
  // the form is still visible afterwards, its close box is clicked.
  using Answer = std::function<void(ui::Form&)>;

  // Queues an answer for the next showing of the form of that name.
  void AddAnswer(const std::string& form_name, Answer answer);
  // Answers every showing of that form that has no queued answer left.
  void SetStandingAnswer(const std::string& form_name, Answer answer);
  bool HasAnswer(const std::string& form_name) const;

  // Every message box text, in the order shown.
  const std::vector<std::string>& Messages() const { return messages_; }
  // Every message box caption, parallel to Messages().
  const std::vector<std::string>& Captions() const { return captions_; }
  void ClearMessages();
  // Called for each message box as it is shown (for printing).
  std::function<void(const std::string& text)> on_message;

  // The names of the forms shown, in order.
  const std::vector<std::string>& Showings() const { return showings_; }
  int WaitCursorCount() const { return wait_cursors_; }

  void MessageBox(const std::string& text, const std::string& caption) override;
  // Fails with a description naming the form when no answer is scripted.
  void RunModal(ui::Form& form) override;
  void SetWaitCursor() override { ++wait_cursors_; }

 private:
  std::map<std::string, std::deque<Answer>> answers_;
  std::map<std::string, Answer> standing_;
  std::vector<std::string> messages_, captions_, showings_;
  int wait_cursors_ = 0;
};

}  // namespace toolkit
