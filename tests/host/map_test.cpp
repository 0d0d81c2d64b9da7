// Maps of the document: layers and group layers, stand-alone tables, joins
// that switch versions by themselves, the change notifier and the view's
// recorded redraws, and the table-pair set.
#include <vector>

#include "host/table_pairs.h"
#include "tests/host/host_fixture.h"

namespace host_test {
namespace {

using host::MapNotification;
using host::ViewRefresh;

// Reads the enumeration from where it stands until Next gives null, so the caller gets it back
// exhausted and has to call Reset before reading it again.
std::vector<std::string> LayerNames(const Ptr<platform::EnumLayer>& layers) {
  std::vector<std::string> names;
  while (auto layer = layers->Next()) names.push_back(layer->Name());
  return names;
}

using MapTest = HostTest;

// The expected names follow the fixture's Schema(): the three feature classes become layers in the
// order they are declared, while Inspections, the one class of type table, has no shape to draw
// and is listed as a stand-alone table instead.
TEST_F(MapTest, SessionDocumentHasOneMapWithALayerOrTableForEveryClass) {
  auto& s = Open();
  auto document = s.App()->HostDocument();
  ASSERT_EQ(document->Count(), 1);
  EXPECT_TRUE(platform::SameObject(document->Item(0), s.MainMap()));
  EXPECT_TRUE(platform::SameObject(document->ActiveView(), s.MainMap()));
  EXPECT_TRUE(platform::SameObject(s.App()->Document(), document));
  EXPECT_TRUE(platform::offers<platform::MapDocument>(s.App()->Document()));
  // Map positions start at 0, so with a single map index 1 is the first one past the end. It has
  // to fail with a message that names the index.
  EXPECT_EQ(FailureOf([&] { document->Item(1); }), "The document has no map at index 1");

  EXPECT_EQ(s.MainMap()->Name(), host::Session::kMapName);
  EXPECT_EQ(LayerNames(s.MainMap()->Layers(nullptr, true)),
            (std::vector<std::string>{"Poles", "Orphans", "Lines"}));
  ASSERT_EQ(s.MainMap()->StandaloneTableCount(), 1);
  auto table = s.MainMap()->StandaloneTable(0);
  EXPECT_EQ(NameOf(table->Table()), "Inspections");
  // The table must come from the session's own workspace, the design version, and not from
  // DEFAULT, where a table of the same name exists.
  EXPECT_TRUE(platform::SameObject(host::WorkspaceOf(table->Table()), s.Workspace()));
  EXPECT_TRUE(platform::offers<platform::TableView>(table));
  EXPECT_NE(FailureOf([&] { s.MainMap()->StandaloneTable(1); }), "");
}

TEST_F(MapTest, ASessionNamesTheVersionOrDatabaseItCannotOpen) {
  std::string failure = FailureOf([&] { host::Session s(bench_.Database(), "tester.Nowhere"); });
  // Only the version name is looked for, so the rest of the message can be reworded without
  // breaking the test.
  EXPECT_NE(failure.find("tester.Nowhere"), std::string::npos) << failure;
  EXPECT_EQ(FailureOf([] { host::Session s(nullptr, "DEFAULT"); }),
            "The host session was given no database");
}

TEST_F(MapTest, StatusBarKeepsEachPanesMessageAndTheirHistory) {
  auto& s = Open();
  auto status = s.App()->StatusBar();
  EXPECT_EQ(status->Message(0), "");
  status->SetMessage(0, "Reconciling");
  status->SetMessage(1, "x");
  status->SetMessage(0, "Done");
  EXPECT_EQ(status->Message(0), "Done");
  EXPECT_EQ(status->Message(1), "x");
  // The history is one list across all panes in call order: "Reconciling" for pane 0, "x" for pane
  // 1, then "Done" for pane 0. An overwritten message stays in it although Message(0) now gives
  // only "Done".
  const auto& history = s.App()->HostStatusBar()->History();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].text, "Reconciling");
  EXPECT_EQ(history[1].pane, 1);
}

