// The build-status extension: every feature the editor's tool creates gets
// "DESIGN" when its class has the field above position 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/component_library.h"
#include "tests/build_status/build_status_fixture.h"
#include "tests/support/workbench.h"

namespace build_status_test {
namespace {

namespace platform = quillmark::platform;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// A feature whose class's fields cannot be read; it counts every write.
class FeatureWithUnreadableFields : public platform::Feature {
 public:
  bool HasOID() override { return true; }
  std::int32_t OID() override { return 1; }
  platform::Ptr<platform::Table> Table() override { return nullptr; }
  platform::Ptr<platform::ObjectClass> Class() override { return nullptr; }
  // The extension has to read the fields to find the build status position, so throwing here makes
  // the look-up fail before there is any position to write to.
  platform::Ptr<platform::Fields> Fields() override {
    throw platform::PlatformError("The class's fields cannot be read");
  }
  platform::Value Value(std::int32_t) override { return {}; }
  // SetValue, Store, Delete and SetShape raise the same counter, so a count of zero rules out
  // every kind of change at once.
  void SetValue(std::int32_t, const platform::Value&) override { ++writes; }
  void Store() override { ++writes; }
  void Delete() override { ++writes; }
  platform::Ptr<platform::Geometry> Shape() override { return nullptr; }
  platform::Ptr<platform::Geometry> ShapeCopy() override { return nullptr; }
  void SetShape(const platform::Ptr<platform::Geometry>&) override { ++writes; }
  platform::Ptr<platform::Envelope> Extent() override { return nullptr; }
  int writes = 0;
};

class NewFeatures : public ::testing::Test {
 protected:
  void SetUp() override { session.StartEditing(); }

  // Creates a row of the class with the editor's tool; answers its build
  // status as stored, or "(no field)" for a class without one.
  std::string CreatedStatus(const std::string& class_name, const host::FieldValues& values) {
    // The row in hand is used for its fields and its ID. The status is read through a second row
    // fetched from the edit workspace, so a stamp that was set but never stored would not pass.
    auto row = session.CreateFeature(class_name, values);
    if (row->Fields()->FindField("BUILDSTATUS") < 0) return "(no field)";
    platform::Value stored =
        FieldOf(session.HostEditor()->EditWorkspace(), class_name, row->OID(), "BUILDSTATUS");
    // Null gets a text of its own, so it cannot be mistaken for an empty string.
    return stored.IsNull() ? "(null)" : stored.ToDisplayText();
  }

