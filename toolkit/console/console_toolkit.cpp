/*
 * Shows a form as terminal text and turns typed words into calls on the form's controls. RunModal
 * builds one Presentation for each showing, prints the whole form, then repeats a cycle of prompt,
 * line, Act for each word, and a shorter reprint. Act changes the model only through the controls'
 * own methods, and a handler run that way may hide the form, which ends the cycle. The
 * Presentation collects its control pointers once, so the form must keep the same controls until
 * the showing is over.
 */
#include "toolkit/console/console_toolkit.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

#include "quillmark/platform/object.h"

namespace toolkit {

namespace ui = quillmark::platform::ui;

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsNumber(const std::string& word) {
  // Nine digits at most keep std::stoi in Act within a 32-bit int (999999999 fits); a longer run
  // of digits is tried as a node key instead.
  return !word.empty() && word.size() <= 9 &&
         std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A caption with its "&" marks taken out, and its access key ("&&" is a
// plain "&").
struct ButtonCaption {
  std::string plain;
  std::string shown;  // the access key in brackets: "[O]K"
  char access_key = 0;
};

// Only the first marked character becomes the access key. "&Save && E&xit" gives the key 'S',
// plain "Save & Exit" and shown "[S]ave & Exit": the later "&x" just loses its mark. An "&" at the
// very end has nothing to mark and stays as text.
ButtonCaption ParseCaption(const std::string& caption) {
  ButtonCaption result;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) {
      const char next = caption[++i];
      if (next != '&' && !result.access_key) {
        result.access_key = next;
        result.plain += next;
        result.shown += std::string("[") + next + "]";
        continue;
      }
    }
    result.plain += caption[i];
    result.shown += caption[i];
  }
  return result;
}

// One showing of a form on the terminal. Numbers reach the form's first list
// box and keys its first tree view (our forms have at most one of each).
class Presentation {
 public:
  explicit Presentation(ui::Form& form) : form_(form) {
    for (const auto& control : form.Controls()) controls_.push_back(control.get());
    // The stable sort keeps controls with equal tab indexes in the form's own order.
    std::stable_sort(controls_.begin(), controls_.end(), [](const ui::Control* a, const ui::Control* b) {
      return a->TabIndex() < b->TabIndex();
    });
    // Runs over the sorted controls, so the "first" list box or tree is the one with the lowest
    // tab index.
    for (ui::Control* control : controls_) {
      if (auto* button = dynamic_cast<ui::CommandButton*>(control)) buttons_.push_back(button);
      if (auto* list = dynamic_cast<ui::ListBox*>(control); list && !list_) list_ = list;
      if (auto* tree = dynamic_cast<ui::TreeView*>(control); tree && !tree_) tree_ = tree;
    }
  }

  // The whole form, or (after the user acted on it) only what can change:
  // the list's selection and the tree's pictures.
  void Print(std::ostream& out, bool whole) const {
    if (whole) out << form_.Caption() << '\n';
    for (const ui::Control* control : controls_) {
      if (auto* label = dynamic_cast<const ui::Label*>(control); label && whole)
        out << label->Caption() << '\n';
      if (control == list_) PrintList(out);
      if (control == tree_) PrintTree(out);
    }
    if (!whole || buttons_.empty()) return;
    std::string line;
    for (const ui::CommandButton* button : buttons_)
      line += (line.empty() ? "" : "  ") + ParseCaption(button->Caption()).shown;
    out << line << '\n';
  }

  std::string Prompt() const {
    std::vector<std::string> parts;
    if (list_) parts.push_back("an entry's number to take it");
    if (tree_) parts.push_back("a node's key to click it (^key with Ctrl held)");
    for (const ui::CommandButton* button : buttons_) {
      const ButtonCaption caption = ParseCaption(button->Caption());
      if (caption.access_key)
        parts.push_back(std::string(1, caption.access_key) + " for " + caption.plain);
    }
    std::string prompt = "Type";
    // Joins the parts with commas and a last "or": three parts read "Type a, b or c: ", two read
    // "Type a or b: ".
    for (std::size_t i = 0; i < parts.size(); ++i)
      prompt += (i == 0 ? " " : i + 1 == parts.size() ? " or " : ", ") + parts[i];
    return prompt + ": ";
  }

  // Acts on one word; answers what was wrong with it, or nothing.
  std::string Act(const std::string& word) {
    // The word must not be empty, which reading with >> ensures. NodeOf gives null when the form
    // has no tree, so tree_ can be used after the check.
    if (word.front() == '^') {
      const ui::NodePtr node = NodeOf(word.substr(1));
      if (!node) return "\"" + word + "\": \"^\" goes before the key of a node in the tree.";
      tree_->KeyDown(ui::kKeyControl, kCtrlShiftState);
      tree_->NodeClick(node);
      tree_->KeyUp(ui::kKeyControl, 0);
      return {};
    }
    // Buttons are tried before numbers and node keys, so a button with access key "1" takes the
    // word "1" even when the list has an entry 1.
    for (ui::CommandButton* button : buttons_) {
      const ButtonCaption caption = ParseCaption(button->Caption());
      if ((caption.access_key && Lower(word) == Lower(std::string(1, caption.access_key))) ||
          Lower(word) == Lower(caption.plain)) {
        button->Click();
        return {};
      }
    }
    // Once there is a list, a number is settled here, in range or not; a node whose key is such a
    // number is then reached only with "^".
    if (list_ && IsNumber(word)) {
      const int number = std::stoi(word);
      if (list_->ListCount() == 0) return "There is no entry " + word + ": the list is empty.";
      if (number < 1 || number > list_->ListCount())
        return "There is no entry " + word + ": the entries are numbered 1 to " +
               std::to_string(list_->ListCount()) + ".";
      // Typed numbers start at 1, list indexes at 0: "3" takes index 2.
      list_->DblClick(number - 1);
      return {};
    }
    if (const ui::NodePtr node = NodeOf(word)) {
      tree_->NodeClick(node);
      return {};
    }
    return "\"" + word + "\" is neither " + (list_ ? "an entry's number, " : "") +
           (tree_ ? "a node's key, " : "") + "nor a button.";
  }

