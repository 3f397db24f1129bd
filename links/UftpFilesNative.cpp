// The local files of UFTP in the native build, where the transfer logic is
// tested: the same temporary-file rule as on Windows, with stdio.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "links/Uftp.h"

namespace {

constexpr const char* kPartialSuffix = ".part";
constexpr std::size_t kErrorTextSize = 256;

class NativeDownload : public UftpDownloadTarget {
 public:
  explicit NativeDownload(const char* path) : _path(path), _partial(std::string(path) + kPartialSuffix) {}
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

int UftpGetFile(UftpHandle* handle, const char* localPath, const std::string& remoteName) {
  if (!UftpIsValid(handle)) return 0;
  if (localPath == nullptr || *localPath == '\0') {
    handle->lastError = UFTP_ERROR_INVALID_ARGUMENT;
    return 0;
  }
  NativeDownload target(localPath);
  return UftpGetFileTo(handle, remoteName, target);
}

bool UftpPutFile(UftpHandle* handle, const char* localPath) {
  if (!UftpIsValid(handle)) return false;
  std::FILE* f = localPath != nullptr ? std::fopen(localPath, "rb") : nullptr;
  if (f == nullptr) {
    handle->lastError = UFTP_ERROR_LOCAL_FILE;
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  std::fclose(f);
  return UftpPutData(handle, UftpFileNameOf(localPath), data.data(), static_cast<uint32_t>(data.size()));
}

char* UftpGetErrorText(const KriUsbApi* api, uint32_t error) {
  const char* text = UftpErrorTextOf(api, error);
  auto* copy = static_cast<char*>(std::calloc(kErrorTextSize, 1));
  if (copy != nullptr) std::strncpy(copy, text, kErrorTextSize - 1);
  return copy;
}

void UftpFreeText(char* text) { std::free(text); }
