// The peak memory of every cartoval command as the base grows. Each command
// runs as a process of its own on a database whose DEFAULT holds a base of
// 10 thousand and of 1 million poles, with a design version of 4 thousand
// edits (updates, deletes and inserts of poles), 100 of them in conflict with
// edits DEFAULT made since, a file that selects 500 of them, and a working
// copy of the design with 1 thousand rows edited in it. Printed per command:
// its peak resident set (wait4's ru_maxrss) at both sizes and their ratio; a
// command whose memory does not follow the base stays near 1.
// A command that changes the database runs on a fresh copy of it. Building
// the databases is not measured. Runs on every backend QM_BENCH_BACKENDS
// names (tests/support/bench_backends.h); on PostgreSQL the figure is cartoval's
// own, not the server's. QM_BENCH_COMMANDS_BASES sets other sizes
// ("10000,1000000", the default; the growth is the last against the first),
// QM_BENCH_CARTOVAL another cartoval to measure (another build of it).
// Printed with each command's memory: its wall time at both sizes and their
// ratio, so a command that costs what it prints stays near 1 there too.
// Then, per backend, `cartoval edit` of 10 thousand and of 100 thousand
// lines (one new pole each) into a design version: its time, the growth
// between the two, and the time against the floor of SQLite inserting as
// many rows into a plain table in one transaction.
#include <fcntl.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/bench_backends.h"
#include "tests/support/bench_poles.h"
#include "tests/support/engine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace engine_test;

constexpr int kUpdates = 2'000, kDeletes = 500, kInserts = 1'500;  // the design's edits
constexpr int kConflicts = 100;   // design updates that DEFAULT changed too
constexpr int kTargetOnly = 100;  // rows only DEFAULT changed
constexpr int kSelected = 500;    // half of them updates, half inserts
constexpr int kWorkingCopyEdits = 1'000;
constexpr int kResolved = 10;     // conflicts resolve names; the others keep theirs

const std::string kDesign = VersionName("design");

struct Outcome {
  long peak_kib = 0;
  double seconds = 0;
};

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

// The peak resident set of a process counts what the process that started
// it held when it called exec (Linux keeps the larger of the two across
// exec), so a command is started by a small launcher, this program run anew
// with kLaunch, which forks it and writes its peak (KiB) to a file.
constexpr const char* kLaunch = "--peak-of";

