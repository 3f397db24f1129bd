// The detection engine: which links are tried, in which order, with which
// manikin numbers, how the progress moves and when it stops. Trying one
// model on one link is the work of that model's probe (DetectionProbes.h)
// and of CheckManikin.
//
// Cancelling (gDetectContinue cleared) is honoured everywhere, the waits of
// the threaded passes included: a probe thread that is still busy is left
// to finish on its own, holding what it touches (a life reference on the
// factory, a share of its DetectionSession), and whatever it finds after
// the detection has ended is dropped.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Manikin.h"
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "server/DetectionProbes.h"
#include "server/DetectionSession.h"
#include "server/ManikinFactory.h"
#include "server/ManikinObjects.h"

namespace {

// Model identifiers as the allowed list and the cache hold them.
constexpr const char kTolva[] = "TOLVA";
constexpr const char kCorvit[] = "CORVIT";
constexpr const char kVorm[] = "VORM";
constexpr const char kNordakAdult[] = "Nordak_Adult";
constexpr const char kNordakInfant[] = "Nordak_Infant";
constexpr const char kNordakTcp[] = "Nordak_Adult_TCP";
constexpr const char* const kLinkBoxModels[] = {"DOVREL", "PIKKAN", "HESTREL"};

// Phase 5 walks every COM port number up to this one.
constexpr uint32_t kLastSerialPort = 255;
// Port 0 stands for "no serial port".
constexpr uint32_t kNoPort = 0;
// How often the threaded passes look at gDetectContinue while they wait for
// a probe thread.
constexpr uint32_t kProbeWaitSliceMs = 50;

bool IsLinkBox(const std::string& type) {
  return std::any_of(std::begin(kLinkBoxModels), std::end(kLinkBoxModels),
                     [&](const char* m) { return type == m; });
}

// The serial models of phase 5 and their probe slots (a slot stays empty
// while its model's driver is not built in).
struct SerialModel {
  const char* type;
  DetectionProbes::SerialProbe DetectionProbes::*probe;
};
constexpr SerialModel kSerialModels[] = {
    {"FALDRICQA", &DetectionProbes::faldricQA}, {"FALDRICQB", &DetectionProbes::faldricQB},
    {"GARVEL", &DetectionProbes::garvel},       {"MIMLET", &DetectionProbes::mimlet},
    {"MIMLETUSB", &DetectionProbes::mimletUsb},
};

// The serial model an identifier names, or null for other identifiers.
const SerialModel* FindSerialModel(const std::string& type) {
  for (const SerialModel& model : kSerialModels) {
    if (type == model.type) return &model;
  }
  return nullptr;
}

bool Allowed(const std::vector<std::string>& allowed, const char* type) {
  return std::find(allowed.begin(), allowed.end(), type) != allowed.end();
}

int32_t FoundCount(CManikinFactory& factory) {
  std::lock_guard<std::mutex> hold(factory._listLock);
  return factory._foundCount;
}

void CountFind(CManikinFactory& factory) {
  std::lock_guard<std::mutex> hold(factory._listLock);
  ++factory._foundCount;
}

// The maximum test: a detection that has found its maximum stops. A count
// past the maximum (threaded passes find in parallel) stops it as well.
void TestMaximum(CManikinFactory& factory) {
  if (factory._maxManikins > 0 && FoundCount(factory) >= factory._maxManikins) gDetectContinue = false;
}

// Tested before every probe outside the threaded passes and before each
// probe thread is started, so that no manikin is probed once the maximum
// is reached.
bool MayProbe(CManikinFactory& factory) {
  TestMaximum(factory);
  return gDetectContinue;
}

bool CachedAs(CManikinFactory& factory, uint32_t port, const char* text) {
  char cached[kPrevDetectionSize];
  return factory.GetPrevDetection(port, cached) && std::strcmp(cached, text) == 0;
}

// Waits up to ms for a probe thread; gives up early once the detection is
// cancelled. True when the thread has ended.
bool WaitForProbe(Thread& thread, uint32_t ms) {
  uint32_t start = TickCount();
  for (;;) {
    if (!thread.Running()) return true;
    uint32_t waited = TicksSince(start);
    if (!gDetectContinue || waited >= ms) return false;
    thread.Wait(std::min(kProbeWaitSliceMs, ms - waited));
  }
}

// One family of threaded probes: its thread procedure and cache identifier.
struct ThreadedFamily {
  uint32_t (*procedure)(CManikinFactory*);
  const char* type;
  uint8_t infant;
  bool skipTaken;
};

// Phases 3, 4a and 4b: one probe thread per listed port, all probing at
// once; the ports where a manikin was found join taken.
void ThreadedPass(CManikinFactory& factory, const ThreadedFamily& family, const std::vector<uint32_t>& ports,
                  std::set<uint32_t>& taken, const std::shared_ptr<DetectionSession>& session) {
  // The hand-off is written under both family locks: a probe thread of an
  // earlier pass that was withdrawn before it took its copy reads it under
  // its own family's lock.
  using HandOffLock = std::scoped_lock<std::mutex, std::mutex>;
  struct Started {
    HandOff copy;
    std::unique_ptr<Thread> thread;
  };
  std::vector<Started> started;
  {
    HandOffLock hold(factory._vormLock, factory._nordakLock);
    factory._handOff.number = 0;
  }
  for (uint32_t port : ports) {
    if (!MayProbe(factory)) break;
    {
      HandOffLock hold(factory._vormLock, factory._nordakLock);
      factory._handOff.port = static_cast<int32_t>(port);
    }
    if (port == kNoPort) continue;
    if (family.skipTaken && taken.count(port) != 0) continue;
    if (factory._initType != kInitNormal && CachedAs(factory, port, kNoneFound)) {
      gDebugDlg.TraceF("None to check on COM%d (prev detection)\n", static_cast<int>(port));
      continue;
    }
    Started s;
    {
      HandOffLock hold(factory._vormLock, factory._nordakLock);
      factory._handOff.number -= 1;
      factory._handOff.infant = family.infant;
      s.copy = factory._handOff;
    }
    CManikinFactory* self = &factory;
    uint32_t (*procedure)(CManikinFactory*) = family.procedure;
    s.thread = factory.StartFactoryThread([self, procedure, session]() {
      ProbeSessionScope scope(session);
      return procedure(self);
    });
    if (!s.thread) continue;
    factory._progress += 1;
    // The hand-off is strictly one at a time: the next port's record is
    // written only once this thread has taken its copy.
    for (;;) {
      {
        HandOffLock hold(factory._vormLock, factory._nordakLock);
        if (factory._handOff.port <= 0) break;
        if (!gDetectContinue) {
          factory._handOff.port = -1;  // withdrawn: a thread that copies it now probes nothing
          break;
        }
      }
      SleepMs(kHandOffPollMs);
    }
    started.push_back(std::move(s));
  }

  for (Started& s : started) {
    bool ended = WaitForProbe(*s.thread, kProbeThreadWaitMs);
    if (ended && s.thread->ExitCode() == kProbeFound) {
      if (factory._initType == kInitNormal) factory._progress += 1;
      continue;
    }
    // Not found, or still busy after its wait. A cancelled detection has
    // learnt nothing about the port, so the cache keeps what it holds.
    uint32_t port = static_cast<uint32_t>(s.copy.port);
    if (gDetectContinue && CachedAs(factory, port, family.type)) factory.StorePrevDetection(kNoneFound, port);
    s.copy.port = -1;
    factory._progress -= 1;
  }
  for (const Started& s : started) {
    if (s.copy.port > 0) taken.insert(static_cast<uint32_t>(s.copy.port));
  }
  // A thread still running is left to finish: its Thread object lets go of
  // it, and it holds its own references.
}

// The body of a probe thread: take the hand-off, run the family's probe.
template <typename Probe>
uint32_t ProbeThread(CManikinFactory* factory, std::mutex& lock, const char* startedText, Probe probe) {
  gDebugDlg.Trace(startedText);
  HandOff copy;
  {
    std::lock_guard<std::mutex> hold(lock);
    copy = factory->_handOff;
    factory->_handOff.port = -1;
  }
  DetectionSession* session = CurrentProbeSession();
  if (copy.port <= 0 || (session != nullptr && !session->open)) return kProbeNotFound;
  return probe(copy) ? kProbeFound : kProbeNotFound;
}

// Phase 5 on one port: the cached model first, then (normal type) every
// allowed serial model in the allowed order.
void ProbeSerialPort(CManikinFactory& factory, const DetectionProbes& probes, const std::vector<std::string>& allowed,
                     uint32_t p) {
  bool found = false;
  bool linkBoxTried = false;
  const int32_t port = static_cast<int32_t>(p);
  auto probe = [&](DetectionProbes::SerialProbe fn) {
    if (fn != nullptr && fn(factory, port, FoundCount(factory) + 1)) {
      CountFind(factory);
      found = true;
    }
  };

  gDebugDlg.TraceF("%s%i%s", "Com check: COM", port, "\n");
  char cached[kPrevDetectionSize];
  if (factory.GetPrevDetection(p, cached)) {
    factory._progress += 1;
    gDebugDlg.Trace("Prev detections start\n");
    const std::string value = cached;
    if (value == kNoneFound) {
      gDebugDlg.Trace("None to check on this port(prev detection)\n");
    } else {
      for (const std::string& type : allowed) {
        const SerialModel* serial = FindSerialModel(type);
        if (serial != nullptr && type == value) {
          probe(probes.*serial->probe);
        } else if (IsLinkBox(type) && !linkBoxTried && IsLinkBox(value)) {
          probe(probes.tamsel);
          linkBoxTried = true;
        }
        if (found) break;
      }
    }
  }
  gDebugDlg.Trace("Prev detections end\n");

  if (factory._initType != kInitNormal) return;
  gDebugDlg.Trace("Doing the slow detections..\n");
  for (const std::string& type : allowed) {
    if (found) break;
    if (const SerialModel* serial = FindSerialModel(type)) {
      if (gDetectContinue) probe(probes.*serial->probe);
    } else if (IsLinkBox(type)) {
      if (!linkBoxTried) probe(probes.tamsel);
      linkBoxTried = true;
    }
    factory._progress += 1;
  }
  if (!found && gDetectContinue) {
    gDebugDlg.Trace("Storing none found.\n");
    factory.StorePrevDetection(kNoneFound, p);
  }
}

// Phase 6: the network manikins allowed for this detection, over TCP.
void ProbeNetworkManikins(CManikinFactory& factory, const DetectionProbes& probes) {
  const std::shared_ptr<Thread> search = factory.SearchThread();
  if (search && !search->Wait(kSearchBeforeTcpWaitMs)) {
    gDebugDlg.Trace("The network search is still running: no network manikin is probed.\n");
    return;
  }
  std::set<NetworkedManikinInfo> allowed;
  {
    std::lock_guard<std::mutex> hold(factory._networkLock);
    allowed = factory._allowedNetwork;
  }
  for (const NetworkedManikinInfo& info : allowed) {
    if (!MayProbe(factory)) break;
    if (probes.nordakTcp != nullptr && probes.nordakTcp(factory, info, FoundCount(factory) + 1)) {
      CountFind(factory);
    }
  }
}

// Ends the detection on every way out of detectmanikins: the session closes
// (late finds of its probe threads are dropped), then the progress says so.
class DetectionEnd {
 public:
  DetectionEnd(CManikinFactory& factory, std::shared_ptr<DetectionSession> session)
      : _factory(factory), _session(std::move(session)) {}
  ~DetectionEnd() {
    {
      std::lock_guard<std::mutex> hold(_factory._listLock);
      _session->open = false;
    }
    _factory._progress = kProgressEnded;
    gDetectContinue = false;
  }
  DetectionEnd(const DetectionEnd&) = delete;
  DetectionEnd& operator=(const DetectionEnd&) = delete;

