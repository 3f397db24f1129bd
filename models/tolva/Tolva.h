// The USB CPR and AED-trainer manikin: the link side of its text protocol.
// One USB device carries the text channel (bulk pipes 0x02 out, 0x81 in,
// one 64-byte packet per command or line) and the file-transfer channel
// (UFTP), used only while the text pipes are closed. The process loop
// reads packets through PollLink; the pump thread turns queued samples into
// records at a steady pace and replays downloaded logs. What the lines mean
// is TolvaProtocol's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "links/KriUsb.h"
#include "links/Uftp.h"
#include "models/tolva/TolvaProtocol.h"
#include "platform/Thread.h"

class Tolva : public TolvaProtocol {
 public:
  // deviceNumber: the device's place in the library's device list (the
  // probe's number); the manikin is numbered one more.
  explicit Tolva(uint32_t deviceNumber);
  ~Tolva() override;

  bool Initialize(Params* params, int32_t id, bool checkVersion) override;
  bool Terminate() override;
  bool SendCommand(const char* text, bool force) override;
  bool PollLink() override;
  void StopLink() override;
  bool Ping() override;
  bool PowerOn() override { return true; }
  bool PowerOff() override;
  bool RequestVersion() override;
  bool ReadFileList() override;
  bool GetLogFile(int32_t fileNo) override;
  bool PutScenarioFile() override;
  bool DeleteScenarioFile(int32_t fileNo) override;
  bool LogDownloadStart() override;

  bool OpenPipes();
  void ClosePipes();
  bool CreateWorkFolders();
  const std::string& TransferFolder() const { return _transferFolder; }
  const std::string& TmpFolder() const { return _tmpFolder; }

  // The transfers, each framed by closing and reopening the text channel.
  bool GetFileFromManikin(const std::string& localPath, const std::string& remoteName);
  bool PutFileToManikin(const std::string& localPath);
  bool DeleteFileOnManikin(const std::string& remoteName);

 private:
  friend uint32_t tolva_pump_thread(Tolva* tolva);
  // A transfer with the text channel closed around it (reset after a failure).
  template <typename Transfer>
  bool Framed(Transfer transfer);
  bool OpenDevice();
  bool CheckProductString();
  void CloseTextPipes();
  void StopPump();
  void WaitForPump();
  void CloseDevice();

  const KriUsbApi* _api;
  const uint32_t _deviceNumber;
  KRIUSB_DEVICE _device = nullptr;
  uint8_t _deviceDesc[KRIUSB_DEVICE_DESC_SIZE] = {};
  std::unique_ptr<UftpHandle> _uftp;
  std::atomic<KRIUSB_PIPE> _inPipe{nullptr};
  std::atomic<KRIUSB_PIPE> _outPipe{nullptr};
  std::atomic<bool> _pipesOpen{false};
  std::atomic<bool> _closeTimeout{false};
  std::atomic<bool> _readError{false};
  uint8_t _readFailures = 0;
  uint8_t _rx[tolva::kPacketSize + 1] = {};  // the last byte stays 0
  std::mutex _pumpLock;  // guards _pump (the loop thread waits for it too)
  std::unique_ptr<Thread> _pump;
  std::string _baseFolder;
  std::string _transferFolder;
  std::string _tmpFolder;
  std::string _lastDownload;  // the log this manikin's last GetLogFile wrote
};

uint32_t tolva_pump_thread(Tolva* tolva);
