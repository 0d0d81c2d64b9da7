// The console toolkit: forms on a terminal. A form is printed as text (its
// caption, labels, list entries numbered from 1, tree nodes indented with
// their keys and picture texts, its buttons with their access keys), then
// each line read is a list of words acted on in order:
//
//   a number      takes that list entry, as a double-click does
//   a node's key  clicks that tree node; "^" before the key clicks it with
//                 Ctrl held (Ctrl pressed in the tree, click, Ctrl released)
//   a button      its access key or its caption ("o", "ok") clicks it
//
// A word that is not understood is named in an error line and the rest of
// its line is left undone. The end of the input closes the window with its
// close box. Message boxes are printed as "[caption] text".
#pragma once

#include <iosfwd>
#include <string>

#include "quillmark/platform/ui.h"

namespace toolkit {

class ConsoleToolkit : public quillmark::platform::ui::Toolkit {
 public:
  // The streams must outlive the toolkit.
  ConsoleToolkit(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  void MessageBox(const std::string& text, const std::string& caption) override;
  // Reads lines until a handler or the close box hides the form. A failure
  // of a handler ends the showing, hides the form and is thrown on.
  void RunModal(quillmark::platform::ui::Form& form) override;
  // A terminal has no mouse pointer to show as busy.
  void SetWaitCursor() override {}

 private:
  std::istream& in_;
  std::ostream& out_;
};

}  // namespace toolkit
