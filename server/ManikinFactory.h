// CManikinFactory: the one creatable class of the server. A client chooses
// the models it accepts, starts a detection, polls its progress and takes
// the found manikins one by one as manikin COM objects. The factory also
// owns the network search and the USB hot-plug monitor.
//
// Several factories may live in one process; each owns its lists, threads
// and locks. gDetectContinue is one for the module.
//
// Lifetime: the factory's threads (detection, probes, search, monitor) are
// never killed. Each holds a life reference on the factory, so when the
// client's last Release comes while one of them still runs past its bounded
// wait, the factory is deleted by that thread when it ends, not under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/NetworkedManikinInfo.h"
#include "platform/Thread.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"
#include "server/DetectionValues.h"
#include "server/TypeLibrary.h"

class Manikin;
class Params;
class CVantrelManikin;
class ManikinLink;

// ---- Values of the factory's interface and of the detection. ----

// The model identifiers that AllowManikin accepts, in the default order of
// the allowed list. Compared byte for byte, case-sensitively.
extern const char* const kModelIdentifiers[];
constexpr std::size_t kModelIdentifierCount = 14;
constexpr char kAllowAll[] = "ALL";
constexpr char kAllowNone[] = "NONE";

// Total of detection steps reported before the first detection.
constexpr int32_t kInitialMaxSearches = 1785;
// _progress once a detection has ended.
constexpr int32_t kProgressEnded = -1;

// Detection types of initAll / initAllKeepOpen.
constexpr int32_t kInitNormal = 0;
constexpr int32_t kInitFast = 1;

// Bounded waits (ms).
constexpr uint32_t kOldDetectionWaitMs = 5000;       // RunInitAll, an earlier detection
constexpr uint32_t kCancelWaitMs = 20000;            // CancelInitialisation, per quiet spell
constexpr uint32_t kDestructDetectionWaitMs = 10000;  // release: detection thread
constexpr uint32_t kDestructSearchWaitMs = 5000;      // release: network search
constexpr uint32_t kDestructMonitorWaitMs = 5000;     // release: hot-plug monitor
constexpr uint32_t kProbeThreadWaitMs = 60000;        // detection: each probe thread
constexpr uint32_t kSearchBeforeTcpWaitMs = 5000;     // detection: search before phase 6
constexpr uint32_t kHandOffPollMs = 10;               // detection: hand-off polling step

// Exit codes of the probe threads.
constexpr uint32_t kProbeFound = 0;
constexpr uint32_t kProbeNotFound = static_cast<uint32_t>(-1);

// One found manikin. connection owns the Manikin and holds its link;
// manikin is set only when a keep-open detection left it open.
struct DetectedManikin {
  DetectedManikin();
  ~DetectedManikin();
  DetectedManikin(const DetectedManikin&) = delete;
  DetectedManikin& operator=(const DetectedManikin&) = delete;

  Manikin* manikin = nullptr;          // not owned (the connection owns it)
  std::unique_ptr<Params> connection;  // never empty once listed
  // Shared by every manikin object handed out for this manikin; detached
  // before the manikin is deleted.
  std::shared_ptr<ManikinLink> link;
};

// What the detection thread hands to a starting probe thread. The probe
// copies it under its family lock and sets port to -1.
struct HandOff {
  int32_t port = 0;
  int32_t number = 0;
  uint8_t infant = 0;
};

class CManikinFactory final : public com::DispatchImpl<IManikinFactory>, public com::ConnectionPointContainer {
 public:
  // Creates a factory with one COM reference, or fails with its HRESULT.
  // With an outer object (aggregation) only IID_IUnknown may be asked for:
  // *object is then the factory's own unknown for the outer object to keep.
  static HRESULT Create(IUnknown* outer, REFIID iid, void** object);

