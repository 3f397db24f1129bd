// File helpers of the tests: a scratch directory made current for the
// test's duration, and whole-file reads.
#pragma once

#include <string>

class ScopedScratchDir {
 public:
  ScopedScratchDir();
  ~ScopedScratchDir();
  ScopedScratchDir(const ScopedScratchDir&) = delete;
  ScopedScratchDir& operator=(const ScopedScratchDir&) = delete;
  const std::string& Path() const { return _path; }

 private:
  std::string _previous;
  std::string _path;
};

// The file's bytes, or an empty text when it does not exist.
std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);
