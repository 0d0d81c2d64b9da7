// What the run does around the reconcile of the temporary version and the
// post to keep its promise: a carried delete that lost its conflict takes
// its cascade back, the outcome is checked before anything reaches the
// target, and the new rows carried as their removal leave the design after
// the post.
#include "quillmark/reconcile_selected/carry_promise.h"

#include <map>
#include <memory>
#include <set>

#include "quillmark/build_status/build_status.h"
#include "quillmark/frame/command_frame.h"
#include "quillmark/frame/error_report.h"
#include "quillmark/platform/codes.h"
#include "quillmark/reconcile_selected/reconcile_selected.h"
#include "quillmark/reconcile_selected/walk_support.h"

namespace quillmark {

using namespace platform;

namespace reconcile {

namespace {

std::string NameOfRow(const RowName& oRow) {
  return oRow.first + " " + std::to_string(oRow.second);
}

// Whether the carried row holds the design's content, its build status
// stamped "ASBUILT" or not.
bool CarriesDesignContent(const HeldRow& oDesign, const HeldRow& oCarried) {
  if (oDesign.mapValues.size() != oCarried.mapValues.size()) return false;
  for (const auto& [sField, sValue] : oDesign.mapValues) {
    const auto carried = oCarried.mapValues.find(sField);
    if (carried == oCarried.mapValues.end()) return false;
    if (carried->second == sValue) continue;
    if (sField != kBuildStatusField || carried->second != kBuildStatusAsBuilt) return false;
  }
  return true;
}

bool HeldMarkedDeleted(const HeldRow& oRow) {
  const auto status = oRow.mapValues.find(kBuildStatusField);
  return status != oRow.mapValues.end() && status->second == kBuildStatusDeleted;
}

}  // namespace

std::vector<std::string> BrokenPromises(const std::vector<CarryOutcome>& vecOutcomes) {
  // The rows carried away: deleted by the post, new ones carried as their
  // removal, and new ones the carry removed with a row carried away.
  std::set<RowName> setCarriedAway;
  for (const CarryOutcome& oOutcome : vecOutcomes)
    if (oOutcome.lCarriedKind == kDifferenceDelete || oOutcome.bDropped)
      setCarriedAway.insert(oOutcome.oRow);
  const auto ParentCarriedAway = [&setCarriedAway](const HeldRow& oRow) {
    for (const RowName& oParent : oRow.vecParents)
      if (setCarriedAway.contains(oParent)) return true;
    return false;
  };
  for (bool bGrew = true; bGrew;) {
    bGrew = false;
    for (const CarryOutcome& oOutcome : vecOutcomes)
      if (oOutcome.lDesignKind == kDifferenceInsert && oOutcome.lCarriedKind < 0 &&
          !oOutcome.oCarried.bHeld && !setCarriedAway.contains(oOutcome.oRow) &&
          ParentCarriedAway(oOutcome.oDesign))
        bGrew = setCarriedAway.insert(oOutcome.oRow).second;
  }

  std::vector<std::string> vecBroken;
  for (const CarryOutcome& oOutcome : vecOutcomes) {
    // Left as the target has it: a design edit stays pending.
    if (oOutcome.lCarriedKind < 0) continue;
    std::string sWhy;
    if (oOutcome.bDropped) {
      sWhy = "a new row marked DELETED would reach the target";
    } else if (oOutcome.lDesignKind < 0) {
      if (oOutcome.lCarriedKind != kDifferenceDelete)
        sWhy = "the post would change it in the target, though the design did not edit it";
      else if (!ParentCarriedAway(oOutcome.oTarget))
        sWhy = "the post would delete it from the target, though the row it is composed with stays";
    } else if (oOutcome.lDesignKind == kDifferenceDelete) {
      if (oOutcome.lCarriedKind != kDifferenceDelete)
        sWhy = "the post would carry another edit than its delete";
    } else if (oOutcome.lCarriedKind == kDifferenceDelete) {
      // Carried as a removal: marked so, or composed with a removed row.
      if (!HeldMarkedDeleted(oOutcome.oDesign) && !ParentCarriedAway(oOutcome.oDesign))
        sWhy =
            "the post would delete it from the target while the design keeps it, so its edit "
            "would be neither carried nor pending";
    } else if (HeldMarkedDeleted(oOutcome.oDesign)) {
      sWhy = "marked DELETED in the design, it would reach the target as built";
    } else if (!CarriesDesignContent(oOutcome.oDesign, oOutcome.oCarried)) {
      sWhy = "the post would carry content the design does not hold";
    }
    if (!sWhy.empty()) vecBroken.push_back(NameOfRow(oOutcome.oRow) + ": " + sWhy);
  }
  return vecBroken;
}

}  // namespace reconcile

namespace {

constexpr const char* kTakeBackLabel = "Take Back Cascades";
constexpr const char* kDropLabel = "Drop Removed New Features";

using reconcile::HeldRow;
using reconcile::RowName;

// Tables of one version's workspace, each opened once.
class PromiseTables {
 public:
  explicit PromiseTables(Ptr<FeatureWorkspace> pWorkspace) : m_pWorkspace(std::move(pWorkspace)) {}
  const Ptr<Table>& Of(const std::string& sClassName) {
    Ptr<Table>& pTable = m_mapTables[sClassName];
    if (!pTable) pTable = Must(m_pWorkspace->OpenTable(sClassName));
    return pTable;
  }

