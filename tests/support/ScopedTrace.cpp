/*
 * Switches the global dialog's tracing on for one scope and lets a test read the dump file or take
 * queued pane text. Construction empties both panes after switching on, so a test starts from
 * empty queues.
 */
#include "tests/support/ScopedTrace.h"

ScopedTrace::ScopedTrace() {
  gDebugDlg.SetTracing(true);
  // Nothing an earlier test queued counts here.
  gDebugDlg.TakePending(CTestClassDlg::Pane::Trace);
  gDebugDlg.TakePending(CTestClassDlg::Pane::Test);
}

ScopedTrace::~ScopedTrace() { gDebugDlg.SetTracing(false); }

std::string ScopedTrace::Text() const { return ReadWholeFile("ManikinDump.txt"); }

std::size_t ScopedTrace::Count(const std::string& line) const { return CountOf(Text(), line); }

std::string ScopedTrace::TakePane(CTestClassDlg::Pane pane) const { return gDebugDlg.TakePending(pane); }

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // The search resumes behind each match, so "aa" is found twice in "aaaa"; what must not be
  // empty.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}
