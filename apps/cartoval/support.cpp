/*
 * Gives the commands their common ground: opening databases, finding the libraries to load,
 * reading input within limits, and resolving version names. ReadTextFile and BoundedLines both
 * enforce a TextLimits, the first on a whole file in memory, the second line by line as the caller
 * asks. Problems are thrown as Failure, or as UsageError for an ambiguous version name, with a
 * message that names the input.
 */
#include "apps/cartoval/support.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/cartoval/commands.h"
#include "gdalio/transfer.h"
#include "geodb/database.h"

namespace cartoval {

namespace {

// The build puts the libraries cartoval loads at fixed places relative to it.
std::filesystem::path BesideExecutable(const char* relative_path) {
  // On Linux this link leads to the running program, so the result doesn't depend on the current
  // folder. Normalizing folds the "..": /opt/a/bin with ../lib/x.so gives /opt/a/lib/x.so.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / relative_path).lexically_normal();
}

}  // namespace

std::shared_ptr<geodb::Database> Context::OpenDatabase(const std::string& location) const {
  return geodb::Database::Open(location, geodb::OpenOptions{user});
}

std::shared_ptr<geodb::Database> Context::CreateDatabase(const std::string& location) const {
  return geodb::Database::Create(location, geodb::OpenOptions{user});
}

std::string Context::LibraryPath() const {
  // A library given by the user wins over the built-in place. Either one is checked, so a wrong
  // path fails here with its name.
  std::filesystem::path path = library;
  if (path.empty()) path = BesideExecutable(CARTOVAL_LIBRARY_FROM_EXE);
  if (!std::filesystem::is_regular_file(path))
    throw Failure("the add-in library " + path.string() + " does not exist (give --library PATH)");
  return path.string();
}

const gdalio::Transfer& Context::Gdal() const {
  return gdalio::LoadTransfer(BesideExecutable(CARTOVAL_GDAL_PLUGIN_FROM_EXE).string());
}

std::shared_ptr<std::istream> OpenInput(const std::string& path) {
  // The deleter does nothing because std::cin isn't ours to destroy.
  if (path == "-") return std::shared_ptr<std::istream>(&std::cin, [](std::istream*) {});
  // Opening a folder as a stream can succeed on Linux and fail only on reading, so it is refused
  // beforehand.
  if (std::filesystem::is_directory(path)) throw Failure("cannot read " + path + ": it is a folder");
  auto file = std::make_shared<std::ifstream>(path);
  if (!*file) throw Failure("cannot read " + path);
  return file;
}

namespace {

// A limit in bytes as a person reads it.
std::string SizeText(std::size_t bytes) {
  // Only exact multiples are shortened, so the text is never rounded: 67108864 gives "64 MiB",
  // 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string ReadTextFile(const std::string& path, const TextLimits& limits) {
  auto input = OpenInput(path);
  std::string text;
  char chunk[1 << 16];
  // The last, shorter chunk already puts the stream in a failed state, so the number of bytes read
  // decides, not the stream's state. The limit is checked after each chunk, so at most one chunk
  // is held beyond it.
  while (input->read(chunk, sizeof chunk), input->gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(input->gcount()));
    if (text.size() > limits.total)
      throw Failure(path + " holds more than " + SizeText(limits.total) + ", more than " + limits.what + " may");
  }
  // The end of the file doesn't set bad(); a real read error does, and must not pass for a
  // complete text.
  if (input->bad()) throw Failure("cannot read " + path);
  return text;
}

BoundedLines::BoundedLines(std::istream& input, std::string name, const TextLimits& limits)
    : input_(input), name_(std::move(name)), limits_(limits) {}

bool BoundedLines::Next(std::string& line) {
  constexpr int kEnd = std::char_traits<char>::eof();
  line.clear();
  // Reading byte by byte from the buffer lets both limits act within a line; std::getline would
  // first store the whole line, however long.
  std::streambuf& buffer = *input_.rdbuf();
  int c = buffer.sbumpc();
  // An end right after a newline isn't another line: "a\n" gives one line, "a\n\n" gives two, the
  // second empty.
  if (c == kEnd) return false;
  ++line_number_;
  const auto where = [&] { return name_ + " line " + std::to_string(line_number_); };
  for (;; c = buffer.sbumpc()) {
    // The count runs on across calls and includes the newlines.
    if (++read_ > limits_.total)
      throw Failure(where() + ": the input holds more than " + SizeText(limits_.total) + ", more than " +
                    limits_.what + " may");
    if (c == kEnd || c == '\n') return true;
    // Tested after the line end and before appending, so a line of exactly the limit passes: with
    // a limit of 4, "abcd" is accepted and "abcde" fails at the e.
    if (line.size() == limits_.line)
      throw Failure(where() + " is longer than " + SizeText(limits_.line) + ", longer than " + limits_.what +
                    " may be");
    line += static_cast<char>(c);
  }
}

std::string LocationInCommand(const std::string& location) {
  const std::string bare = geodb::LocationWithoutSecrets(location);
  // An empty location isn't plain either, and comes out as '' so that it remains an argument.
  const bool plain = !bare.empty() && std::all_of(bare.begin(), bare.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("_./:@%+=,-").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (plain) return bare;
  std::string quoted = "'";
  // A quote can't stand inside single quotes, so it closes them, adds an escaped quote and opens
  // them again: it's becomes 'it'\''s'.
  for (char c : bare) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string FullVersionName(geodb::Database& database, const std::string& name) {
  const auto versions = database.Versions();
  const std::string own = database.User() + "." + name;
  std::vector<std::string> ending;
  for (const auto& version : versions) {
    // An exact match wins at once, whatever shorter matches were collected before it.
    if (version.name == name) return name;
    if (version.name.size() > name.size() + 1 && version.name.ends_with("." + name)) ending.push_back(version.name);
  }
  // For "Design" with ANN.Design and BOB.Design, the user BOB gets BOB.Design, while a third user
  // gets the error that lists both.
  for (const auto& candidate : ending)
    if (candidate == own) return own;
  if (ending.size() == 1) return ending.front();
  if (ending.size() > 1) {
    std::string listed;
    for (const auto& candidate : ending) listed += (listed.empty() ? "" : ", ") + candidate;
    throw UsageError("the version name " + name + " is ambiguous: " + listed + " (give the full name)");
  }
  return name;
}

bool VersionExists(geodb::Database& database, const std::string& name) {
  for (const auto& version : database.Versions())
    if (version.name == name) return true;
  return false;
}

bool IsTemporaryVersion(const geodb::VersionRecord& version) {
  if (version.parent.empty()) return false;
  const auto short_name = [](const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
  };
  // The owners before the last dot are ignored: ANN.DEFAULT_Temp under SDE.DEFAULT counts as
  // temporary.
  return short_name(version.name) == short_name(version.parent) + "_Temp";
}

}  // namespace cartoval
