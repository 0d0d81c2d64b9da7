// The component loader with the built libquillmark.so, loaded through its
// entry points (never linked): registration into the host's registry file,
// creation by identifier, start-up of commands and the editor extension,
// shutdown, unloading and unregistration.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "host/component_library.h"
#include "host/component_registry.h"
#include "tests/host/host_fixture.h"

namespace host_test {
namespace {

using host::ComponentCategory;
using host::ComponentLibrary;
using host::ComponentRegistry;

// One expected registration. The registration test compares entry by entry at the same index, so
// the order of the table matters; the creation test uses the category to choose which interface to
// ask for.
struct Expected {
  const char* class_id;
  ComponentCategory category;
};
// What DllRegisterServer writes, in its order.
const std::vector<Expected> kPublicClasses = {
    {"Quillmark.ReconcileSelected", ComponentCategory::kCommand},
    {"Quillmark.ChangeVersionUtil", ComponentCategory::kOther},
    {"Quillmark.NodeObject", ComponentCategory::kOther},
    {"Quillmark.PostSelected", ComponentCategory::kCommand},
    {"Quillmark.MarkAsDeleted", ComponentCategory::kCommand},
    {"Quillmark.PostSelectedExt", ComponentCategory::kExtension},
};

// A file that cannot be opened gives an empty string and no failure, so a caller comparing
// contents sees a missing file as empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ComponentLoaderTest : public HostTest {
 protected:
  std::string RegistryPath() const { return bench_.RegistryFile().string(); }
  // Entries store the library in the form LibraryKey gives it, so comparisons must use that form
  // and not the path passed to RegisterLibrary.
  std::string Library() const { return ComponentRegistry::LibraryKey(qm_test::QuillmarkLibrary()); }
  // Fetches the row again by table name and ID instead of asking the created object, so the value
  // is the one the workspace holds after the tool has stored the row.
  platform::Value BuildStatusOf(const Ptr<platform::Row>& created) {
    auto row = TableOf(session().Workspace(), NameOf(created->Table()))->GetRow(created->OID());
    return row->Value(row->Fields()->FindField("BUILDSTATUS"));
  }
};

TEST_F(ComponentLoaderTest, RegistrationRecordsEveryPublicClassInTheHostsFile) {
  ComponentRegistry registry(RegistryPath());
  registry.RegisterLibrary(qm_test::QuillmarkLibrary());
  ASSERT_EQ(registry.Classes().size(), kPublicClasses.size());
  for (std::size_t i = 0; i < kPublicClasses.size(); ++i) {
    const auto& c = registry.Classes()[i];
    SCOPED_TRACE(c.class_id);
    EXPECT_EQ(c.class_id, kPublicClasses[i].class_id);
    EXPECT_EQ(c.category, kPublicClasses[i].category);
    EXPECT_EQ(c.threading_model, "Apartment");
    EXPECT_EQ(c.library, Library());
  }

  // The file holds the same, and a registry read from it agrees.
  auto document = nlohmann::json::parse(ReadFile(RegistryPath()));
  ASSERT_EQ(document.at("classes").size(), kPublicClasses.size());
  // The list has six classes, so index 5 is the last one, and the file must keep the same order as
  // the registry in memory.
  EXPECT_EQ(document["classes"][5]["class_id"], "Quillmark.PostSelectedExt");
  EXPECT_EQ(document["classes"][5]["category"], "extension");
  ComponentRegistry reread(RegistryPath());
  EXPECT_EQ(reread.ClassesOf(qm_test::QuillmarkLibrary()).size(), kPublicClasses.size());

  // Registering again replaces the entries instead of adding to them.
  reread.RegisterLibrary(qm_test::QuillmarkLibrary());
  EXPECT_EQ(ComponentRegistry(RegistryPath()).Classes().size(), kPublicClasses.size());
}

TEST_F(ComponentLoaderTest, UnregistrationRemovesOnlyTheLibrarysEntries) {
  // An entry of another library is there before.
  std::ofstream(RegistryPath()) << R"({"classes": [{"class_id": "Other.Tool",
      "threading_model": "Apartment", "category": "command", "library": "/opt/other.so"}]})";
  ComponentRegistry registry(RegistryPath());
  registry.RegisterLibrary(qm_test::QuillmarkLibrary());
  // Six entries of the library and the one that was there before make seven.
  EXPECT_EQ(registry.Classes().size(), kPublicClasses.size() + 1);

  registry.UnregisterLibrary(qm_test::QuillmarkLibrary());
  // The object that removed the entries must agree with the file, which is read separately below.
  EXPECT_TRUE(registry.ClassesOf(qm_test::QuillmarkLibrary()).empty());
  ComponentRegistry reread(RegistryPath());
  ASSERT_EQ(reread.Classes().size(), 1u);
  EXPECT_EQ(reread.Classes()[0].class_id, "Other.Tool");
  EXPECT_EQ(reread.Classes()[0].library, "/opt/other.so");
}

