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

void ReconcileSelected::CreateChildVersion() {
  QM_ROUTINE("ReconcileSelected_CreateChildVersion - ");
  Ptr<Object> pDesignWorkspace;
  // Between saving the design version and making the temporary version its
  // editing is stopped; a failure there starts it again.
  bool bDesignStopped = false;
  try {
    pDesignWorkspace = QM(Must(m_pEditor)->EditWorkspace());
    Ptr<Version> pDesignVersion = QM(facet<Version>(pDesignWorkspace));
    const std::string sTempName = QM(reconcile::TempVersionName(pDesignVersion->VersionName()));

    // The child starts at the design version's saved head, so its pending
    // edits are saved first or the selected ones among them would be lost.
    QM(m_pEditor->StopEditing(true));
    bDesignStopped = true;
    Ptr<Version> pTempVersion = QM(pDesignVersion->CreateVersion(sTempName));
    if (!pTempVersion) {
      QM(frame::ShowFailureMessage("Could not create child version!!!"));
      bDesignStopped = false;
      QM(m_pEditor->StartEditing(pDesignWorkspace));
      return;
    }
    bDesignStopped = false;

    auto pChangeVersion = QM(std::make_shared<ChangeVersionUtil>());
    QM(pChangeVersion->ChangeVersionByName(facet<MapDocument>(Must(m_pApp)->Document()),
                                           facet<FeatureWorkspace>(pDesignWorkspace),
                                           pTempVersion->VersionName()));
    QM(m_pEditor->StartEditing(facet<Workspace>(pTempVersion)));
  } catch (...) {
    QM_REPORT();
    if (bDesignStopped) {
      try {
        QM(m_pEditor->StartEditing(pDesignWorkspace));
      } catch (...) {
        QM_REPORT();
      }
    }
  }
}

void ReconcileSelected::EditChildVersion() {
  QM_ROUTINE("ReconcileSelected_EditChildVersion - ");
  bool bInOperation = false;
  try {
    QM(reconcile::Existing(m_frmDeleted, reconcile::kNoPicker).tvwDeleted.Clear());
    m_mapListedRows.clear();
    m_setSetBack.clear();
    Ptr<Object> pEditWorkspace = QM(Must(m_pEditor)->EditWorkspace());
    Ptr<VersionedWorkspace> pVersionedWorkspace = QM(facet<VersionedWorkspace>(pEditWorkspace));
    QM(m_pEditor->StartOperation());
    bInOperation = true;

    Ptr<FeatureWorkspace> pSourceWorkspace = QM(facet<FeatureWorkspace>(pVersionedWorkspace));
    Ptr<Version> pSourceVersion = QM(facet<Version>(pVersionedWorkspace));
    Ptr<FeatureWorkspace> pTargetWorkspace = QM(facet<FeatureWorkspace>(m_pTargetVersion));
    QM(m_pTargetVersion->RefreshVersion());

    Ptr<DataChanges> pDataChanges = QM(CreateNew<DataChanges>(reconcile::kDataChangesClass));
    QM(pDataChanges->Init(facet<Dataset>(pSourceVersion)->FullName(),
                          facet<Dataset>(m_pTargetVersion)->FullName()));
    Ptr<EnumModifiedClassInfo> pModifiedClasses = QM(Must(pDataChanges->ModifiedClasses()));
    m_lNodeCount = 0;

    // Pass 1 handles every class but the simple-junction classes, pass 2
    // those; both open and classify every modified class.
    for (int lPass = 1; lPass <= 2; ++lPass) {
      QM(pModifiedClasses->Reset());
      Ptr<ModifiedClassInfo> pClassInfo = QM(pModifiedClasses->Next());
      while (pClassInfo) {
        bool bOrphan = false;
        bool bJunction = false;
        const std::string sClassName = QM(pClassInfo->ChildClassName());
        Ptr<ObjectClass> pSourceClass;
        Ptr<ObjectClass> pTargetClass;
        if (QM(pClassInfo->DatasetType()) == kDatasetTypeFeatureClass) {
          Ptr<FeatureClass> pSourceFeatureClass =
              QM(Must(pSourceWorkspace->OpenFeatureClass(sClassName)));
          pSourceClass = pSourceFeatureClass;
          pTargetClass = QM(pTargetWorkspace->OpenFeatureClass(sClassName));
          if (QM(pSourceFeatureClass->FeatureType()) == kFeatureTypeSimpleJunction) {
            bJunction = true;
            Ptr<GeometricNetwork> pNetwork =
                QM(Must(facet<NetworkClass>(pSourceFeatureClass)->GeometricNetwork()));
            Ptr<FeatureClass> pOrphanClass = QM(Must(pNetwork->OrphanJunctionClass()));
            if (QM(pOrphanClass->ObjectClassID()) == pSourceFeatureClass->ObjectClassID())
              bOrphan = true;
          }
        } else {
          pSourceClass = QM(facet<ObjectClass>(pSourceWorkspace->OpenTable(sClassName)));
          pTargetClass = QM(facet<ObjectClass>(pTargetWorkspace->OpenTable(sClassName)));
        }

        if (bJunction == (lPass == 2)) {
          QM(Must(Must(m_pApp)->StatusBar())->SetMessage(0, kStatusPrefix + sClassName));
          Ptr<DifferenceCursor> pCursor = QM(pDataChanges->Extract(sClassName, kDifferenceInsert));
          QM(CheckInserts(pCursor, pClassInfo->DatasetType(), pSourceClass));
          pCursor = QM(pDataChanges->Extract(sClassName, kDifferenceUpdate));
          QM(CheckUpdates(pCursor, pClassInfo->DatasetType(), pSourceClass, pTargetClass));
          // The orphan junctions of a network come and go with its edges:
          // their deletes are never offered.
          if (!bOrphan) {
            pCursor = QM(pDataChanges->Extract(sClassName, kDifferenceDelete));
            QM(CheckDeletes(pCursor, pClassInfo->DatasetType(), pSourceClass));
          }
        }
        pClassInfo = QM(pModifiedClasses->Next());
      }
    }

    QM(ProcessDeletes(pSourceWorkspace, pTargetWorkspace));
    QM(m_pEditor->StopOperation(kEditOperationLabel));
    bInOperation = false;
  } catch (...) {
    QM_REPORT();
    // A walk cut short leaves a half-filtered temporary version; the open
    // operation is dropped with everything it did.
    if (bInOperation) frame::AbortOperationAfterReport(m_pEditor);
  }
}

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
      if (pDestination && QM(pDestination->FeatureType()) == kFeatureTypeAnnotation) {
        Ptr<AnnotationClassExtension> pAnnoExt =
            QM(facet<AnnotationClassExtension>(pDestination->Extension()));
        // Only what this run switches off is switched on again at its end.
        if (QM(pAnnoExt->AutoCreate())) {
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
