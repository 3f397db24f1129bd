// The local files of UFTP in the native build, where the transfer logic is
// tested: the same temporary-file rule as on Windows, with stdio.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "links/Uftp.h"

namespace {

constexpr std::size_t kReadChunk = 4096;

class NativeDownload : public UftpDownloadTarget {
 public:
  explicit NativeDownload(const std::string& path) : _path(path), _partial(UftpPartialPathOf(path)) {}
  ~NativeDownload() override {
    if (_file != nullptr) Discard();
  }
  bool Create() override {
    _file = std::fopen(_partial.c_str(), "wb");
    return _file != nullptr;
  }
  bool Write(const uint8_t* data, uint32_t size) override { return std::fwrite(data, 1, size, _file) == size; }
  bool Commit() override {
    const bool closed = std::fclose(_file) == 0;
    _file = nullptr;
    if (closed && std::rename(_partial.c_str(), _path.c_str()) == 0) return true;
    std::remove(_partial.c_str());
    return false;
  }
  void Discard() override {
    if (_file != nullptr) std::fclose(_file);
    _file = nullptr;
    std::remove(_partial.c_str());
  }

 private:
  std::string _path;
  std::string _partial;
  std::FILE* _file = nullptr;
};

}  // namespace

std::unique_ptr<UftpDownloadTarget> UftpLocalDownload(const std::string& localPath) {
  return std::make_unique<NativeDownload>(localPath);
}

bool UftpPutLocalFile(UftpHandle* handle, const std::string& localPath, const std::string& name) {
  std::FILE* f = std::fopen(localPath.c_str(), "rb");
  if (f == nullptr) {
    handle->lastError = UFTP_ERROR_LOCAL_FILE;
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[kReadChunk];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  std::fclose(f);
  return UftpPutData(handle, name, data.data(), static_cast<uint32_t>(data.size()));
}

char* UftpGetErrorText(const KriUsbApi* api, uint32_t error) {
  const char* text = UftpErrorTextOf(api, error);
  auto* copy = static_cast<char*>(std::calloc(kUftpErrorTextSize, 1));
  if (copy != nullptr) std::strncpy(copy, text, kUftpErrorTextSize - 1);
  return copy;
}

void UftpFreeText(char* text) { std::free(text); }
