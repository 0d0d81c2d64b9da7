/*
 * Draws progress steps as one terminal line, rewritten from its start by a carriage return.
 * Redraws are spaced by time, but a finished step is drawn at once and ends the line.
 */
#include "gdalio/terminal_progress.h"

#include <unistd.h>

#include <cstdio>

namespace gdalio {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

}  // namespace

bool TerminalProgress::StandardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }

void TerminalProgress::operator()(const ProgressStep& step) {
  if (!enabled_) return;
  const bool finished = step.total >= 0 && step.done >= step.total;
  const auto now = std::chrono::steady_clock::now();
  if (!finished && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  out_ << "\r" << step.action << " " << step.layer << " ";
  if (step.total > 0) {
    // Whole division rounds down: 52000 of 100000 gives 15 of the 30 marks.
    const auto filled = static_cast<int>(step.done * kBarWidth / step.total);
    out_ << "[" << std::string(filled, '#') << std::string(kBarWidth - filled, '-') << "] "
         << step.done * 100 / step.total << "%  ";
  }
  out_ << step.done;
  if (step.total >= 0) out_ << "/" << step.total;
  out_ << "\x1b[K";  // clears what a longer earlier line left
  if (finished) {
    out_ << "\n";
    // Lets the next layer's first step draw without waiting out the interval.
    last_draw_ = {};
  }
  out_.flush();
}

}  // namespace gdalio