  // ---- IUnknown (delegating to the outer object when aggregated) ----
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // ---- IManikinFactory ----
  STDMETHODIMP getNumberOfManikins(int* iVal) override;
  STDMETHODIMP getManikin(int iVal, IVantrelManikin** ppMan) override;
  STDMETHODIMP initAll(int iType, VARIANT_BOOL* ret) override;
  STDMETHODIMP ShowDebug(VARIANT_BOOL bShow) override;
  STDMETHODIMP CancelInitialisation(VARIANT_BOOL* ret) override;
  STDMETHODIMP getProgress(LONG* progress, LONG* total) override;
  STDMETHODIMP AllowManikin(BSTR type, VARIANT_BOOL* ret) override;
  STDMETHODIMP initAllKeepOpen(int iType, VARIANT_BOOL* ret) override;
  STDMETHODIMP SetMaxNumberOfManikins(int iMaxNumber, VARIANT_BOOL* ret) override;
  STDMETHODIMP StartSearchForNetworkedManikins() override;
  STDMETHODIMP GetNetworkedManikinInfo(int index, BSTR* id, BSTR* ipAddress, int* listenPort,
                                       VARIANT_BOOL* ret) override;
  STDMETHODIMP AllowNetworkManikin(BSTR id, BSTR ipAddress, int port, VARIANT_BOOL* ret) override;

  // ---- Factory operations ----
  void RunInitAll(int32_t type, bool keepOpen, VARIANT_BOOL* ret);
  void AllowAllManikins();
  // A copy of _allowedTypes, taken under its lock.
  std::vector<std::string> AllowedTypes();

  // ---- Detection engine ----
  // The body of manikin_detect_thread.
  void detectmanikins();
  // Stops and deletes every found manikin and empties _detected.
  void ClearManikins();

  // ---- Detection cache and manikin check ----
  // Initialises model on its link with the version handshake; a model that
  // answers goes into _detected (the factory then owns params), one that
  // does not is deleted with its params.
  bool CheckManikin(int32_t id, Manikin* model, Params* params);
  // CheckManikin of model on a record of its own for a serial port at baud;
  // keepSettings leaves the port's line settings as they are.
  bool CheckSerialManikin(int32_t id, Manikin* model, int32_t port, uint32_t baud, bool keepSettings = false);
  LONG StorePrevDetection(const char* text, uint32_t port);
  // buffer receives the cached text, or is emptied.
  bool GetPrevDetection(uint32_t port, char (&buffer)[kPrevDetectionSize]);
  bool EnumerateComPorts(std::vector<uint32_t>& list);

  // ---- The models' probes: true when the manikin is in _detected. ----
  bool CheckTOLVA(int32_t device, int32_t id);
  bool CheckCORVIT(int32_t id);
  bool CheckVORM(int32_t port, int32_t number);
  bool CheckNordak(int32_t port, int32_t number, uint8_t infant);
  bool CheckNordak(const NetworkedManikinInfo& info, int32_t id);  // over TCP
  bool CheckGARVEL(int32_t port, int32_t id);
  bool CheckMIMLET(int32_t port, int32_t id);
  bool CheckMIMLETUSB(int32_t port, int32_t id);
  bool CheckFALDRICQA(int32_t port, int32_t id);
  bool CheckFALDRICQB(int32_t port, int32_t id);
  bool CheckTAMSEL(int32_t port, int32_t id);

  // ---- Hot-plug handlers (run on the monitor thread) ----
  void usb_disconnect_handler();
  void usb_reconnect_handler();

  // Raises NetworkedManikinsFound on every advised sink.
  void Fire_NetworkedManikinsFound(int32_t numberOfManikins);
  // The latest network search's thread (null before the first).
  std::shared_ptr<Thread> SearchThread();
  // The body of nordak_tcp_detect_thread.
  uint32_t SearchThreadMain();

  // Starts proc on a thread of this factory: the thread holds a life
  // reference on the factory and a lock on the module until it returns.
  // Null when no thread could be started. Every thread that touches the
  // factory (detection, probes, search, monitor) is started through this.
  std::unique_ptr<Thread> StartFactoryThread(Thread::Procedure proc,
                                             Thread::Priority priority = Thread::Priority::Normal);

  // True while this factory's own detection runs (from RunInitAll until
  // the detection thread has set _progress to -1). Its thread may still be
  // returning after that.
  bool Detecting() const { return _detecting.load() && _progress.load() != kProgressEnded; }

