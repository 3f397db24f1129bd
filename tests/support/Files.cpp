#include "tests/support/Files.h"

#include <cstdio>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

ScopedScratchDir::ScopedScratchDir() {
  _previous = fs::current_path().string();
  std::random_device random;
  fs::path dir = fs::temp_directory_path() / ("orl-test-" + std::to_string(random()));
  fs::create_directories(dir);
  _path = dir.string();
  fs::current_path(dir);
}

ScopedScratchDir::~ScopedScratchDir() {
  std::error_code ignored;
  fs::current_path(_previous, ignored);
  fs::remove_all(_path, ignored);
}

std::string ReadWholeFile(const std::string& path) {
  std::string content;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    std::fclose(file);
  }
  return content;
}

bool FileExists(const std::string& path) { return fs::exists(path); }
