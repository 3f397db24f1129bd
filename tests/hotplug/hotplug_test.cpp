// The factory's USB hot-plug monitor driven by sent notifications (Wine
// sends none of its own) over fake Ports devices: which notifications reach
// a handler, what a removal stops, what an arrival brings back, and the
// monitor's own life (class, window, threads, handles).
//
// Cables: COM61:COM62 a simulated USB infant manikin, COM63:COM64 a
// simulated infant manikin, COM65:COM66 a scripted USB infant manikin whose
// answers the test switches off and on.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/mimletusb/MimletUsbWire.h"
#include "platform/Thread.h"
#include "server/ManikinFactory.h"
#include "server/TypeLibrary.h"
#include "server/VantrelManikin.h"
#include "tests/mimlet/UsbDeviceScript.h"
#include "tests/support/CaseName.h"
#include "tests/support/DeviceChange.h"
#include "tests/support/FakePorts.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/ScopedTrace.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace {

constexpr uint32_t kUsbPort = 61, kMimletPort = 63, kScriptedPort = 65, kScriptedDevicePort = 66;
constexpr uint32_t kWaitMs = 15000;
constexpr uint32_t kDrainPollMs = 20;
constexpr std::size_t kFreshPings = 3;
constexpr std::size_t kTraceTail = 6000;
constexpr uint32_t kSenderBoundMs = 1000;  // a handler run inside the send would take the whole hold
constexpr uint32_t kHeldMs = 1500;
constexpr int kWarmUpFactories = 10;
constexpr int kFactories = 50;
constexpr int kBatches = 2;

const char kDisconnectEnded[] = "usb_disconnect_handler has ended.\n";
const char kReconnectEnded[] = "usb_reconnect_handler has ended.\n";
const char kFtdiName[] = "\\\\?\\FTDIBUS#VID_0403+PID_6001+A9XYZ12A#0000#{4d36e978-e325-11ce-bfc1-08002be10318}";

CManikinFactory* NewFactory() {
  void* object = nullptr;
  EXPECT_EQ(CManikinFactory::Create(nullptr, IID_IManikinFactory, &object), S_OK);
  return static_cast<CManikinFactory*>(static_cast<IManikinFactory*>(object));
}

struct FactoryRelease {
  void operator()(CManikinFactory* f) const { f->Release(); }
};
using Factory = std::unique_ptr<CManikinFactory, FactoryRelease>;

// The monitor window of the factory, once its thread has made it.
HWND WindowOf(CManikinFactory& f) {
  HWND found = nullptr;
  WaitFor(
      [&] {
        for (HWND w : MonitorWindows()) {
          if (f._monitorThreadId != 0 && GetWindowThreadProcessId(w, nullptr) == f._monitorThreadId) found = w;
        }
        return found != nullptr;
      },
      kWaitMs);
  return found;
}

DetectedManikin* EntryAt(CManikinFactory& f, uint32_t port) {
  std::lock_guard<std::mutex> hold(f._listLock);
  for (auto& e : f._detected) {
    if (e->connection && e->connection->_port == port) return e.get();
  }
  return nullptr;
}

bool Running(const Params& p) { return p._threadActive && p._sio != nullptr; }
bool Stopped(const Params& p) { return !p._threadActive && p._sio == nullptr; }

// Drains what is queued, then waits for fresh keep-alive records.
bool RecordsFlow(Manikin& m) {
  DrainAll(m);
  std::size_t pings = 0;
  return WaitFor(
      [&] {
        for (const ManikinData& d : DrainAll(m)) pings += d.msgid == QX_PING ? 1 : 0;
        return pings >= kFreshPings;
      },
      kWaitMs, kDrainPollMs);
}