TEST_F(MapTest, LayersListGroupsBeforeTheirContentsAndFilter) {
  auto& s = Open();
  auto map = s.App()->HostDocument()->AddMap("Grouped");
  auto outer = std::make_shared<host::GroupLayer>("Outer");
  auto inner = std::make_shared<host::GroupLayer>("Inner");
  // Builds Outer > Inner > Poles, with Lines beside Outer at the top level. The order of calls
  // matters: a group has to be in the map before it can be named as the parent of another layer.
  map->AddLayer(outer);
  map->AddLayer(inner, outer);
  map->AddLayer(std::make_shared<host::FeatureLayer>(
                    "Poles", facet<platform::FeatureClass>(TableOf(s.Workspace(), "Poles"))),
                inner);
  map->AddLayer(std::make_shared<host::FeatureLayer>(
      "Lines", facet<platform::FeatureClass>(TableOf(s.Workspace(), "Lines"))));

  // This call breaks two rules at once, since Outer is in the map already and also holds Inner.
  // The expected text shows that the map reports the duplicate first.
  EXPECT_EQ(FailureOf([&] { map->AddLayer(outer, inner); }),
            "The layer Outer is in map Grouped already");
  // Adding straight to the group goes past the map's duplicate check, so the group itself has to
  // refuse a loop. Outer inside Inner would make each hold the other, and a recursive listing
  // would never end. The next case is the shortest such loop, a group inside itself.
  EXPECT_EQ(FailureOf([&] { inner->AddLayer(outer); }),
            "The group layer Inner cannot hold Outer, which holds it");
  EXPECT_EQ(FailureOf([&] { inner->AddLayer(inner); }),
            "The group layer Inner cannot hold Inner, which holds it");
  EXPECT_EQ(FailureOf([&] { map->AddLayer(std::make_shared<host::GroupLayer>("x"),
                                          std::make_shared<host::GroupLayer>("Elsewhere")); }),
            "The group layer Elsewhere is not in map Grouped");

  // Without recursion only the top level is listed. The two names also show that the refused
  // additions above left nothing behind, such as the group "x".
  EXPECT_EQ(LayerNames(map->Layers(nullptr, false)), (std::vector<std::string>{"Outer", "Lines"}));
  auto all = map->Layers(nullptr, true);
  EXPECT_EQ(LayerNames(all), (std::vector<std::string>{"Outer", "Inner", "Poles", "Lines"}));
  // LayerNames has just read this enumeration to its end, so Next would give null without the
  // Reset.
  all->Reset();
  EXPECT_EQ(all->Next()->Name(), "Outer");

  // The filter decides which layers are listed, not which groups are entered: Outer and Inner are
  // turned down by it, yet Poles, two levels down, still appears.
  auto features_only = std::make_shared<host::LayerFilter>(
      [](const Ptr<platform::Layer>& l) { return platform::offers<platform::FeatureLayer>(l); });
  EXPECT_EQ(LayerNames(map->Layers(features_only, true)),
            (std::vector<std::string>{"Poles", "Lines"}));
  // A filter argument that is an object of another kind is an error; it is not treated like null,
  // which lists everything.
  EXPECT_NE(FailureOf([&] { map->Layers(std::make_shared<host::GroupLayer>("x"), true); }), "");
  // The new map is not the focus map: the first one stays the active view
  // until another is focused.
  auto document = s.App()->HostDocument();
  EXPECT_TRUE(platform::SameObject(document->ActiveView(), s.MainMap()));
  document->SetFocusMap(map);
  EXPECT_TRUE(platform::SameObject(document->ActiveView(), map));
  EXPECT_EQ(FailureOf([&] { document->SetFocusMap(std::make_shared<host::Map>("Loose")); }),
            "The map is not in the document");
}

TEST_F(MapTest, MapShowsAWorkspaceThroughAnyOfItsLayersOrTables) {
  auto& s = Open();
  // A second workspace on the same database but another version. Shows has to tell the two apart,
  // so matching on the database alone would fail this test.
  auto base = bench_.Database()->OpenVersionWorkspace("DEFAULT");
  auto map = s.App()->HostDocument()->AddMap("Network");
  EXPECT_FALSE(map->Shows(s.Workspace()));
  auto network = facet<platform::DatasetWorkspace>(s.Workspace())->OpenDataset("ElectricNet");
  // This layer holds a network and not a feature class, so the map has to find the workspace
  // through the layer's dataset.
  map->AddLayer(std::make_shared<host::DatasetLayer>("Network", network));
  EXPECT_TRUE(map->Shows(s.Workspace()));
  EXPECT_FALSE(map->Shows(base));
  // This map has no layers at all, so the answer can come only from its stand-alone table.
  auto tables = s.App()->HostDocument()->AddMap("Tables");
  tables->AddStandaloneTable(
      std::make_shared<host::StandaloneTable>("Inspections", TableOf(base, "Inspections")));
  EXPECT_TRUE(tables->Shows(base));
  EXPECT_FALSE(tables->Shows(s.Workspace()));
}

// The relationship from Poles to Inspections as the workspace reads it.
Ptr<platform::RelationshipClass> PoleInspections(const Ptr<platform::Object>& workspace) {
  auto poles = facet<platform::ObjectClass>(
      facet<platform::FeatureWorkspace>(workspace)->OpenTable("Poles"));
  // Asks for the relationships in which Poles is the origin. The schema declares one, so the first
  // is the one wanted; with none, Next would give null, which the join test asserts against before
  // using the result.
  auto relationships = poles->RelationshipClasses(platform::kRoleOrigin);
  return relationships->Next();
}

