// Moves the open map document from one version of a workspace to another.
#pragma once

#include <string>

#include "quillmark/platform/host.h"

namespace quillmark {

class ChangeVersionUtil : public virtual platform::Object {
 public:
  // Shows its message and raises the switch error number on any failure.
  void ChangeVersionByName(platform::Ptr<platform::MapDocument> pCartovalDoc,
                           platform::Ptr<platform::Object> pOldWorkspace, std::string sVersionName);
  // Shows its message on any failure and returns normally.
  void ChangeVersion(const platform::Ptr<platform::MapDocument>& pCartovalDoc,
                     const platform::Ptr<platform::Object>& pOldWorkspace,
                     const platform::Ptr<platform::Object>& pNewWorkspace);
  // (the re-pointing routines are declared by the implementation below)
};

}  // namespace quillmark