  // ---- Fields ----
  std::vector<std::string> _allowedTypes;  // guarded by _allowedLock once a detection may run
  std::mutex _allowedLock;
  std::vector<std::unique_ptr<DetectedManikin>> _detected;  // guarded by _listLock
  std::unique_ptr<Thread> _detectThread;
  // The latest network search; replaced by the client's thread while the
  // detection and the release read it, so taken under _searchLock.
  std::shared_ptr<Thread> _searchThread;
  std::mutex _searchLock;
  std::unique_ptr<Thread> _monitorThread;
  int32_t _initType = kInitNormal;
  std::atomic<bool> _keepOpen{false};
  std::atomic<int32_t> _progress{0};  // written by the detection thread only
  std::atomic<int32_t> _lMAXSEARCHES{kInitialMaxSearches};
  std::atomic<int32_t> _maxManikins{0};  // set by the client while a detection runs
  int32_t _foundCount = 0;  // guarded by _listLock
  HandOff _handOff;         // guarded by _vormLock or _nordakLock
  std::mutex _vormLock;
  std::mutex _networkLock;
  std::mutex _nordakLock;
  std::mutex _listLock;
  std::set<NetworkedManikinInfo> _announced;       // guarded by _networkLock
  std::set<NetworkedManikinInfo> _allowedNetwork;  // guarded by _networkLock
  // The present ports as the removal handling lists them; null lists them
  // through the setup library (tests put a failing list here).
  bool (*_listPresentPorts)(std::vector<uint32_t>& ports, std::vector<std::string>& descriptions) = nullptr;
  // How the release tells the monitor thread to end.
  std::atomic<DWORD> _monitorThreadId{0};
  std::atomic<bool> _monitorQuit{false};

 private:
  explicit CManikinFactory(IUnknown* outer);
  ~CManikinFactory() override;
  CManikinFactory(const CManikinFactory&) = delete;
  CManikinFactory& operator=(const CManikinFactory&) = delete;

  // Runs the shut-down when the client's last reference goes.
  void FinalRelease();
  void AddLifeRef();
  void ReleaseLifeRef();
  // The detection thread's procedure, with every way out ending the
  // detection (progress -1, own running state cleared).
  uint32_t DetectThreadMain();
  uint32_t MonitorLoop();

  // The factory's own unknown: the one an outer object keeps, and the one
  // whose count decides the factory's life.
  class InnerUnknown final : public com::Implements<IUnknown> {
   public:
    explicit InnerUnknown(CManikinFactory& owner) : _owner(owner) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

   private:
    CManikinFactory& _owner;
  };
  HRESULT OwnQueryInterface(REFIID iid, void** object);

  std::atomic<bool> _detecting{false};
  // Set once the client's last reference is gone: a search that ends after
  // that raises no event (the client's thread may be waiting in the
  // release, where a call into its apartment would wait for it).
  std::atomic<bool> _clientGone{false};
  IUnknown* _outer = nullptr;  // not counted: it owns us
  InnerUnknown _inner{*this};
  std::atomic<ULONG> _refs{1};
  std::atomic<ULONG> _lifeRefs{1};  // one for the client's references, one per thread
  com::ConnectionPoint _events{*this, DIID__IManikinFactoryEvents};

  friend uint32_t manikin_detect_thread(CManikinFactory* factory);
  friend uint32_t usb_connection_monitoring_thread(CManikinFactory* factory);

 protected:
  // The dispids whose by-reference arguments scripts pass as variants.
  bool InvokeByHand(com::DispCall& call, HRESULT& hr) override;
};

// ---- Thread procedures (argument: the factory). ----
// manikin_detect_thread runs detectmanikins and then ends the detection
// (progress -1) on every way out; it is defined with the factory.
uint32_t manikin_detect_thread(CManikinFactory* factory);
uint32_t vorm_detect_thread(CManikinFactory* factory);
uint32_t nordak_com_detect_thread(CManikinFactory* factory);
uint32_t nordak_tcp_detect_thread(CManikinFactory* factory);
uint32_t usb_connection_monitoring_thread(CManikinFactory* factory);