TEST_F(MapTest, JoinedTableSwitchesToTheNewVersionByItself) {
  auto& s = Open();
  auto base = bench_.Database()->OpenVersionWorkspace("DEFAULT");
  // The first layer is Poles, as in the schema's order. Before a join its view table is the class
  // itself; after SetJoin the same call gives a joined table.
  auto layer = s.MainMap()->AllLayers().front();
  auto join = facet<platform::LayerJoin>(layer);
  auto view = facet<platform::TableView>(layer);
  EXPECT_TRUE(platform::SameObject(view->ViewTable(), TableOf(s.Workspace(), "Poles")));

  auto relationship = PoleInspections(s.Workspace());
  ASSERT_TRUE(relationship);
  join->SetJoin(relationship, 1);
  EXPECT_EQ(join->JoinKind(), 1);
  auto joined = facet<platform::JoinedTable>(view->ViewTable());
  EXPECT_TRUE(platform::SameObject(joined->JoinRelationship(), relationship));
  // The joined table goes on answering as the layer's own class: it keeps the name Poles, and
  // asking for row 2 gives the pole with object ID 2.
  EXPECT_EQ(NameOf(view->ViewTable()), "Poles");
  EXPECT_EQ(facet<platform::Table>(joined)->GetRow(2)->OID(), 2);

  auto aware = facet<platform::VersionAwareDataset>(joined);
  // A switch between two versions it does not read leaves it alone.
  auto other = bench_.Database()->OpenVersionWorkspace(bench_.CreateVersion("DEFAULT", "Other"));
  aware->SwitchVersion(facet<platform::Version>(base), facet<platform::Version>(other), nullptr);
  EXPECT_TRUE(platform::SameObject(host::WorkspaceOf(joined->JoinRelationship()->OriginClass()),
                                   s.Workspace()));

  // The old version is now the one the join reads, so the same joined table has to find its
  // relationship again in the new version. Both ends must move together, or poles of one version
  // would be matched with inspections of the other. The relationship is fetched anew below because
  // the earlier variable still holds the one from the design version.
  aware->SwitchVersion(facet<platform::Version>(s.Workspace()), facet<platform::Version>(base),
                       nullptr);
  auto switched = joined->JoinRelationship();
  EXPECT_TRUE(platform::SameObject(host::WorkspaceOf(switched->OriginClass()), base));
  EXPECT_TRUE(platform::SameObject(host::WorkspaceOf(switched->DestinationClass()), base));
  EXPECT_EQ(NameOf(switched->DestinationClass()), "Inspections");
  EXPECT_TRUE(platform::SameObject(host::WorkspaceOf(joined), base));
}

TEST_F(MapTest, JoinMustStartAtTheLayersOwnClass) {
  auto& s = Open();
  // The last layer is Lines, which is not the origin of PoleInspections. The refusal must also
  // leave the layer unjoined, as the check of its view table shows.
  auto lines_layer = s.MainMap()->AllLayers().back();
  auto join = facet<platform::LayerJoin>(lines_layer);
  EXPECT_EQ(FailureOf([&] { join->SetJoin(PoleInspections(s.Workspace()), 1); }),
            "A join of Lines must start at Lines, not at Poles");
  EXPECT_FALSE(platform::offers<platform::JoinedTable>(
      facet<platform::TableView>(lines_layer)->ViewTable()));
}