int Launch(const char* peak_file, char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 126;
  std::ofstream(peak_file) << usage.ru_maxrss << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Output {
  fs::path out, err, peak;
};

std::string EndOf(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 2000 ? "..." + all.substr(all.size() - 2000) : all;
}

// Runs program with args (found on PATH) through the launcher, its standard
// input on /dev/null and its output in the files of output; fails unless it
// exits with the status expected, showing the end of what it printed.
// Answers its peak resident set and wall time.
Outcome RunProcess(const std::string& program, const std::vector<std::string>& args, int expected_status,
                   const Output& output) {
  std::vector<std::string> words{"/proc/self/exe", kLaunch, output.peak, program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, output.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, output.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed for " + program);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  words.erase(words.begin(), words.begin() + 3);
  if (exit_status != expected_status)
    throw std::runtime_error(Joined(words) + ": exit status " + std::to_string(exit_status) + ", expected " +
                             std::to_string(expected_status) + "\n" + EndOf(output.out) + EndOf(output.err));
  long peak_kib = 0;
  if (!(std::ifstream(output.peak) >> peak_kib)) throw std::runtime_error(Joined(words) + ": no peak recorded");
  return {peak_kib, seconds};
}

// The files beside one database: what the commands read, and what they write.
struct Files {
  explicit Files(const fs::path& folder) : folder(folder) {}
  fs::path folder;
  fs::path File(const std::string& name) const { return folder / name; }
  fs::path selection = File("selection.jsonl");
  fs::path edits = File("edits.jsonl");
  fs::path schema = File("schema.json");
  fs::path keyed_schema = File("keyed_schema.json");
  fs::path import_source = File("anchors.geojson");
  fs::path working_copy = File("design.gpkg");
  fs::path scratch_copy = File("scratch.gpkg");
  fs::path written = File("written.gpkg");
  Output output{File("stdout.txt"), File("stderr.txt"), File("peak.txt")};
};

Outcome Cartoval(const std::vector<std::string>& args, int expected_status, const Files& files) {
  std::vector<std::string> with_user{"--user", kUser};
  with_user.insert(with_user.end(), args.begin(), args.end());
  const char* other = std::getenv("QM_BENCH_CARTOVAL");
  return RunProcess(other && *other ? other : CARTOVAL, with_user, expected_status, files.output);
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string RowList(const std::vector<std::int32_t>& oids) {
  std::string list = "Poles:";
  for (std::size_t i = 0; i < oids.size(); ++i) list += (i ? "," : "") + std::to_string(oids[i]);
  return list;
}

// What the commands are run with, beside the database.
struct Fixture {
  std::string location;
  std::vector<std::int32_t> conflicting;  // design updates that DEFAULT changed too
  std::vector<std::int32_t> unselected;   // design updates no file selects
};

// Makes the database at location with a base of `base` poles, its design
// version and the files the commands read.
Fixture MakeFixture(const std::string& location, int base, const Files& files) {
  Fixture fixture{location, {}, {}};
  std::vector<std::int32_t> updated, deleted, inserted, moved_on;
  {
    auto db = CreateTestDatabase(location);
    bench::LoadPoles(*db, "DEFAULT", base);
    CreateChildVersion(*db, "DEFAULT", "design");
    CreateChildVersion(*db, "DEFAULT", "spare");
    // Rows 1, 1 + step, ... spread over the whole base.
    const int step = base / (kUpdates + kDeletes + kTargetOnly);
    for (int i = 0; i < kUpdates; ++i) updated.push_back(1 + i * step);
    for (int i = 0; i < kDeletes; ++i) deleted.push_back(1 + (kUpdates + i) * step);
    for (int i = 0; i < kTargetOnly; ++i) moved_on.push_back(1 + (kUpdates + kDeletes + i) * step);
    EditSession design(db->OpenVersionWorkspace(kDesign));
    design.InOperation("Poles", [&](qp::Table& table) {
      for (std::int32_t oid : updated) {
        auto row = qp::Must(table.GetRow(oid));
        SetValues(*row, {{"NAME", "designed " + std::to_string(oid)}, {"BUILDSTATUS", "DESIGN"}});
        row->Store();
      }
    });
    design.InOperation("Poles", [&](qp::Table& table) {
      for (std::int32_t oid : deleted) qp::Must(table.GetRow(oid))->Delete();
    });
    inserted = design.InsertMany("Poles", kInserts, [](int i) {
      return FieldValues{{"NAME", "new " + std::to_string(i)}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(-i, i)}};
    });
    design.Save();
    EditSession target(db->OpenVersionWorkspace("DEFAULT"));
    fixture.conflicting.assign(updated.begin(), updated.begin() + kConflicts);
    for (std::int32_t oid : fixture.conflicting) target.Update("Poles", oid, {{"NAME", "renamed " + std::to_string(oid)}});
    for (std::int32_t oid : moved_on) target.Update("Poles", oid, {{"BUILDSTATUS", "checked"}});
    target.Save();
  }
  std::string selection;
  auto line = [](const nlohmann::json& object) { return object.dump() + "\n"; };
  for (int i = 0; i < kSelected / 2; ++i) {
    selection += line({{"class", "Poles"}, {"oid", updated[kConflicts + i]}});
    selection += line({{"class", "Poles"}, {"oid", inserted[i]}});
  }
  WriteFile(files.selection, selection);
  fixture.unselected.assign(updated.end() - 10, updated.end());
  std::string edits;
  for (int i = 0; i < 100; ++i) {
    edits += line({{"op", "update"}, {"class", "Poles"}, {"oid", updated[kConflicts + i]}, {"values", {{"NAME", "edited"}}}});
    edits += line({{"op", "insert"}, {"class", "Poles"}, {"values", {{"NAME", "edit " + std::to_string(i)}}},
                   {"shape", "POINT (1 2)"}});
  }
  WriteFile(files.edits, edits);
  WriteFile(files.schema, R"({"classes": [{"name": "Anchors", "type": "feature", "geometry": "point",
    "feature_type": "simple", "fields": [{"name": "NAME", "type": "text"}]}]})");
  // The poles' names become a relationship's key: every stored pole is indexed.
  WriteFile(files.keyed_schema, R"({"relationships": [{"name": "NamedInspections", "origin": "Poles",
    "origin_primary_key": "NAME", "destination": "Inspections", "origin_foreign_key": "NOTE"}]})");
  nlohmann::json features = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i)
    features.push_back({{"type", "Feature"},
                        {"properties", {{"NAME", "anchor " + std::to_string(i)}}},
                        {"geometry", {{"type", "Point"}, {"coordinates", {i % 100, i / 100}}}}});
  WriteFile(files.import_source, nlohmann::json{{"type", "FeatureCollection"}, {"features", features}}.dump());
  fs::remove(files.working_copy);
  Cartoval({"checkout", location, files.working_copy, "--version", kDesign}, 0, files);
  // Rows edited with GDAL's own tools, spread over the whole copy.
  RunProcess("ogrinfo",
             {"-q", files.working_copy, "-sql",
              "UPDATE Poles SET NAME = 'in the copy' WHERE fid % " + std::to_string(base / kWorkingCopyEdits) + " = 0"},
             0, files.output);
  return fixture;
}

