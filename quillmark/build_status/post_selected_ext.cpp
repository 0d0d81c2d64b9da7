#include "quillmark/build_status/post_selected_ext.h"

#include "quillmark/build_status/build_status.h"
#include "quillmark/frame/error_report.h"

namespace quillmark {

using namespace platform;

std::string PostSelectedExt::IExtension_Name() { return "Quillmark.PostSelectedExt"; }

void PostSelectedExt::IExtension_Startup(const Ptr<Object>& initializationData) {
  m_pEditor = facet<Editor>(initializationData);
  m_pEditor->Subscribe(shared_from_this());
}

void PostSelectedExt::IExtension_Shutdown() {
  if (m_pEditor) m_pEditor->Unsubscribe(shared_from_this());
  m_pEditor.reset();
}

void PostSelectedExt::OnCreateFeature(const Ptr<Object>& obj) {
  QM_ROUTINE("PostSelectedExt_OnCreateFeature - ");
  try {
    Ptr<Object> pObject = QM(obj);
    const std::int32_t lIndex = QM(FindBuildStatusIndex(pObject));
    // A field at position 0 counts as missing, like -1.
    if (lIndex <= 0) return;
    // The editor writes the feature after this notification, so setting the
    // value is enough; the old value is not read.
    QM(facet<Row>(pObject)->SetValue(lIndex, Value(kBuildStatusDesign)));
  } catch (...) {
    QM_REPORT();
  }
}

std::int32_t PostSelectedExt::FindBuildStatusIndex(Ptr<Object>& obj) {
  QM_ROUTINE("PostSelectedExt_FindBuildStatusIndex - ");
  std::int32_t result = 0;
  try {
    // Rows of plain tables are never stamped.
    Ptr<Feature> pFeature = QM(facet_or_nothing<Feature>(obj));
    if (!pFeature) {
      QM(result = -1);
      return result;
    }
    QM(result = Must(pFeature->Fields())->FindField(kBuildStatusField));
  } catch (...) {
    QM_REPORT();
    result = 0;
  }
  return result;
}

}  // namespace quillmark
