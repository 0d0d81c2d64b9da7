/*
 * Publishes the add-in's classes to the host through one table that pairs each class name with a
 * factory. Registration and unregistration walk that table, and the class lookup searches it by
 * the same composed identifier, so the three agree on names. Objects come from the factory handed
 * out, while the unload answer rests on the shared count of live objects.
 */
#include "quillmark/frame/entry_points.h"

#include <vector>
#include <memory>
#include <string>

#include "quillmark/build_status/mark_as_deleted.h"
#include "quillmark/build_status/post_selected_ext.h"
#include "quillmark/frame/live_objects.h"
#include "quillmark/post_selected/post_selected.h"
#include "quillmark/reconcile_selected/node_object.h"
#include "quillmark/reconcile_selected/reconcile_selected.h"
#include "quillmark/version_switch/change_version_util.h"

namespace {

namespace platform = quillmark::platform;

constexpr const char* kIdentifierPrefix = "Quillmark.";
constexpr const char* kThreadingModel = "Apartment";

template <class T>
class FactoryOf : public platform::ClassFactory {
 public:
  // The new object is owned by the returned pointer alone; the factory keeps no reference to it.
  platform::Ptr<platform::Object> CreateInstance() override { return std::make_shared<T>(); }
};

struct PublicClass {
  const char* name;
  platform::ClassFactory* factory;
};

// The factories live as long as the library is loaded.
const std::vector<PublicClass>& PublicClasses() {
  // Function-local statics are built on the first call and keep their addresses, so the raw
  // pointers in the table, and those given to the host, stay valid between calls.
  static FactoryOf<quillmark::ReconcileSelected> reconcile_selected;
  static FactoryOf<quillmark::NodeObject> node_object;
  static FactoryOf<quillmark::ChangeVersionUtil> change_version_util;
  static FactoryOf<quillmark::PostSelected> post_selected;
  static FactoryOf<quillmark::MarkAsDeleted> mark_as_deleted;
  static FactoryOf<quillmark::PostSelectedExt> post_selected_ext;
  static const std::vector<PublicClass> classes{
      {"ReconcileSelected", &reconcile_selected},
      {"ChangeVersionUtil", &change_version_util},
      {"NodeObject", &node_object},
      {"PostSelected", &post_selected},
      {"MarkAsDeleted", &mark_as_deleted},
      {"PostSelectedExt", &post_selected_ext},
  };
  return classes;
}

// Registration, removal and lookup must all build the name here; "NodeObject" becomes
// "Quillmark.NodeObject".
std::string IdentifierOf(const PublicClass& c) { return kIdentifierPrefix + std::string(c.name); }

}  // namespace

// No failure crosses the C boundary: each entry point answers a result code.

std::int32_t DllRegisterServer(platform::ComponentRegistrar* registrar) {
  if (!registrar) return platform::kFail;
  try {
    for (const auto& c : PublicClasses()) registrar->RegisterClass({IdentifierOf(c), kThreadingModel});
    return platform::kOk;
  } catch (...) {
    return platform::kFail;
  }
}

std::int32_t DllUnregisterServer(platform::ComponentRegistrar* registrar) {
  if (!registrar) return platform::kFail;
  try {
    for (const auto& c : PublicClasses()) registrar->UnregisterClass(IdentifierOf(c));
    return platform::kOk;
  } catch (...) {
    return platform::kFail;
  }
}

std::int32_t DllGetClassObject(const char* class_id, platform::ClassFactory** factory) {
  if (!factory) return platform::kFail;
  *factory = nullptr;
  // The output is cleared before this check, so a null or unknown class name leaves the caller
  // with a null factory instead of an old pointer.
  if (!class_id) return platform::kClassNotAvailable;
  for (const auto& c : PublicClasses()) {
    // This compares text, not addresses, because the left side is a std::string; the match is
    // exact, including case.
    if (IdentifierOf(c) == class_id) {
      *factory = c.factory;
      return platform::kOk;
    }
  }
  return platform::kClassNotAvailable;
}

std::int32_t DllCanUnloadNow() {
  // kFalse is 1, not a failure code: it tells the host that objects still exist.
  return quillmark::frame::LiveObject::Count() == 0 ? platform::kOk : platform::kFalse;
}
