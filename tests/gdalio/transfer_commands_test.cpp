// cartoval import and export, run as the program itself.
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/gdalio/transfer_fixture.h"

namespace gdalio_test {
namespace {

using ::testing::HasSubstr;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs cartoval with arguments that the test made (paths of its own folder),
// each quoted for the shell.
Outcome Cartoval(const std::vector<std::string>& arguments) {
  std::string command = "'" CARTOVAL_PROGRAM "'";
  for (const auto& argument : arguments) command += " '" + argument + "'";
  command += " 2>&1";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) outcome.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST_F(TransferTest, CartovalImportsALayerAndExportsItsClass) {
  const auto layers = SampleLayers();
  const std::string source = WriteSource("sample.gpkg", "GPKG", layers);
  database_.reset();  // the program opens the database itself

  const Outcome imported = Cartoval({"import", PathOf("db.sqlite"), source, "--layer", "poles", "--as", "Poles"});
  EXPECT_EQ(imported.status, 0) << imported.output;
  EXPECT_THAT(imported.output, HasSubstr("Created the class Poles: 3 features of the layer poles"));
  EXPECT_THAT(imported.output, HasSubstr("the field Straße is named Stra_e"));

  const Outcome exported =
      Cartoval({"export", PathOf("db.sqlite"), "--version", "DEFAULT", PathOf("poles.geojson"), "--class", "Poles"});
  EXPECT_EQ(exported.status, 0) << exported.output;
  EXPECT_THAT(exported.output, HasSubstr("Exported 3 features of the class Poles"));
  EXPECT_EQ(FeaturesOf(PathOf("poles.geojson"), "Poles").size(), 3u);

  const Outcome failed = Cartoval({"import", PathOf("db.sqlite"), source, "--layer", "towers"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.output, HasSubstr("has no layer 'towers'"));
}

}  // namespace
}  // namespace gdalio_test
