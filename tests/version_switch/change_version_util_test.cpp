// ChangeVersionUtil on documents of every shape: which layers and tables read
// the new version afterwards, what each map is told and in which order, the
// redraws, the completion call, and every message of the switch.
#include "quillmark/version_switch/change_version_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/application.h"
#include "host/component_library.h"
#include "quillmark/platform/codes.h"
#include "tests/support/workbench.h"

namespace {

namespace platform = quillmark::platform;
namespace ui = quillmark::platform::ui;
using platform::facet;
using platform::Ptr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Poles is the origin of the one relationship, so the joins in these tests hang on it; POLE_ID in
// Inspections refers to the pole's OBJECTID. Lines and Orphans form the network, and Notes is a
// plain table with no ties. Changing a name here also changes the texts the tests expect from
// Told.
const nlohmann::json kSchema = nlohmann::json::parse(R"({
  "feature_datasets": [{"name": "Electric"}],
  "classes": [
    {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
     "feature_dataset": "Electric", "fields": [{"name": "NAME", "type": "text"}]},
    {"name": "Lines", "type": "feature", "geometry": "line", "feature_type": "simple_edge",
     "feature_dataset": "Electric", "fields": []},
    {"name": "Orphans", "type": "feature", "geometry": "point", "feature_type": "simple_junction",
     "feature_dataset": "Electric", "fields": []},
    {"name": "Inspections", "type": "table", "fields": [{"name": "POLE_ID", "type": "integer"}]},
    {"name": "Notes", "type": "table", "fields": [{"name": "TEXT", "type": "text"}]}],
  "relationships": [
    {"name": "PoleInspections", "origin": "Poles", "destination": "Inspections",
     "origin_primary_key": "OBJECTID", "origin_foreign_key": "POLE_ID",
     "forward_label": "Inspections", "backward_label": "Pole", "composite": false}],
  "networks": [{"name": "ElectricNet", "feature_dataset": "Electric",
                "classes": ["Lines", "Orphans"], "orphan_junction_class": "Orphans"}]})");

// A database elsewhere whose "Poles" is a plain table and which has no Lines.
const nlohmann::json kElsewhereSchema = nlohmann::json::parse(R"({"classes": [
  {"name": "Poles", "type": "table", "fields": [{"name": "NAME", "type": "text"}]},
  {"name": "Orphans", "type": "feature", "geometry": "point", "feature_type": "simple",
   "fields": []},
  {"name": "Notes", "type": "table", "fields": [{"name": "TEXT", "type": "text"}]}]})");

// A report of the form label, line number, " - ", description.
MATCHER_P2(IsLinedReport, label, description, "") {
  const std::string text = arg, head = label, tail = std::string(" - ") + description;
  // Demands at least one character between label and description. It also keeps the two from
  // overlapping in a short text and makes line[0] below valid.
  if (text.size() <= head.size() + tail.size()) return false;
  if (text.compare(0, head.size(), head) != 0) return false;
  if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
  // What remains between the two must be the line number: "ChangeFeatureLayers: 120 - Some text"
  // leaves "120". The number itself is not compared, so the tests survive edits that shift lines
  // in the code under test.
  const std::string line = text.substr(head.size(), text.size() - head.size() - tail.size());
  // A leading zero is refused, so "0" fails as a line number while "10" passes.
  return line.find_first_not_of("0123456789") == std::string::npos && line[0] != '0';
}

// The version a dataset (class, joined table, network) reads.
std::string VersionRead(const Ptr<platform::Object>& dataset) {
  // Asks the dataset's workspace at the moment of the call, so the answer follows a dataset that
  // has been moved to another version since.
  return facet<platform::Version>(facet<platform::Dataset>(dataset)->Workspace())->VersionName();
}

std::string Describe(const Ptr<platform::Object>& dataset) {
  return facet<platform::Dataset>(dataset)->Name() + "@" + VersionRead(dataset);
}

