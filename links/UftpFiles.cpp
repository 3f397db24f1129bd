// The local files of UFTP on Windows: the download goes to a temporary file
// beside the target, which replaces the target only when the whole file has
// come (a failed download keeps the old file and leaves no partial one);
// an upload is sent from a read-only mapping of the file.
#include <windows.h>

#include <memory>
#include <string>

#include "links/Uftp.h"

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE h = INVALID_HANDLE_VALUE) : _h(h) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  void Reset(HANDLE h) {
    Close();
    _h = h;
  }
  void Close() {
    if (Valid()) CloseHandle(_h);
    _h = INVALID_HANDLE_VALUE;
  }
  bool Valid() const { return _h != INVALID_HANDLE_VALUE && _h != nullptr; }
  HANDLE Get() const { return _h; }

 private:
  HANDLE _h;
};

// A read-only view of a mapped file, unmapped on every path out.
class MappedView {
 public:
  explicit MappedView(const void* view) : _view(view) {}
  ~MappedView() {
    if (_view != nullptr) UnmapViewOfFile(_view);
  }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  bool Valid() const { return _view != nullptr; }
  const uint8_t* Bytes() const { return static_cast<const uint8_t*>(_view); }

 private:
  const void* _view;
};

class WindowsDownload : public UftpDownloadTarget {
 public:
  explicit WindowsDownload(const std::string& path) : _path(path), _partial(UftpPartialPathOf(path)) {}
  ~WindowsDownload() override {
    if (_file.Valid()) Discard();
  }
  bool Create() override {
    _file.Reset(CreateFileA(_partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return _file.Valid();
  }
  bool Write(const uint8_t* data, uint32_t size) override {
    DWORD written = 0;
    return WriteFile(_file.Get(), data, size, &written, nullptr) && written == size;
  }
  bool Commit() override {
    _file.Close();
    if (MoveFileExA(_partial.c_str(), _path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DeleteFileA(_partial.c_str());
    return false;
  }
  void Discard() override {
    _file.Close();
    DeleteFileA(_partial.c_str());
  }

 private:
  std::string _path;
  std::string _partial;
  FileHandle _file;
};

}  // namespace

std::unique_ptr<UftpDownloadTarget> UftpLocalDownload(const std::string& localPath) {
  return std::make_unique<WindowsDownload>(localPath);
}

// Sent from a read-only mapping of the file.
bool UftpPutLocalFile(UftpHandle* handle, const std::string& localPath, const std::string& name) {
  FileHandle file(CreateFileA(localPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size = {};
  if (!file.Valid() || !GetFileSizeEx(file.Get(), &size) || size.HighPart != 0) {
    handle->lastError = UFTP_ERROR_LOCAL_FILE;
    return false;
  }
  if (size.LowPart == 0) return UftpPutData(handle, name, nullptr, 0);
  FileHandle mapping(CreateFileMappingA(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.Valid()) {
    handle->lastError = UFTP_ERROR_LOCAL_FILE;
    return false;
  }
  const MappedView view(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
  if (!view.Valid()) {
    handle->lastError = UFTP_ERROR_LOCAL_FILE;
    return false;
  }
  return UftpPutData(handle, name, view.Bytes(), size.LowPart);
}

char* UftpGetErrorText(const KriUsbApi* api, uint32_t error) {
  const char* text = UftpErrorTextOf(api, error);
  auto* copy = static_cast<char*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, kUftpErrorTextSize));
  if (copy != nullptr) lstrcpynA(copy, text, static_cast<int>(kUftpErrorTextSize));
  return copy;
}

void UftpFreeText(char* text) {
  if (text != nullptr) LocalFree(text);
}