// An unplugged device loses its power and comes back locked, with nothing
// queued; a simulator on a cable streams on. Before a start-up, and once
// the monitor has closed the port, the test locks the device and drains
// what the cable holds, as a replugged device would start.
constexpr uint32_t kQuietMs = 150;
void QuietDevice(uint32_t port) {
  const std::string name = "\\\\.\\COM" + std::to_string(port);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << name << " " << GetLastError();
  COMMTIMEOUTS t = {};
  t.ReadIntervalTimeout = MAXDWORD;  // reads return what is there
  SetCommTimeouts(h, &t);
  DWORD n = 0;
  const uint8_t lock = mimletusb::CMD_LOCK;
  WriteFile(h, &lock, 1, &n, nullptr);
  uint8_t buffer[4096];
  uint32_t quietSince = TickCount();
  while (TicksSince(quietSince) < kQuietMs) {
    if (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) quietSince = TickCount();
    SleepMs(kDrainPollMs);
  }
  CloseHandle(h);
}

class HotPlug : public ::testing::Test {
 protected:
  void SetUp() override {
    gDetectContinue = true;  // the models' start-up waits give up while it is clear
  }
  void TearDown() override {
    gDetectContinue = false;
    if (HasFailure()) {
      const std::string text = trace.Text();
      const std::size_t from = text.size() > kTraceTail ? text.size() - kTraceTail : 0;
      std::printf("---- trace (last part) ----\n%s\n", text.substr(from).c_str());
    }
  }

  // Sends event for the USB virtual COM port to window (every monitor of
  // the process when null) and waits for that many handlers to end.
  void Send(WPARAM event, HWND window = nullptr, int windows = 1) {
    const char* ended = event == DBT_DEVICEARRIVAL ? kReconnectEnded : kDisconnectEnded;
    const std::size_t before = trace.Count(ended);
    ASSERT_EQ(SendDeviceChange(event, kUsbVcpDeviceName, window), windows);
    ASSERT_TRUE(WaitFor([&] { return trace.Count(ended) >= before + windows; }, kWaitMs)) << ended;
  }

  ScopedTrace trace;
  FakePorts fakes;
};

// (event, name, type) → which handler runs, through a factory's window.
struct SentCase {
  const char* name;
  WPARAM event;
  const char* device;
  DWORD type;
  const char* handler;  // the handler's start line, or null for none
};

const char kDisconnectStarted[] = "usb_disconnect_handler has started.\n";
const char kReconnectStarted[] = "usb_reconnect_handler has started.\n";

const SentCase kSentCases[] = {
    {"vcp_arrival", DBT_DEVICEARRIVAL, kUsbVcpDeviceName, DBT_DEVTYP_DEVICEINTERFACE, kReconnectStarted},
    {"vcp_removal", DBT_DEVICEREMOVECOMPLETE, kUsbVcpDeviceName, DBT_DEVTYP_DEVICEINTERFACE, kDisconnectStarted},
    {"vcp_lower_removal", DBT_DEVICEREMOVECOMPLETE, "\\\\?\\usb#vid_0483&pid_5740#1", DBT_DEVTYP_DEVICEINTERFACE,
     kDisconnectStarted},
    {"vcp_remove_pending", DBT_DEVICEREMOVEPENDING, kUsbVcpDeviceName, DBT_DEVTYP_DEVICEINTERFACE, nullptr},
    {"ftdi_arrival", DBT_DEVICEARRIVAL, kFtdiName, DBT_DEVTYP_DEVICEINTERFACE, kReconnectStarted},
    {"ftdi_without_guid", DBT_DEVICEARRIVAL, "\\\\?\\FTDIBUS#VID_0403+PID_6001+A9XYZ12A#0000",
     DBT_DEVTYP_DEVICEINTERFACE, nullptr},
    {"hid_removal", DBT_DEVICEREMOVECOMPLETE, "\\\\?\\HID#VID_046D&PID_C52B#7&1a2b3c&0&0000",
     DBT_DEVTYP_DEVICEINTERFACE, nullptr},
    {"port_type", DBT_DEVICEREMOVECOMPLETE, kUsbVcpDeviceName, DBT_DEVTYP_PORT, nullptr},
};

class SentNotification : public HotPlug, public ::testing::WithParamInterface<SentCase> {};

