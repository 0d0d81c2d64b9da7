// A progress bar on a terminal for long imports and exports.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "gdalio/progress.h"

namespace gdalio {

// Draws one line per layer ("importing roads [#####-----]  52%  52000/100000")
// on out, redrawn in place at most a few times a second and ended when the
// layer is done. Draws nothing when disabled (out is not a terminal).
class TerminalProgress {
 public:
  TerminalProgress(std::ostream& out, bool enabled) : out_(out), enabled_(enabled) {}
  // Whether standard error is a terminal, where the bar is drawn.
  static bool StandardErrorIsTerminal();

  void operator()(const ProgressStep& step);
  ProgressFn AsFunction() {
    return [this](const ProgressStep& step) { (*this)(step); };
  }

 private:
  std::ostream& out_;
  bool enabled_;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace gdalio