 private:
  CManikinFactory& _factory;
  std::shared_ptr<DetectionSession> _session;
};

}  // namespace

uint32_t vorm_detect_thread(CManikinFactory* factory) {
  return ProbeThread(factory, factory->_vormLock, "VORM detection thread has started.\n", [factory](const HandOff& h) {
    gDebugDlg.TraceF("Searching COM%d (Manikin %d) for VORM\n", static_cast<int>(h.port), static_cast<int>(h.number));
    DetectionProbes& probes = DetectionProbeTable();
    bool found = probes.vorm != nullptr && probes.vorm(*factory, h.port, h.number);
    gDebugDlg.TraceF("vorm_detect_thread is done for COM%d..\n", static_cast<int>(h.port));
    return found;
  });
}

uint32_t nordak_com_detect_thread(CManikinFactory* factory) {
  return ProbeThread(
      factory, factory->_nordakLock, "nordak_com_detect_thread has started.\n", [factory](const HandOff& h) {
        // The infant flag shows as 0 or 1: the runtime's formatter has no
        // binary conversion.
        gDebugDlg.TraceF("Searching COM%d (Manikin %d, %d) for Nordak\n", static_cast<int>(h.port),
                         static_cast<int>(h.number), static_cast<int>(h.infant));
        DetectionProbes& probes = DetectionProbeTable();
        bool found = probes.nordakSerial != nullptr && probes.nordakSerial(*factory, h.port, h.number, h.infant);
        gDebugDlg.TraceF("nordak_com_detect_thread is done for COM%d..\n", static_cast<int>(h.port));
        return found;
      });
}