// A run of "Reconcile selected features" that posted and was cut short
// before it reconciled the design version: its record and temporary version.
void MakeInterruptedRun(const std::string& location) {
  auto db = OpenTestDatabase(location);
  const std::string temporary = CreateChildVersion(*db, "DEFAULT", "design_Temp");
  db->PutRunRecord(kDesign, nlohmann::json{{"command", "Quillmark.ReconcileSelected"},
                                           {"user", kUser},
                                           {"temporary", temporary},
                                           {"made_temporary", true},
                                           {"target", "DEFAULT"},
                                           {"phase", "posted"}}
                                .dump());
}

struct Command {
  std::string label;
  std::function<std::vector<std::string>(const Fixture&, const std::string& db, const Files&)> args;
  bool changes = false;  // runs on a fresh copy
  int status = 0;
  std::function<void(const std::string& db)> prepare = nullptr;  // on the copy, before the run
};

std::vector<Command> Commands() {
  using Args = std::vector<std::string>;
  using F = const Fixture&;
  using D = const std::string&;
  using P = const Files&;
  auto reads = [](std::string label, auto args, int status = 0) { return Command{label, args, false, status}; };
  auto writes = [](std::string label, auto args, int status = 0) { return Command{label, args, true, status}; };
  const Args select{"--select-file", "", "--target", "DEFAULT", "--post-deletes", "none", "--accept-target"};
  return {
      reads("version list", [](F, D db, P) { return Args{"version", "list", db}; }),
      writes("version create", [](F, D db, P) { return Args{"version", "create", db, "extra", "--parent", "DEFAULT"}; }),
      writes("version delete", [](F, D db, P) { return Args{"version", "delete", db, VersionName("spare")}; }),
      reads("status", [](F, D db, P) { return Args{"status", db, "--version", kDesign}; }),
      reads("classes", [](F, D db, P) { return Args{"classes", db}; }),
      reads("log", [](F, D db, P) { return Args{"log", db, "--version", "DEFAULT"}; }),
      reads("rows (every base row)", [](F, D db, P) { return Args{"rows", db, "Poles", "--version", "DEFAULT"}; }),
      reads("rows --json", [](F, D db, P) { return Args{"rows", db, "Poles", "--version", "DEFAULT", "--json"}; }),
      reads("rows --where --limit",
            [](F, D db, P) {
              return Args{"rows", db, "Poles", "--version", kDesign, "--where", "BUILDSTATUS=DESIGN", "--limit", "10"};
            }),
      reads("diff", [](F, D db, P) { return Args{"diff", db, kDesign, "DEFAULT"}; }),
      reads("diff --values", [](F, D db, P) { return Args{"diff", db, kDesign, "DEFAULT", "--values"}; }),
      reads("diff --json --values",
            [](F, D db, P) { return Args{"diff", db, kDesign, "DEFAULT", "--json", "--values"}; }),
      reads("conflicts", [](F, D db, P) { return Args{"conflicts", db, kDesign}; }, 6),
      reads("conflicts --json", [](F, D db, P) { return Args{"conflicts", db, kDesign, "--json"}; }, 6),
      reads("check", [](F, D db, P) { return Args{"check", db}; }),
      reads("check --json", [](F, D db, P) { return Args{"check", db, "--json"}; }),
      writes("reconcile", [](F, D db, P) { return Args{"reconcile", db, kDesign, "DEFAULT", "--accept-target"}; }),
      writes("post", [](F, D db, P) { return Args{"post", db, kDesign, "DEFAULT", "--accept-target"}; }),
      writes("resolve",
             [](F f, D db, P) {
               return Args{"resolve", db, kDesign,
                           RowList({f.conflicting.begin(), f.conflicting.begin() + kResolved}),
                           "--keep", "mine", "--others", "theirs"};
             }),
      writes("run ReconcileSelected",
             [select](F, D db, P files) {
               Args args{"run", db, "--version", kDesign};
               args.insert(args.end(), select.begin(), select.end());
               args[5] = files.selection;
               args.push_back("Quillmark.ReconcileSelected");
               return args;
             },
             6),  // the conflicts of the design version with DEFAULT stay
      writes("run --dry-run ReconcileSelected",
             [select](F, D db, P files) {
               Args args{"run", db, "--version", kDesign, "--dry-run"};
               args.insert(args.end(), select.begin(), select.end());
               args[6] = files.selection;
               args.push_back("Quillmark.ReconcileSelected");
               return args;
             },
             6),
      writes("run MarkAsDeleted",
             [](F f, D db, P) {
               return Args{"run", db, "--version", kDesign, "--select", RowList(f.unselected), "Quillmark.MarkAsDeleted"};
             }),
      writes("edit", [](F, D db, P files) { return Args{"edit", db, "--version", kDesign, files.edits}; }),
      writes("schema (a new class)", [](F, D db, P files) { return Args{"schema", db, files.schema}; }),
      writes("schema (a key over the base's rows)",
             [](F, D db, P files) { return Args{"schema", db, files.keyed_schema}; }),
      writes("import", [](F, D db, P files) { return Args{"import", db, files.import_source, "--as", "Anchors"}; }),
      reads("export", [](F, D db, P files) { return Args{"export", db, files.written}; }),
      reads("checkout", [](F, D db, P files) { return Args{"checkout", db, files.written, "--version", kDesign}; }),
      writes("checkin", [](F, D db, P files) { return Args{"checkin", db, files.scratch_copy}; }),
      writes("vacuum", [](F, D db, P) { return Args{"vacuum", db}; }),
      Command{"recover (a run cut short after its post)", [](F, D db, P) { return Args{"recover", db}; }, true, 6,
              MakeInterruptedRun},
  };
}

