/*
 * Drives the version chooser through scripted answers and checks what a caller can read after a
 * showing: the cancel flag, the selected text and the entries left. The showing tests queue an
 * answer under the form's name first and then call ShowModal, which runs that answer on the open
 * form. OK and a double-click leave the flag false and keep the list, Cancel sets the flag, and
 * the close box leaves it false but empties the list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmark/dialogs/frm_version_to_post_to.h"
#include "tests/dialogs/scripted_fixture.h"

namespace quillmark {
namespace {

using platform::ui::CommandButton;
using platform::ui::Form;
using platform::ui::Label;
using platform::ui::ListBox;

// Reads the entries by index from 0, in the order the list shows them, so one comparison covers
// both order and count; an empty list gives an empty vector.
std::vector<std::string> Entries(const ListBox& list) {
  std::vector<std::string> entries;
  for (int i = 0; i < list.ListCount(); ++i) entries.push_back(list.List(i));
  return entries;
}

// The cast is unchecked: it holds because the answers that use it are queued for
// frmVersionToPostTo.
frmVersionToPostTo& Chooser(Form& form) { return static_cast<frmVersionToPostTo&>(form); }

TEST(ChooserLayout, CaptionSizeControlsAndTabOrder) {
  frmVersionToPostTo dialog;
  EXPECT_EQ(dialog.Caption(), "Choose Version To Post To");
  EXPECT_EQ(dialog.ClientWidth(), 4200);
  EXPECT_EQ(dialog.ClientHeight(), 2295);

  struct Expected {
    const char* name;
    platform::ui::TwipsRect rect;
    int tab_index;
  };
  for (const Expected& e : {Expected{"Label1", {60, 60, 2115, 255}, 0},
                            Expected{"lstVersion", {150, 330, 2835, 1815}, 1},
                            Expected{"cmdOK", {3090, 360, 1035, 345}, 2},
                            Expected{"cmdCancel", {3090, 780, 1035, 345}, 3}}) {
    if (const auto* control = testing::ExpectPlacement(dialog, e.name, e.rect)) {
      EXPECT_EQ(control->TabIndex(), e.tab_index) << e.name;
    }
  }
  EXPECT_EQ(dialog.Label1.Caption(), "Version you wish to post to:");
  EXPECT_TRUE(dialog.lstVersion.Sorted());
  EXPECT_EQ(dialog.cmdOK.Caption(), "&OK");
  EXPECT_EQ(dialog.cmdCancel.Caption(), "&Cancel");
  for (const CommandButton* button : {&dialog.cmdOK, &dialog.cmdCancel}) {
    EXPECT_FALSE(button->IsDefault());
    EXPECT_FALSE(button->IsCancel());
  }
}

TEST(ChooserList, KeepsEntriesSortedWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> added, shown;
  };
  // The inputs tell the two orders apart: by byte value Beta and Gamma would come before alpha,
  // and DEFAULT would fall between Ann.Area and ann.design.
  for (const Case& c : {Case{{"Beta", "alpha", "Gamma"}, {"alpha", "Beta", "Gamma"}},
                        Case{{"DEFAULT", "ann.design", "Ann.Area"},
                             {"Ann.Area", "ann.design", "DEFAULT"}},
                        Case{{}, {}}}) {
    frmVersionToPostTo dialog;
    for (const auto& name : c.added) dialog.lstVersion.AddItem(name);
    EXPECT_EQ(Entries(dialog.lstVersion), c.shown);
  }
}

class ChooserShowing : public testing::ScriptedToolkitTest {
 protected:
  void Fill(const std::vector<std::string>& names) {
    // Clears first because a test can show dialog_ several times, and entries of an earlier round
    // would otherwise add to the count.
    dialog_.lstVersion.Clear();
    for (const auto& name : names) dialog_.lstVersion.AddItem(name);
  }
  frmVersionToPostTo dialog_;
};

TEST_F(ChooserShowing, OkWithoutSelectionAcceptsAnEmptyText) {
  // The second round repeats the click with an empty list. A caller that finds m_bCancel false
  // must therefore still be ready for an empty text.
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"DEFAULT", "ann.design"}, std::vector<std::string>{}}) {
    Fill(names);
    toolkit_->AddAnswer("frmVersionToPostTo", [](Form& form) { Chooser(form).cmdOK.Click(); });
    dialog_.ShowModal();
    EXPECT_FALSE(dialog_.Visible());
    EXPECT_FALSE(dialog_.m_bCancel);
    EXPECT_EQ(dialog_.lstVersion.Text(), "");
    EXPECT_EQ(dialog_.lstVersion.ListCount(), static_cast<int>(names.size()));
  }
}

TEST_F(ChooserShowing, OkAcceptsTheSelectedEntry) {
  Fill({"DEFAULT", "ann.design"});
  toolkit_->AddAnswer("frmVersionToPostTo", [](Form& form) {
    Chooser(form).lstVersion.SetListIndex(1);
    Chooser(form).cmdOK.Click();
  });
  dialog_.ShowModal();
  EXPECT_FALSE(dialog_.m_bCancel);
  EXPECT_EQ(dialog_.lstVersion.Text(), "DEFAULT");  // sorted after ann.design
}

TEST_F(ChooserShowing, CancelThenDoubleClickInTheNextShowing) {
  Fill({"Beta", "alpha", "Gamma"});
  toolkit_->AddAnswer("frmVersionToPostTo", [](Form& form) {
    Chooser(form).lstVersion.SetListIndex(0);
    Chooser(form).cmdCancel.Click();
  });
  dialog_.ShowModal();
  EXPECT_TRUE(dialog_.m_bCancel);
  EXPECT_FALSE(dialog_.Visible());

  // The next run clears and refills the list and shows the same dialog again.
  Fill({"Beta", "alpha", "Gamma"});
  // Starts true so that the check below fails if the answer does not run. The earlier Cancel left
  // m_bCancel true, and the answer reads it before its double-click to show that the flag is
  // already reset when the form opens.
  bool cancel_at_showing = true;
  toolkit_->AddAnswer("frmVersionToPostTo", [&](Form& form) {
    cancel_at_showing = Chooser(form).m_bCancel;
    Chooser(form).lstVersion.DblClick(2);
  });
  dialog_.ShowModal();
  EXPECT_FALSE(cancel_at_showing);
  EXPECT_FALSE(dialog_.m_bCancel);
  EXPECT_EQ(dialog_.lstVersion.Text(), "Gamma");
  EXPECT_FALSE(dialog_.Visible());
}

TEST_F(ChooserShowing, CloseBoxDiscardsEntriesAndSelection) {
  Fill({"DEFAULT", "ann.design"});
  toolkit_->AddAnswer("frmVersionToPostTo", [](Form& form) { Chooser(form).cmdCancel.Click(); });
  dialog_.ShowModal();
  // The cancelled showing leaves the flag true, so the false found after the close box must come
  // from the second showing.
  ASSERT_TRUE(dialog_.m_bCancel);

  Fill({"DEFAULT", "ann.design"});
  toolkit_->AddAnswer("frmVersionToPostTo", [](Form& form) {
    Chooser(form).lstVersion.SetListIndex(0);
    form.CloseBox();
  });
  dialog_.ShowModal();
  EXPECT_FALSE(dialog_.Visible());
  // Entry 0, ann.design, was selected when the form closed, yet text and entries are gone; the
  // flag alone does not tell this from OK.
  EXPECT_FALSE(dialog_.m_bCancel);
  EXPECT_EQ(dialog_.lstVersion.Text(), "");
  EXPECT_EQ(dialog_.lstVersion.ListCount(), 0);

  // Filled again, it works as before.
  Fill({"DEFAULT"});
  toolkit_->AddAnswer("frmVersionToPostTo", [](Form& form) { Chooser(form).lstVersion.DblClick(0); });
  dialog_.ShowModal();
  EXPECT_FALSE(dialog_.m_bCancel);
  EXPECT_EQ(dialog_.lstVersion.Text(), "DEFAULT");
}

}  // namespace
}  // namespace quillmark