TEST_F(MapTest, NotificationsAreRecordedInOrderAndLeaveTheViewToRedraw) {
  auto& s = Open();
  auto map = s.MainMap();
  auto base = bench_.Database()->OpenVersionWorkspace("DEFAULT");
  auto old_poles = facet<platform::FeatureClass>(TableOf(s.Workspace(), "Poles"));
  auto new_poles = facet<platform::FeatureClass>(TableOf(base, "Poles"));
  auto old_table = TableOf(s.Workspace(), "Inspections");
  auto new_table = TableOf(base, "Inspections");

  EXPECT_FALSE(map->NeedsRedraw());
  // PrepareMap is counted separately and adds no notification, which is why three entries are
  // expected below after four calls.
  map->PrepareMap();
  map->NotifyVersionChanged(facet<platform::Version>(s.Workspace()),
                            facet<platform::Version>(base));
  map->NotifyFeatureClassChanged(old_poles, new_poles);
  map->NotifyTableChanged(old_table, new_table);
  EXPECT_EQ(map->PrepareMapCount(), 1);
  ASSERT_EQ(map->Notifications().size(), 3u);
  const auto& n = map->Notifications();
  EXPECT_EQ(n[0].kind, MapNotification::Kind::kVersionChanged);
  EXPECT_TRUE(platform::SameObject(n[0].old_object, s.Workspace()));
  EXPECT_TRUE(platform::SameObject(n[0].new_object, base));
  EXPECT_EQ(n[1].kind, MapNotification::Kind::kFeatureClassChanged);
  EXPECT_TRUE(platform::SameObject(n[1].old_object, old_poles));
  EXPECT_TRUE(platform::SameObject(n[1].new_object, new_poles));
  EXPECT_EQ(n[2].kind, MapNotification::Kind::kTableChanged);
  EXPECT_TRUE(platform::SameObject(n[2].new_object, new_table));
  // Notifying only marks the view as out of date. Nothing is drawn until someone asks for a
  // refresh.
  EXPECT_TRUE(map->NeedsRedraw());

  // A partial redraw of part of the geography leaves the rest to be drawn.
  auto envelope = std::make_shared<platform::Envelope>(1, 1, 3, 3);
  map->PartialRefresh(platform::kViewGeography, nullptr, envelope);
  EXPECT_TRUE(map->NeedsRedraw());
  // With no envelope the redraw covers the whole geography, and only then is the mark cleared.
  map->PartialRefresh(platform::kViewGeography, nullptr, nullptr);
  EXPECT_FALSE(map->NeedsRedraw());
  // Marks the view again so that Refresh has something to clear; null versions are accepted here.
  map->NotifyVersionChanged(nullptr, nullptr);
  map->Refresh();
  EXPECT_FALSE(map->NeedsRedraw());

  // Three redraws are recorded in call order: partial with an envelope, partial without one, and
  // whole. The notification just above adds none.
  ASSERT_EQ(map->Refreshes().size(), 3u);
  const auto& r = map->Refreshes();
  EXPECT_EQ(r[0].kind, ViewRefresh::Kind::kPartial);
  EXPECT_EQ(r[0].phase, platform::kViewGeography);
  ASSERT_TRUE(r[0].envelope);
  EXPECT_EQ(*r[0].envelope, platform::Envelope(1, 1, 3, 3));
  EXPECT_FALSE(r[1].envelope);
  EXPECT_EQ(r[2].kind, ViewRefresh::Kind::kWhole);

  map->ClearRecords();
  EXPECT_TRUE(map->Notifications().empty());
  EXPECT_TRUE(map->Refreshes().empty());
  EXPECT_EQ(map->PrepareMapCount(), 0);
}

TEST_F(MapTest, CompleteDocumentUpdateIsCountedAndKeepsMapsInPlace) {
  auto& s = Open();
  auto document = s.App()->HostDocument();
  auto layers_before = s.MainMap()->AllLayers();
  document->CompleteDocumentUpdate();
  document->CompleteDocumentUpdate();
  EXPECT_EQ(document->CompleteDocumentUpdateCount(), 2);
  // The list must hold the same layers in the same order: the update is counted, but it does not
  // rebuild the map.
  EXPECT_EQ(s.MainMap()->AllLayers(), layers_before);
}

TEST_F(MapTest, TablePairSetIsCreatableByNameAndListsPairsInOrder) {
  auto& s = Open();
  auto base = bench_.Database()->OpenVersionWorkspace("DEFAULT");
  // The set is filled through one interface and read through another, both on the same object, so
  // pairs added after this point are seen by the enumeration.
  auto set = platform::CreateNew<platform::TablePairSet>("TablePairSet");
  auto pairs = facet<platform::TablePairEnumeration>(set);
  set->Add(TableOf(s.Workspace(), "Poles"), TableOf(base, "Poles"));
  set->Add(TableOf(s.Workspace(), "Inspections"), TableOf(base, "Inspections"));

  Ptr<platform::Table> old_table, new_table;
  for (int pass = 0; pass < 2; ++pass) {
    pairs->Reset();
    std::vector<std::string> listed;
    // Next hands back both tables through its arguments and signals the end with a null old table,
    // so it is called once before the loop and again after each pair. The second pass shows that
    // Reset starts over from the first pair.
    for (pairs->Next(old_table, new_table); old_table; pairs->Next(old_table, new_table)) {
      EXPECT_TRUE(platform::SameObject(host::WorkspaceOf(new_table), base));
      listed.push_back(NameOf(old_table));
    }
    // The end must clear the new table too, or a caller would be left holding the one from the
    // last pair.
    EXPECT_FALSE(new_table);
    EXPECT_EQ(listed, (std::vector<std::string>{"Poles", "Inspections"}));
  }
  set->RemoveAll();
  pairs->Next(old_table, new_table);
  EXPECT_FALSE(old_table);
  EXPECT_FALSE(new_table);
}

}  // namespace
}  // namespace host_test