std::vector<int> BaseSizes() {
  const char* listed = std::getenv("QM_BENCH_COMMANDS_BASES");
  std::istringstream sizes(listed && *listed ? listed : "10000,1000000");
  std::vector<int> bases;
  for (std::string size; std::getline(sizes, size, ',');) bases.push_back(std::stoi(size));
  return bases;
}

// The peak of each command (by its place in Commands()) on a base of that size.
std::vector<Outcome> MeasureCommands(bench::Backend& backend, int base, const fs::path& folder) {
  const Files files(folder);
  const std::string location = backend.NewLocation("base" + std::to_string(base));
  std::fprintf(stderr, "%s: building a base of %d rows\n", backend.Name().c_str(), base);
  const Fixture fixture = MakeFixture(location, base, files);
  const std::string scratch = backend.NewLocation("scratch" + std::to_string(base));
  std::vector<Outcome> outcomes;
  for (const Command& command : Commands()) {
    std::string db = location;
    if (command.changes) {
      backend.Copy(location, scratch);
      db = scratch;
      if (command.prepare) command.prepare(db);
    }
    fs::copy_file(files.working_copy, files.scratch_copy, fs::copy_options::overwrite_existing);
    fs::remove(files.written);
    outcomes.push_back(Cartoval(command.args(fixture, db, files), command.status, files));
    std::fprintf(stderr, "  %-42s %8.1f MiB %8.2f s\n", command.label.c_str(), outcomes.back().peak_kib / 1024.0,
                 outcomes.back().seconds);
  }
  return outcomes;
}