// What a map was told, in order, one line per notification.
std::vector<std::string> Told(const Ptr<host::Map>& map) {
  std::vector<std::string> told;
  // The notifications hold objects, and their versions are read here, after the switch, not when
  // the map was told. An object that moved itself therefore shows the new version on both sides of
  // its pair.
  for (const auto& n : map->Notifications()) {
    switch (n.kind) {
      case host::MapNotification::Kind::kVersionChanged:
        told.push_back("version " + facet<platform::Version>(n.old_object)->VersionName() + " > " +
                       facet<platform::Version>(n.new_object)->VersionName());
        break;
      case host::MapNotification::Kind::kFeatureClassChanged:
        told.push_back("class " + Describe(n.old_object) + " > " + Describe(n.new_object));
        break;
      case host::MapNotification::Kind::kTableChanged:
        told.push_back("table " + Describe(n.old_object) + " > " + Describe(n.new_object));
        break;
    }
  }
  return told;
}

// One whole redraw, and nothing else.
void ExpectRedrawnOnce(const Ptr<host::Map>& map) {
  // A fatal check, because the next line indexes the first refresh. It leaves this helper alone;
  // the calling test goes on.
  ASSERT_EQ(map->Refreshes().size(), 1u) << map->Name();
  EXPECT_EQ(map->Refreshes()[0].kind, host::ViewRefresh::Kind::kWhole) << map->Name();
  EXPECT_EQ(map->PrepareMapCount(), 1) << map->Name();
}

// A stand-alone table whose table cannot be reached.
class UnreachableTable : public platform::StandaloneTable {
 public:
  std::string Name() override { return "Unreachable"; }
  Ptr<platform::Table> Table() override {
    // This description is expected word for word behind "ChangeTables: " in the test that uses the
    // class.
    throw platform::PlatformError("The table's data source cannot be reached");
  }
  void SetTable(const Ptr<platform::Table>&) override {}
};

// A layer that shows a joined table through a table view but cannot have
// its join applied again: it offers no LayerJoin.
class ViewWithoutLayerJoin : public host::Layer, public virtual platform::TableView {
 public:
  // Derives from the plain host::Layer and adds TableView alone, so a request for the LayerJoin
  // facet fails with the description the test expects.
  explicit ViewWithoutLayerJoin(Ptr<platform::Table> view)
      : host::Layer("Joined view"), view_(std::move(view)) {}
  Ptr<platform::Table> ViewTable() override { return view_; }

 private:
  Ptr<platform::Table> view_;
};

// The design and the other version of one database, a document of the host
// without maps, and a ChangeVersionUtil made through the library's entry
// points.
class VersionSwitch : public ::testing::Test {
 protected:
  // Messages and wait cursors of the code under test arrive at this fixture's own toolkit.
  // bench.Toolkit() is a different object, meant for host sessions, and none is opened here.
  VersionSwitch() { ui::SetToolkit(toolkit); }
  // Runs before any member is destroyed, so the application shuts down while the document, the
  // utility and the loaded library are still there.
  ~VersionSwitch() override { app->Shutdown(); }

