/*
 * Keeps the list of registered component classes in step between memory and a JSON file.
 * Registering or unregistering loads the library and hands Update a change function, which is
 * first tried on a copy of the list in memory. If that alters anything, the function runs again
 * under a file lock on what the file holds by then, so it must give the right result from any
 * starting list. Libraries reach the list only through a Registrar bound to their path, and the
 * list in memory is replaced last, once nothing can fail any more.
 */
#include "host/component_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "geodb/json_input.h"
#include "host/component_library.h"

namespace host {

using platform::PlatformError;

namespace {

constexpr const char* kRegistryFileName = "components.json";

// These spellings go into the file and must match the ones CategoryFromName accepts; otherwise
// Read would refuse a registry that Write had just saved.
const char* CategoryName(ComponentCategory category) {
  switch (category) {
    case ComponentCategory::kCommand: return "command";
    case ComponentCategory::kExtension: return "extension";
    case ComponentCategory::kOther: break;
  }
  return "other";
}

// An unknown name throws instead of falling back to kOther. Read turns that into a failure of the
// whole file, so an entry is never silently given another category.
ComponentCategory CategoryFromName(const std::string& name) {
  if (name == "command") return ComponentCategory::kCommand;
  if (name == "extension") return ComponentCategory::kExtension;
  if (name == "other") return ComponentCategory::kOther;
  throw PlatformError("unknown category \"" + name + "\"");
}

// What a library's DllRegisterServer / DllUnregisterServer says, applied to
// a list of registrations.
class Registrar : public platform::ComponentRegistrar {
 public:
  // Holds the list by reference, so a registrar must not outlive it. The change functions make a
  // new one on each run, because Update passes them a different list each time.
  Registrar(std::vector<RegisteredClass>& classes, std::string library)
      : classes_(classes), library_(std::move(library)) {}

  void RegisterClass(const platform::ClassRegistration& registration) override {
    // Dropping the library's earlier entry first means a class registered twice is listed once, at
    // the end. An entry of the same class id from another library stays beside it.
    UnregisterClass(registration.class_id);
    // The category is provisional: RegisterLibrary settles it afterwards, when it can make an
    // object of the class.
    classes_.push_back({registration.class_id, registration.threading_model,
                        ComponentCategory::kOther, library_});
  }
  // Only the library's own entry of that class goes.
  void UnregisterClass(const std::string& class_id) override {
    std::erase_if(classes_, [&](const RegisteredClass& c) {
      return c.class_id == class_id && c.library == library_;
    });
  }

 private:
  std::vector<RegisteredClass>& classes_;
  std::string library_;
};

// Command is asked for first, so an object that offers both facets counts as a command.
ComponentCategory CategoryOf(const Ptr<platform::Object>& object) {
  if (platform::offers<platform::Command>(object)) return ComponentCategory::kCommand;
  if (platform::offers<platform::Extension>(object)) return ComponentCategory::kExtension;
  return ComponentCategory::kOther;
}

}  // namespace

std::filesystem::path ComponentRegistry::DefaultFile() {
  std::filesystem::path config;
  // A variable that is set but empty counts as unset. With XDG_CONFIG_HOME empty and HOME=/home/u
  // the result is /home/u/.config/cartoval/components.json.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::filesystem::path(home) / ".config";
  } else {
    throw PlatformError("Neither XDG_CONFIG_HOME nor HOME is set: give the component registry's file");
  }
  return config / "cartoval" / kRegistryFileName;
}

// Entries are matched by comparing this string, so different spellings of a path must end up the
// same: with /opt as the working directory, ./a.so and /opt/a.so both give /opt/a.so. The weak
// form also accepts a path whose last parts do not exist.
std::string ComponentRegistry::LibraryKey(const std::string& library_path) {
  return std::filesystem::weakly_canonical(std::filesystem::absolute(library_path)).string();
}

std::vector<RegisteredClass> ComponentRegistry::Read(const std::filesystem::path& file) {
  std::vector<RegisteredClass> classes;
  if (!std::filesystem::exists(file)) return classes;
  try {
    std::ifstream in(file);
    // Thrown inside the try so that the handler below adds the file's name to it.
    if (!in) throw PlatformError("it cannot be opened");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const auto document = geodb::ParseJsonInput(text);
    // at() throws on a missing key, so one incomplete entry fails the whole read and no partial
    // list is returned.
    for (const auto& entry : document.at("classes")) {
      classes.push_back({entry.at("class_id").get<std::string>(), entry.at("threading_model").get<std::string>(),
                         CategoryFromName(entry.at("category").get<std::string>()),
                         entry.at("library").get<std::string>()});
    }
  } catch (...) {
    throw PlatformError("The component registry " + file.string() + " is not valid: " +
                        platform::DescribeException(std::current_exception()));
  }
  return classes;
}

// file_ is declared before classes_ and so is initialised first; Read(file_) depends on that
// order.
ComponentRegistry::ComponentRegistry(std::filesystem::path file) : file_(std::move(file)), classes_(Read(file_)) {}