TEST_P(SentNotification, ReachesItsHandlerOrNone) {
  const SentCase& c = GetParam();
  Factory f(NewFactory());
  HWND w = WindowOf(*f);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(SendDeviceChange(c.event, c.device, w, c.type), 1);
  // The handlers run in the order their messages were posted: one known
  // removal after the case shows whether the case posted anything.
  Send(DBT_DEVICEREMOVECOMPLETE, w);
  const std::size_t starts = trace.Count(kDisconnectStarted) + trace.Count(kReconnectStarted);
  EXPECT_EQ(starts, 1u + (c.handler ? 1u : 0u));
  if (c.handler) {
    EXPECT_EQ(trace.Count(c.handler), c.handler == kDisconnectStarted ? 2u : 1u);
  }
  const std::string text = trace.Text();
  if (c.handler == kReconnectStarted) {
    EXPECT_NE(text.find("new device connected: \\\\?\\"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Events, SentNotification, ::testing::ValuesIn(kSentCases), CaseName());

TEST_F(HotPlug, MalformedHeadersReachNoHandler) {
  Factory f(NewFactory());
  HWND w = WindowOf(*f);
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> cut = DeviceInterfaceHeader(kUsbVcpDeviceName);
  // The size field ends the header before the product part.
  const DWORD size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) +
                                        std::string(kUsbVcpDeviceName).find("PID_"));
  std::memcpy(cut.data(), &size, sizeof size);
  EXPECT_TRUE(SendRawDeviceChange(DBT_DEVICEARRIVAL, cut, w));
  std::vector<uint8_t> shorter = DeviceInterfaceHeader(kUsbVcpDeviceName);
  const DWORD tooShort = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) - 1;
  std::memcpy(shorter.data(), &tooShort, sizeof tooShort);
  EXPECT_TRUE(SendRawDeviceChange(DBT_DEVICEARRIVAL, shorter, w));
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutA(w, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0, SMTO_NORMAL, kWaitMs, &answer), 0);
  EXPECT_NE(SendMessageTimeoutA(w, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, SMTO_NORMAL, kWaitMs, &answer), 0);
  Send(DBT_DEVICEREMOVECOMPLETE, w);
  EXPECT_EQ(trace.Count(kReconnectStarted), 0u);
  EXPECT_EQ(trace.Count(kDisconnectStarted), 1u);
}

// A keep-open detection's USB manikin on COM61, an infant manikin on the
// present COM63, and a manikin without a port.
class Classroom : public HotPlug {
 protected:
  void SetUp() override {
    HotPlug::SetUp();
    ASSERT_TRUE(fakes.Add({"COM61", "USB Serial Device"}));
    ASSERT_TRUE(fakes.Add({"COM63", "USB Serial Device"}));
    factory.reset(NewFactory());
    factory->_keepOpen = true;
    QuietDevice(kUsbPort);
    ASSERT_TRUE(factory->CheckMIMLETUSB(kUsbPort, 1));
    ASSERT_TRUE(factory->CheckMIMLET(kMimletPort, 2));
    auto portless = std::make_unique<DetectedManikin>();
    auto* model = new TestManikin();
    portless->connection = std::make_unique<Params>();
    portless->connection->_manikin = model;
    portless->connection->setContinue();
    portless->manikin = model;
    noPort = portless->connection.get();
    {
      std::lock_guard<std::mutex> hold(factory->_listLock);
      factory->_detected.push_back(std::move(portless));
    }
    usb = EntryAt(*factory, kUsbPort);
    mimlet = EntryAt(*factory, kMimletPort);
    ASSERT_TRUE(usb && mimlet);
    for (int i : {1, 2}) {
      IVantrelManikin* object = nullptr;
      ASSERT_EQ(factory->getManikin(i, &object), S_OK);
      objects.emplace_back(object);
    }
    ASSERT_TRUE(RecordsFlow(*usb->manikin));
    ASSERT_TRUE(RecordsFlow(*mimlet->manikin));
    window = WindowOf(*factory);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    for (IVantrelManikin* o : objects) o->Release();
    factory.reset();
    HotPlug::TearDown();
  }

  Factory factory;
  DetectedManikin* usb = nullptr;
  DetectedManikin* mimlet = nullptr;
  Params* noPort = nullptr;
  std::vector<IVantrelManikin*> objects;
  HWND window = nullptr;
};