  Ptr<platform::FeatureClass> ClassOf(const Ptr<platform::Object>& workspace,
                                      const std::string& name) {
    return facet<platform::FeatureWorkspace>(workspace)->OpenFeatureClass(name);
  }
  Ptr<platform::Table> TableOf(const Ptr<platform::Object>& workspace, const std::string& name) {
    return facet<platform::FeatureWorkspace>(workspace)->OpenTable(name);
  }
  Ptr<host::FeatureLayer> AddLayer(const Ptr<host::Map>& map,
                                   const Ptr<platform::Object>& workspace, const std::string& name,
                                   const Ptr<host::GroupLayer>& group = nullptr) {
    // The layer takes the class name as its own name. Its class is opened from the workspace
    // passed in, and that decides whether a switch away from the design concerns it.
    auto layer = std::make_shared<host::FeatureLayer>(name, ClassOf(workspace, name));
    map->AddLayer(layer, group);
    return layer;
  }
  Ptr<platform::RelationshipClass> PoleInspections(const Ptr<platform::Object>& workspace) {
    // Asks for the relationships in which Poles is the origin. The schema declares exactly one, so
    // the first answer is PoleInspections.
    auto relationships = facet<platform::ObjectClass>(ClassOf(workspace, "Poles"))
                             ->RelationshipClasses(platform::kRoleOrigin);
    relationships->Reset();
    return relationships->Next();
  }
  void Switch() { util->ChangeVersion(document, design_workspace, other_workspace); }
  // Nothing was switched, told or redrawn, and no wait cursor shown.
  void ExpectUntouched(const Ptr<host::Map>& map) {
    // The recorded counts start with the fixture, so this check suits tests in which no switch at
    // all has gone through.
    EXPECT_THAT(map->Notifications(), IsEmpty());
    EXPECT_THAT(map->Refreshes(), IsEmpty());
    EXPECT_EQ(document->CompleteDocumentUpdateCount(), 0);
    EXPECT_EQ(toolkit->WaitCursorCount(), 0);
  }

  // Declared first because the versions and workspaces below are made from it, and so destroyed
  // last, after everything that reads its database.
  qm_test::Workbench bench{kSchema};
  // A second database, for the one test that switches to a version there;
  // it outlives the document that may still hold its classes.
  std::optional<qm_test::Workbench> elsewhere;
  // Both names are full ones, "tester.Design" and "tester.Other". The versions are siblings under
  // DEFAULT, so a switch between them finds the same classes on both sides.
  const std::string design = bench.CreateVersion("DEFAULT", "Design");
  const std::string other = bench.CreateVersion("DEFAULT", "Other");
  const Ptr<platform::Object> design_workspace = bench.Database()->OpenVersionWorkspace(design);
  const Ptr<platform::Object> other_workspace = bench.Database()->OpenVersionWorkspace(other);
  std::shared_ptr<toolkit::ScriptedToolkit> toolkit = std::make_shared<toolkit::ScriptedToolkit>();
  // Declared before util so that it is destroyed after it: the object was created by this library
  // and must not outlive it.
  host::ComponentLibrary library{qm_test::QuillmarkLibrary()};
  Ptr<quillmark::IChangeVersionUtil> util =
      facet<quillmark::IChangeVersionUtil>(library.CreateInstance("Quillmark.ChangeVersionUtil"));
  Ptr<host::Application> app = host::Application::Create();
  Ptr<host::MapDocument> document = app->HostDocument();
};

TEST_F(VersionSwitch, ADocumentWithoutMapsIsRefreshedShownWaitingAndCompleted) {
  // Another connection saves into the new version after it was opened here.
  auto second = geodb::Database::Open(bench.Folder().Database("test.db"), {.user = qm_test::kUser});
  auto late = second->OpenVersionWorkspace(other);
  auto session = facet<platform::WorkspaceEdit>(late);
  session->StartEditing(false);
  session->StartEditOperation();
  qm_test::InsertRow(late, "Notes", {{"TEXT", "saved meanwhile"}});
  session->StopEditOperation("Add a note");
  session->StopEditing(true);
  auto contents = facet<geodb::ClassContents>(TableOf(other_workspace, "Notes"));
  // Proves that the workspace opened earlier does not yet see the other connection's row. Without
  // this the check after the switch could pass even if nothing had been refreshed.
  ASSERT_THAT(contents->ObjectIDs(), IsEmpty());

  Switch();

  // The same contents object, not a newly opened one, now sees the note, which is the table's
  // first row. The switch itself refreshed the new workspace.
  EXPECT_THAT(contents->ObjectIDs(), ElementsAre(1));
  // One wait cursor and one completion even with no maps: both belong to the switch as a whole and
  // not to the work on a map.
  EXPECT_EQ(toolkit->WaitCursorCount(), 1);
  EXPECT_EQ(document->CompleteDocumentUpdateCount(), 1);
  EXPECT_THAT(toolkit->Messages(), IsEmpty());
}