TEST_F(ComponentLoaderTest, DefaultRegistryLiesInTheUsersConfigurationFolder) {
  // Copies the value, since a pointer from getenv may no longer be good once the environment is
  // changed. An empty optional marks a variable that was not set, which differs from one set to an
  // empty string.
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  auto xdg = saved("XDG_CONFIG_HOME");
  auto home = saved("HOME");
  setenv("XDG_CONFIG_HOME", "/srv/config", 1);
  // XDG_CONFIG_HOME wins when it is set; only without it is the .config folder under HOME used.
  EXPECT_EQ(ComponentRegistry::DefaultFile(), "/srv/config/cartoval/components.json");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(ComponentRegistry::DefaultFile(), "/home/ann/.config/cartoval/components.json");
  unsetenv("HOME");
  // With neither variable there is no folder to choose, and the call fails instead of falling back
  // to some other place.
  EXPECT_NE(FailureOf([] { ComponentRegistry::DefaultFile(); }), "");
  // The environment belongs to the whole process, so later tests would see these changes. Both
  // variables are unset at this point, and only one that existed before has to be put back.
  if (xdg) setenv("XDG_CONFIG_HOME", xdg->c_str(), 1);
  if (home) setenv("HOME", home->c_str(), 1);
}

TEST_F(ComponentLoaderTest, ABrokenRegistryIsNamedAndLeftAsItWas) {
  // Valid JSON of the right outline, but the entry lacks its threading model, category and
  // library. It covers the check of the entries, while the other content already fails to parse.
  const std::string broken = R"({"classes": [{"class_id": "Quillmark.X"}]})";
  for (const std::string& content : {std::string("not a registry"), broken}) {
    SCOPED_TRACE(content);
    std::ofstream(RegistryPath()) << content;
    std::string failure = FailureOf([&] { ComponentRegistry registry(RegistryPath()); });
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the message begins with this text. The detail after it is left open.
    EXPECT_EQ(failure.rfind("The component registry " + RegistryPath() + " is not valid: ", 0), 0u)
        << failure;
    auto& s = Open();
    // Loading through a session must fail on the same file as well, without overwriting it with a
    // new registry and without starting any command.
    EXPECT_NE(FailureOf([&] { s.LoadComponentLibrary(qm_test::QuillmarkLibrary()); }), "");
    EXPECT_EQ(ReadFile(RegistryPath()), content);
    EXPECT_TRUE(s.App()->HostCommandBars()->Items().empty());
  }
}

// A registry that already holds what a library registers is not written
// again: a folder where nothing can be written (here the lock cannot be
// taken) does not stop a host from starting.
TEST_F(ComponentLoaderTest, ARegistryAlreadyUpToDateIsNotWritten) {
  ComponentRegistry(RegistryPath()).RegisterLibrary(qm_test::QuillmarkLibrary());
  const std::string written = ReadFile(RegistryPath());
  struct stat before {};
  ASSERT_EQ(::stat(RegistryPath().c_str(), &before), 0);
  // A folder in place of the lock file blocks the lock even for a user whom permission bits would
  // not stop, so the test does not depend on who runs it.
  std::filesystem::remove(RegistryPath() + ".lock");
  std::filesystem::create_directory(RegistryPath() + ".lock");

  ComponentRegistry(RegistryPath()).RegisterLibrary(qm_test::QuillmarkLibrary());
  auto& s = Open();
  EXPECT_EQ(FailureOf([&] { s.LoadComponentLibrary(qm_test::QuillmarkLibrary()); }), "");
  struct stat after {};
  ASSERT_EQ(::stat(RegistryPath().c_str(), &after), 0);
  // The same inode number means that no new file was put in the place of the old one.
  EXPECT_EQ(after.st_ino, before.st_ino);

  // A change that cannot be written fails naming the file and changes nothing.
  ComponentRegistry registry(RegistryPath());
  EXPECT_THAT(FailureOf([&] { registry.UnregisterLibrary(qm_test::QuillmarkLibrary()); }),
              ::testing::StartsWith("Cannot write the component registry " + RegistryPath()));
  // The failed removal must not take the entries out of the object either, or memory and file
  // would disagree.
  EXPECT_EQ(registry.Classes().size(), kPublicClasses.size());
  EXPECT_EQ(ReadFile(RegistryPath()), written);
}