TEST_F(Classroom, RemovalStopsOnlyTheVanishedPortAndArrivalBringsItBack) {
  ASSERT_TRUE(fakes.Remove("COM61"));
  const uint32_t removed = TickCount();
  Send(DBT_DEVICEREMOVECOMPLETE);
  const uint32_t stopMs = TicksSince(removed);
  EXPECT_EQ(trace.Count("COM61 was lost\n"), 1u);
  EXPECT_EQ(trace.Count("COM63 was lost\n"), 0u);
  EXPECT_TRUE(Stopped(*usb->connection));
  QuietDevice(kUsbPort);
  EXPECT_TRUE(usb->connection->_lost);
  EXPECT_TRUE(Running(*mimlet->connection));
  EXPECT_FALSE(mimlet->connection->_lost);
  EXPECT_TRUE(RecordsFlow(*mimlet->manikin));
  EXPECT_TRUE(noPort->getContinue());
  EXPECT_FALSE(noPort->_lost);

  // The same unplug's further removals stop nothing again.
  Send(DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(trace.Count("COM61 was lost\n"), 1u);

  ASSERT_TRUE(fakes.Add({"COM61", "USB Serial Device"}));
  // Cancelled meanwhile: the reconnection still runs its start-up, and
  // leaves the flag as it found it.
  gDetectContinue = false;
  DrainAll(*usb->manikin);
  const uint32_t arrived = TickCount();
  Send(DBT_DEVICEARRIVAL);
  EXPECT_FALSE(gDetectContinue);
  gDetectContinue = true;
  EXPECT_TRUE(WaitFor([&] { return !DrainAll(*usb->manikin).empty(); }, kWaitMs, 1));
  std::printf("removal to loop ended and port closed: %u ms; arrival to the first record: %u ms\n", stopMs,
              TicksSince(arrived));
  EXPECT_EQ(trace.Count("COM61 was reconnected\n"), 1u);
  EXPECT_EQ(trace.Count("COM63 was reconnected\n"), 0u);
  EXPECT_TRUE(Running(*usb->connection));
  EXPECT_FALSE(usb->connection->_lost);
  EXPECT_TRUE(RecordsFlow(*usb->manikin));
  EXPECT_TRUE(RecordsFlow(*mimlet->manikin));
  EXPECT_TRUE(noPort->getContinue());
}

TEST_F(Classroom, RemovalWaitsForTheClientsCallButNotTheSender) {
  // A client's call holds the manikin's link: the port is not closed under
  // it, and the notification's sender is not held up meanwhile.
  std::atomic<bool> held{false}, done{false};
  std::thread client([&] {
    std::unique_lock<std::recursive_mutex> call = usb->link->Hold();
    held = true;
    while (!done) SleepMs(kDrainPollMs);
  });
  struct Join {
    std::thread& t;
    std::atomic<bool>& done;
    ~Join() {
      done = true;
      t.join();
    }
  } join{client, done};
  ASSERT_TRUE(WaitFor([&] { return held.load(); }, kWaitMs));
  ASSERT_TRUE(fakes.Remove("COM61"));
  const uint32_t start = TickCount();
  ASSERT_EQ(SendDeviceChange(DBT_DEVICEREMOVECOMPLETE, kUsbVcpDeviceName), 1);
  EXPECT_LT(TicksSince(start), kSenderBoundMs);
  ASSERT_TRUE(WaitFor([&] { return trace.Count("COM61 was lost\n") == 1; }, kWaitMs));
  SleepMs(kHeldMs);
  EXPECT_TRUE(Running(*usb->connection));
  EXPECT_EQ(trace.Count(kDisconnectEnded), 0u);
  done = true;
  ASSERT_TRUE(WaitFor([&] { return trace.Count(kDisconnectEnded) == 1; }, kWaitMs));
  EXPECT_TRUE(Stopped(*usb->connection));
  QuietDevice(kUsbPort);
}

TEST_F(Classroom, UnrecognisedAdapterStopsNothing) {
  ASSERT_TRUE(fakes.Remove("COM61"));
  ASSERT_EQ(SendDeviceChange(DBT_DEVICEREMOVECOMPLETE, "\\\\?\\HID#VID_046D&PID_C52B#7"), 1);
  SleepMs(200);
  EXPECT_EQ(trace.Count(kDisconnectStarted), 0u);
  EXPECT_TRUE(Running(*usb->connection));
  EXPECT_TRUE(RecordsFlow(*usb->manikin));
}

TEST_F(Classroom, RemovalStopsEveryVanishedPort) {
  ASSERT_TRUE(fakes.Remove("COM61"));
  ASSERT_TRUE(fakes.Remove("COM63"));
  Send(DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(trace.Count("COM61 was lost\n"), 1u);
  EXPECT_EQ(trace.Count("COM63 was lost\n"), 1u);
  EXPECT_TRUE(Stopped(*usb->connection));
  EXPECT_TRUE(Stopped(*mimlet->connection));
  QuietDevice(kUsbPort);
  EXPECT_FALSE(noPort->_lost);
  EXPECT_TRUE(noPort->getContinue());
}

bool FailToList(std::vector<uint32_t>& ports, std::vector<std::string>& descriptions) {
  ports.clear();
  descriptions.clear();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return false;
}

TEST_F(Classroom, FailedEnumerationStopsNothing) {
  factory->_listPresentPorts = FailToList;
  Send(DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(trace.Count("was lost\n"), 0u);
  EXPECT_NE(trace.Text().find("the ports could not be listed (error 126)"), std::string::npos);
  EXPECT_TRUE(Running(*usb->connection));
  EXPECT_TRUE(Running(*mimlet->connection));
  EXPECT_FALSE(usb->connection->_lost);
  EXPECT_TRUE(RecordsFlow(*usb->manikin));
}

TEST_F(HotPlug, LostNormalModeManikinStaysStoppedUntilGetManikin) {
  ASSERT_TRUE(fakes.Add({"COM61", "USB Serial Device"}));
  Factory f(NewFactory());
  QuietDevice(kUsbPort);
  ASSERT_TRUE(f->CheckMIMLETUSB(kUsbPort, 1));
  DetectedManikin* e = EntryAt(*f, kUsbPort);
  ASSERT_NE(e, nullptr);
  IVantrelManikin* first = nullptr;
  ASSERT_EQ(f->getManikin(1, &first), S_OK);
  Manikin* m = e->connection->_manikin;
  ASSERT_TRUE(RecordsFlow(*m));

  ASSERT_TRUE(fakes.Remove("COM61"));
  Send(DBT_DEVICEREMOVECOMPLETE);
  EXPECT_TRUE(Stopped(*e->connection));
  EXPECT_TRUE(e->connection->_lost);
  QuietDevice(kUsbPort);
  ASSERT_TRUE(fakes.Add({"COM61", "USB Serial Device"}));
  Send(DBT_DEVICEARRIVAL);
  EXPECT_EQ(trace.Count("COM61 was reconnected\n"), 0u);
  EXPECT_TRUE(Stopped(*e->connection));
  EXPECT_TRUE(e->connection->_lost);

  IVantrelManikin* second = nullptr;
  ASSERT_EQ(f->getManikin(1, &second), S_OK);
  EXPECT_FALSE(e->connection->_lost);
  EXPECT_TRUE(Running(*e->connection));
  EXPECT_TRUE(RecordsFlow(*m));
  second->Release();
  first->Release();
}

TEST_F(HotPlug, FailedReconnectionIsRetriedAtTheNextArrival) {
  ScriptedEnd device(kScriptedDevicePort, mimletusb::kBaud);
  ASSERT_TRUE(device.Open());
  device.SetResponder(UsbDevice(Fault::None));
  ASSERT_TRUE(fakes.Add({"COM65", "USB Serial Device"}));
  Factory f(NewFactory());
  f->_keepOpen = true;
  ASSERT_TRUE(f->CheckMIMLETUSB(kScriptedPort, 1));
  DetectedManikin* e = EntryAt(*f, kScriptedPort);
  ASSERT_NE(e, nullptr);

  ASSERT_TRUE(fakes.Remove("COM65"));
  Send(DBT_DEVICEREMOVECOMPLETE);
  ASSERT_TRUE(e->connection->_lost);
  device.SetResponder(UsbDevice(Fault::Silent));
  ASSERT_TRUE(fakes.Add({"COM65", "USB Serial Device"}));
  Send(DBT_DEVICEARRIVAL);
  EXPECT_EQ(trace.Count("COM65 could not be reconnected\n"), 1u);
  EXPECT_TRUE(e->connection->_lost);
  EXPECT_TRUE(Stopped(*e->connection));

  device.SetResponder(UsbDevice(Fault::None));
  Send(DBT_DEVICEARRIVAL);
  EXPECT_EQ(trace.Count("COM65 was reconnected\n"), 1u);
  EXPECT_FALSE(e->connection->_lost);
  EXPECT_TRUE(Running(*e->connection));
  // Found once more: nothing is retried that came back.
  Send(DBT_DEVICEARRIVAL);
  EXPECT_EQ(trace.Count("COM65 was reconnected\n"), 1u);
}

TEST_F(HotPlug, EachFactoryActsOnItsOwnManikinsOnly) {
  ASSERT_TRUE(fakes.Add({"COM61", "USB Serial Device"}));
  ASSERT_TRUE(fakes.Add({"COM63", "USB Serial Device"}));
  Factory a(NewFactory()), b(NewFactory());
  a->_keepOpen = true;
  b->_keepOpen = true;
  QuietDevice(kUsbPort);
  ASSERT_TRUE(a->CheckMIMLETUSB(kUsbPort, 1));
  ASSERT_TRUE(b->CheckMIMLET(kMimletPort, 1));
  DetectedManikin* inA = EntryAt(*a, kUsbPort);
  DetectedManikin* inB = EntryAt(*b, kMimletPort);
  ASSERT_TRUE(inA && inB);
  HWND wa = WindowOf(*a), wb = WindowOf(*b);
  ASSERT_TRUE(wa && wb && wa != wb);
  EXPECT_EQ(MonitorWindows().size(), 2u);

  ASSERT_TRUE(fakes.Remove("COM61"));
  ASSERT_TRUE(fakes.Remove("COM63"));
  Send(DBT_DEVICEREMOVECOMPLETE, wa);
  EXPECT_TRUE(inA->connection->_lost);
  QuietDevice(kUsbPort);
  EXPECT_FALSE(inB->connection->_lost);
  EXPECT_NE(inB->connection->_sio, nullptr);
  Send(DBT_DEVICEREMOVECOMPLETE, wb);
  EXPECT_TRUE(inB->connection->_lost);

  ASSERT_TRUE(fakes.Add({"COM61", "USB Serial Device"}));
  ASSERT_TRUE(fakes.Add({"COM63", "USB Serial Device"}));
  Send(DBT_DEVICEARRIVAL, wa);
  EXPECT_FALSE(inA->connection->_lost);
  EXPECT_TRUE(inB->connection->_lost);
  // Both at once: only the one still lost comes back.
  Send(DBT_DEVICEARRIVAL, nullptr, 2);
  EXPECT_FALSE(inB->connection->_lost);
  EXPECT_EQ(trace.Count("COM61 was reconnected\n"), 1u);
  EXPECT_EQ(trace.Count("COM63 was reconnected\n"), 1u);
}

TEST_F(HotPlug, ClassLivesWhileAMonitorDoes) {
  WNDCLASSEXA info = {};
  info.cbSize = sizeof(info);
  HINSTANCE self = GetModuleHandleA(nullptr);
  Factory a(NewFactory());
  ASSERT_NE(WindowOf(*a), nullptr);
  Factory b(NewFactory());
  ASSERT_NE(WindowOf(*b), nullptr);
  a.reset();
  EXPECT_TRUE(GetClassInfoExA(self, kMonitorWindowClass, &info));
  EXPECT_EQ(MonitorWindows().size(), 1u);
  Send(DBT_DEVICEREMOVECOMPLETE);
  b.reset();
  EXPECT_TRUE(WaitFor([&] { return !GetClassInfoExA(self, kMonitorWindowClass, &info); }, kWaitMs));
  EXPECT_TRUE(MonitorWindows().empty());
}

// Counts once the module has seen every thread it started end (it keeps a
// thread's handle until then). Totals only: this test runs beside others,
// and asking the type of every handle there has stalled the shared
// wineserver (the soak, which runs alone, compares by type).
struct Counts {
  int32_t handles;
  int32_t threads;
};
Counts Settled() {
  EXPECT_TRUE(WaitFor(Thread::NoneRunning, kWaitMs));
  return {ProcessHandleCount(), ProcessThreadCount()};
}

TEST_F(HotPlug, FiftyFactoriesLeaveHandlesAndThreadsAsTheyWere) {
  // What the system makes once, on first use, lands before the counts.
  for (int i = 0; i < kWarmUpFactories; ++i) {
    Factory warm(NewFactory());
    ASSERT_NE(WindowOf(*warm), nullptr);
  }
  const Counts before = Settled();
  ASSERT_GT(before.handles, 0);
  for (int batch = 1; batch <= kBatches; ++batch) {
    for (int i = 0; i < kFactories; ++i) {
      Factory f(NewFactory());
      ASSERT_NE(WindowOf(*f), nullptr) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return ProcessThreadCount() == before.threads; }, kWaitMs)) << ProcessThreadCount();
    const Counts after = Settled();
    EXPECT_EQ(after.threads, before.threads) << "after batch " << batch;
    // Only the runtime's lazily made lock events may be new; a handle left
    // by each factory would add fifty a batch.
    EXPECT_LE(after.handles, before.handles + kFirstContentionEvents)
        << before.handles << " before, after batch " << batch;
  }
  EXPECT_TRUE(MonitorWindows().empty());
}

// The server DLL loaded, used, unloaded and loaded again.
using GetClassObjectExport = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

IManikinFactory* DllFactory(HMODULE dll) {
  auto get = reinterpret_cast<GetClassObjectExport>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  if (!get) return nullptr;
  IClassFactory* cls = nullptr;
  if (get(CLSID_ManikinFactory, IID_IClassFactory, reinterpret_cast<void**>(&cls)) != S_OK) return nullptr;
  IManikinFactory* f = nullptr;
  cls->CreateInstance(nullptr, IID_IManikinFactory, reinterpret_cast<void**>(&f));
  cls->Release();
  return f;
}

TEST_F(HotPlug, ReloadedDllStillHandlesNotifications) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int32_t threads = ProcessThreadCount();
  for (int round = 0; round < 2; ++round) {
    HMODULE dll = LoadLibraryA(ORL_SERVER_DLL);
    ASSERT_NE(dll, nullptr) << GetLastError();
    IManikinFactory* f = DllFactory(dll);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitFor([] { return MonitorWindows().size() == 1; }, kWaitMs)) << round;
    WNDCLASSEXA info = {};
    info.cbSize = sizeof(info);
    EXPECT_TRUE(GetClassInfoExA(dll, kMonitorWindowClass, &info)) << round;
    const std::vector<uint8_t> header = DeviceInterfaceHeader(kUsbVcpDeviceName);
    for (WPARAM event : {DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEARRIVAL}) {
      DWORD_PTR answer = 0;
      EXPECT_NE(SendMessageTimeoutA(MonitorWindows()[0], WM_DEVICECHANGE, event,
                                    reinterpret_cast<LPARAM>(header.data()), SMTO_NORMAL, kWaitMs, &answer),
                0);
      EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    }
    f->Release();
    // The monitor's thread is gone before the module goes.
    ASSERT_TRUE(WaitFor([&] { return ProcessThreadCount() == threads; }, kWaitMs)) << round;
    EXPECT_TRUE(MonitorWindows().empty());
    EXPECT_FALSE(GetClassInfoExA(dll, kMonitorWindowClass, &info)) << round;
    FreeLibrary(dll);
  }
  CoUninitialize();
}

}  // namespace