TEST_F(VersionSwitch, EachMapIsToldOfTheVersionFirstAndThenOfItsOwnTablesOnly) {
  auto first = document->AddMap("First");
  auto second = document->AddMap("Second");
  auto poles = AddLayer(first, design_workspace, "Poles");
  // A second layer on the same class in the same map, to show that pairs are recorded per layer
  // and not per class.
  auto poles_again = AddLayer(first, design_workspace, "Poles");
  auto poles_elsewhere = AddLayer(second, design_workspace, "Poles");

  Switch();

  for (const auto& layer : {poles, poles_again, poles_elsewhere})
    EXPECT_EQ(VersionRead(layer->FeatureClass()), other);
  const std::string version = "version " + design + " > " + other;
  const std::string pair = "class Poles@" + design + " > Poles@" + other;
  // The first map hears of two class pairs, one for each of its layers, and the second map of one.
  // A list shared between the maps would give the second map three.
  EXPECT_THAT(Told(first), ElementsAre(version, pair, pair));
  EXPECT_THAT(Told(second), ElementsAre(version, pair));
  ExpectRedrawnOnce(first);
  ExpectRedrawnOnce(second);
  // Two maps still make one completion and one wait cursor.
  EXPECT_EQ(document->CompleteDocumentUpdateCount(), 1);
  EXPECT_EQ(toolkit->WaitCursorCount(), 1);
  EXPECT_THAT(toolkit->Messages(), IsEmpty());
}

TEST_F(VersionSwitch, LayersInGroupsMoveAndLayersOfAnotherWorkspaceStay) {
  auto map = document->AddMap("Network");
  auto group = std::make_shared<host::GroupLayer>("Electric");
  map->AddLayer(group);
  // Placed inside the group, so it moves only if the switch looks into group layers as well as the
  // top level.
  auto lines = AddLayer(map, design_workspace, "Lines", group);
  // A layer of DEFAULT with a join: its joined table is still asked to
  // switch, and so recorded, but nothing of it moves.
  auto default_workspace = bench.Database()->OpenVersionWorkspace("DEFAULT");
  auto default_poles = AddLayer(map, default_workspace, "Poles");
  // The kind given here is compared again after the switch, to show that the join of a layer that
  // stays keeps it.
  default_poles->SetJoin(PoleInspections(default_workspace), 3);
  auto orphans = AddLayer(map, design_workspace, "Orphans");

  Switch();

  EXPECT_EQ(VersionRead(lines->FeatureClass()), other);
  EXPECT_EQ(VersionRead(orphans->FeatureClass()), other);
  // Both the class and the joined view must still read DEFAULT; being asked to switch does not
  // move a table that reads a version other than the old one.
  EXPECT_EQ(VersionRead(default_poles->FeatureClass()), "DEFAULT");
  EXPECT_EQ(VersionRead(default_poles->ViewTable()), "DEFAULT");
  EXPECT_EQ(default_poles->JoinKind(), 3);
  // The pairs follow the order of the layers, with the grouped one in its group's place. The layer
  // of DEFAULT contributes a table pair with the same version on both sides, but no class pair,
  // since its class was not replaced.
  EXPECT_THAT(Told(map), ElementsAre("version " + design + " > " + other,
                                     "class Lines@" + design + " > Lines@" + other,
                                     "table Poles@DEFAULT > Poles@DEFAULT",
                                     "class Orphans@" + design + " > Orphans@" + other));
  ExpectRedrawnOnce(map);
  EXPECT_THAT(toolkit->Messages(), IsEmpty());
}

