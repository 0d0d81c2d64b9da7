/*
 * Loads a shared library with dlopen, resolves its four entry points up front, and uses them to
 * register, unregister and create classes. A code other than kOk or a missing object becomes a
 * PlatformError. On destruction the library is closed only if it then agrees to unload.
 */
#include "host/component_library.h"

#include <dlfcn.h>

namespace host {

using platform::PlatformError;

ComponentLibrary::ComponentLibrary(const std::string& path) : path_(path) {
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps this
  // library's symbols out of the lookups of libraries loaded afterwards.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    throw PlatformError("Cannot load the component library " + path + ": " +
                        (why ? why : "unknown reason"));
  }
  // The destructor does not run when a constructor throws, so the handle has to be closed here.
  try {
    register_ = reinterpret_cast<platform::DllRegisterServerFn>(Entry("DllRegisterServer"));
    unregister_ = reinterpret_cast<platform::DllUnregisterServerFn>(Entry("DllUnregisterServer"));
    get_class_object_ = reinterpret_cast<platform::DllGetClassObjectFn>(Entry("DllGetClassObject"));
    can_unload_now_ = reinterpret_cast<platform::DllCanUnloadNowFn>(Entry("DllCanUnloadNow"));
  } catch (...) {
    dlclose(handle_);
    throw;
  }
}

ComponentLibrary::~ComponentLibrary() {
  // On a refusal the handle stays open, which keeps the code mapped for objects still in use.
  if (CanUnloadNow()) dlclose(handle_);
}

void* ComponentLibrary::Entry(const char* name) {
  void* entry = dlsym(handle_, name);
  if (!entry)
    throw PlatformError("The component library " + path_ + " does not export " + name);
  return entry;
}

void ComponentLibrary::Register(platform::ComponentRegistrar& registrar) {
  if (std::int32_t code = register_(&registrar); code != platform::kOk)
    throw PlatformError("DllRegisterServer of " + path_ + " failed with code " +
                        std::to_string(code));
}

void ComponentLibrary::Unregister(platform::ComponentRegistrar& registrar) {
  if (std::int32_t code = unregister_(&registrar); code != platform::kOk)
    throw PlatformError("DllUnregisterServer of " + path_ + " failed with code " +
                        std::to_string(code));
}

Ptr<platform::Object> ComponentLibrary::CreateInstance(const std::string& class_id) {
  platform::ClassFactory* factory = nullptr;
  // A kOk that leaves factory null counts as a refusal too.
  if (get_class_object_(class_id.c_str(), &factory) != platform::kOk || !factory)
    throw PlatformError("The component library " + path_ + " does not offer the class " +
                        class_id);
  auto object = factory->CreateInstance();
  if (!object) throw PlatformError("The factory of " + class_id + " made nothing");
  return object;
}

bool ComponentLibrary::CanUnloadNow() { return can_unload_now_() == platform::kOk; }

}  // namespace host
