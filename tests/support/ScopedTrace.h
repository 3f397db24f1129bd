// Tracing on into ManikinDump.txt of a scratch folder, for the object's
// life; also switched off again when the test fails half-way.
#pragma once

#include <cstddef>
#include <string>

#include "core/TestClassDlg.h"
#include "tests/support/Files.h"

class ScopedTrace {
 public:
  ScopedTrace();
  ~ScopedTrace();
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;
  // What the file holds so far.
  std::string Text() const;
  std::size_t Count(const std::string& line) const;
  // Takes what is queued for a pane (as the window would).
  std::string TakePane(CTestClassDlg::Pane pane) const;

 private:
  ScopedScratchDir _scratch;
};

// Occurrences of what in text, not overlapping.
std::size_t CountOf(const std::string& text, const std::string& what);