TEST_F(VersionSwitch, AJoinedTableSwitchesItselfAndTheJoinIsAppliedAgainWithItsKind) {
  auto map = document->AddMap("Poles");
  auto poles = AddLayer(map, design_workspace, "Poles");
  poles->SetJoin(PoleInspections(design_workspace), 7);
  // Kept so that the objects in the notification can be compared with the joined table as it was
  // before the switch.
  const Ptr<platform::Table> joined_before = poles->ViewTable();

  Switch();

  EXPECT_EQ(VersionRead(poles->FeatureClass()), other);
  auto joined = facet<platform::JoinedTable>(poles->ViewTable());
  // Both ends of the relationship are checked, because a join with one end left in the design
  // would mix rows of two versions.
  EXPECT_EQ(VersionRead(joined->JoinRelationship()->OriginClass()), other);
  EXPECT_EQ(VersionRead(joined->JoinRelationship()->DestinationClass()), other);
  EXPECT_EQ(poles->JoinKind(), 7);
  // For one layer the joined table is recorded before the class. The table pair shows the new
  // version twice because Told reads versions late and both sides are the same object; the class
  // pair has two objects and so shows both versions.
  EXPECT_THAT(Told(map), ElementsAre("version " + design + " > " + other,
                                     "table Poles@" + other + " > Poles@" + other,
                                     "class Poles@" + design + " > Poles@" + other));
  // The joined table is its own pair: it re-pointed itself.
  const auto& pair = map->Notifications()[1];
  // Index 1 is the table pair, as index 0 is the version notice. Identity is compared because the
  // texts alone could not tell one re-pointed object from two equal ones.
  EXPECT_TRUE(platform::SameObject(pair.old_object, joined_before));
  EXPECT_TRUE(platform::SameObject(pair.new_object, joined_before));
  ExpectRedrawnOnce(map);
  EXPECT_THAT(toolkit->Messages(), IsEmpty());
}

TEST_F(VersionSwitch, ADatasetLayerOfANetworkFollowsItsFeatureDatasetWithoutAPair) {
  auto map = document->AddMap("Network");
  auto network = std::make_shared<host::DatasetLayer>(
      "ElectricNet",
      facet<platform::DatasetWorkspace>(design_workspace)->OpenDataset("ElectricNet"));
  map->AddLayer(network);

  Switch();

  // The layer now answers the network of the new version under its old name.
  EXPECT_EQ(Describe(network->LayerDataset()), "ElectricNet@" + other);
  // The version notice stands alone: a dataset layer moves without a class or table pair, so
  // listeners learn of it from the version.
  EXPECT_THAT(Told(map), ElementsAre("version " + design + " > " + other));
  ExpectRedrawnOnce(map);
  EXPECT_THAT(toolkit->Messages(), IsEmpty());
}

TEST_F(VersionSwitch, StandaloneTablesMoveWithAndWithoutATableView) {
  auto map = document->AddMap("Tables");
  auto notes = std::make_shared<host::StandaloneTable>("Notes", TableOf(design_workspace, "Notes"));
  auto inspections = std::make_shared<host::ViewedStandaloneTable>(
      "Inspections", TableOf(design_workspace, "Inspections"));
  map->AddStandaloneTable(notes);
  map->AddStandaloneTable(inspections);

  Switch();

  EXPECT_EQ(VersionRead(notes->Table()), other);
  EXPECT_EQ(VersionRead(inspections->Table()), other);
  // One pair per table, in the order they were added. The table that also has a view is not
  // recorded twice.
  EXPECT_THAT(Told(map), ElementsAre("version " + design + " > " + other,
                                     "table Notes@" + design + " > Notes@" + other,
                                     "table Inspections@" + design + " > Inspections@" + other));
  ExpectRedrawnOnce(map);
  EXPECT_THAT(toolkit->Messages(), IsEmpty());
}

