/*
 * Draws into a 24-bit picture held in memory, three bytes per pixel, row by row from y = 0. The
 * constructor sizes the buffer before filling it with the background. Lines, fills and frames all
 * reach the buffer through Plot, whose bounds check does the clipping for every shape.
 */
#include "quillmark/dialogs/picture_canvas.h"

#include <cstdlib>

namespace quillmark {

PictureCanvas::PictureCanvas(int width, int height, Rgb background) {
  picture_.width = width;
  picture_.height = height;
  picture_.bits_per_pixel = 24;
  picture_.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  FillRect(0, 0, width, height, background);
}

void PictureCanvas::Plot(int x, int y, Rgb colour) {
  if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height) return;
  // In a picture 10 wide, (2, 1) starts at byte (1 * 10 + 2) * 3 = 36.
  const auto at = (static_cast<std::size_t>(y) * picture_.width + x) * 3;
  picture_.pixels[at] = colour.r;
  picture_.pixels[at + 1] = colour.g;
  picture_.pixels[at + 2] = colour.b;
}

// Bresenham's line, both end points included.
void PictureCanvas::Line(int x0, int y0, int x1, int y1, Rgb colour) {
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    Plot(x0, y0, colour);
    if (x0 == x1 && y0 == y1) return;
    const int twice = 2 * error;
    // Both tests use the same doubled error, so one pass may step in x, y or both. From (0,0) to
    // (3,1) this plots (0,0), (1,0), (2,1), (3,1).
    if (twice >= dy) {
      error += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

void PictureCanvas::FillRect(int left, int top, int width, int height, Rgb colour) {
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) Plot(x, y, colour);
}

void PictureCanvas::FrameRect(int left, int top, int width, int height, Rgb colour) {
  // Line includes its end points, hence the - 1: left 2 and width 5 end at 6.
  const int right = left + width - 1, bottom = top + height - 1;
  Line(left, top, right, top, colour);
  Line(left, bottom, right, bottom, colour);
  Line(left, top, left, bottom, colour);
  Line(right, top, right, bottom, colour);
}

}  // namespace quillmark