 private:
  Ptr<FeatureWorkspace> m_pWorkspace;
  std::map<std::string, Ptr<Table>> m_mapTables;
};

// The row as the version holds it, and when asked the rows it is composed
// with.
HeldRow ReadHeldRow(PromiseTables& oTables, const RowName& oRow, bool bParents) {
  HeldRow oHeld;
  const Ptr<Table>& pTable = oTables.Of(oRow.first);
  Ptr<Row> pRow = RowIfHeld(pTable, oRow.second);
  if (!pRow) return oHeld;
  oHeld.bHeld = true;
  Ptr<Fields> pFields = Must(pRow->Fields());
  const std::int32_t lFieldCount = pFields->FieldCount();
  for (std::int32_t i = 0; i < lFieldCount; ++i)
    oHeld.mapValues[Must(pFields->Field(i))->Name()] = pRow->Value(i).ToDisplayText();
  if (!bParents) return oHeld;
  Ptr<EnumRelationshipClass> pRelClasses =
      Must(facet<ObjectClass>(pTable)->RelationshipClasses(kRoleDestination));
  pRelClasses->Reset();
  for (Ptr<RelationshipClass> pRelClass = pRelClasses->Next(); pRelClass;
       pRelClass = pRelClasses->Next()) {
    if (!pRelClass->IsComposite()) continue;
    Ptr<ObjectSet> pOrigins = Must(pRelClass->RelatedObjects(pRow));
    pOrigins->Reset();
    for (Ptr<Row> pOrigin = pOrigins->Next(); pOrigin; pOrigin = pOrigins->Next())
      oHeld.vecParents.emplace_back(facet<Dataset>(pOrigin->Table())->Name(), pOrigin->OID());
  }
  return oHeld;
}

}  // namespace

void ReconcileSelected::TakeBackLostCascades() {
  QM_ROUTINE("ReconcileSelected_TakeBackLostCascades - ");
  bool bInOperation = false;
  try {
    Ptr<Object> pTempWorkspace = QM(Must(m_pEditor)->EditWorkspace());
    Ptr<VersionEdit> pVersionEdit = QM(facet<VersionEdit>(pTempWorkspace));
    Ptr<EnumConflictClass> pConflictClasses = QM(pVersionEdit->ConflictClasses());
    if (!pConflictClasses) return;
    Ptr<FeatureWorkspace> pTemp = QM(facet<FeatureWorkspace>(pTempWorkspace));
    Ptr<FeatureWorkspace> pBefore =
        QM(facet<FeatureWorkspace>(Must(pVersionEdit->VersionBeforeReconcile())));
    // The target as the reconcile met it.
    QM(Must(m_pTargetVersion)->RefreshVersion());
    Ptr<FeatureWorkspace> pTarget = QM(facet<FeatureWorkspace>(m_pTargetVersion));

    QM(pConflictClasses->Reset());
    for (Ptr<ConflictClass> pConflictClass = QM(pConflictClasses->Next()); pConflictClass;
         pConflictClass = QM(pConflictClasses->Next())) {
      const std::string sClassName = QM(facet<Dataset>(pConflictClass)->Name());
      Ptr<Table> pBeforeTable = QM(Must(pBefore->OpenTable(sClassName)));
      Ptr<Table> pTempTable = QM(Must(pTemp->OpenTable(sClassName)));
      Ptr<Table> pTargetTable = QM(Must(pTarget->OpenTable(sClassName)));
      Ptr<EnumIDs> pIDs = QM(Must(Must(pConflictClass->ConflictingRows())->IDs()));
      QM(pIDs->Reset());
      for (std::int32_t lID = QM(pIDs->Next()); lID > 0; lID = QM(pIDs->Next())) {
        // A delete the walk carried, and the target's row back in its place.
        if (QM(RowIfHeld(pBeforeTable, lID)) || !QM(RowIfHeld(pTempTable, lID))) continue;
        // What the target composes with it, and what the walk's removal of
        // it took (the rows the design composed with it).
        if (Ptr<Row> pTargetRow = QM(RowIfHeld(pTargetTable, lID)))
          QM(RestoreComposed(pTargetRow, facet<ObjectClass>(pTargetTable), pTemp, bInOperation));
        const auto cascade = m_mapCascades.find({sClassName, lID});
        if (cascade == m_mapCascades.end()) continue;
        for (const auto& [sTakenClass, lTakenOID] : cascade->second)
          QM(RestoreFromTarget(Must(pTemp->OpenTable(sTakenClass)),
                               Must(pTarget->OpenTable(sTakenClass)), lTakenOID, bInOperation));
      }
    }
    if (bInOperation) {
      QM(m_pEditor->StopOperation(kTakeBackLabel));
      bInOperation = false;
    }
  } catch (...) {
    QM_REPORT();
    if (bInOperation) frame::AbortOperationAfterReport(m_pEditor);
  }
}

void ReconcileSelected::RestoreComposed(const Ptr<Row>& pTargetRow,
                                        const Ptr<ObjectClass>& pTargetClass,
                                        const Ptr<FeatureWorkspace>& pTemp, bool& bInOperation,
                                        RowChain chain) {
  // No routine of its own: a failure here is reported by the caller.
  chain.emplace_back(pTargetClass->ObjectClassID(), pTargetRow->OID());
  Ptr<EnumRelationshipClass> pRelClasses = Must(pTargetClass->RelationshipClasses(kRoleOrigin));
  pRelClasses->Reset();
  for (Ptr<RelationshipClass> pRelClass = pRelClasses->Next(); pRelClass;
       pRelClass = pRelClasses->Next()) {
    if (!pRelClass->IsComposite()) continue;
    Ptr<ObjectClass> pDestination = Must(pRelClass->DestinationClass());
    Ptr<Table> pTargetTable = facet<Table>(pDestination);
    Ptr<Table> pTempTable = Must(pTemp->OpenTable(facet<Dataset>(pDestination)->Name()));
    Ptr<ObjectSet> pDependents = Must(pRelClass->RelatedObjects(pTargetRow));
    pDependents->Reset();
    for (Ptr<Row> pDependent = pDependents->Next(); pDependent; pDependent = pDependents->Next()) {
      const std::int32_t lOID = pDependent->OID();
      if (reconcile::IsOnChain(chain, pDestination->ObjectClassID(), lOID)) continue;
      RestoreFromTarget(pTempTable, pTargetTable, lOID, bInOperation);
      RestoreComposed(pDependent, pDestination, pTemp, bInOperation, chain);
    }
  }
}

void ReconcileSelected::RestoreFromTarget(const Ptr<Table>& pTempTable,
                                          const Ptr<Table>& pTargetTable, std::int32_t lOID,
                                          bool& bInOperation) {
  // No routine of its own: a failure here is reported by the caller.
  if (RowIfHeld(pTempTable, lOID) || !RowIfHeld(pTargetTable, lOID)) return;
  if (!bInOperation) {
    m_pEditor->StartOperation();
    bInOperation = true;
  }
  // Back under its own object ID with the target's content: no change of
  // it reaches the target, and the design keeps whatever it did.
  UpdateRow(Must(pTempTable->CreateRowWithID(lOID)), pTargetTable, lOID, -1, -1);
}

bool ReconcileSelected::CheckCarryPromise() {
  QM_ROUTINE("ReconcileSelected_CheckCarryPromise - ");
  try {
    Ptr<Object> pTempWorkspace = QM(Must(m_pEditor)->EditWorkspace());
    Ptr<Version> pTempVersion = QM(facet<Version>(pTempWorkspace));
    Ptr<Version> pDesignVersion = QM(
        Must(facet<VersionedWorkspace>(pTempWorkspace)
                 ->FindVersion(Must(Must(pTempVersion->VersionInfo())->Parent())->VersionName())));
    QM(Must(m_pTargetVersion)->RefreshVersion());

    std::map<RowName, reconcile::CarryOutcome> mapOutcomes;
    for (const DesignEdit& oEdit : m_vecDesignEdits)
      mapOutcomes[{oEdit.sClassName, oEdit.lOID}].lDesignKind = oEdit.lKind;
    for (const auto& oDropped : m_vecDropped) mapOutcomes[oDropped].bDropped = true;
    // What the post would carry: the reconciled temporary version's
    // differences from the target.
    Ptr<DataChanges> pCarried = QM(CreateNew<DataChanges>(reconcile::kDataChangesClass));
    QM(pCarried->Init(facet<Dataset>(pTempVersion)->FullName(),
                      facet<Dataset>(m_pTargetVersion)->FullName()));
    Ptr<EnumModifiedClassInfo> pModifiedClasses = QM(Must(pCarried->ModifiedClasses()));
    QM(pModifiedClasses->Reset());
    for (Ptr<ModifiedClassInfo> pClassInfo = QM(pModifiedClasses->Next()); pClassInfo;
         pClassInfo = QM(pModifiedClasses->Next())) {
      const std::string sClassName = QM(pClassInfo->ChildClassName());
      for (const std::int32_t lKind : {kDifferenceInsert, kDifferenceUpdate, kDifferenceDelete}) {
        Ptr<DifferenceCursor> pCursor = QM(Must(pCarried->Extract(sClassName, lKind)));
        std::int32_t lOID = -1;
        Ptr<Row> pRow;
        for (QM(pCursor->Next(lOID, pRow)); lOID > -1; QM(pCursor->Next(lOID, pRow)))
          mapOutcomes[{sClassName, lOID}].lCarriedKind = lKind;
      }
    }

    // Only the rows the post would change are looked at in the versions (an
    // edit the post leaves alone stays pending), and only as far as the
    // decision needs them: what a row is composed with matters for a
    // carried delete, the target's row only for a delete no design edit
    // asks for.
    PromiseTables oDesign(facet<FeatureWorkspace>(pDesignVersion));
    PromiseTables oTarget(facet<FeatureWorkspace>(m_pTargetVersion));
    PromiseTables oCarried(facet<FeatureWorkspace>(pTempWorkspace));
    std::vector<reconcile::CarryOutcome> vecOutcomes;
    for (auto& [oRow, oOutcome] : mapOutcomes) {
      if (oOutcome.lCarriedKind < 0 && !oOutcome.bDropped) continue;
      const bool bDelete = oOutcome.lCarriedKind == kDifferenceDelete;
      oOutcome.oRow = oRow;
      if (oOutcome.lDesignKind >= 0) oOutcome.oDesign = QM(ReadHeldRow(oDesign, oRow, bDelete));
      if (oOutcome.lDesignKind < 0 && bDelete)
        oOutcome.oTarget = QM(ReadHeldRow(oTarget, oRow, true));
      if (!bDelete) oOutcome.oCarried = QM(ReadHeldRow(oCarried, oRow, false));
      vecOutcomes.push_back(std::move(oOutcome));
    }
    // A row carried as a delete may be composed, in the design, with new
    // rows the carry removed with their parent: those are looked at too,
    // up to the row carried away.
    std::vector<RowName> vecAncestors;
    for (const reconcile::CarryOutcome& oOutcome : vecOutcomes)
      if (oOutcome.lCarriedKind == kDifferenceDelete)
        vecAncestors.insert(vecAncestors.end(), oOutcome.oDesign.vecParents.begin(),
                            oOutcome.oDesign.vecParents.end());
    std::set<RowName> setLooked;
    while (!vecAncestors.empty()) {
      const RowName oRow = vecAncestors.back();
      vecAncestors.pop_back();
      const auto found = mapOutcomes.find(oRow);
      if (found == mapOutcomes.end() || found->second.lCarriedKind >= 0 ||
          found->second.lDesignKind != kDifferenceInsert || !setLooked.insert(oRow).second)
        continue;
      reconcile::CarryOutcome oOutcome = found->second;
      oOutcome.oRow = oRow;
      oOutcome.oDesign = QM(ReadHeldRow(oDesign, oRow, true));
      oOutcome.oCarried = QM(ReadHeldRow(oCarried, oRow, false));
      vecAncestors.insert(vecAncestors.end(), oOutcome.oDesign.vecParents.begin(),
                          oOutcome.oDesign.vecParents.end());
      vecOutcomes.push_back(std::move(oOutcome));
    }
    const std::vector<std::string> vecBroken = QM(reconcile::BrokenPromises(vecOutcomes));
    if (vecBroken.empty()) return true;
    std::string sRows;
    for (const std::string& sBroken : vecBroken) sRows += (sRows.empty() ? "" : "; ") + sBroken;
    QM(frame::ShowFailureMessage(
        "Nothing was posted: the carry would not keep every edit either carried or pending. " +
        sRows));
  } catch (...) {
    QM_REPORT();
  }
  return false;
}

void ReconcileSelected::DropRemovedFromDesign(const std::string& sDesignName) {
  QM_ROUTINE("ReconcileSelected_DropRemovedFromDesign - ");
  bool bInOperation = false;
  try {
    if (m_vecDropped.empty()) return;
    // Only after the post went through and the editor is back on the design
    // version; otherwise they stay there, pending.
    if (QM(Must(m_pEditor)->EditState()) != kEditStateEditing) return;
    Ptr<Object> pWorkspace = QM(m_pEditor->EditWorkspace());
    if (!pWorkspace || QM(facet<Version>(pWorkspace)->VersionName()) != sDesignName) return;
    Ptr<FeatureWorkspace> pDesign = QM(facet<FeatureWorkspace>(pWorkspace));
    QM(m_pEditor->StartOperation());
    bInOperation = true;
    for (const auto& [sClassName, lOID] : m_vecDropped) {
      // Their composed rows go with them.
      if (Ptr<Row> pRow = QM(RowIfHeld(Must(pDesign->OpenTable(sClassName)), lOID)))
        QM(pRow->Delete());
    }
    QM(m_pEditor->StopOperation(kDropLabel));
    bInOperation = false;
  } catch (...) {
    QM_REPORT();
    if (bInOperation) frame::AbortOperationAfterReport(m_pEditor);
  }
}

}  // namespace quillmark