TEST_F(VersionSwitch, APlainTableWhereAClassIsExpectedEndsTheLayersAMissingClassStaysQuietly) {
  elsewhere.emplace(kElsewhereSchema);
  // Another database, whose classes differ on purpose, so opening the same names there can fail in
  // ways that two versions of one database would not show.
  const std::string target = elsewhere->CreateVersion("DEFAULT", "Elsewhere");
  auto target_workspace = elsewhere->Database()->OpenVersionWorkspace(target);
  auto first = document->AddMap("First");
  // The order of the three layers matters. Lines comes first to show that a missing class does not
  // stop the loop, then Poles fails, and Orphans shows that the layers after a failure are left
  // alone.
  auto lines = AddLayer(first, design_workspace, "Lines");      // not in the new version
  auto poles = AddLayer(first, design_workspace, "Poles");      // a plain table there
  auto orphans = AddLayer(first, design_workspace, "Orphans");  // after the failure
  auto notes = std::make_shared<host::StandaloneTable>("Notes", TableOf(design_workspace, "Notes"));
  first->AddStandaloneTable(notes);
  auto second = document->AddMap("Second");
  auto orphans_elsewhere = AddLayer(second, design_workspace, "Orphans");

  util->ChangeVersion(document, design_workspace, target_workspace);

  // Exactly one message: the missing Lines is passed over in silence, and the report comes from
  // Poles, which opens in the target as a table without the FeatureClass facet.
  EXPECT_THAT(toolkit->Messages(),
              ElementsAre(IsLinedReport("ChangeFeatureLayers: ",
                                        "The object does not offer the FeatureClass facet")));
  // Orphans does exist in the target, so it stays in the design purely because the failure before
  // it ended the layers of this map.
  for (const auto& layer : {lines, poles, orphans})
    EXPECT_EQ(VersionRead(layer->FeatureClass()), design) << layer->Name();
  // A failure among the layers ends neither the stand-alone tables of the same map nor the layers
  // of the next one.
  EXPECT_EQ(VersionRead(notes->Table()), target);
  EXPECT_EQ(VersionRead(orphans_elsewhere->FeatureClass()), target);
  const std::string version = "version " + design + " > " + target;
  EXPECT_THAT(Told(first), ElementsAre(version, "table Notes@" + design + " > Notes@" + target));
  EXPECT_THAT(Told(second),
              ElementsAre(version, "class Orphans@" + design + " > Orphans@" + target));
  // The map with the failure is redrawn like the other, since its version and its table did
  // change.
  ExpectRedrawnOnce(first);
  ExpectRedrawnOnce(second);
  EXPECT_EQ(document->CompleteDocumentUpdateCount(), 1);
}

TEST_F(VersionSwitch, ALayerWithoutAClassIsSkippedAJoinThatCannotBeAppliedAgainEndsTheLayers) {
  auto map = document->AddMap("Poles");
  // A layer whose class is null. It must cause neither a message nor a pair, and Poles after it
  // must still move.
  map->AddLayer(std::make_shared<host::FeatureLayer>("No class", nullptr));
  auto poles = AddLayer(map, design_workspace, "Poles");
  // Kept in a variable of its own, because the test later asks this very table which version it
  // reads.
  auto joined = std::make_shared<host::JoinedTable>(PoleInspections(design_workspace));
  map->AddLayer(std::make_shared<ViewWithoutLayerJoin>(joined));
  auto orphans = AddLayer(map, design_workspace, "Orphans");  // after the failure
  auto notes = std::make_shared<host::StandaloneTable>("Notes", TableOf(design_workspace, "Notes"));
  map->AddStandaloneTable(notes);

  Switch();

  // One message again, so the layer without a class was skipped quietly. This one arises when the
  // join is to be applied again, after the joined table has already switched.
  EXPECT_THAT(toolkit->Messages(),
              ElementsAre(IsLinedReport("ChangeFeatureLayers: ",
                                        "The object does not offer the LayerJoin facet")));
  // Poles stands before the failing layer and has moved; Orphans stands after it and has not. What
  // was done before a failure is not undone.
  EXPECT_EQ(VersionRead(poles->FeatureClass()), other);
  EXPECT_EQ(VersionRead(orphans->FeatureClass()), design);
  EXPECT_EQ(VersionRead(notes->Table()), other);
  // The joined table switched itself before the failure and stays a pair.
  EXPECT_EQ(VersionRead(joined), other);
  // The third entry comes from the failing layer: its table pair was recorded before the error, so
  // the map is told of it although the layer's join was not applied again.
  EXPECT_THAT(Told(map), ElementsAre("version " + design + " > " + other,
                                     "class Poles@" + design + " > Poles@" + other,
                                     "table Poles@" + other + " > Poles@" + other,
                                     "table Notes@" + design + " > Notes@" + other));
  ExpectRedrawnOnce(map);
  EXPECT_EQ(document->CompleteDocumentUpdateCount(), 1);
}

