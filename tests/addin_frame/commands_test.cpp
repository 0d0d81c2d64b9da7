// The commands and the extension as the host sees them once it has loaded
// libquillmark.so: descriptive members, pictures, and a host without the
// editor extension.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/application.h"
#include "host/component_library.h"
#include "tests/support/workbench.h"

namespace {

namespace platform = quillmark::platform;
using platform::Ptr;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// One point class is all these tests need: they look at the commands and the extension, not at
// rows.
const nlohmann::json kSchema = nlohmann::json::parse(R"({"classes": [
  {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
   "fields": [{"name": "BUILDSTATUS", "type": "text"}]}]})");

// Uses ADD_FAILURE because the fatal assertions of GoogleTest work only in functions returning
// void. Callers must therefore check the result with ASSERT_TRUE before they use it.
Ptr<platform::Command> CommandNamed(host::Session& session, const std::string& name) {
  for (const auto& item : session.App()->HostCommandBars()->Items())
    if (item->Name() == name) return item->Command();
  ADD_FAILURE() << "No command " << name << " is loaded";
  return nullptr;
}

class LoadedAddin : public ::testing::Test {
 protected:
  // Must stay declared before session: members are initialised in declaration order, and session
  // is opened through bench.
  qm_test::Workbench bench{kSchema};
  host::Session& session = bench.Open("DEFAULT");
};

TEST_F(LoadedAddin, CommandsDescribeThemselvesAsTheHostListsThem) {
  // The tooltip and the status message share one field because each command is expected to give
  // the same text for both. The caption is separate, since two of the three differ from it in
  // capitals.
  struct Expected {
    const char* name;
    const char* caption;
    const char* tooltip_and_message;
  };
  for (const Expected& e : {
           Expected{"Quillmark.ReconcileSelected", "Reconcile selected features",
                    "Reconcile Selected Features"},
           Expected{"Quillmark.PostSelected", "Post selected features", "Post Selected Features"},
           Expected{"Quillmark.MarkAsDeleted", "Mark selected as deleted",
                    "Mark selected as deleted"},
       }) {
    SCOPED_TRACE(e.name);
    auto command = CommandNamed(session, e.name);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->ICommand_Name(), e.name);
    EXPECT_EQ(command->ICommand_Caption(), e.caption);
    EXPECT_EQ(command->ICommand_Tooltip(), e.tooltip_and_message);
    EXPECT_EQ(command->ICommand_Message(), e.tooltip_and_message);
    EXPECT_FALSE(command->ICommand_Checked());
    EXPECT_EQ(command->ICommand_HelpFile(), "");
    EXPECT_EQ(command->ICommand_HelpContextID(), 0);
    EXPECT_EQ(command->ICommand_Category(), "Developer Samples");
  }
  // Fixes the exact number, so a further command loaded by the host fails here even if the three
  // above are correct.
  EXPECT_EQ(session.App()->HostCommandBars()->Items().size(), 3u);
  // ElementsAre without arguments matches only an empty list: loading and describing the commands
  // must leave no component problem and show no message.
  EXPECT_THAT(session.App()->ComponentProblems(), ElementsAre());
  EXPECT_THAT(bench.Toolkit().Messages(), ElementsAre());
}

TEST_F(LoadedAddin, TheEditorRunsTheBuildStatusExtension) {
  const auto& extensions = session.HostEditor()->Extensions();
  // Fatal, because front() on an empty list would be undefined behaviour.
  ASSERT_EQ(extensions.size(), 1u);
  EXPECT_EQ(extensions.front()->IExtension_Name(), "Quillmark.PostSelectedExt");
}

