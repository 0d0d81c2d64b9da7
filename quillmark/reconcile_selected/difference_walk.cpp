// The temporary child version and the walk over its differences from the
// target; the automatic annotation that the walk switches off.
#include <memory>

#include "quillmark/frame/command_frame.h"
#include "quillmark/frame/error_report.h"
#include "quillmark/platform/codes.h"
#include "quillmark/reconcile_selected/reconcile_selected.h"
#include "quillmark/reconcile_selected/walk_support.h"
#include "quillmark/version_switch/change_version_util.h"

namespace quillmark {

using namespace platform;
using reconcile::KeyOf;

namespace {
constexpr const char* kEditOperationLabel = "Edit Child Version";
constexpr const char* kStatusPrefix = "Finding Differences for ";
}  // namespace

// Saves the design version, makes the child from it, moves the map to the child and starts editing
// there. When no child is made, editing of the design version starts again and the method ends.
void ReconcileSelected::CreateChildVersion() {
  QM_ROUTINE("ReconcileSelected_CreateChildVersion - ");
  Ptr<Object> pDesignWorkspace;
  // Between saving the design version and making the temporary version its
  // editing is stopped; a failure there starts it again.
  bool bDesignStopped = false;
  try {
    pDesignWorkspace = QM(Must(m_pEditor)->EditWorkspace());
    Ptr<Version> pDesignVersion = QM(facet<Version>(pDesignWorkspace));
    // The name is worked out before editing stops, so a failure here leaves the design version's
    // edit session as it was.
    const std::string sTempName = QM(reconcile::TempVersionName(pDesignVersion->VersionName()));

    // The child starts at the design version's saved head, so its pending
    // edits are saved first or the selected ones among them would be lost.
    QM(m_pEditor->StopEditing(true));
    bDesignStopped = true;
    Ptr<Version> pTempVersion = QM(pDesignVersion->CreateVersion(sTempName));
    if (!pTempVersion) {
      QM(frame::ShowFailureMessage("Could not create child version!!!"));
      // Cleared before the restart, so that a restart that fails is not tried a second time in the
      // handler below.
      bDesignStopped = false;
      QM(m_pEditor->StartEditing(pDesignWorkspace));
      return;
    }
    bDesignStopped = false;

    auto pChangeVersion = QM(std::make_shared<ChangeVersionUtil>());
    QM(pChangeVersion->ChangeVersionByName(facet<MapDocument>(Must(m_pApp)->Document()),
                                           facet<FeatureWorkspace>(pDesignWorkspace),
                                           pTempVersion->VersionName()));
    // EditChildVersion takes its workspace from the editor, so this call is what points the walk
    // at the temporary version.
    QM(m_pEditor->StartEditing(facet<Workspace>(pTempVersion)));
  } catch (...) {
    QM_REPORT();
    if (bDesignStopped) {
      // The restart has its own handler, so its failure is reported in addition to the one that
      // led here.
      try {
        QM(m_pEditor->StartEditing(pDesignWorkspace));
      } catch (...) {
        QM_REPORT();
      }
    }
  }
}

// Filters the temporary version down to the selected edits, inside one edit operation. The classes
// are collected first, then DecideCarry settles which rows are carried, then each class has its
// inserts, updates and deletes dealt with, and at the end the user chooses among the deletes of
// all classes together.
void ReconcileSelected::EditChildVersion() {
  QM_ROUTINE("ReconcileSelected_EditChildVersion - ");
  bool bInOperation = false;
  try {
    QM(reconcile::Existing(m_frmDeleted, reconcile::kNoPicker).tvwDeleted.Clear());
    // These entries point to nodes of the tree just cleared, so they have to go with it.
    m_mapListedRows.clear();
    m_setSetBack.clear();
    // SearchForSelected asks this map before anything else, so an answer left from an earlier run
    // would decide this one.
    m_mapChosen.clear();
    m_vecDesignEdits.clear();
    m_vecDropped.clear();
    m_mapCascades.clear();
    Ptr<Object> pEditWorkspace = QM(Must(m_pEditor)->EditWorkspace());
    Ptr<VersionedWorkspace> pVersionedWorkspace = QM(facet<VersionedWorkspace>(pEditWorkspace));
    QM(m_pEditor->StartOperation());
    bInOperation = true;

    Ptr<FeatureWorkspace> pSourceWorkspace = QM(facet<FeatureWorkspace>(pVersionedWorkspace));
    Ptr<Version> pSourceVersion = QM(facet<Version>(pVersionedWorkspace));
    Ptr<FeatureWorkspace> pTargetWorkspace = QM(facet<FeatureWorkspace>(m_pTargetVersion));
    // The target is refreshed before the comparison, so that the differences are taken against its
    // current state.
    QM(m_pTargetVersion->RefreshVersion());

    Ptr<DataChanges> pDataChanges = QM(CreateNew<DataChanges>(reconcile::kDataChangesClass));
    // The order of the two names sets the direction: an insert is a row that the temporary version
    // holds and the target does not.
    QM(pDataChanges->Init(facet<Dataset>(pSourceVersion)->FullName(),
                          facet<Dataset>(m_pTargetVersion)->FullName()));
    Ptr<EnumModifiedClassInfo> pModifiedClasses = QM(Must(pDataChanges->ModifiedClasses()));
    m_lNodeCount = 0;

    // Pass 1 takes every class but the simple-junction classes, pass 2
    // those; both open and classify every modified class.
    std::vector<WalkClass> vecClasses;
    for (int lPass = 1; lPass <= 2; ++lPass) {
      QM(pModifiedClasses->Reset());
      Ptr<ModifiedClassInfo> pClassInfo = QM(pModifiedClasses->Next());
      while (pClassInfo) {
        WalkClass oClass;
        bool bJunction = false;
        oClass.sName = QM(pClassInfo->ChildClassName());
        oClass.lDatasetType = QM(pClassInfo->DatasetType());
        if (oClass.lDatasetType == kDatasetTypeFeatureClass) {
          Ptr<FeatureClass> pSourceFeatureClass =
              QM(Must(pSourceWorkspace->OpenFeatureClass(oClass.sName)));
          oClass.pSource = pSourceFeatureClass;
          oClass.pTarget = QM(pTargetWorkspace->OpenFeatureClass(oClass.sName));
          if (QM(pSourceFeatureClass->FeatureType()) == kFeatureTypeSimpleJunction) {
            bJunction = true;
            Ptr<GeometricNetwork> pNetwork =
                QM(Must(facet<NetworkClass>(pSourceFeatureClass)->GeometricNetwork()));
            Ptr<FeatureClass> pOrphanClass = QM(Must(pNetwork->OrphanJunctionClass()));
            // The orphan class is recognised by its class ID, whatever its name is.
            if (QM(pOrphanClass->ObjectClassID()) == pSourceFeatureClass->ObjectClassID())
              oClass.bOrphan = true;
          }
        } else {
          oClass.pSource = QM(facet<ObjectClass>(pSourceWorkspace->OpenTable(oClass.sName)));
          oClass.pTarget = QM(facet<ObjectClass>(pTargetWorkspace->OpenTable(oClass.sName)));
        }
        // Each class is kept in exactly one pass. An ordinary class gives false == false in pass 1
        // and is added; a junction class gives true == false there and waits for pass 2.
        if (bJunction == (lPass == 2)) vecClasses.push_back(std::move(oClass));
        pClassInfo = QM(pModifiedClasses->Next());
      }
    }

    // Has to come before the loop below, whose deletes and reverts could remove the relations by
    // which a table row counts as selected.
    QM(DecideCarry(pDataChanges, vecClasses));
    for (const WalkClass& oClass : vecClasses) {
      QM(Must(Must(m_pApp)->StatusBar())->SetMessage(0, kStatusPrefix + oClass.sName));
      // Inserts come before updates because deleting unselected inserts can set related rows back
      // to the target's values. Those are noted in m_setSetBack, which CheckUpdates skips.
      Ptr<DifferenceCursor> pCursor = QM(pDataChanges->Extract(oClass.sName, kDifferenceInsert));
      QM(CheckInserts(pCursor, oClass.lDatasetType, oClass.pSource));
      pCursor = QM(pDataChanges->Extract(oClass.sName, kDifferenceUpdate));
      QM(CheckUpdates(pCursor, oClass.lDatasetType, oClass.pSource, oClass.pTarget));
      // The orphan junctions of a network come and go with its edges:
      // their deletes are never offered.
      if (!oClass.bOrphan) {
        pCursor = QM(pDataChanges->Extract(oClass.sName, kDifferenceDelete));
        QM(CheckDeletes(pCursor, oClass.lDatasetType, oClass.pSource));
      }
    }

    // Waits for the last class, since a delete may depend on a row of any other class.
    QM(ProcessDeletes(pSourceWorkspace, pTargetWorkspace));
    QM(m_pEditor->StopOperation(kEditOperationLabel));
    // Cleared once the operation has been closed, so the handler does not try to abort it.
    bInOperation = false;
  } catch (...) {
    QM_REPORT();
    // A walk cut short leaves a half-filtered temporary version; the open
    // operation is dropped with everything it did.
    if (bInOperation) frame::AbortOperationAfterReport(m_pEditor);
  }
}

// Works in two steps: it reads all differences and notes for each insert and update whether it is
// selected, and then removes the selected rows marked as deleted. If the steps were mixed,
// removing a feature could cut the relation through which a table row still to be read counts as
// selected.
void ReconcileSelected::DecideCarry(const Ptr<DataChanges>& pDataChanges,
                                    const std::vector<WalkClass>& vecClasses) {
  QM_ROUTINE("ReconcileSelected_DecideCarry - ");
  try {
    struct Removal {
      // Points into vecClasses, which must not change while the removals are pending.
      const WalkClass* pClass;
      std::int32_t lOID;
      std::int32_t lKind;
    };
    std::vector<Removal> vecRemovals;
    for (const WalkClass& oClass : vecClasses) {
      const bool bTable = oClass.lDatasetType != kDatasetTypeFeatureClass;
      std::shared_ptr<SelectedFeatures> pSelected =
          QM(SelectedOfClass(oClass.lDatasetType, oClass.pSource));
      const std::int32_t lClassID = QM(oClass.pSource->ObjectClassID());
      for (const std::int32_t lKind : {kDifferenceInsert, kDifferenceUpdate, kDifferenceDelete}) {
        Ptr<DifferenceCursor> pCursor = QM(Must(pDataChanges->Extract(oClass.sName, lKind)));
        std::int32_t lOID = -1;
        Ptr<Row> pRow;
        QM(pCursor->Next(lOID, pRow));
        while (lOID > -1) {
          // Deletes are recorded here too but get no entry in m_mapChosen, because the user
          // decides on them in the tree.
          QM(m_vecDesignEdits.push_back({oClass.sName, lOID, lKind}));
          if (lKind != kDifferenceDelete && pRow) {
            const bool bChosen = QM(SearchForSelected(pSelected, pRow, oClass.pSource, bTable));
            // The row is not in the map yet, so SearchForSelected works the answer out from the
            // selection or the relations; later calls for this row read it back from here.
            m_mapChosen[reconcile::RowKeyOf(lClassID, lOID)] = bChosen;
            // A marked row that is not selected is not removed here. The walk treats it like other
            // unselected edits: an insert is deleted and an update reverted.
            if (bChosen && QM(reconcile::IsMarkedDeleted(pRow)))
              QM(vecRemovals.push_back({&oClass, lOID, lKind}));
          }
          QM(pCursor->Next(lOID, pRow));
        }
      }
    }
    // Only now do rows change.
    for (const Removal& oRemoval : vecRemovals) {
      Ptr<Row> pRow = QM(RowIfHeld(facet<Table>(oRemoval.pClass->pSource), oRemoval.lOID));
      // Gone already with an earlier removal's composite cascade.
      if (pRow) QM(RemoveMarked(pRow, oRemoval.pClass->sName, oRemoval.lKind));
    }
  } catch (...) {
    QM_REPORT();
  }
}

// Deletes a marked row through RemoveObjects and files the dependents that went with it under the
// row's class name and object ID.
void ReconcileSelected::RemoveMarked(const Ptr<Row>& pRow, const std::string& sClassName,
                                     std::int32_t lKind) {
  QM_ROUTINE("ReconcileSelected_RemoveMarked - ");
  try {
    // Read first, because the row is gone once RemoveObjects has succeeded.
    const std::int32_t lOID = QM(Must(pRow)->OID());
    // GetRelatedForTree appends to this list, so without the reset the dependents of an earlier
    // removal would be filed under this row as well.
    m_vecCascade.clear();
    if (!QM(RemoveObjects(pRow))) return;
    m_mapCascades[{sClassName, lOID}] = std::move(m_vecCascade);
    // The target does not hold a new row, so its removal leaves no delete to post and is noted
    // separately. A removed update is a row the target does hold.
    if (lKind == kDifferenceInsert) QM(m_vecDropped.emplace_back(sClassName, lOID));
  } catch (...) {
    QM_REPORT();
  }
}

// Switches off automatic annotation in the annotation classes that hang off pObjClass.
// CheckInserts calls it for a feature class even when there are no inserts, so it is off before
// ProcessDeletes creates rows of that class again.
void ReconcileSelected::DisableAnnoAutoCreate(const Ptr<ObjectClass>& pObjClass) {
  QM_ROUTINE("ReconcileSelected_DisableAnnoAutoCreate - ");
  try {
    AnnoExtCollection& colAnnoExt =
        QM(reconcile::Existing(m_colAnnoExt, reconcile::kNoRunRecorded));
    Ptr<EnumRelationshipClass> pRelClasses =
        QM(Must(Must(pObjClass)->RelationshipClasses(kRoleOrigin)));
    QM(pRelClasses->Reset());
    Ptr<RelationshipClass> pRelClass = QM(pRelClasses->Next());
    while (pRelClass) {
      Ptr<FeatureClass> pDestination =
          QM(facet_or_nothing<FeatureClass>(pRelClass->DestinationClass()));
      // A destination that is not a feature class comes back as null and is passed over.
      if (pDestination && QM(pDestination->FeatureType()) == kFeatureTypeAnnotation) {
        Ptr<AnnotationClassExtension> pAnnoExt =
            QM(facet<AnnotationClassExtension>(pDestination->Extension()));
        // Only what this run switches off is switched on again at its end.
        if (QM(pAnnoExt->AutoCreate())) {
          // An annotation class reached through two relationship classes is recorded once, since
          // the second time its automatic creation is already off.
          QM(pAnnoExt->SetAutoCreate(false));
          QM(colAnnoExt.Add(pAnnoExt, KeyOf(pDestination->ObjectClassID())));
        }
      }
      pRelClass = QM(pRelClasses->Next());
    }
  } catch (...) {
    QM_REPORT();
  }
}

}  // namespace quillmark
