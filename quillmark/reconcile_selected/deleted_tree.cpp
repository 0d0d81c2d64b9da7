// The deleted-features tree: the deletes of the walk listed per class, their
// dependent deletes hung beneath them, the user's choice, and the restoring
// of every delete left unchecked.
#include <memory>

#include "quillmark/build_status/build_status.h"
#include "quillmark/frame/error_report.h"
#include "quillmark/platform/codes.h"
#include "quillmark/reconcile_selected/reconcile_selected.h"
#include "quillmark/reconcile_selected/walk_support.h"

namespace quillmark {

using namespace platform;
using platform::ui::NodePtr;
using reconcile::KeyOf;

namespace {

// The second "."-field of a text that has one: OWNER.POLES gives POLES,
// A.B.C gives B.
std::string ShortenedNodeText(const std::string& sText) {
  const auto lFirstDot = sText.find('.');
  if (lFirstDot == std::string::npos) return sText;
  const auto lSecondDot = sText.find('.', lFirstDot + 1);
  // For A.B.C the dots stand at 1 and 3, so one character is taken from position 2, giving B. With
  // a single dot, everything after it is taken. A text that ends in its only dot gives an empty
  // text.
  return sText.substr(lFirstDot + 1, lSecondDot == std::string::npos ? std::string::npos
                                                                     : lSecondDot - lFirstDot - 1);
}

}  // namespace

// Lists one class's deletes as a class node with a row node for each, and files their IDs in
// m_colDeletes. The walk calls it after the marked rows have been removed, because the dependents
// removed with them are recorded in m_colRelated and would otherwise be offered to the user as
// deletes of their own.
void ReconcileSelected::CheckDeletes(const Ptr<DifferenceCursor>& pCursor,
                                     std::int32_t /*lDatasetType*/,
                                     const Ptr<ObjectClass>& pObjClass) {
  QM_ROUTINE("ReconcileSelected_CheckDeletes - ");
  try {
    SelectedCollection& colDeletes =
        QM(reconcile::Existing(m_colDeletes, reconcile::kNoRunRecorded));
    const SelectedCollection& colRelated =
        QM(reconcile::Existing(m_colRelated, reconcile::kNoRunRecorded));
    const std::int32_t lClassID = QM(Must(pObjClass)->ObjectClassID());
    // Dependents of features marked deleted that the run dealt with itself.
    const std::shared_ptr<SelectedFeatures> pRecorded = colRelated.Find(KeyOf(lClassID));
    // The list and the class node are made together at the first delete that is to be offered. A
    // class whose deletes were all dealt with by the run itself therefore leaves no empty node in
    // the tree.
    std::shared_ptr<SelectedFeatures> pListed;
    NodePtr pClassNode;

    std::int32_t lOID = -1;
    Ptr<Row> pRow;
    QM(Must(pCursor)->Next(lOID, pRow));
    // The object ID ends the loop, not the row. pRow is not read here, so a delete that comes
    // without a row is listed as well.
    while (lOID > -1) {
      if (!(pRecorded && QM(pRecorded->Contains(lOID)))) {
        if (!pListed) {
          // The counter goes up before every node, which keeps keys distinct within a walk:
          // starting from 0, the first class node gets 1 and its first row 2.
          ++m_lNodeCount;
          pClassNode = QM(AddNodeToTree(pObjClass, lClassID, nullptr, KeyOf(m_lNodeCount),
                                        pObjClass->AliasName(), true, -1));
          pListed = std::make_shared<SelectedFeatures>();
          QM(pListed->SetObjectClassID(lClassID));
        }
        ++m_lNodeCount;
        // Only a row listed under its class node can be taken out again.
        NodePtr pRowNode = QM(AddNodeToTree(pObjClass, lOID, pClassNode, KeyOf(m_lNodeCount),
                                            KeyOf(lOID), false, -1));
        // Either node may be null, since AddNodeToTree resets its result when it fails.
        if (pClassNode && pRowNode) m_mapListedRows[reconcile::RowKeyOf(lClassID, lOID)] = pRowNode;
        QM(pListed->Add(lOID));
      }
      QM(pCursor->Next(lOID, pRow));
    }
    // GetRelatedForTree looks dependents up in this collection, so a delete missing from it would
    // not be hung beneath its parent.
    if (pListed && pListed->Count() > 0) QM(colDeletes.Add(pListed, KeyOf(lClassID)));
  } catch (...) {
    QM_REPORT();
  }
}

// Makes the tree node and the NodeObject that describes it under one shared key, "a" plus sKey, so
// 7 becomes a7. Other methods get from a node to its object through that key, so the two have to
// be added and removed together. lID is a class ID for a class or relationship node and an object
// ID for a row node.
NodePtr ReconcileSelected::AddNodeToTree(const Ptr<ObjectClass>& pObjClass, std::int32_t lID,
                                         const NodePtr& pParNode, const std::string& sKey,
                                         std::string sText, bool bIsClass,
                                         std::int32_t lRelFieldIndex) {
  QM_ROUTINE("ReconcileSelected_AddNodeToTree - ");
  NodePtr pNode;
  try {
    NodeCollection& colNodes = QM(reconcile::Existing(m_colNodes, reconcile::kNoRunRecorded));
    ui::TreeView& tvwDeleted =
        QM(reconcile::Existing(m_frmDeleted, reconcile::kNoPicker).tvwDeleted);
    sText = QM(ShortenedNodeText(sText));
    const std::string sNodeKey = "a" + sKey;
    auto pNodeObject = QM(std::make_shared<NodeObject>());
    // Only top-level nodes carry a class ID as tag.
    pNode = QM(tvwDeleted.Add(pParNode, sNodeKey, sText, kImageUnchecked));
    QM(pNode->SetTag(pParNode ? 0 : lID));

    QM(pNodeObject->SetAliasName(Must(pObjClass)->AliasName()));
    QM(pNodeObject->SetClassName(facet<Dataset>(pObjClass)->Name()));
    QM(pNodeObject->SetID(lID));
    const bool bFeatureClass = QM(offers<FeatureClass>(pObjClass));
    // The walks over the tree choose between OpenFeatureClass and OpenTable by the type of the
    // class or relationship node, so a wrong type here would open the class the wrong way later.
    if (bIsClass)
      QM(pNodeObject->SetNodeType(bFeatureClass ? nodeTypeFC : nodeTypeTable));
    else
      QM(pNodeObject->SetNodeType(bFeatureClass ? nodeTypeFeature : nodeTypeRow));
    QM(pNodeObject->SetRelFieldIndex(lRelFieldIndex));
    QM(colNodes.Add(pNodeObject, sNodeKey));
  } catch (...) {
    QM_REPORT();
    pNode.reset();
  }
  return pNode;
}

// Takes a delete out of the top level once it has been hung beneath the row it depends on. A row
// without an entry in m_mapListedRows is left alone. That is the case for a dependent reached from
// a second parent: its top-level node went the first time, and it now stands beneath both parents.
void ReconcileSelected::RemoveNodeFromTree(std::int32_t lClassID, std::int32_t lOID) {
  QM_ROUTINE("ReconcileSelected_RemoveNodeFromTree - ");
  try {
    NodeCollection& colNodes = QM(reconcile::Existing(m_colNodes, reconcile::kNoRunRecorded));
    ui::TreeView& tvwDeleted =
        QM(reconcile::Existing(m_frmDeleted, reconcile::kNoPicker).tvwDeleted);
    const auto listed = m_mapListedRows.find(reconcile::RowKeyOf(lClassID, lOID));
    if (listed == m_mapListedRows.end()) return;
    const NodePtr pRowNode = listed->second;
    // The parent and its number of children are read while the row node is still in the tree.
    const NodePtr pClassNode = QM(pRowNode->Parent());
    m_mapListedRows.erase(listed);

    const int lChildren = QM(pClassNode->Children());
    QM(colNodes.Remove(pRowNode->Key()));
    QM(tvwDeleted.Remove(pRowNode->Index()));
    // The count was taken before the removal, so 1 means this row was the last one and its class
    // node would stay behind empty.
    if (lChildren == 1) {
      QM(colNodes.Remove(pClassNode->Key()));
      QM(tvwDeleted.Remove(pClassNode->Index()));
    }
  } catch (...) {
    QM_REPORT();
  }
}

// Turns the flat list of deletes into a hierarchy. The relations are read in the target, because
// the temporary version no longer holds the deleted rows. It has to wait until all classes are
// listed, since a dependent may belong to a class that was walked after its parent's.
void ReconcileSelected::AddRelatedToTree() {
  QM_ROUTINE("ReconcileSelected_AddRelatedToTree - ");
  try {
    const NodeCollection& colNodes = QM(reconcile::Existing(m_colNodes, reconcile::kNoRunRecorded));
    ui::TreeView& tvwDeleted =
        QM(reconcile::Existing(m_frmDeleted, reconcile::kNoPicker).tvwDeleted);
    Ptr<FeatureWorkspace> pTargetWorkspace = QM(facet<FeatureWorkspace>(m_pTargetVersion));
    NodePtr pClassNode = QM(tvwDeleted.Item(1));
    while (pClassNode) {
      const Ptr<NodeObject> pClassObject = colNodes.Find(pClassNode->Key());
      if (!pClassObject) return;
      // Opened by its own name: an alias may be another class's name.
      const std::string sClassName = QM(pClassObject->ClassName());
      Ptr<ObjectClass> pTargetClass;
      if (pClassObject->NodeType() != nodeTypeTable)
        pTargetClass = QM(pTargetWorkspace->OpenFeatureClass(sClassName));
      else
        pTargetClass = QM(facet_or_nothing<ObjectClass>(pTargetWorkspace->OpenTable(sClassName)));
      if (!pTargetClass) {
        QM(frame::ShowMessage("Problem in AddRelatedToTree, could not find class " +
                              pClassObject->AliasName() + " !!!"));
        return;
      }
      Ptr<Table> pTargetTable = QM(facet<Table>(pTargetClass));
      // Each next sibling is read once its node has been dealt with, so
      // nodes moved meanwhile are not visited.
      for (NodePtr pRowNode = QM(pClassNode->Child()); pRowNode; pRowNode = QM(pRowNode->Next())) {
        const Ptr<NodeObject>& pRowObject = QM(colNodes.Item(pRowNode->Key()));
        // A row that the target does not hold has no relations to read there, so it stays listed
        // without dependents.
        if (Ptr<Row> pRow = QM(RowIfHeld(pTargetTable, pRowObject->ID())))
          QM(GetRelatedForTree(pRow, pTargetClass, pRowNode, false));
      }
      // The class node is still in the tree here. The row being visited is on its own chain and so
      // is not moved out, which leaves the class node with at least one child.
      pClassNode = QM(pClassNode->Next());
    }
  } catch (...) {
    QM_REPORT();
  }
}

// Works in two modes on the rows that depend on pRow. Listing mode hangs those that are deletes
// too beneath pParNode; remove mode records and stamps the composite dependents of a row that is
// about to be deleted. The chain is passed by value, so each branch knows its own ancestors: a row
// reached by two branches is handled on both, while A to B and back to A stops at the second A.
void ReconcileSelected::GetRelatedForTree(const Ptr<Row>& pRow, const Ptr<ObjectClass>& pObjClass,
                                          const NodePtr& pParNode, bool bRemove, RowChain chain) {
  QM_ROUTINE("ReconcileSelected_GetRelatedForTree - ");
  try {
    // The row joins the chain before its dependents are looked at, so a relationship that leads
    // straight back to it ends here.
    QM(chain.emplace_back(Must(pObjClass)->ObjectClassID(), Must(pRow)->OID()));
    Ptr<EnumRelationshipClass> pRelClasses = QM(Must(pObjClass->RelationshipClasses(kRoleOrigin)));
    QM(pRelClasses->Reset());
    Ptr<RelationshipClass> pRelClass = QM(pRelClasses->Next());
    while (pRelClass) {
      // Remove mode follows composite relationship classes only.
      if (bRemove && !QM(pRelClass->IsComposite())) {
        pRelClass = QM(pRelClasses->Next());
        continue;
      }
      Ptr<ObjectSet> pDependents = QM(Must(pRelClass->RelatedObjects(pRow)));
      if (QM(pDependents->Count()) < 1) {
        pRelClass = QM(pRelClasses->Next());
        continue;
      }
      QM(pDependents->Reset());
      Ptr<Row> pDependent = QM(pDependents->Next());
      // Looked up once, on the first dependent, and used for all of them, since they are rows of
      // the same destination class. The count above ensures that there is a first one.
      const std::int32_t lStatusIndex =
          QM(Must(Must(pDependent)->Fields())->FindField(kBuildStatusField));
      Ptr<ObjectClass> pDestination = QM(Must(pRelClass->DestinationClass()));
      const std::int32_t lDestinationID = QM(pDestination->ObjectClassID());
      NodePtr pRelNode;
      while (pDependent) {
        const std::int32_t lDependentOID = QM(pDependent->OID());
        // A row met again on the current chain is already being dealt with.
        if (!reconcile::IsOnChain(chain, lDestinationID, lDependentOID)) {
          if (!bRemove) {
            const SelectedCollection& colDeletes =
                QM(reconcile::Existing(m_colDeletes, reconcile::kNoRunRecorded));
            std::shared_ptr<SelectedFeatures> pListed =
                QM(GetIDList(colDeletes, facet<ObjectClass>(pDependent->Table())->ObjectClassID()));
            // A dependent that is not a listed delete is passed over, and nothing beneath it is
            // looked at.
            if (pListed && QM(pListed->Contains(lDependentOID))) {
              if (!pRelNode) {
                ++m_lNodeCount;
                pRelNode =
                    QM(AddNodeToTree(pDestination, lDestinationID, pParNode, KeyOf(m_lNodeCount),
                                     pRelClass->ForwardLabel(), true, -1));
              }
              // The dependent is re-linked to its restored origin only when
              // the relationship is keyed on the origin's object ID.
              std::int32_t lRelFieldIndex = -1;
              const std::string sOriginOIDField =
                  QM(Must(pRelClass->OriginClass())->OIDFieldName());
              // Otherwise the index stays -1 and UpdateRow writes no key, so the foreign key
              // copied from the target stands.
              if (QM(pRelClass->OriginPrimaryKey()) == sOriginOIDField)
                lRelFieldIndex =
                    QM(Must(pDependent->Fields())->FindField(pRelClass->OriginForeignKey()));
              ++m_lNodeCount;
              NodePtr pRelRowNode =
                  QM(AddNodeToTree(pDestination, lDependentOID, pRelNode, KeyOf(m_lNodeCount),
                                   KeyOf(lDependentOID), false, lRelFieldIndex));
              QM(RemoveNodeFromTree(lDestinationID, lDependentOID));
              // The dependent may have been visited at the top level already, with its own
              // dependents beneath the node just removed. Descending again lists them beneath the
              // new node.
              QM(GetRelatedForTree(pDependent, pDestination, pRelRowNode, false, chain));
            }
          } else {
            // The dependents are recorded here but not deleted. RemoveObjects deletes the top row
            // after this call, and the composite relationship takes them along.
            SelectedCollection& colRelated =
                QM(reconcile::Existing(m_colRelated, reconcile::kNoRunRecorded));
            std::shared_ptr<SelectedFeatures> pRecorded = colRelated.Find(KeyOf(lDestinationID));
            // One list is kept per destination class, under the same key by which CheckDeletes
            // looks it up to leave these rows out.
            if (!pRecorded) {
              pRecorded = std::make_shared<SelectedFeatures>();
              QM(pRecorded->SetObjectClassID(lDestinationID));
              QM(pRecorded->Add(lDependentOID));
              QM(colRelated.Add(pRecorded, KeyOf(lDestinationID)));
            } else {
              QM(pRecorded->Add(lDependentOID));
            }
            // RemoveMarked empties this list before a removal and files it under the removed row
            // afterwards.
            QM(m_vecCascade.emplace_back(facet<Dataset>(pDestination)->Name(), lDependentOID));
            // A build status at position 0 counts as missing here, as it does when inserts are
            // stamped.
            if (lStatusIndex > 0) {
              QM(pDependent->SetValue(lStatusIndex, Value(kBuildStatusDeleted)));
              QM(pDependent->Store());
            }
            QM(GetRelatedForTree(pDependent, pDestination, nullptr, true, chain));
          }
        }
        pDependent = QM(pDependents->Next());
      }
      pRelClass = QM(pRelClasses->Next());
    }
  } catch (...) {
    QM_REPORT();
  }
}

// Offers the listed deletes and restores those the user leaves unchecked. The hierarchy has to be
// complete before the picker opens, and the tree is read again after it closes.
void ReconcileSelected::ProcessDeletes(const Ptr<FeatureWorkspace>& pTempWorkspace,
                                       const Ptr<FeatureWorkspace>& pTargetWorkspace) {
  QM_ROUTINE("ReconcileSelected_ProcessDeletes - ");
  try {
    frmDeleted& frmPicker = QM(reconcile::Existing(m_frmDeleted, reconcile::kNoPicker));
    // Without a class node and a row node there is no delete to offer.
    if (QM(frmPicker.tvwDeleted.Count()) < 2) return;
    QM(AddRelatedToTree());
    // The choice comes back in the node images, not in a result of this call. Nodes start
    // unchecked, so a delete the user does not touch is restored.
    QM(frmPicker.ShowModal());
    // Starts at the first class node and reaches the others as its siblings. The parent ID of -1
    // means that a top-level row gets no key written.
    QM(AddDeletedRows(frmPicker.tvwDeleted.Item(1), pTempWorkspace, pTargetWorkspace, -1));
  } catch (...) {
    QM_REPORT();
  }
}

// Levels alternate: pNode and its siblings are class or relationship nodes, their children are
// rows, and a row's children are relationship nodes again. A parent is restored before its
// dependents. If row 5 is unchecked and an unchecked dependent 12 is keyed on its object ID, 5 is
// created first, then 12 is created and its foreign key set to 5.
void ReconcileSelected::AddDeletedRows(const NodePtr& pNode,
                                       const Ptr<FeatureWorkspace>& pTempWorkspace,
                                       const Ptr<FeatureWorkspace>& pTargetWorkspace,
                                       std::int32_t lParentOID) {
  QM_ROUTINE("ReconcileSelected_AddDeletedRows - ");
  try {
    const NodeCollection& colNodes = QM(reconcile::Existing(m_colNodes, reconcile::kNoRunRecorded));
    for (NodePtr pGroupNode = pNode; pGroupNode; pGroupNode = QM(pGroupNode->Next())) {
      for (NodePtr pChild = QM(pGroupNode->Child()); pChild; pChild = QM(pChild->Next())) {
        // Checked deletes are posted, with everything beneath them.
        if (pChild->Image() != kImageUnchecked) continue;
        const Ptr<NodeObject>& pChildObject = QM(colNodes.Item(pChild->Key()));
        // The class node or relationship node the row is listed under.
        const Ptr<NodeObject>& pParentObject = QM(colNodes.Item(pGroupNode->Key()));
        // Opened by its own name: an alias may be another class's name.
        const std::string sClassName = QM(pParentObject->ClassName());
        Ptr<Table> pTempTable;
        Ptr<Table> pTargetTable;
        // The type is taken from the group node because row nodes carry nodeTypeFeature or
        // nodeTypeRow, which this comparison could not tell from a feature class.
        if (pParentObject->NodeType() != nodeTypeTable) {
          pTempTable = QM(facet<Table>(pTempWorkspace->OpenFeatureClass(sClassName)));
          pTargetTable = QM(facet<Table>(pTargetWorkspace->OpenFeatureClass(sClassName)));
        } else {
          pTempTable = QM(Must(Must(pTempWorkspace)->OpenTable(sClassName)));
          pTargetTable = QM(Must(Must(pTargetWorkspace)->OpenTable(sClassName)));
        }
        // The row comes back under its own object ID, so whatever refers to
        // it in the target stays whole. A delete listed beneath two parents
        // comes back once: the copy already links it to both.
        const std::int32_t lOID = pChildObject->ID();
        if (!QM(RowIfHeld(pTempTable, lOID))) {
          Ptr<Row> pRestored = QM(Must(pTempTable->CreateRowWithID(lOID)));
          // The field values come from the target, which still holds the row. The parent's ID is
          // written last, and only if the node has a key field.
          QM(UpdateRow(pRestored, pTargetTable, lOID, lParentOID, pChildObject->RelFieldIndex()));
        }
        // Also done for a row that was held already, because unchecked deletes beneath this second
        // node still have to be looked at.
        if (QM(pChild->Children()) > 0)
          QM(AddDeletedRows(pChild->Child(), pTempWorkspace, pTargetWorkspace, lOID));
      }
    }
  } catch (...) {
    QM_REPORT();
  }
}

}  // namespace quillmark