TEST_F(LoadedAddin, EveryCommandKeepsOnePictureHandleForTheLibrarysLife) {
  // Collects one handle per command. A set drops duplicates, so its size at the end shows whether
  // two commands share a picture.
  std::set<platform::BitmapHandle> handles;
  for (const char* name :
       {"Quillmark.ReconcileSelected", "Quillmark.PostSelected", "Quillmark.MarkAsDeleted"}) {
    SCOPED_TRACE(name);
    auto command = CommandNamed(session, name);
    ASSERT_TRUE(command);
    const platform::BitmapHandle first = command->ICommand_Bitmap();
    EXPECT_NE(first, 0u);
    // Asking again must give the same handle, not a newly made bitmap.
    EXPECT_EQ(command->ICommand_Bitmap(), first);
    handles.insert(first);
  }
  EXPECT_EQ(handles.size(), 3u);
}

// A host whose application has no editor extension: it answers nothing for
// "korvelEditor.editor" and otherwise lends the real application's parts.
class ApplicationWithoutEditor : public platform::Application {
 public:
  explicit ApplicationWithoutEditor(Ptr<host::Application> app) : app_(std::move(app)) {}
  Ptr<platform::Document> Document() override { return app_->Document(); }
  Ptr<platform::StatusBar> StatusBar() override { return app_->StatusBar(); }
  // Ignores the identifier, so a lookup of any extension finds nothing, not only that of the
  // editor.
  Ptr<platform::Object> FindExtension(const platform::Identifier&) override { return nullptr; }

 private:
  Ptr<host::Application> app_;
};

// Creation must succeed without an editor, and the first member that needs one must show exactly
// one message and return normally. The first loop checks this for the enabled state of all three
// commands, the second for the clicks of two.
TEST_F(LoadedAddin, WithoutAnEditorCreationCompletesAndTheFirstUseIsReported) {
  // Creates instances straight from the library, so that ICommand_OnCreate can be given the
  // wrapper instead of the session's own application.
  host::ComponentLibrary library(qm_test::QuillmarkLibrary());
  auto app = std::make_shared<ApplicationWithoutEditor>(session.App());
  struct Case {
    const char* name;
    const char* enabled_label;
  };
  for (const Case& c : {Case{"Quillmark.ReconcileSelected", "ReconcileSelected_Enabled - "},
                        Case{"Quillmark.PostSelected", "PostSelected_Enabled - "},
                        Case{"Quillmark.MarkAsDeleted", "MarkAsDeleted_Enabled - "}}) {
    SCOPED_TRACE(c.name);
    // The bench's toolkit is shared by all cases. Without clearing, messages of an earlier case
    // would break the check for exactly one.
    bench.Toolkit().ClearMessages();
    auto command = platform::facet<platform::Command>(library.CreateInstance(c.name));
    EXPECT_NO_THROW(command->ICommand_OnCreate(app));
    EXPECT_FALSE(command->ICommand_Enabled());
    // The pattern fixes the label and the description but accepts any positive number between
    // them: 7 or 312 would match, 0 would not.
    EXPECT_THAT(bench.Toolkit().Messages(),
                ElementsAre(MatchesRegex(std::string(c.enabled_label) +
                                         "[1-9][0-9]* - Object variable not set \\(no Editor\\)")));
  }

  // The clicks of the two commands whose first step uses the editor.
  for (const auto& [name, label] :
       {std::pair{"Quillmark.PostSelected", "PostSelected_OnClick - "},
        std::pair{"Quillmark.MarkAsDeleted", "MarkAsDeleted_OnClick - "}}) {
    SCOPED_TRACE(name);
    bench.Toolkit().ClearMessages();
    // A new instance whose enabled state is never asked, so the message found below can only come
    // from creation or the click, and its label names the click.
    auto command = platform::facet<platform::Command>(library.CreateInstance(name));
    command->ICommand_OnCreate(app);
    EXPECT_NO_THROW(command->ICommand_OnClick());
    EXPECT_THAT(bench.Toolkit().Messages(),
                ElementsAre(MatchesRegex(std::string(label) +
                                         "[1-9][0-9]* - Object variable not set \\(no Editor\\)")));
  }
  // Each caption the toolkit holds must match, so a message shown under another title fails the
  // test.
  EXPECT_THAT(bench.Toolkit().Captions(), ::testing::Each("Quillmark"));
}

}  // namespace