// Processes that register and unregister at the same time never fail and
// never read half a file, and an entry none of them touches survives.
TEST_F(ComponentLoaderTest, ProcessesChangingTheRegistryAtOnceNeitherFailNorLoseEntries) {
  std::ofstream(RegistryPath()) << R"({"classes": [{"class_id": "Other.Tool",
      "threading_model": "Apartment", "category": "command", "library": "/opt/other.so"}]})";
  // Four processes with fifteen rounds make sixty registrations and as many removals competing for
  // one file.
  constexpr int kProcesses = 4, kRounds = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 0;
      try {
        for (int round = 0; round < kRounds; ++round) {
          // Each round reads the file again in whatever state the other processes left it, so a
          // half-written file would show up here as a failure to parse.
          ComponentRegistry registry(RegistryPath());
          registry.RegisterLibrary(qm_test::QuillmarkLibrary());
          ComponentRegistry(RegistryPath()).UnregisterLibrary(qm_test::QuillmarkLibrary());
        }
      } catch (const std::exception& e) {
        // A forked child has its own copy of the test's state, so a failure recorded there would
        // not reach the parent. It is printed, and the exit status carries the result.
        std::fprintf(stderr, "process %d: %s\n", p, e.what());
        status = 1;
      }
      // Ends the child without running destructors or exit handlers. A normal return would go on
      // through the parent's copied fixture and test runner, tearing down and reporting a second
      // time.
      std::_Exit(status);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself, so WIFEXITED is asked
    // first; a child killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ComponentRegistry registry(RegistryPath());
  // Every process ends its last round with a removal, so whatever the interleaving, none of the
  // library's entries is left and the foreign one remains.
  ASSERT_EQ(registry.Classes().size(), 1u);
  EXPECT_EQ(registry.Classes()[0].class_id, "Other.Tool");
}

TEST_F(ComponentLoaderTest, LibrariesWithoutTheEntryPointsAreRefusedByName) {
  // Only the fixed beginning is compared, because the reason after it comes from the system.
  EXPECT_EQ(FailureOf([] { ComponentLibrary library("/nonexistent/libnone.so"); })
                .rfind("Cannot load the component library /nonexistent/libnone.so: ", 0),
            0u);
  // This library does load, so the failure is the next one: the missing entry point is named
  // together with the library.
  EXPECT_EQ(FailureOf([] { ComponentLibrary library(QM_PLATFORM_LIBRARY); }),
            std::string("The component library ") + QM_PLATFORM_LIBRARY +
                " does not export DllRegisterServer");
}

TEST_F(ComponentLoaderTest, ClassesAreCreatedByTheirIdentifiers) {
  ComponentLibrary library(qm_test::QuillmarkLibrary());
  for (const auto& c : kPublicClasses) {
    SCOPED_TRACE(c.class_id);
    // Classes of the category kOther are only created here. For commands and extensions the
    // object's own name must also equal the identifier it was created by.
    auto object = library.CreateInstance(c.class_id);
    if (c.category == ComponentCategory::kCommand) {
      EXPECT_EQ(facet<platform::Command>(object)->ICommand_Name(), c.class_id);
    } else if (c.category == ComponentCategory::kExtension) {
      EXPECT_EQ(facet<platform::Extension>(object)->IExtension_Name(), c.class_id);
    }
  }
  // Three ways to miss: a name that is not there, a public class without its prefix, and a name
  // with the prefix that is not among the registered classes.
  for (const char* absent : {"Quillmark.Nothing", "ReconcileSelected", "Quillmark.SelectedFeatures"})
    EXPECT_EQ(FailureOf([&] { library.CreateInstance(absent); }),
              "The component library " + qm_test::QuillmarkLibrary() +
                  " does not offer the class " + absent);
}