 private:
  static constexpr int kCtrlShiftState = 2;  // Ctrl among Shift 1, Ctrl 2, Alt 4

  void PrintList(std::ostream& out) const {
    // Numbers are right-aligned to the width of the largest: with 12 entries the width is 2 and
    // entry 3 prints as " 3".
    const int width = static_cast<int>(std::to_string(list_->ListCount()).size());
    for (int i = 0; i < list_->ListCount(); ++i) {
      std::string number = std::to_string(i + 1);
      number.insert(0, static_cast<std::size_t>(width) - number.size(), ' ');
      out << (i == list_->ListIndex() ? " > " : "   ") << number << "  " << list_->List(i) << '\n';
    }
  }

  void PrintTree(std::ostream& out) const {
    // The longest key in the tree sets the key column, so indentation shows depth alone, whatever
    // each key's length.
    std::size_t key_width = 0;
    for (int i = 1; i <= tree_->Count(); ++i)
      key_width = std::max(key_width, tree_->Item(i)->Key().size());
    PrintNodes(out, tree_->Roots(), 1, key_width);
  }

  void PrintNodes(std::ostream& out, const std::vector<ui::NodePtr>& group, int depth,
                  std::size_t key_width) const {
    for (const ui::NodePtr& node : group) {
      std::string key = node->Key();
      key.resize(key_width, ' ');
      out << key << std::string(static_cast<std::size_t>(depth) * 2, ' ') << PictureText(*node)
          << node->Text() << '\n';
      // Children are gathered by following Next from the first child; a leaf gives an empty group,
      // which ends the recursion.
      std::vector<ui::NodePtr> children;
      for (ui::NodePtr child = node->Child(); child; child = child->Next()) children.push_back(child);
      PrintNodes(out, children, depth + 1, key_width);
    }
  }

  std::string PictureText(const ui::TreeNode& node) const {
    const ui::ImageList* images = tree_->Images();
    // Image indexes start at 1; one outside the list, such as 0, prints no picture text.
    if (!images || node.Image() < 1 || node.Image() > images->Count()) return {};
    const std::string& text = images->Text(node.Image());
    return text.empty() ? text : text + " ";
  }

  // Keys must match exactly, including case, unlike button words; if two nodes share a key, the
  // first by index is found.
  ui::NodePtr NodeOf(const std::string& key) const {
    if (!tree_ || key.empty()) return nullptr;
    for (int i = 1; i <= tree_->Count(); ++i)
      if (tree_->Item(i)->Key() == key) return tree_->Item(i);
    return nullptr;
  }

  ui::Form& form_;
  std::vector<ui::Control*> controls_;  // in tab order
  std::vector<ui::CommandButton*> buttons_;
  ui::ListBox* list_ = nullptr;
  ui::TreeView* tree_ = nullptr;
};

}  // namespace

void ConsoleToolkit::MessageBox(const std::string& text, const std::string& caption) {
  out_ << '[' << caption << "] " << text << std::endl;
}

void ConsoleToolkit::RunModal(ui::Form& form) {
  Presentation presentation(form);
  try {
    presentation.Print(out_, true);
    // A form that is already hidden is printed once and no input is read.
    while (form.Visible()) {
      out_ << presentation.Prompt() << std::flush;
      std::string line;
      if (!std::getline(in_, line)) {
        out_ << '\n';
        form.CloseBox();
        // The close box's handler may leave the form open. With no input left the loop could never
        // finish, so this throws, and the catch below hides the form.
        if (form.Visible())
          throw quillmark::platform::PlatformError("The dialog \"" + form.Caption() +
                                                   "\" is still open and the input has ended");
        return;
      }
      std::istringstream words(line);
      bool acted = false;
      // Visibility is tested before each word is taken, so words after the one that hid the form
      // are dropped.
      for (std::string word; form.Visible() && words >> word;) {
        const std::string wrong = presentation.Act(word);
        if (!wrong.empty()) {
          out_ << wrong << '\n';
          // Words before the bad one keep their effect: in "2 zz o" entry 2 is taken, "o" is
          // skipped, and the form is still reprinted.
          break;
        }
        acted = true;
      }
      if (acted && form.Visible()) presentation.Print(out_, false);
    }
  } catch (...) {
    // Hiding first means the caller never gets the failure with the form still marked visible.
    form.Hide();
    throw;
  }
}

}  // namespace toolkit
