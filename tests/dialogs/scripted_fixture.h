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

// Expects the form's control of that name at that place and size, in twips,
// and answers it; nothing when the form has none (which fails the test).
inline const platform::ui::Control* ExpectPlacement(const platform::ui::Form& form,
                                                    const char* name,
                                                    const platform::ui::TwipsRect& rect) {
  SCOPED_TRACE(name);
  const platform::ui::Control* control = form.FindControl(name);
  EXPECT_NE(control, nullptr);
  if (!control) return nullptr;
  EXPECT_EQ(control->Rect().left, rect.left);
  EXPECT_EQ(control->Rect().top, rect.top);
  EXPECT_EQ(control->Rect().width, rect.width);
  EXPECT_EQ(control->Rect().height, rect.height);
  return control;
}

}  // namespace quillmark::testing