TEST_F(ComponentLoaderTest, StartUpCreatesEachCommandOnceAndStartsTheExtensionWithTheEditor) {
  auto& s = Open(/*load_quillmark=*/true);
  EXPECT_TRUE(s.App()->ComponentProblems().empty());
  std::vector<std::string> commands;
  // Of the six classes only the three commands become items, in the order of registration.
  for (const auto& item : s.App()->HostCommandBars()->Items()) commands.push_back(item->Name());
  EXPECT_EQ(commands, (std::vector<std::string>{"Quillmark.ReconcileSelected",
                                                "Quillmark.PostSelected",
                                                "Quillmark.MarkAsDeleted"}));
  auto bars = s.App()->Document()->CommandBars();
  EXPECT_TRUE(bars->Find(platform::Identifier("Quillmark.PostSelected"), false, false));
  // The extension is handed to the editor and gets no item on the command bars.
  EXPECT_FALSE(bars->Find(platform::Identifier("Quillmark.PostSelectedExt"), false, false));
  ASSERT_EQ(s.HostEditor()->Extensions().size(), 1u);
  EXPECT_EQ(s.HostEditor()->Extensions()[0]->IExtension_Name(), "Quillmark.PostSelectedExt");
  // Loading the library again starts nothing twice.
  s.LoadComponentLibrary(qm_test::QuillmarkLibrary());
  EXPECT_EQ(s.App()->HostCommandBars()->Items().size(), 3u);
  EXPECT_EQ(s.HostEditor()->Extensions().size(), 1u);
  EXPECT_TRUE(s.App()->ComponentProblems().empty());

  // The commands found the editor through the application they were given.
  EXPECT_EQ(s.RunCommand("Quillmark.MarkAsDeleted"), host::CommandClick::kDisabled);
  EXPECT_TRUE(bench_.Toolkit().Messages().empty());
  s.StartEditing();
  // The command becomes enabled once the editor is editing and a feature is selected.
  s.Select("Poles", 2);
  EXPECT_EQ(s.RunCommand("Quillmark.MarkAsDeleted"), host::CommandClick::kClicked);
  EXPECT_EQ(s.HostEditor()->UndoLabels(), (std::vector<std::string>{"Flag as deleted"}));
  // The extension was started with the editor and hears its creations.
  EXPECT_EQ(BuildStatusOf(s.CreateFeature("Poles", {{"NAME", "drawn"}})), platform::Value("DESIGN"));
  EXPECT_TRUE(bench_.Toolkit().Messages().empty());
}

TEST_F(ComponentLoaderTest, ShutdownStopsTheExtensionReleasesEverythingAndAllowsUnloading) {
  // A handle of the test's own on the library, so that it can still be asked after the host has
  // released everything.
  ComponentLibrary probe(qm_test::QuillmarkLibrary());
  auto& s = Open(/*load_quillmark=*/true);
  EXPECT_FALSE(probe.CanUnloadNow());

  s.StartEditing();
  // Called while editing is under way, so the shutdown has to end the edit session as well as stop
  // the extension and clear the commands.
  s.App()->Shutdown();
  EXPECT_EQ(s.HostEditor()->EditState(), platform::kEditStateNotEditing);
  EXPECT_TRUE(s.HostEditor()->Extensions().empty());
  EXPECT_TRUE(s.App()->HostCommandBars()->Items().empty());
  EXPECT_TRUE(probe.CanUnloadNow());
  EXPECT_TRUE(s.App()->ComponentProblems().empty());

  // No extension hears creations any more.
  s.StartEditing();
  // The field stays null because nobody writes it; with the extension running, the same creation
  // gives "DESIGN". It also shows that the editor itself still works after the shutdown.
  EXPECT_TRUE(BuildStatusOf(s.CreateFeature("Poles", {{"NAME", "late"}})).IsNull());
  s.App()->Shutdown();  // again: nothing left to do
}

TEST_F(ComponentLoaderTest, AnObjectStillHeldKeepsTheLibraryLoaded) {
  ComponentLibrary probe(qm_test::QuillmarkLibrary());
  // Takes one command out of the host and keeps it beyond the host's end, which makes it the last
  // object that needs the library.
  Ptr<platform::Command> kept = Open(/*load_quillmark=*/true)
                                    .App()->HostCommandBars()->Items().front()->Command();
  bench_.Close();
  EXPECT_FALSE(probe.CanUnloadNow());
  // This call runs code inside the library after the host has closed, so it works only if the
  // library is still loaded.
  EXPECT_EQ(kept->ICommand_Caption(), "Reconcile selected features");
  kept.reset();
  EXPECT_TRUE(probe.CanUnloadNow());
}

TEST_F(ComponentLoaderTest, AHostWithoutTheEditorStartsTheCommandsButNoExtension) {
  auto& s = Open(/*load_quillmark=*/true, /*with_editor=*/false);
  EXPECT_TRUE(s.App()->ComponentProblems().empty());
  EXPECT_EQ(s.App()->HostCommandBars()->Items().size(), 3u);
  // The first use of the missing editor is the command's to report.
  EXPECT_EQ(s.RunCommand("Quillmark.MarkAsDeleted"), host::CommandClick::kDisabled);
  // Start-up reported no problem, so this single message comes from running the command. The click
  // result is still kDisabled and not a failure.
  ASSERT_EQ(bench_.Toolkit().Messages().size(), 1u);
  EXPECT_EQ(bench_.Toolkit().Messages()[0].rfind("MarkAsDeleted_Enabled - ", 0), 0u)
      << bench_.Toolkit().Messages()[0];
}

}  // namespace
}  // namespace host_test
