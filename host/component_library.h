// One loaded component library and its four entry points.
#pragma once

#include <string>

#include "quillmark/platform/component.h"

namespace host {

namespace platform = quillmark::platform;
template <class T>
using Ptr = platform::Ptr<T>;

class ComponentLibrary {
 public:
  // Loads the library (dlopen) and finds its entry points; fails naming the
  // library and what is missing.
  explicit ComponentLibrary(const std::string& path);
  // Unloads the library when it allows it (DllCanUnloadNow answers kOk);
  // otherwise it stays loaded for the rest of the process, since objects of
  // its code are still alive.
  ~ComponentLibrary();
  ComponentLibrary(const ComponentLibrary&) = delete;
  ComponentLibrary& operator=(const ComponentLibrary&) = delete;

  const std::string& Path() const { return path_; }

  // DllRegisterServer / DllUnregisterServer; fail naming the library when
  // it answers anything but kOk.
  void Register(platform::ComponentRegistrar& registrar);
  void Unregister(platform::ComponentRegistrar& registrar);
  // A new object of the class, through DllGetClassObject and its factory;
  // fails naming the class when the library does not offer it.
  Ptr<platform::Object> CreateInstance(const std::string& class_id);
  // DllCanUnloadNow answers kOk.
  bool CanUnloadNow();

 private:
  void* Entry(const char* name);

  std::string path_;
  void* handle_ = nullptr;
  platform::DllRegisterServerFn register_ = nullptr;
  platform::DllUnregisterServerFn unregister_ = nullptr;
  platform::DllGetClassObjectFn get_class_object_ = nullptr;
  platform::DllCanUnloadNowFn can_unload_now_ = nullptr;
};

}  // namespace host