  // bench has to stay declared before session, because members are initialized in declaration
  // order and session's initializer calls bench.Open.
  qm_test::Workbench bench{Schema()};
  host::Session& session = bench.Open("DEFAULT");
};

TEST_F(NewFeatures, AreStampedDesignOnlyWhenTheirClassHasTheFieldAbovePositionZero) {
  struct Case {
    const char* what;
    const char* class_name;
    host::FieldValues values;
    const char* expected;
  };
  // Most cases start from "ASBUILT" so that a stamp is visible. Vaults lists BUILDSTATUS first, at
  // position 0, and keeps its value; an extension that accepted position 0 would turn it into
  // "DESIGN". Inspections has the field at a later position, yet its rows are not features and
  // stay as they were.
  const Case cases[] = {
      {"a feature whatever the field held",
       "Poles",
       {{"BUILDSTATUS", "ASBUILT"}, {"SHAPE", qm_test::Point(1, 1)}},
       "DESIGN"},
      {"a feature with the field empty", "Poles", {{"SHAPE", qm_test::Point(2, 2)}}, "DESIGN"},
      {"a class without the field", "Ducts", {{"NAME", "d1"}}, "(no field)"},
      {"the field at position 0",
       "Vaults",
       {{"BUILDSTATUS", "ASBUILT"}, {"SHAPE", qm_test::Point(3, 3)}},
       "ASBUILT"},
      {"a row of a plain table", "Inspections", {{"BUILDSTATUS", "ASBUILT"}}, "ASBUILT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CreatedStatus(c.class_name, c.values), c.expected);
  }
  // Skipping a class is not an error, so none of the five creations may show a message.
  EXPECT_THAT(bench.Toolkit().Messages(), ElementsAre());
}

TEST_F(NewFeatures, AStampThatCannotBeWrittenIsReportedAndTheCreationGoesOn) {
  // Meters keeps its build status as a number, which "DESIGN" does not fit.
  auto meter = session.CreateFeature("Meters", {{"SHAPE", qm_test::Point(1, 1)}});
  // ElementsAre with one matcher demands exactly one message, and the pattern has to fit the whole
  // text: the routine's name, an error number that is not zero, and a description.
  EXPECT_THAT(bench.Toolkit().Messages(),
              ElementsAre(MatchesRegex("PostSelectedExt_OnCreateFeature - [1-9][0-9]* - .+")));
  // The row is found by its ID with the field still null, so the failed stamp neither undid the
  // creation nor left a partial value.
  EXPECT_TRUE(FieldOf(session.HostEditor()->EditWorkspace(), "Meters", meter->OID(), "BUILDSTATUS")
                  .IsNull());
}

TEST_F(NewFeatures, AFieldLookUpThatFailsIsReportedOnceAndNothingIsWritten) {
  host::ComponentLibrary library(qm_test::QuillmarkLibrary());
  auto extension = platform::facet<platform::EditorEvents>(
      library.CreateInstance("Quillmark.PostSelectedExt"));
  auto feature = std::make_shared<FeatureWithUnreadableFields>();
  // The event is raised by hand on an instance that was never started with an editor, because the
  // editor's own tool could not supply such a feature.
  extension->OnCreateFeature(feature);
  // The message names the look-up routine and not OnCreateFeature. The look-up therefore reports
  // its own failure, and the event handler must not report it a second time.
  EXPECT_THAT(bench.Toolkit().Messages(),
              ElementsAre(MatchesRegex("PostSelectedExt_FindBuildStatusIndex - [1-9][0-9]* - "
                                       "The class's fields cannot be read")));
  EXPECT_EQ(feature->writes, 0);
}

TEST_F(NewFeatures, AStartUpWithSomethingOtherThanAnEditorFailsBackToTheHost) {
  host::ComponentLibrary library(qm_test::QuillmarkLibrary());
  auto extension =
      platform::facet<platform::Extension>(library.CreateInstance("Quillmark.PostSelectedExt"));
  // The application object is passed where an editor is expected. Unlike the event handler,
  // start-up lets the error out to its caller and shows no message, so the host learns of it.
  EXPECT_THROW(extension->IExtension_Startup(session.App()), platform::PlatformError);
  EXPECT_THAT(bench.Toolkit().Messages(), ElementsAre());
}

TEST_F(NewFeatures, AreNoLongerStampedAfterTheExtensionIsShutDown) {
  // An ASSERT and not an EXPECT, since calling front() on an empty list would be undefined.
  ASSERT_EQ(session.HostEditor()->Extensions().size(), 1u);
  session.HostEditor()->Extensions().front()->IExtension_Shutdown();
  // Poles is a class that is normally stamped, so keeping "ASBUILT" shows that the shut-down
  // extension no longer reacts to the editor, although editing goes on.
  EXPECT_EQ(CreatedStatus("Poles", {{"BUILDSTATUS", "ASBUILT"}, {"SHAPE", qm_test::Point(1, 1)}}),
            "ASBUILT");
  EXPECT_THAT(bench.Toolkit().Messages(), ElementsAre());
}

TEST_F(NewFeatures, KeepTheirStampWhenTheSessionIsSaved) {
  auto pole = session.CreateFeature("Poles", {{"SHAPE", qm_test::Point(1, 1)}});
  // The ID is copied out first, because the row is released before the session ends and the number
  // is what finds it again.
  const std::int32_t oid = pole->OID();
  pole.reset();
  session.End(/*save=*/true);
  // Reads from a newly opened DEFAULT workspace and not from the edit workspace, so the stamp must
  // have been part of what was saved.
  EXPECT_TRUE(
      FieldOf(bench.Database()->OpenVersionWorkspace("DEFAULT"), "Poles", oid, "BUILDSTATUS")
          .EqualsText("DESIGN"));
}

}  // namespace
}  // namespace build_status_test
