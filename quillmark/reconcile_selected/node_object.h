// The payload that stands beside each node of the deleted-features tree: what
// the later steps of a run need to find the node's rows again.
#pragma once

#include <cstdint>
#include <string>

#include "quillmark/frame/live_objects.h"
#include "quillmark/platform/collection.h"
#include "quillmark/platform/object.h"

namespace quillmark {

// What a node of the deleted-features tree stands for.
enum enumNodeType : std::int32_t {
  nodeTypeTable = 0,    // class or relationship node of a class that is not a feature class
  nodeTypeFC = 1,       // class or relationship node of a feature class
  nodeTypeRow = 2,      // row or related-row node of a class that is not a feature class
  nodeTypeFeature = 3,  // row or related-row node of a feature class
};

class NodeObject : public virtual platform::Object {
 public:
  // A list of values of the node's own, keyed by their decimal text; a value
  // already present is refused with a failure.
  void Add(std::int32_t lIndex);
  std::int32_t Item(std::int32_t lIndex) const;  // 1-based; fails outside 1..Count
  std::int32_t Count() const;

  // Class and relationship nodes: the class's ObjectClassID; row and
  // related-row nodes: the row's object ID.
  std::int32_t ID() const { return m_lID; }
  void SetID(std::int32_t lID) { m_lID = lID; }
  // On related-row nodes the position of the field that must receive the
  // object ID of the row restored above it; -1 when nothing is re-linked.
  std::int32_t RelFieldIndex() const { return m_lRelFieldIndex; }
  void SetRelFieldIndex(std::int32_t lRelFieldIndex) { m_lRelFieldIndex = lRelFieldIndex; }
  enumNodeType NodeType() const { return m_eNodeType; }
  void SetNodeType(enumNodeType eNodeType) { m_eNodeType = eNodeType; }
  // The full alias of the class whose rows the node stands for, as the tree
  // shows it. An alias need not be unique, so the class is never opened by it.
  const std::string& AliasName() const { return m_sAliasName; }
  void SetAliasName(std::string sAliasName) { m_sAliasName = std::move(sAliasName); }
  // The class's own name, unique in its database: the class is opened by it.
  const std::string& ClassName() const { return m_sClassName; }
  void SetClassName(std::string sClassName) { m_sClassName = std::move(sClassName); }

 private:
  platform::KeyedCollection<std::int32_t> m_colValues;
  std::int32_t m_lID = 0;
  std::int32_t m_lRelFieldIndex = -1;
  enumNodeType m_eNodeType = nodeTypeTable;
  std::string m_sAliasName;
  std::string m_sClassName;
  frame::LiveObject m_oLiveObject;
};

}  // namespace quillmark
