// Installs a scripted toolkit for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "toolkit/scripted/scripted_toolkit.h"

namespace quillmark::testing {

class ScriptedToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ui::SetToolkit(toolkit_); }
  void TearDown() override { platform::ui::SetToolkit(nullptr); }

  std::shared_ptr<toolkit::ScriptedToolkit> toolkit_ =
      std::make_shared<toolkit::ScriptedToolkit>();
};

}  // namespace quillmark::testing