std::vector<RegisteredClass> ComponentRegistry::ClassesOf(const std::string& library_path) const {
  std::string key = LibraryKey(library_path);
  std::vector<RegisteredClass> of;
  std::copy_if(classes_.begin(), classes_.end(), std::back_inserter(of),
               [&](const RegisteredClass& c) { return c.library == key; });
  return of;
}

void ComponentRegistry::RegisterLibrary(const std::string& library_path) {
  const std::string key = LibraryKey(library_path);
  // Loaded once, outside the change function, so both runs in Update use the same library and it
  // is unloaded only after Update has finished.
  ComponentLibrary library(key);
  Update([&](std::vector<RegisteredClass>& classes) {
    // Clearing the old entries first removes classes the library no longer registers. The new ones
    // go to the end, and order counts in the comparison: registering A again in the list A, B
    // gives B, A, which is a change and is written.
    std::erase_if(classes, [&](const RegisteredClass& c) { return c.library == key; });
    Registrar registrar(classes, key);
    library.Register(registrar);
    // Each object lives only long enough to be asked for its facets. If one cannot be made, the
    // exception leaves Update before anything is written.
    for (auto& c : classes)
      if (c.library == key) c.category = CategoryOf(library.CreateInstance(c.class_id));
  });
}

// The library itself decides what goes: only classes it names to the registrar are removed, so it
// must still be loadable.
void ComponentRegistry::UnregisterLibrary(const std::string& library_path) {
  const std::string key = LibraryKey(library_path);
  ComponentLibrary library(key);
  Update([&](std::vector<RegisteredClass>& classes) {
    Registrar registrar(classes, key);
    library.Unregister(registrar);
  });
}

void ComponentRegistry::Update(const std::function<void(std::vector<RegisteredClass>&)>& change) {
  // The trial run works on a copy, so a change function that throws leaves the list in memory as
  // it was.
  auto next = classes_;
  change(next);
  if (next == classes_) return;  // the file already says so: nothing is written
  const auto cannot = [&](const std::string& what, int error) {
    return PlatformError("Cannot write the component registry " + file_.string() + ": " + what + ": " +
                         std::strerror(error));
  };
  // A failure here is not reported by itself; if the folder is still missing, opening the lock
  // file fails and gives the reason.
  std::error_code ignored;
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ignored);
  // One writer at a time; it starts again from what the file holds now, so
  // a change another process made meanwhile is kept.
  auto lock_file = file_;
  // The lock needs a file of its own because Write replaces the registry by renaming. A lock on
  // the registry would stay with the replaced file, and the next process would lock the new one
  // without waiting.
  lock_file += ".lock";
  const int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) throw cannot("its lock file cannot be opened", errno);
  struct LockGuard {
    int fd;
    ~LockGuard() { ::close(fd); }  // closing releases the lock
  } guard{lock};
  // Waits until the current holder is done; a signal that interrupts the wait only starts it
  // again.
  while (::flock(lock, LOCK_EX) != 0)
    if (errno != EINTR) throw cannot("it cannot be locked", errno);
  auto current = Read(file_);
  next = current;
  change(next);
  // Another process may already have made the same change. Then nothing is written, but the list
  // in memory still takes over what the file holds.
  if (next != current) Write(next);
  classes_ = std::move(next);
}

void ComponentRegistry::Write(const std::vector<RegisteredClass>& classes) const {
  // Starts as an array so that an empty list is written as [] and not as null.
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& c : classes) {
    entries.push_back({{"class_id", c.class_id},
                       {"threading_model", c.threading_model},
                       {"category", CategoryName(c.category)},
                       {"library", c.library}});
  }
  const std::string text = nlohmann::json{{"classes", entries}}.dump(2) + "\n";
  // Written to a file of its own beside the registry and renamed over it, so
  // a reader sees the old or the new registry, never half of one.
  std::string temporary = file_.string() + ".XXXXXX";
  // mkstemp replaces the X characters in place, so temporary names the real file afterwards. It
  // lies in the registry's folder because a rename cannot cross file systems.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    throw PlatformError("Cannot write the component registry " + file_.string() + ": " + std::strerror(errno));
  // mkstemp creates the file readable by its owner only; without this the renamed registry would
  // keep that mode.
  bool written = ::fchmod(fd, 0644) == 0;
  // write may take only part of the text. If 600 of 1000 bytes are taken, done becomes 600 and the
  // next call offers the remaining 400.
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so a crash cannot leave the registry's name on contents
  // that never reached the disk. errno is kept here because close may change it.
  const int error = written && ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0 || ::rename(temporary.c_str(), file_.c_str()) != 0) {
    // Saved before unlink, which may overwrite errno.
    const int reported = error != 0 ? error : errno;
    ::unlink(temporary.c_str());
    throw PlatformError("Cannot write the component registry " + file_.string() + ": " + std::strerror(reported));
  }
}

}  // namespace host
