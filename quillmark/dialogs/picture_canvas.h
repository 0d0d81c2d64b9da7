// A tiny drawing surface for the pictures the add-in draws in code (the
// command bitmaps and the check-box pictures of the picker).
#pragma once

#include <cstdint>

#include "quillmark/platform/ui.h"

namespace quillmark {

struct Rgb {
  std::uint8_t r, g, b;
};

class PictureCanvas {
 public:
  PictureCanvas(int width, int height, Rgb background);

  // Points outside the picture are left out, so shapes may reach the edge.
  void Plot(int x, int y, Rgb colour);
  void Line(int x0, int y0, int x1, int y1, Rgb colour);
  void FillRect(int left, int top, int width, int height, Rgb colour);
  void FrameRect(int left, int top, int width, int height, Rgb colour);

  const platform::ui::Bitmap& Picture() const { return picture_; }

 private:
  platform::ui::Bitmap picture_;
};

}  // namespace quillmark
