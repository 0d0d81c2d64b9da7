// The host's component model: command and extension interfaces, the entry
// points of an in-process component library, and the process-wide runtime
// through which code creates platform objects by class name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quillmark/platform/object.h"

namespace quillmark::platform {

// A command's picture: the address of a ui::Bitmap that the command's library
// keeps while it is loaded; 0 for none.
using BitmapHandle = std::uintptr_t;

// The host's command interface.
class Command : public virtual Object {
 public:
  QM_FACET(Command);
  virtual bool ICommand_Enabled() = 0;
  virtual bool ICommand_Checked() = 0;
  virtual std::string ICommand_Name() = 0;
  virtual std::string ICommand_Caption() = 0;
  virtual std::string ICommand_Tooltip() = 0;
  virtual std::string ICommand_Message() = 0;
  virtual std::string ICommand_HelpFile() = 0;
  virtual std::int32_t ICommand_HelpContextID() = 0;
  virtual BitmapHandle ICommand_Bitmap() = 0;
  virtual std::string ICommand_Category() = 0;
  virtual void ICommand_OnCreate(const Ptr<Object>& hook) = 0;
  virtual void ICommand_OnClick() = 0;
};

// The host's extension interface.
class Extension : public virtual Object {
 public:
  QM_FACET(Extension);
  virtual std::string IExtension_Name() = 0;
  virtual void IExtension_Startup(const Ptr<Object>& initializationData) = 0;
  virtual void IExtension_Shutdown() = 0;
};

// ---- component library entry points -------------------------------------

// Result codes of the entry points.
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kFalse = 1;
inline constexpr std::int32_t kClassNotAvailable = -2147221231;  // 0x80040111
inline constexpr std::int32_t kFail = -2147467259;               // 0x80004005

// What a library's registration writes, kept by the host (never the library).
struct ClassRegistration {
  std::string class_id;         // "Quillmark." + class name
  std::string threading_model;  // "Apartment"
};

// The host's registry, handed to DllRegisterServer / DllUnregisterServer.
class ComponentRegistrar {
 public:
  virtual ~ComponentRegistrar() = default;
  virtual void RegisterClass(const ClassRegistration& registration) = 0;
  virtual void UnregisterClass(const std::string& class_id) = 0;
};

// Hands out new objects of one public class.
class ClassFactory {
 public:
  virtual ~ClassFactory() = default;
  virtual Ptr<Object> CreateInstance() = 0;
};

// The four entry points a component library exports with C linkage.
using DllRegisterServerFn = std::int32_t (*)(ComponentRegistrar* registrar);
using DllUnregisterServerFn = std::int32_t (*)(ComponentRegistrar* registrar);
// Sets *factory to the library's factory for class_id (owned by the
// library, alive until it is unloaded) or answers kClassNotAvailable.
using DllGetClassObjectFn = std::int32_t (*)(const char* class_id, ClassFactory** factory);
// kOk when no object of the library is alive, kFalse otherwise.
using DllCanUnloadNowFn = std::int32_t (*)();

// ---- creatable platform objects -------------------------------------------

// The database and the host register the classes that other code creates
// "new" (DataChanges, ObjectSet, TablePairSet); the add-in creates them by
// name. Lives in the shared platform runtime, one per process.
void RegisterCreatableClass(const std::string& class_name, std::function<Ptr<Object>()> factory);
void UnregisterCreatableClass(const std::string& class_name);
// Fails with a description naming the class when nothing registered it.
Ptr<Object> CreateObject(const std::string& class_name);

template <class T>
Ptr<T> CreateNew(const std::string& class_name) {
  return facet<T>(CreateObject(class_name));
}

}  // namespace quillmark::platform
