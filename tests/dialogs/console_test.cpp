/*
 * Runs the dialogs through the console toolkit with typed text as the user's input, and compares
 * the printed output and the state left in the forms. A test loads its input with Answer, which
 * also installs a fresh toolkit, then calls ShowModal and reads the output through Shown. Words
 * typed for the chooser take an entry or a button and end the showing, while those for the picker
 * click nodes until OK. The end of the input acts as the close box in both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "quillmark/dialogs/frm_deleted.h"
#include "quillmark/dialogs/frm_version_to_post_to.h"
#include "quillmark/frame/error_report.h"
#include "tests/dialogs/picker_fixture.h"
#include "toolkit/console/console_toolkit.h"

namespace quillmark {
namespace {

using testing::CheckStates;
using testing::FillPickerTree;

// A console toolkit reading the given answer lines and writing to a string.
class ConsoleTest : public ::testing::Test {
 protected:
  // The toolkit works on in_ and out_, so it is uninstalled before the fixture destroys them.
  void TearDown() override { platform::ui::SetToolkit(nullptr); }

  void Answer(const std::string& lines) {
    in_.str(lines);
    // str() does not reset the stream's state: after a round that read to the end, the next reads
    // would fail without clear(). Emptying out_ keeps the output of earlier rounds out of Shown().
    in_.clear();
    out_.str("");
    platform::ui::SetToolkit(std::make_shared<toolkit::ConsoleToolkit>(in_, out_));
  }
  std::string Shown() const { return out_.str(); }

  std::istringstream in_;
  std::ostringstream out_;
};

class ConsoleChooser : public ConsoleTest {
 protected:
  void SetUp() override {
    for (const char* name : {"Beta", "alpha", "Gamma"}) chooser_.lstVersion.AddItem(name);
  }
  frmVersionToPostTo chooser_;
};

TEST_F(ConsoleChooser, ShowsNumberedSortedEntriesAndTakesTheTypedOne) {
  Answer("2\n");
  chooser_.ShowModal();
  EXPECT_EQ(Shown(),
            "Choose Version To Post To\n"
            "Version you wish to post to:\n"
            "   1  alpha\n"
            "   2  Beta\n"
            "   3  Gamma\n"
            "[O]K  [C]ancel\n"
            "Type an entry's number to take it, O for OK or C for Cancel: ");
  EXPECT_FALSE(chooser_.Visible());
  EXPECT_FALSE(chooser_.m_bCancel);
  EXPECT_EQ(chooser_.lstVersion.Text(), "Beta");
}

TEST_F(ConsoleChooser, AnswersEndAsTheirButtonsAndTheCloseBoxDo) {
  struct Case {
    const char* input;
    bool cancel;
    const char* selected;
    int entries_left;
    const char* error;  // a line the answer must print, or ""
  };
  // After a bad word the rest of its line is dropped: in "0 2" the 2 would have taken Beta, yet
  // the c on the next line decides. Blank lines are passed over, and a button can be named by its
  // first letter or its whole caption. The last case has no input, so the close box empties the
  // list.
  for (const Case& c : {Case{"o\n", false, "", 3, ""},
                        Case{"OK\n", false, "", 3, ""},
                        Case{"c\n", true, "", 3, ""},
                        Case{"  Cancel  \n", true, "", 3, ""},
                        Case{"\n3\n", false, "Gamma", 3, ""},
                        Case{"4\n1\n", false, "alpha", 3,
                             "There is no entry 4: the entries are numbered 1 to 3.\n"},
                        Case{"0 2\nc\n", true, "", 3,
                             "There is no entry 0: the entries are numbered 1 to 3.\n"},
                        Case{"x\n1\n", false, "alpha", 3,
                             "\"x\" is neither an entry's number, nor a button.\n"},
                        Case{"", false, "", 0, ""}}) {
    SCOPED_TRACE(c.input);
    chooser_.lstVersion.Clear();
    for (const char* name : {"Beta", "alpha", "Gamma"}) chooser_.lstVersion.AddItem(name);
    Answer(c.input);
    chooser_.ShowModal();
    EXPECT_FALSE(chooser_.Visible());
    EXPECT_EQ(chooser_.m_bCancel, c.cancel);
    EXPECT_EQ(chooser_.lstVersion.Text(), c.selected);
    EXPECT_EQ(chooser_.lstVersion.ListCount(), c.entries_left);
    // For an empty error the search finds position 0, so the check passes whatever was printed.
    EXPECT_NE(Shown().find(c.error), std::string::npos) << Shown();
  }
}

TEST_F(ConsoleChooser, AnEmptyListSaysSoAndOkTakesNothing) {
  chooser_.lstVersion.Clear();
  // With no entries there is no range to name, so the 1 is refused with a wording of its own, and
  // the showing goes on until the o.
  Answer("1\no\n");
  chooser_.ShowModal();
  EXPECT_NE(Shown().find("There is no entry 1: the list is empty.\n"), std::string::npos);
  EXPECT_FALSE(chooser_.m_bCancel);
  EXPECT_EQ(chooser_.lstVersion.Text(), "");
}

class ConsolePicker : public ConsoleTest {
 protected:
  void SetUp() override { FillPickerTree(picker_); }
  frmDeleted picker_;
};

TEST_F(ConsolePicker, ShowsTheTreeIndentedWithKeysAndCheckStates) {
  // The click on a2 checks a2 to a5, and the tree is then printed again with the prompt but
  // without the heading and the button line.
  Answer("a2\no\n");
  picker_.ShowModal();
  const std::string prompt = "Type a node's key to click it (^key with Ctrl held) or O for OK: ";
  const std::string label =
      "Select Deleted Features\n"
      "The list below contains the objects that have been deleted in the current version.  "
      "Check the deletes you want to post.\n";
  EXPECT_EQ(Shown(), label +
                         "a1  [ ] POLES\n"
                         "a2    [ ] 12\n"
                         "a3      [ ] Inspections\n"
                         "a4        [ ] 7\n"
                         "a5        [ ] 8\n"
                         "a6    [ ] 13\n"
                         "a7    [ ] 14\n"
                         "a8  [ ] LINES\n"
                         "a9    [ ] 3\n"
                         "[O]K\n" +
                         prompt +
                         "a1  [ ] POLES\n"
                         "a2    [x] 12\n"
                         "a3      [x] Inspections\n"
                         "a4        [x] 7\n"
                         "a5        [x] 8\n"
                         "a6    [ ] 13\n"
                         "a7    [ ] 14\n"
                         "a8  [ ] LINES\n"
                         "a9    [ ] 3\n" +
                         prompt);
  EXPECT_FALSE(picker_.Visible());
  EXPECT_EQ(CheckStates(picker_), "211112222");
}

TEST_F(ConsolePicker, KeysToggleNodesWithAndWithoutCtrl) {
  struct Case {
    const char* input;
    const char* states;
    const char* error;  // a line the answer must print, or ""
  };
  // Words are handled from left to right, several to a line. In "^a1 a7" the first click checks
  // the whole tree and the second unchecks a7 and a1; with Ctrl still held it would have cleared
  // a2 to a6 as well. In "a1 a99 a8" the unknown key discards a8 after a1 has taken effect.
  for (const Case& c : {
           Case{"o\n", "222222222", ""},
           Case{"a2 a9 ok\n", "211112221", ""},
           Case{"a1\na6\nO\n", "211112122", ""},
           Case{"^a1 o\n", "111111111", ""},
           // Ctrl is released after the click: the next click acts alone.
           Case{"^a1 a7 o\n", "211111211", ""},
           Case{"^a4\no\n", "222112222", ""},
           Case{"a1 a99 a8\no\n", "111111122", "\"a99\" is neither a node's key, nor a button.\n"},
           Case{"^o\no\n", "222222222",
                "\"^o\": \"^\" goes before the key of a node in the tree.\n"},
           // The end of the input is the close box, which counts as OK.
           Case{"a8\n", "222222211", ""}}) {
    SCOPED_TRACE(c.input);
    FillPickerTree(picker_);
    Answer(c.input);
    picker_.ShowModal();
    EXPECT_FALSE(picker_.Visible());
    EXPECT_FALSE(picker_.m_bCtrlDown);
    EXPECT_EQ(CheckStates(picker_), c.states);
    EXPECT_NE(Shown().find(c.error), std::string::npos) << Shown();
  }
}

TEST_F(ConsoleTest, MessageBoxesArePrintedWithTheirCaption) {
  Answer("");
  frame::ShowMessage("Could not find selected version!!!");
  EXPECT_EQ(Shown(), "[Quillmark] Could not find selected version!!!\n");
}

TEST_F(ConsoleTest, AFormThatStaysOpenAtTheEndOfInputFails) {
  platform::ui::Form form("frmStubborn", "Stubborn", 1500, 1500);
  // Replacing the handler with one that does nothing makes the form ignore the close box. No input
  // is left that could end the showing, so the toolkit throws instead of waiting, and the form is
  // hidden all the same.
  form.on_close_box = [] {};
  Answer("");
  try {
    form.ShowModal();
    FAIL() << "the showing ended";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The dialog \"Stubborn\" is still open and the input has ended");
  }
  EXPECT_FALSE(form.Visible());
}

}  // namespace
}  // namespace quillmark