// The seconds of SQLite inserting rows poles (a name and a small blob as
// the shape) into a plain table of a new file in one transaction, with the
// engine's connection settings.
double InsertFloor(const fs::path& file, int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
  auto exec = [&](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db));
  };
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  exec("CREATE TABLE poles(oid INTEGER PRIMARY KEY, name TEXT, buildstatus TEXT, shape BLOB)");
  const auto start = std::chrono::steady_clock::now();
  exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO poles(oid, name, buildstatus, shape) VALUES(?, ?, 'DESIGN', ?)", -1, &insert,
                     nullptr);
  for (int i = 1; i <= rows; ++i) {
    const double point[2] = {static_cast<double>(i % 1000), static_cast<double>(i / 1000)};
    const std::string name = "edit " + std::to_string(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 3, point, sizeof point, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec("COMMIT");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_close(db);
  return seconds;
}

// `cartoval edit` of lines new poles, one line each, into the design
// version of a fresh database of a thousand poles: its outcome.
Outcome MeasureEdit(bench::Backend& backend, int lines, const Files& files) {
  const std::string location = backend.NewLocation("edit" + std::to_string(lines));
  {
    auto db = CreateTestDatabase(location);
    bench::LoadPoles(*db, "DEFAULT", 1'000);
    CreateChildVersion(*db, "DEFAULT", "design");
  }
  std::ofstream out(files.edits);
  for (int i = 0; i < lines; ++i)
    out << nlohmann::json{{"op", "insert"}, {"class", "Poles"}, {"values", {{"NAME", "edit " + std::to_string(i)}}},
                          {"shape", "POINT (" + std::to_string(i % 1000) + " " + std::to_string(i / 1000) + ")"}}
               .dump()
        << "\n";
  out.close();
  return Cartoval({"edit", location, "--version", kDesign, files.edits}, 0, files);
}

void PrintEditScaling(bench::Backend& backend, const fs::path& folder) {
  constexpr int kFew = 10'000, kMany = 100'000;
  fs::create_directories(folder);
  const Files files(folder);
  const Outcome few = MeasureEdit(backend, kFew, files);
  const Outcome many = MeasureEdit(backend, kMany, files);
  const double floor = InsertFloor(folder / "floor.db", kMany);
  std::printf("cartoval edit on %s: %d lines %.2f s, %d lines %.2f s (%.1f MiB); growth x%.2f; "
              "x%.1f the floor of %d rows in one transaction (%.3f s)\n",
              backend.Name().c_str(), kFew, few.seconds, kMany, many.seconds, many.peak_kib / 1024.0,
              many.seconds / few.seconds, many.seconds / floor, kMany, floor);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == kLaunch) return Launch(argv[2], argv + 3);
  try {
    TempDir folder;
    // The host's component registry goes to the run's own folder.
    ::setenv("XDG_CONFIG_HOME", folder.File("config").c_str(), 1);
    const std::vector<int> bases = BaseSizes();
    const std::vector<Command> commands = Commands();
    for (const auto& backend : bench::BackendsOfTheRun()) {
      std::vector<std::vector<Outcome>> by_base;
      for (int base : bases) {
        const fs::path files = folder.File(backend->Name() + std::to_string(base));
        fs::create_directories(files);
        by_base.push_back(MeasureCommands(*backend, base, files));
      }
      std::printf("peak resident memory (MiB) and wall time of each cartoval command on %s\n", backend->Name().c_str());
      std::printf("  %-42s", "command");
      for (int base : bases) std::printf(" %12d", base);
      std::printf(" %9s", "growth");
      for (int base : bases) std::printf(" %10d s", base);
      std::printf(" %9s\n", "growth");
      for (std::size_t i = 0; i < commands.size(); ++i) {
        std::printf("  %-42s", commands[i].label.c_str());
        for (const auto& outcomes : by_base) std::printf(" %12.1f", outcomes[i].peak_kib / 1024.0);
        std::printf(" %8.2fx", static_cast<double>(by_base.back()[i].peak_kib) / by_base.front()[i].peak_kib);
        for (const auto& outcomes : by_base) std::printf(" %12.3f", outcomes[i].seconds);
        std::printf(" %8.2fx\n", by_base.back()[i].seconds / by_base.front()[i].seconds);
      }
      PrintEditScaling(*backend, folder.File(backend->Name() + "edit"));
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_commands: %s\n", e.what());
    return 1;
  }
}