void CManikinFactory::detectmanikins() {
  auto session = std::make_shared<DetectionSession>();
  DetectionEnd end(*this, session);
  const DetectionProbes probes = DetectionProbeTable();
  // The list as it was when the detection started: the client may change
  // the factory's list meanwhile.
  const std::vector<std::string> allowed = AllowedTypes();

  {
    std::lock_guard<std::mutex> hold(_listLock);
    _foundCount = 0;
  }
  _progress = 0;
  ClearManikins();

  std::vector<uint32_t> ports;
  EnumerateComPorts(ports);
  const int32_t n = static_cast<int32_t>(ports.size());
  if (_initType == kInitNormal) {
    _lMAXSEARCHES = (static_cast<int32_t>(allowed.size()) + 1) * (n + 1);
  } else if (_initType == kInitFast) {
    _lMAXSEARCHES = n + 1;
  }
  gDebugDlg.TraceF("%s%i%s%i%s", "_lMAXSEARCHES=", static_cast<int>(_lMAXSEARCHES), "  iNumPorts=",
                   static_cast<int>(n + 1), "\n");

  // Phase 1: USB devices, numbered (and given ids) from the count so far.
  if (Allowed(allowed, kTolva)) {
    while (MayProbe(*this)) {
      int32_t device = FoundCount(*this);
      if (probes.tolva == nullptr || !probes.tolva(*this, device, device)) break;
      CountFind(*this);
    }
  }

  // Phase 2: the bridge library.
  if (Allowed(allowed, kCorvit) && MayProbe(*this) && probes.corvit != nullptr &&
      probes.corvit(*this, FoundCount(*this) + 1)) {
    CountFind(*this);
  }

  // Phases 3, 4a and 4b: the threaded serial probes.
  std::set<uint32_t> taken;
  if (Allowed(allowed, kVorm)) {
    ThreadedPass(*this, {vorm_detect_thread, kVorm, 0, false}, ports, taken, session);
  }
  gDebugDlg.TraceF("Progress = %d after checking VORM\n", static_cast<int>(_progress));
  if (Allowed(allowed, kNordakAdult)) {
    ThreadedPass(*this, {nordak_com_detect_thread, kNordakAdult, 0, true}, ports,
                 taken, session);
  }
  gDebugDlg.TraceF("Progress = %d after checking Nordak_Adult\n", static_cast<int>(_progress));
  if (Allowed(allowed, kNordakInfant)) {
    ThreadedPass(*this, {nordak_com_detect_thread, kNordakInfant, 1, true}, ports,
                 taken, session);
  }
  gDebugDlg.TraceF("Progress = %d after checking Nordak_Infant\n", static_cast<int>(_progress));

  // Phase 5: every listed serial port not taken, and port 0 when any is
  // listed (no device answers there, so its cache entry becomes "NONE").
  for (uint32_t p = 0; p <= kLastSerialPort; ++p) {
    TestMaximum(*this);
    if (!gDetectContinue) continue;
    bool listed = std::find(ports.begin(), ports.end(), p) != ports.end() && taken.count(p) == 0;
    if (!listed && !(p == kNoPort && !ports.empty())) continue;
    ProbeSerialPort(*this, probes, allowed, p);
  }

  // Phase 6: network manikins over TCP.
  if (Allowed(allowed, kNordakTcp)) ProbeNetworkManikins(*this, probes);
}

void CManikinFactory::ClearManikins() {
  std::vector<std::unique_ptr<DetectedManikin>> found;
  {
    std::lock_guard<std::mutex> hold(_listLock);
    found.swap(_detected);
  }
  for (std::unique_ptr<DetectedManikin>& entry : found) {
    // First the objects handed out for it let go of the manikin (waiting for
    // a call of the client that is inside it), then it is stopped and deleted.
    DetachManikinObjects(*entry);
    if (entry->manikin != nullptr) entry->manikin->Terminate();
    if (entry->connection) {
      entry->connection->Terminate();
      entry->connection.reset();  // deletes its Manikin
    }
    entry.reset();
  }
}
