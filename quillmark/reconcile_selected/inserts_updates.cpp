// Inserts and updates of the walk: the selected ones stay and are stamped,
// unselected inserts are deleted with the rows that hang off them, and
// unselected updates are reverted to the target's values.
#include <algorithm>
#include <cctype>
#include <memory>

#include "quillmark/build_status/build_status.h"
#include "quillmark/frame/error_report.h"
#include "quillmark/platform/codes.h"
#include "quillmark/reconcile_selected/reconcile_selected.h"
#include "quillmark/reconcile_selected/walk_support.h"

namespace quillmark {

using namespace platform;
using reconcile::KeyOf;

namespace {

std::string UpperCase(std::string sText) {
  std::transform(sText.begin(), sText.end(), sText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return sText;
}

// The fields UpdateRow writes: editable, not the shape (set as a whole), not
// the derived shape measures and never the object ID. Names compare whole.
bool IsCopied(const Ptr<Field>& pField, const std::string& sOIDFieldUpper) {
  if (!pField->Editable()) return false;
  if (pField->Type() == kFieldTypeGeometry) return false;
  const std::string sName = UpperCase(pField->Name());
  return sName != "SHAPE.AREA" && sName != "SHAPE.LEN" && sName != sOIDFieldUpper;
}

}  // namespace

void ReconcileSelected::CheckInserts(const Ptr<DifferenceCursor>& pCursor,
                                     std::int32_t lDatasetType, const Ptr<ObjectClass>& pObjClass) {
  QM_ROUTINE("ReconcileSelected_CheckInserts - ");
  try {
    const bool bTable = lDatasetType != kDatasetTypeFeatureClass;
    std::shared_ptr<SelectedFeatures> pSelected = QM(SelectedOfClass(lDatasetType, pObjClass));
    if (!bTable) QM(DisableAnnoAutoCreate(pObjClass));
    const std::int32_t lStatusIndex = QM(Must(pObjClass)->FindField(kBuildStatusField));
    Ptr<ObjectSet> pUnselected = QM(CreateNew<ObjectSet>(reconcile::kObjectSetClass));

    std::int32_t lOID = -1;
    Ptr<Row> pRow;
    QM(Must(pCursor)->Next(lOID, pRow));
    while (pRow) {
      if (QM(SearchForSelected(pSelected, pRow, pObjClass, bTable))) {
        // A new row marked "DELETED" is carried as its removal: the target
        // never holds it and it is never stamped. A walk removed those
        // before it came here; a call on its own removes it now.
        if (QM(reconcile::IsMarkedDeleted(pRow))) {
          QM(RemoveMarked(pRow, facet<Dataset>(pObjClass)->Name(), kDifferenceInsert));
        } else if (lStatusIndex > 0) {
          // A build status at position 0 counts as missing.
          QM(pRow->SetValue(lStatusIndex, Value(reconcile::kBuildStatusAsBuilt)));
          QM(pRow->Store());
        }
      } else {
        QM(pUnselected->Add(pRow));
      }
      QM(pCursor->Next(lOID, pRow));
    }
    QM(DeleteUnselectedFeatures(pUnselected, pObjClass));
  } catch (...) {
    QM_REPORT();
  }
}

std::shared_ptr<SelectedFeatures> ReconcileSelected::SelectedOfClass(
    std::int32_t lDatasetType, const Ptr<ObjectClass>& pObjClass) {
  // No routine of its own: a failure here is reported by the caller.
  if (lDatasetType != kDatasetTypeFeatureClass) return nullptr;
  const SelectedCollection& colSelected =
      reconcile::Existing(m_colSelected, reconcile::kNoRunRecorded);
  return GetIDList(colSelected, Must(pObjClass)->ObjectClassID());
}

std::shared_ptr<SelectedFeatures> ReconcileSelected::GetIDList(const SelectedCollection& colList,
                                                               std::int32_t lClassID) {
  QM_ROUTINE("ReconcileSelected_GetIDList - ");
  try {
    const std::int32_t lCount = QM(colList.Count());
    for (std::int32_t i = 1; i <= lCount; ++i) {
      const std::shared_ptr<SelectedFeatures>& pEntry = QM(colList.Item(i));
      if (pEntry && QM(pEntry->ObjectClassID()) == lClassID) return pEntry;
    }
  } catch (...) {
    QM_REPORT();
  }
  return nullptr;
}

bool ReconcileSelected::SearchForSelected(const std::shared_ptr<SelectedFeatures>& pSelected,
                                          const Ptr<Row>& pRow, const Ptr<ObjectClass>& pObjClass,
                                          bool bTable) {
  QM_ROUTINE("ReconcileSelected_SearchForSelected - ");
  bool result = false;
  try {
    const auto chosen = m_mapChosen.find(
        reconcile::RowKeyOf(Must(pObjClass)->ObjectClassID(), Must(pRow)->OID()));
    if (chosen != m_mapChosen.end()) {
      // Decided before the walk changed any row.
      result = chosen->second;
    } else if (!pSelected) {
      // A table row counts through the selected features related to it; a
      // feature class without a selection keeps none of its edits.
      if (bTable) result = QM(CheckForSelectedRelatedFeature(pRow, pObjClass));
    } else {
      result = QM(pSelected->Contains(Must(pRow)->OID()));
    }
  } catch (...) {
    QM_REPORT();
  }
  return result;
}

bool ReconcileSelected::CheckForSelectedRelatedFeature(const Ptr<Row>& pRow,
                                                       const Ptr<ObjectClass>& pObjClass) {
  QM_ROUTINE("ReconcileSelected_CheckForSelectedRelatedFeature - ");
  try {
    const SelectedCollection& colSelected =
        QM(reconcile::Existing(m_colSelected, reconcile::kNoRunRecorded));
    Ptr<EnumRelationshipClass> pRelClasses =
        QM(Must(Must(pObjClass)->RelationshipClasses(kRoleDestination)));
    QM(pRelClasses->Reset());
    Ptr<RelationshipClass> pRelClass = QM(pRelClasses->Next());
    while (pRelClass) {
      // Only features of an origin class count, one level up.
      if (QM(offers<FeatureClass>(pRelClass->OriginClass()))) {
        Ptr<ObjectSet> pRelated = QM(Must(pRelClass->RelatedObjects(pRow)));
        if (QM(pRelated->Count()) > 0) {
          QM(pRelated->Reset());
          Ptr<Row> pRelatedRow = QM(pRelated->Next());
          while (pRelatedRow) {
            std::shared_ptr<SelectedFeatures> pSelected = QM(
                GetIDList(colSelected, facet<ObjectClass>(pRelatedRow->Table())->ObjectClassID()));
            if (pSelected && QM(pSelected->Contains(pRelatedRow->OID()))) return true;
            pRelatedRow = QM(pRelated->Next());
          }
        }
      }
      pRelClass = QM(pRelClasses->Next());
    }
  } catch (...) {
    QM_REPORT();
  }
  return false;
}

void ReconcileSelected::DeleteUnselectedFeatures(const Ptr<ObjectSet>& pUnselected,
                                                 const Ptr<ObjectClass>& pObjClass) {
  QM_ROUTINE("ReconcileSelected_DeleteUnselectedFeatures - ");
  try {
    QM(Must(pUnselected)->Reset());
    if (QM(pUnselected->Count()) <= 0) return;
    Ptr<Row> pRow = QM(pUnselected->Next());
    while (pRow) {
      QM(RemoveRelated(pRow, pObjClass));
      pRow = QM(pUnselected->Next());
    }
    // All unselected inserts of the class in one call, after their rows.
    QM(pUnselected->Reset());
    QM(facet<RowEdit>(pUnselected->Next())->DeleteSet(pUnselected));
  } catch (...) {
    QM_REPORT();
  }
}

void ReconcileSelected::RemoveRelated(const Ptr<Row>& pRow, const Ptr<ObjectClass>& pObjClass,
                                      RowChain chain) {
  QM_ROUTINE("ReconcileSelected_RemoveRelated - ");
  try {
    QM(chain.emplace_back(Must(pObjClass)->ObjectClassID(), Must(pRow)->OID()));
    Ptr<FeatureWorkspace> pTargetWorkspace = QM(facet<FeatureWorkspace>(m_pTargetVersion));
    Ptr<EnumRelationshipClass> pRelClasses = QM(Must(pObjClass->RelationshipClasses(kRoleOrigin)));
    QM(pRelClasses->Reset());
    Ptr<RelationshipClass> pRelClass = QM(pRelClasses->Next());
    while (pRelClass) {
      Ptr<ObjectClass> pDestination = QM(Must(pRelClass->DestinationClass()));
      // A related feature class ends the chain: its rows stay. Through a
      // composite relationship class the deletion of pRow takes them along,
      // so there the ones the target holds are looked at as well.
      const bool bFeatureDestination = QM(offers<FeatureClass>(pDestination));
      const bool bComposite = QM(pRelClass->IsComposite());
      Ptr<ObjectSet> pRelated;
      if (!bFeatureDestination || bComposite)
        pRelated = QM(Must(pRelClass->RelatedObjects(pRow)));
      if (pRelated && QM(pRelated->Count()) > 0) {
        const std::int32_t lDestinationID = QM(pDestination->ObjectClassID());
        Ptr<Table> pTargetTable =
            QM(pTargetWorkspace->OpenTable(facet<Dataset>(pDestination)->Name()));
        // Rows the target holds stay (the post would delete them from the
        // target otherwise), and so does everything below them; one that
        // would go with pRow's composite deletion is reverted to the
        // target's values first, which takes it out from under pRow, and is
        // recorded so the update walk carries nothing of it. A read of the
        // target that fails is a failure, never an absent row. A row met
        // again on the way down is already being dealt with above.
        Ptr<ObjectSet> pDoomed = QM(CreateNew<ObjectSet>(reconcile::kObjectSetClass));
        QM(pRelated->Reset());
        Ptr<Row> pRelatedRow = QM(pRelated->Next());
        while (pRelatedRow) {
          const std::int32_t lRelatedOID = QM(pRelatedRow->OID());
          if (!reconcile::IsOnChain(chain, lDestinationID, lRelatedOID)) {
            if (QM(RowIfHeld(pTargetTable, lRelatedOID))) {
              if (bComposite) {
                QM(UpdateRow(pRelatedRow, pTargetTable, lRelatedOID, -1, -1));
                QM(m_setSetBack.insert(reconcile::RowKeyOf(lDestinationID, lRelatedOID)));
              }
            } else if (!bFeatureDestination) {
              QM(RemoveRelated(pRelatedRow, pDestination, chain));
              QM(pDoomed->Add(pRelatedRow));
            }
          }
          pRelatedRow = QM(pRelated->Next());
        }
        if (QM(pDoomed->Count()) > 0) {
          QM(pDoomed->Reset());
          QM(facet<RowEdit>(pDoomed->Next())->DeleteSet(pDoomed));
        }
      }
      pRelClass = QM(pRelClasses->Next());
    }
  } catch (...) {
    QM_REPORT();
  }
}

void ReconcileSelected::CheckUpdates(const Ptr<DifferenceCursor>& pCursor,
                                     std::int32_t lDatasetType, const Ptr<ObjectClass>& pObjClass,
                                     const Ptr<ObjectClass>& pTargetClass) {
  QM_ROUTINE("ReconcileSelected_CheckUpdates - ");
  try {
    const bool bTable = lDatasetType != kDatasetTypeFeatureClass;
    std::shared_ptr<SelectedFeatures> pSelected = QM(SelectedOfClass(lDatasetType, pObjClass));
    const std::int32_t lStatusIndex = QM(Must(pObjClass)->FindField(kBuildStatusField));
    Ptr<Table> pTargetTable = QM(facet<Table>(pTargetClass));

    std::int32_t lOID = -1;
    Ptr<Row> pRow;
    QM(Must(pCursor)->Next(lOID, pRow));
    const std::int32_t lClassID = QM(pObjClass->ObjectClassID());
    while (pRow) {
      if (m_setSetBack.contains(reconcile::RowKeyOf(lClassID, QM(pRow->OID())))) {
        // Set back to the target's content under an unselected insert: no
        // edit of it is carried, whatever its relations to selected
        // features, and the design version keeps it pending.
      } else if (QM(SearchForSelected(pSelected, pRow, pObjClass, bTable))) {
        if (!QM(RemoveObjects(pRow)) && lStatusIndex > 0) {
          QM(pRow->SetValue(lStatusIndex, Value(reconcile::kBuildStatusAsBuilt)));
          QM(pRow->Store());
        }
      } else {
        QM(UpdateRow(pRow, pTargetTable, pRow->OID(), -1, -1));
      }
      QM(pCursor->Next(lOID, pRow));
    }
  } catch (...) {
    QM_REPORT();
  }
}

bool ReconcileSelected::RemoveObjects(const Ptr<Row>& pRow) {
  QM_ROUTINE("ReconcileSelected_RemoveObjects - ");
  bool result = false;
  try {
    // Here a build status at position 0 counts too.
    if (QM(reconcile::IsMarkedDeleted(Must(pRow)))) {
      QM(GetRelatedForTree(pRow, facet<ObjectClass>(pRow->Table()), nullptr, true));
      QM(pRow->Delete());
      result = true;
    }
  } catch (...) {
    QM_REPORT();
  }
  return result;
}

void ReconcileSelected::UpdateRow(const Ptr<Row>& pRow, const Ptr<Table>& pSourceTable,
                                  std::int32_t lOID, std::int32_t lKeyValue,
                                  std::int32_t lKeyFieldIndex) {
  QM_ROUTINE("ReconcileSelected_UpdateRow - ");
  // The field most recently taken, for the failure message.
  std::string sFieldName;
  try {
    if (!pRow) return;
    Ptr<Row> pSourceRow = QM(RowIfHeld(pSourceTable, lOID));
    if (!pSourceRow) {
      QM(frame::ShowMessage("no row"));
      return;
    }
    const std::string sOIDFieldUpper = QM(UpperCase(pSourceTable->OIDFieldName()));
    Ptr<Fields> pFields = QM(Must(pRow->Fields()));
    const std::int32_t lFieldCount = QM(pFields->FieldCount());
    for (std::int32_t i = 0; i < lFieldCount; ++i) {
      Ptr<Field> pField = QM(Must(pFields->Field(i)));
      sFieldName = QM(pField->Name());
      if (QM(IsCopied(pField, sOIDFieldUpper))) QM(pRow->SetValue(i, pSourceRow->Value(i)));
    }
    if (lKeyValue > 0 && lKeyFieldIndex >= 0) QM(pRow->SetValue(lKeyFieldIndex, Value(lKeyValue)));
    if (Ptr<Feature> pFeature = QM(facet_or_nothing<Feature>(pRow)))
      QM(pFeature->SetShape(facet<Feature>(pSourceRow)->ShapeCopy()));
    QM(pRow->Store());
  } catch (...) {
    qm_routine_.ReportWithField(sFieldName, std::current_exception());
  }
}

}  // namespace quillmark
