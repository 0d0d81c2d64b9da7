// Command bars: finding a command's item by identifier, Execute, and the
// host's own click that runs only enabled commands.
#include <gtest/gtest.h>

#include "host/command_bars.h"

namespace {

namespace platform = quillmark::platform;
using platform::Ptr;

// A command of the host's own, to see what the command bars call.
class CountingCommand : public platform::Command {
 public:
  CountingCommand(std::string name, bool enabled) : name_(std::move(name)), enabled_(enabled) {}
  // Counts the question as well as answering it, so a test can tell a bar that asked first from
  // one that clicked blindly.
  bool ICommand_Enabled() override {
    ++enabled_asked;
    return enabled_;
  }
  bool ICommand_Checked() override { return false; }
  std::string ICommand_Name() override { return name_; }
  std::string ICommand_Caption() override { return name_; }
  std::string ICommand_Tooltip() override { return name_; }
  std::string ICommand_Message() override { return name_; }
  std::string ICommand_HelpFile() override { return {}; }
  std::int32_t ICommand_HelpContextID() override { return 0; }
  platform::BitmapHandle ICommand_Bitmap() override { return 0; }
  std::string ICommand_Category() override { return "Tests"; }
  void ICommand_OnCreate(const Ptr<platform::Object>&) override {}
  void ICommand_OnClick() override { ++clicks; }
  int clicks = 0;
  int enabled_asked = 0;

 private:
  std::string name_;
  bool enabled_;
};

class CommandBarsTest : public ::testing::Test {
 protected:
  // Both commands are declared after bars but have default initializers, which run before this
  // body, so the pointers are set by the time they are added.
  CommandBarsTest() {
    bars.Add(enabled);
    bars.Add(disabled);
  }
  host::CommandBars bars;
  Ptr<CountingCommand> enabled = std::make_shared<CountingCommand>("Test.Enabled", true);
  Ptr<CountingCommand> disabled = std::make_shared<CountingCommand>("Test.Disabled", false);
};

TEST_F(CommandBarsTest, FindAnswersTheItemOfTheIdentifierOrNothing) {
  auto item = bars.Find(platform::Identifier("Test.Disabled"), false, false);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Name(), "Test.Disabled");
  EXPECT_FALSE(bars.Find(platform::Identifier("Test.Other"), false, false));
  // Identifiers are matched with regard to case, so the lower-case spelling finds nothing.
  EXPECT_FALSE(bars.Find(platform::Identifier("test.disabled"), false, false));

  // Execute runs the command's click without asking whether it is enabled.
  item->Execute();
  EXPECT_EQ(disabled->clicks, 1);
  EXPECT_EQ(disabled->enabled_asked, 0);
}

TEST_F(CommandBarsTest, ClickRunsOnlyAnEnabledCommand) {
  EXPECT_EQ(bars.Click("Test.Enabled"), host::CommandClick::kClicked);
  EXPECT_EQ(enabled->clicks, 1);
  // Click asks the command once and then leaves it alone: no click is counted and the one question
  // is. Execute above does the reverse.
  EXPECT_EQ(bars.Click("Test.Disabled"), host::CommandClick::kDisabled);
  EXPECT_EQ(disabled->clicks, 0);
  EXPECT_EQ(disabled->enabled_asked, 1);
  // An unknown name comes back as a result value and not as an exception.
  EXPECT_EQ(bars.Click("Test.Missing"), host::CommandClick::kNotFound);
}

TEST_F(CommandBarsTest, ACommandNameIsLoadedOnceAndClearReleasesThem) {
  try {
    // This is a different object with a name already in use, so the name alone decides the
    // refusal.
    bars.Add(std::make_shared<CountingCommand>("Test.Enabled", true));
    FAIL() << "a second command of the same name was added";
  } catch (const platform::PlatformError& e) {
    EXPECT_EQ(e.Description(), "A command named Test.Enabled is loaded already");
  }
  // The refused command is not kept, which leaves the two added by the fixture.
  EXPECT_EQ(bars.Items().size(), 2u);
  bars.Clear();
  EXPECT_TRUE(bars.Items().empty());
  // A count of one is the fixture's own pointer, so after Clear the bars hold no reference to the
  // command.
  EXPECT_EQ(enabled.use_count(), 1);
}

}  // namespace