TEST_F(VersionSwitch, AStandaloneTableThatFailsEndsTheMapsTablesWithAReportWithoutLine) {
  auto map = document->AddMap("Tables");
  auto poles = AddLayer(map, design_workspace, "Poles");
  // Added ahead of Notes, so that Notes shows what happens to the tables after a failing one.
  map->AddStandaloneTable(std::make_shared<UnreachableTable>());
  auto notes = std::make_shared<host::StandaloneTable>("Notes", TableOf(design_workspace, "Notes"));
  map->AddStandaloneTable(notes);

  Switch();

  // Compared as a whole text and not through IsLinedReport: reports from the tables carry no line
  // number, unlike those from the layers.
  EXPECT_THAT(toolkit->Messages(),
              ElementsAre("ChangeTables: The table's data source cannot be reached"));
  // The layer has moved although the tables failed, while Notes, behind the unreachable table,
  // still reads the design.
  EXPECT_EQ(VersionRead(poles->FeatureClass()), other);
  EXPECT_EQ(VersionRead(notes->Table()), design);
  EXPECT_THAT(Told(map), ElementsAre("version " + design + " > " + other,
                                     "class Poles@" + design + " > Poles@" + other));
  ExpectRedrawnOnce(map);
  EXPECT_EQ(document->CompleteDocumentUpdateCount(), 1);
}

TEST_F(VersionSwitch, ByNameFindsTheVersionAndSwitchesToIt) {
  auto map = document->AddMap("Poles");
  auto poles = AddLayer(map, design_workspace, "Poles");

  // Takes the full version name, here "tester.Other", and must end in the same state as a switch
  // between two open workspaces.
  util->ChangeVersionByName(document, design_workspace, other);

  EXPECT_EQ(VersionRead(poles->FeatureClass()), other);
  EXPECT_THAT(Told(map), ElementsAre("version " + design + " > " + other,
                                     "class Poles@" + design + " > Poles@" + other));
  EXPECT_THAT(toolkit->Messages(), IsEmpty());
}

