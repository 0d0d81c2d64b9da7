/*
 * Moves an open map document from one workspace version to another by re-pointing what reads the
 * old one. ChangeVersionByName looks the version up and hands it to ChangeVersion, which takes the
 * maps one at a time: announce the change, move layers, move stand-alone tables, then report the
 * replaced tables. One pair set travels through these steps; each replacement adds to it,
 * NotifyTablePairs reads it, and it is emptied before the next map. A dataset that can switch by
 * itself is asked to do so first, and whatever still sits in the old workspace is then reopened by
 * name in the new one.
 */
#include "quillmark/version_switch/change_version_util.h"

#include <cstdint>
#include <exception>

#include "quillmark/frame/error_report.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/component.h"
#include "quillmark/platform/ui.h"

namespace quillmark {

using namespace platform;

namespace {

// Gives each failure raised here the same number, so a caller can recognise a switch failure by
// kSwitchErrorNumber and the routine by sSource.
[[noreturn]] void RaiseSwitchError(const char* sSource, const std::string& sDescription) {
  throw PlatformError(sDescription, kSwitchErrorNumber, sSource);
}

// p taken as the facet T: nothing stays nothing, something that lacks T fails.
template <class T, class U>
Ptr<T> TakeAs(const Ptr<U>& p) {
  return p ? facet<T>(p) : nullptr;
}

}  // namespace

// The version that is found serves as the new workspace: the same object is taken as
// FeatureWorkspace here and as Version and DatasetWorkspace in the steps below.
void ChangeVersionUtil::ChangeVersionByName(Ptr<MapDocument> pCartovalDoc,
                                            Ptr<Object> pOldWorkspace, std::string sVersionName) {
  QM_ROUTINE("ChangeVersionByName: ");
  try {
    if (!pCartovalDoc || !pOldWorkspace || sVersionName.empty())
      QM(RaiseSwitchError("ChangeVersionByName", "Invalid parameters"));
    if (!offers<VersionedWorkspace>(pOldWorkspace))
      QM(RaiseSwitchError("ChangeVersionByName",
                          "Old Workspace does not support IVersionedWorkspace"));
    Ptr<Version> pVersion = QM(facet<VersionedWorkspace>(pOldWorkspace)->FindVersion(sVersionName));
    if (!pVersion)
      QM(RaiseSwitchError("ChangeVersionByName", "Could not open version [" + sVersionName + "]"));
    QM(ChangeVersion(pCartovalDoc, pOldWorkspace, facet<FeatureWorkspace>(pVersion)));
  } catch (...) {
    // Both callers depend on the raise: they skip the rest of their steps
    // and show their own message after this one.
    const std::exception_ptr error = std::current_exception();
    qm_routine_.Report(error);
    // The raise replaces the caught error's number and source, so an exception out of FindVersion
    // reaches the caller in the same form as a failed parameter check.
    RaiseSwitchError("ChangeVersionByName", DescribeException(error));
  }
}

// One catch surrounds the whole run. An error that reaches it ends the loop, so maps already moved
// stay on the new version while later maps and the closing document update are skipped.
void ChangeVersionUtil::ChangeVersion(const Ptr<MapDocument>& pCartovalDoc,
                                      const Ptr<Object>& pOldWorkspace,
                                      const Ptr<Object>& pNewWorkspace) {
  QM_ROUTINE("ChangeVersion: ");
  try {
    if (!pCartovalDoc || !pOldWorkspace || !pNewWorkspace)
      QM(RaiseSwitchError("ChangeVersion", "Invalid parameters"));
    // Asked before anything is touched, so a refusal leaves the document as it was. Only the old
    // workspace is asked.
    if (QM(IsWorkspaceBeingEdited(pOldWorkspace)))
      QM(RaiseSwitchError("ChangeVersion", "Must not be editing to switch versions"));
    Ptr<TablePairSet> pTablePairs = QM(CreateNew<TablePairSet>("TablePairSet"));
    // The switch shows the new version's latest saved state.
    QM(facet<Version>(pNewWorkspace)->RefreshVersion());
    // Never reset: the host's own cursor returns with the next pointer move.
    QM(ui::CurrentToolkit().SetWaitCursor());
    Ptr<Maps> pMaps = QM(Must(pCartovalDoc->Maps()));
    const std::int32_t lMapCount = QM(pMaps->Count());
    for (std::int32_t i = 0; i < lMapCount; ++i) {
      Ptr<Map> pMap = QM(Must(pMaps->Item(i)));
      QM(pMap->PrepareMap());
      // The map hears of the version change before any of its layers moves,
      // and of the replaced tables after all of them moved.
      Ptr<MapChangeNotifier> pNotifier = QM(facet<MapChangeNotifier>(pMap));
      QM(pNotifier->NotifyVersionChanged(facet<Version>(pOldWorkspace),
                                         facet<Version>(pNewWorkspace)));
      QM(ChangeFeatureLayers(pMap, pOldWorkspace, pNewWorkspace, pTablePairs));
      QM(ChangeTables(facet<StandaloneTableCollection>(pMap), pOldWorkspace, pNewWorkspace,
                      pTablePairs));
      // Runs once layers and tables have both added their pairs, so a single pass reports the two
      // kinds together.
      QM(NotifyTablePairs(pNotifier, facet<TablePairEnumeration>(pTablePairs)));
      // The next map's notifications name only that map's tables.
      QM(pTablePairs->RemoveAll());
      QM(facet<ActiveView>(pMap)->Refresh());
    }
    // Called once for the document, after the last map, not once per map.
    QM(pCartovalDoc->CompleteDocumentUpdate());
  } catch (...) {
    qm_routine_.ReportWithoutLine(std::current_exception());
  }
}

// A workspace that does not offer WorkspaceEdit counts as not being edited, so it passes the check
// in ChangeVersion.
bool ChangeVersionUtil::IsWorkspaceBeingEdited(const Ptr<Object>& pWorkspace) {
  Ptr<WorkspaceEdit> pWorkspaceEdit = facet_or_nothing<WorkspaceEdit>(pWorkspace);
  return pWorkspaceEdit && pWorkspaceEdit->IsBeingEdited();
}

// Puts each layer through up to three independent steps: the join of a table view, the feature
// class, and the dataset of a dataset layer. A layer that offers several facets takes several
// steps. The single catch lies outside the loop, so an error that is not swallowed inside ends the
// walk, and layers already moved stay moved.
void ChangeVersionUtil::ChangeFeatureLayers(const Ptr<Map>& pMap, const Ptr<Object>& pOldWorkspace,
                                            const Ptr<Object>& pNewWorkspace,
                                            const Ptr<TablePairSet>& pTablePairs) {
  QM_ROUTINE("ChangeFeatureLayers: ");
  try {
    Ptr<EnumLayer> pEnumLayer = QM(pMap->Layers(nullptr, true));
    if (!pEnumLayer) return;
    Ptr<Layer> pLayer = QM(pEnumLayer->Next());
    while (pLayer) {
      if (offers<TableView>(pLayer))
        QM(ChangeJoinedTable(pLayer, pOldWorkspace, pNewWorkspace, pTablePairs));

      if (Ptr<FeatureLayer> pFeatureLayer = facet_or_nothing<FeatureLayer>(pLayer)) {
        Ptr<FeatureClass> pFeatureClass = QM(pFeatureLayer->FeatureClass());
        if (pFeatureClass) {
          Ptr<Dataset> pDataset = QM(facet<Dataset>(pFeatureClass));
          // The answer is not needed here. The workspace is read afresh on the next line, so a
          // class still in the old workspace is replaced by name, whether it could not switch or
          // failed to.
          QM(ChangeVersionAwareDataset(pDataset, pOldWorkspace, pNewWorkspace, pTablePairs));
          if (QM(SameObject(pDataset->Workspace(), pOldWorkspace))) {
            // A plain table under that name fails here and ends the routine.
            Ptr<FeatureClass> pNewFeatureClass =
                QM(TakeAs<FeatureClass>(OpenTableByName(pNewWorkspace, pDataset)));
            if (pNewFeatureClass) {
              // Has its own catch so that one layer refusing its new class does not stop the walk
              // for the layers after it.
              try {
                pFeatureLayer->SetFeatureClass(pNewFeatureClass);
              } catch (...) {
                // The map is still told of the replacement below.
              }
              QM(pTablePairs->Add(facet<Table>(pFeatureClass), facet<Table>(pNewFeatureClass)));
            }
          }
        }
      }

      if (Ptr<DatasetLayer> pDatasetLayer = facet_or_nothing<DatasetLayer>(pLayer)) {
        Ptr<Dataset> pLayerDataset = QM(pDatasetLayer->LayerDataset());
        if (pLayerDataset) {
          // The workspace is read from the container, not from the layer's dataset itself. A
          // dataset without a container fails in Must and ends the walk.
          Ptr<Dataset> pContainer =
              QM(Must(facet<ContainedDataset>(pLayerDataset)->ContainerDataset()));
          if (QM(SameObject(pContainer->Workspace(), pOldWorkspace))) {
            // No pair is recorded for this replacement, as the set holds tables, so
            // NotifyTablePairs does not mention it to the map.
            Ptr<Dataset> pNewDataset =
                QM(facet<DatasetWorkspace>(pNewWorkspace)->OpenDataset(pLayerDataset->Name()));
            if (pNewDataset) {
              try {
                pDatasetLayer->SetLayerDataset(pNewDataset);
              } catch (...) {
                // A layer that refuses the dataset stays as it is.
              }
            }
          }
        }
      }
      pLayer = QM(pEnumLayer->Next());
    }
  } catch (...) {
    QM_REPORT();
  }
}

// Does for stand-alone tables what ChangeFeatureLayers does for layers, by position instead of by
// enumeration. An error that reaches the catch is shown and ends this map's tables only:
// ChangeVersion still sends the pairs gathered so far and goes on to the next map.
void ChangeVersionUtil::ChangeTables(const Ptr<StandaloneTableCollection>& pStandaloneTables,
                                     const Ptr<Object>& pOldWorkspace,
                                     const Ptr<Object>& pNewWorkspace,
                                     const Ptr<TablePairSet>& pTablePairs) {
  QM_ROUTINE("ChangeTables: ");
  try {
    const std::int32_t lTableCount = QM(Must(pStandaloneTables)->StandaloneTableCount());
    for (std::int32_t i = 0; i < lTableCount; ++i) {
      Ptr<StandaloneTable> pStandaloneTable = QM(Must(pStandaloneTables->StandaloneTable(i)));
      if (offers<TableView>(pStandaloneTable))
        QM(ChangeJoinedTable(pStandaloneTable, pOldWorkspace, pNewWorkspace, pTablePairs));

      Ptr<Table> pTable = QM(pStandaloneTable->Table());
      // An entry without a table has nothing to re-point and must not end the loop for the others.
      if (!pTable) continue;
      Ptr<Dataset> pDataset = QM(facet<Dataset>(pTable));
      QM(ChangeVersionAwareDataset(pDataset, pOldWorkspace, pNewWorkspace, pTablePairs));
      if (QM(SameObject(pDataset->Workspace(), pOldWorkspace))) {
        Ptr<Table> pNewTable = QM(OpenTableByName(pNewWorkspace, pDataset));
        if (pNewTable) {
          try {
            pStandaloneTable->SetTable(pNewTable);
          } catch (...) {
            // The map is still told of the replacement below.
          }
          QM(pTablePairs->Add(pTable, pNewTable));
        }
      }
    }
  } catch (...) {
    qm_routine_.ReportWithoutLine(std::current_exception());
  }
}

// Has no catch, so its own failures end the calling loop. The view's table is read a second time
// after the switch, so that the join is taken from the table the view shows by then.
void ChangeVersionUtil::ChangeJoinedTable(const Ptr<Object>& pLayerOrTable,
                                          const Ptr<Object>& pOldWorkspace,
                                          const Ptr<Object>& pNewWorkspace,
                                          const Ptr<TablePairSet>& pTablePairs) {
  Ptr<TableView> pTableView = facet<TableView>(pLayerOrTable);
  if (ChangeVersionAwareDataset(TakeAs<Dataset>(pTableView->ViewTable()), pOldWorkspace,
                                pNewWorkspace, pTablePairs)) {
    // A layer without LayerJoin fails here, in its caller's report.
    RestoreLayerJoin(facet<LayerJoin>(pLayerOrTable), TakeAs<JoinedTable>(pTableView->ViewTable()));
  }
}

// Callers use the answer differently: ChangeJoinedTable restores the join only on true, while the
// layer and table loops ignore it and test the workspace instead.
bool ChangeVersionUtil::ChangeVersionAwareDataset(const Ptr<Dataset>& pDataset,
                                                  const Ptr<Object>& pOldWorkspace,
                                                  const Ptr<Object>& pNewWorkspace,
                                                  const Ptr<TablePairSet>& pTablePairs) {
  // Shows nothing: a failure only answers false and the caller goes on.
  try {
    Ptr<VersionAwareDataset> pVersionAware = facet_or_nothing<VersionAwareDataset>(pDataset);
    if (!pVersionAware) return false;
    // The dataset also receives the pairs recorded so far for this map. Its own pair is not among
    // them unless an earlier step added it, because it is added only after the switch.
    pVersionAware->SwitchVersion(facet<Version>(pOldWorkspace), facet<Version>(pNewWorkspace),
                                 facet<TablePairEnumeration>(pTablePairs));
    // It re-pointed itself: old and new are the same object.
    pTablePairs->Add(facet<Table>(pDataset), facet<Table>(pDataset));
    return true;
  } catch (...) {
    return false;
  }
}

// Sets the join again with the relationship the joined table names and the kind the layer already
// has, so the kind is kept. Without a relationship the layer is left untouched.
void ChangeVersionUtil::RestoreLayerJoin(const Ptr<LayerJoin>& pLayerJoin,
                                         const Ptr<JoinedTable>& pJoinedTable) {
  // Shows nothing: a failure ends the routine quietly.
  try {
    Ptr<RelationshipClass> pRelationship = Must(pJoinedTable)->JoinRelationship();
    if (!pRelationship) return;
    pLayerJoin->SetJoin(pRelationship, pLayerJoin->JoinKind());
  } catch (...) {
  }
}

// Matches by name alone. A thrown error and an empty result both come back as nothing, which the
// callers take as a reason to skip the replacement and record no pair.
Ptr<Table> ChangeVersionUtil::OpenTableByName(const Ptr<Object>& pWorkspace,
                                              const Ptr<Dataset>& pDataset) {
  // A name that the new version lacks leaves the layer or table where it is.
  try {
    return facet<FeatureWorkspace>(pWorkspace)->OpenTable(Must(pDataset)->Name());
  } catch (...) {
    return nullptr;
  }
}

// Resets first because the same set's enumeration was handed to datasets during the switch and may
// not stand at its start. The loop stops at the first pair in which either side is empty.
void ChangeVersionUtil::NotifyTablePairs(const Ptr<MapChangeNotifier>& pNotifier,
                                         const Ptr<TablePairEnumeration>& pTablePairs) {
  // Shows nothing: a failure ends the notifications quietly.
  try {
    pTablePairs->Reset();
    Ptr<Table> pOldTable, pNewTable;
    pTablePairs->Next(pOldTable, pNewTable);
    while (pOldTable && pNewTable) {
      // The old table decides the kind of notification. If it is a feature class, the new one must
      // be too, or the cast throws and the remaining pairs go unannounced.
      if (Ptr<FeatureClass> pOldFeatureClass = facet_or_nothing<FeatureClass>(pOldTable))
        pNotifier->NotifyFeatureClassChanged(pOldFeatureClass, facet<FeatureClass>(pNewTable));
      else
        pNotifier->NotifyTableChanged(pOldTable, pNewTable);
      pTablePairs->Next(pOldTable, pNewTable);
    }
  } catch (...) {
  }
}

}  // namespace quillmark
