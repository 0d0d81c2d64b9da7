/*
 * Keeps one process-wide map from class name to factory function, guarded by a mutex, and creates
 * objects by looking their names up in it.
 */
#include "quillmark/platform/component.h"

#include <mutex>
#include <unordered_map>

namespace quillmark::platform {

namespace {
struct Creatables {
  std::mutex mutex;
  std::unordered_map<std::string, std::function<Ptr<Object>()>> factories;
};
Creatables& TheCreatables() {
  static Creatables creatables;
  return creatables;
}
}  // namespace

void RegisterCreatableClass(const std::string& class_name, std::function<Ptr<Object>()> factory) {
  auto& c = TheCreatables();
  std::lock_guard lock(c.mutex);
  // Registering a name again replaces its earlier factory.
  c.factories[class_name] = std::move(factory);
}

void UnregisterCreatableClass(const std::string& class_name) {
  auto& c = TheCreatables();
  std::lock_guard lock(c.mutex);
  c.factories.erase(class_name);
}

Ptr<Object> CreateObject(const std::string& class_name) {
  // The factory is copied out under the lock and called after its release, so it may itself create
  // or register classes without deadlocking on this non-recursive mutex.
  std::function<Ptr<Object>()> factory;
  {
    auto& c = TheCreatables();
    std::lock_guard lock(c.mutex);
    auto it = c.factories.find(class_name);
    if (it == c.factories.end())
      throw PlatformError("Class not registered: " + class_name);
    factory = it->second;
  }
  return factory();
}

}  // namespace quillmark::platform