TEST_F(VersionSwitch, ByNameReportsWithTheLineAndRaisesTheSwitchErrorToItsCaller) {
  auto map = document->AddMap("Poles");
  auto poles = AddLayer(map, design_workspace, "Poles");
  const Ptr<platform::MapDocument> no_document;
  const Ptr<platform::Object> no_workspace;
  struct Case {
    const char* what;
    Ptr<platform::MapDocument> document;
    Ptr<platform::Object> old_workspace;
    std::string version_name;
    std::string description;
  };
  // The first three rows share one description, so a missing document, a missing workspace and an
  // empty name look alike to the user. The last two get texts of their own, and the final one
  // repeats the name that was asked for.
  const Case cases[] = {
      {"no document", no_document, design_workspace, other, "Invalid parameters"},
      {"no old workspace", document, no_workspace, other, "Invalid parameters"},
      {"an empty name", document, design_workspace, "", "Invalid parameters"},
      {"an old workspace without versions", document, bench.Database()->OpenUnversionedWorkspace(),
       other, "Old Workspace does not support IVersionedWorkspace"},
      {"a name no version has", document, design_workspace, "tester.Nowhere",
       "Could not open version [tester.Nowhere]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case so that the message check below sees this case's report and no earlier
    // one.
    toolkit->ClearMessages();
    try {
      util->ChangeVersionByName(c.document, c.old_workspace, c.version_name);
      // Reached only if the call returned. It records a failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "no error was raised";
    } catch (const platform::PlatformError& error) {
      // What the caller reports under its own label, as the user's second message.
      EXPECT_EQ(error.Number(), platform::kSwitchErrorNumber);
      EXPECT_EQ(error.Source(), "ChangeVersionByName");
      EXPECT_EQ(error.Description(), c.description);
    }
    // The error is reported here as well as raised, and this report does carry a line number.
    EXPECT_THAT(toolkit->Messages(),
                ElementsAre(IsLinedReport("ChangeVersionByName: ", c.description)));
  }
  // Checked once after all five cases, as none of them may have moved the layer or told the map
  // anything.
  EXPECT_EQ(VersionRead(poles->FeatureClass()), design);
  ExpectUntouched(map);
}

TEST_F(VersionSwitch, CalledDirectlyWithAnArgumentMissingItReportsWithoutLineAndReturns) {
  auto map = document->AddMap("Poles");
  auto poles = AddLayer(map, design_workspace, "Poles");
  const Ptr<platform::MapDocument> no_document;
  const Ptr<platform::Object> nothing;
  struct Case {
    const char* what;
    Ptr<platform::MapDocument> document;
    Ptr<platform::Object> old_workspace, new_workspace;
  };
  const Case cases[] = {{"no document", no_document, design_workspace, other_workspace},
                        {"no old workspace", document, nothing, other_workspace},
                        {"no new workspace", document, design_workspace, nothing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toolkit->ClearMessages();
    // Unlike the call by name, the direct call must not raise: its caller learns of the problem
    // from the message alone.
    EXPECT_NO_THROW(util->ChangeVersion(c.document, c.old_workspace, c.new_workspace));
    // The exact text, with no line number between the label and the description.
    EXPECT_THAT(toolkit->Messages(), ElementsAre("ChangeVersion: Invalid parameters"));
  }
  EXPECT_EQ(VersionRead(poles->FeatureClass()), design);
  ExpectUntouched(map);
}

TEST_F(VersionSwitch, WhileTheOldVersionIsEditedNothingMovesAndBothFormsReturnNormally) {
  auto map = document->AddMap("Poles");
  auto poles = AddLayer(map, design_workspace, "Poles");
  auto session = facet<platform::WorkspaceEdit>(design_workspace);
  // An open edit session is enough to block the switch; no operation is started and no row is
  // changed.
  session->StartEditing(false);

  EXPECT_NO_THROW(Switch());
  EXPECT_THAT(toolkit->Messages(),
              ElementsAre("ChangeVersion: Must not be editing to switch versions"));
  // Cleared so that the second call's report is judged by itself.
  toolkit->ClearMessages();
  // ChangeVersion only reports, so the call by name goes on as if switched.
  EXPECT_NO_THROW(util->ChangeVersionByName(document, design_workspace, other));
  // The label is that of ChangeVersion, and no second report from ChangeVersionByName follows. A
  // caller by name therefore cannot take a normal return as proof that the version was switched.
  EXPECT_THAT(toolkit->Messages(),
              ElementsAre("ChangeVersion: Must not be editing to switch versions"));

  EXPECT_EQ(VersionRead(poles->FeatureClass()), design);
  ExpectUntouched(map);
  // Ends the session without saving before the fixture is taken down.
  session->StopEditing(false);
}

}  // namespace
