// The application of a load run, as a training centre's program uses the
// server: one factory, one detection, every manikin found opened with
// sampling on, and one thread draining them all in turn every 50 ms through
// getManikinDatasEx. It keeps the records that carry the simulators'
// numbers for the analysis (tests/classroom/classroom.py) and the process's
// own figures as it goes.
//
//   classroom_client --out DIR [--allow TYPE]... [--seconds N] [--drain-ms MS]
//                    [--figures-ms MS] [--keep MSGID]... [--detect-only] [--show-debug]
//                    [--ping-ms MS] [--network] [--sampling-off]
// With --network a network search comes first and every manikin heard is
// allowed. With --sampling-off the manikins are opened and drained but
// their sampling is never switched on (an idle classroom). With --ping-ms the client pings every manikin that often, as an
// application's keep-alive does (a USB manikin's text channel that closed
// after a fault opens again on a ping).
// Writes into DIR: manikins.txt (one line per manikin opened: number, type,
// port, ms to open it, when its sampling was on), records.bin (the kept records, see KeptRecord), figures.txt (one
// line per look at the process, then one per thread at the end) and
// summary.txt (detection time, manikins found).
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Automation.h"
#include "platform/com/ComPtr.h"
#include "server/TypeLibrary.h"
#include "tests/classroom/ProcessFigures.h"
#include "tools/demo_client/NetworkSearch.h"

namespace {
constexpr const wchar_t* kProgId = L"Orlenspire2.ManikinFactory";
constexpr int kInitNormal = 0;
constexpr long kProgressEnded = -1;
constexpr DWORD kProgressPollMs = 20;
constexpr double kDetectionBoundMs = 300000;
// After sampling is switched off, what is still on its way is drained for
// this long so the last numbered frames are not counted as lost.
constexpr DWORD kTailMs = 1000;
constexpr DWORD kMsPerSecond = 1000;
constexpr DWORD kWatchSliceMs = 100;

// One record kept for the analysis, as written to records.bin.
#pragma pack(push, 1)
struct KeptRecord {
  int32_t manikin;  // 1-based, the factory's numbering
  int32_t msgid;
  int32_t data;
  int32_t timestamp;
  int64_t drainedNs;  // when the drain returned it, CLOCK_MONOTONIC_RAW ns
};
#pragma pack(pop)
static_assert(sizeof(KeptRecord) == 24, "the analysis reads 24-byte records");

struct Options {
  std::string out;
  std::vector<std::string> allow;
  int seconds = 60;
  DWORD drainMs = 50;
  DWORD figuresMs = 5000;
  std::set<int32_t> keep;
  bool detectOnly = false;
  bool showDebug = false;
  DWORD pingMs = 0;
  bool network = false;
  bool samplingOff = false;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const bool value = i + 1 < argc;
    if (arg == "--out" && value) o.out = argv[++i];
    else if (arg == "--allow" && value) o.allow.push_back(argv[++i]);
    else if (arg == "--seconds" && value) o.seconds = std::atoi(argv[++i]);
    else if (arg == "--drain-ms" && value) o.drainMs = static_cast<DWORD>(std::atoi(argv[++i]));
    else if (arg == "--figures-ms" && value) o.figuresMs = static_cast<DWORD>(std::atoi(argv[++i]));
    else if (arg == "--keep" && value) o.keep.insert(std::atoi(argv[++i]));
    else if (arg == "--detect-only") o.detectOnly = true;
    else if (arg == "--show-debug") o.showDebug = true;
    else if (arg == "--ping-ms" && value) o.pingMs = static_cast<DWORD>(std::atoi(argv[++i]));
    else if (arg == "--network") o.network = true;
    else if (arg == "--sampling-off") o.samplingOff = true;
  }
  return o;
}

// Nanoseconds of the clock the simulators stamp their frames with (Wine's
// performance counter reads CLOCK_MONOTONIC_RAW in 100 ns units).
int64_t NowNs() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<int64_t>(static_cast<double>(now.QuadPart) * (1e9 / static_cast<double>(frequency)));
}

double NowMs() { return static_cast<double>(NowNs()) / 1e6; }

// Model identifiers and types are plain ASCII.
com::BString Wide(const std::string& text) { return com::BString(std::wstring(text.begin(), text.end()).c_str()); }

std::string Ascii(const com::BString& text) {
  const wchar_t* at = text.Text();
  return std::string(at, at + text.Length());
}

// The apartment's messages, while the client waits on its own beat.
void DispatchWaiting() {
  for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
}

struct File {
  explicit File(const std::string& path, const char* mode) : f(std::fopen(path.c_str(), mode)) {}
  ~File() {
    if (f) std::fclose(f);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* f;
};

class Figures {
 public:
  Figures(const std::string& path, double t0) : _file(path, "w"), _t0(t0) {}
  bool Ok() const { return _file.f != nullptr; }

  // One line: when, the phase, CPU, threads, handles, private memory.
  ProcessFigures Take(const char* phase) {
    std::lock_guard<std::mutex> hold(_lock);
    ProcessFigures p = TakeProcessFigures();
    std::fprintf(_file.f, "figures %.0f %s cpu_ms=%.0f threads=%u handles=%u private_kb=%llu\n", NowMs() - _t0,
                 phase, p.cpuMs, p.threads, p.handles, static_cast<unsigned long long>(p.privateBytes / 1024));
    std::fflush(_file.f);
    return p;
  }

  void Threads(const ProcessFigures& p) {
    for (const ThreadCpu& t : p.perThread) std::fprintf(_file.f, "thread %lu cpu_ms=%.0f\n", t.id, t.cpuMs);
    std::fflush(_file.f);
  }

 private:
  std::mutex _lock;
  File _file;
  double _t0;
};

// The factory as an application makes it: by its ProgID.
com::ComPtr<IManikinFactory> CreateFactory() {
  com::ComPtr<IManikinFactory> factory;
  CLSID clsid;
  if (SUCCEEDED(CLSIDFromProgID(kProgId, &clsid))) {
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IManikinFactory, factory.PutVoid());
  }
  return factory;
}

// Runs the detection; returns its time in ms, or a negative number when it
// could not start or did not end within its bound.
double Detect(IManikinFactory* factory) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  const double start = NowMs();
  if (FAILED(factory->initAll(kInitNormal, &ok)) || ok != VARIANT_TRUE) return -1;
  for (;;) {
    long progress = 0, total = 0;
    factory->getProgress(&progress, &total);
    if (progress == kProgressEnded) return NowMs() - start;
    if (NowMs() - start > kDetectionBoundMs) {
      factory->CancelInitialisation(&ok);
      return -1;
    }
    DispatchWaiting();
    Sleep(kProgressPollMs);
  }
}

class Drainer {
 public:
  Drainer(const std::string& path, const std::set<int32_t>& keep) : _file(path, "wb"), _keep(keep) {}
  bool Ok() const { return _file.f != nullptr; }

  // Drains one manikin; returns how many records came.
  long Drain(IVantrelManikin* manikin, int32_t number) {
    com::SafeArray records;
    long size = 0;
    if (FAILED(manikin->getManikinDatasEx(records.Put(), &size)) || !records.Get() || size <= 0) return 0;
    const int64_t now = NowNs();
    com::SafeArrayData access;
    if (FAILED(access.Access(records.Get()))) return 0;
    const IdlManikinData* data = access.As<IdlManikinData>();
    _batch.clear();
    for (long i = 0; i < size; ++i) {
      if (_keep.count(data[i].msgid) == 0) continue;
      _batch.push_back({number, data[i].msgid, data[i].data, data[i].timestamp, now});
    }
    if (!_batch.empty()) std::fwrite(_batch.data(), sizeof(KeptRecord), _batch.size(), _file.f);
    return size;
  }

 private:
  File _file;
  std::set<int32_t> _keep;
  std::vector<KeptRecord> _batch;
};
}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (options.out.empty()) {
    std::printf("classroom_client: --out DIR is required\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  int result = 0;
  {
    const double t0 = NowMs();
    Figures figures(options.out + "\\figures.txt", t0);
    Drainer drainer(options.out + "\\records.bin", options.keep);
    File summary(options.out + "\\summary.txt", "w");
    File list(options.out + "\\manikins.txt", "w");
    if (!figures.Ok() || !drainer.Ok() || !summary.f || !list.f) {
      std::printf("classroom_client: cannot write into %s\n", options.out.c_str());
      CoUninitialize();
      return 2;
    }
    com::ComPtr<IManikinFactory> factory = CreateFactory();
    if (!factory) {
      std::printf("cannot create %ls: is Orlenspire2.dll registered?\n", kProgId);
      CoUninitialize();
      return 2;
    }
    figures.Take("loaded");
    // The trace window on: every driver's trace lines go through its sink.
    if (options.showDebug) factory->ShowDebug(VARIANT_TRUE);
    if (!options.allow.empty()) {
      VARIANT_BOOL ok;
      factory->AllowManikin(Wide("NONE").Get(), &ok);
      for (const std::string& type : options.allow) factory->AllowManikin(Wide(type).Get(), &ok);
    }
    if (options.network) {
      const double searching = NowMs();
      const int heard = client::SearchNetwork(factory.Get());
      std::fprintf(summary.f, "network_allowed %d\nnetwork_search_ms %.0f\n", heard, NowMs() - searching);
    }
    const double detectionMs = Detect(factory.Get());
    int found = 0;
    factory->getNumberOfManikins(&found);
    std::fprintf(summary.f, "detection_ms %.0f\nfound %d\n", detectionMs, found);
    std::fflush(summary.f);
    std::printf("detection: %d manikin(s) in %.0f ms\n", found, detectionMs);
    if (detectionMs < 0) result = 1;

    std::vector<com::ComPtr<IVantrelManikin>> manikins;
    std::vector<int32_t> numbers;
    for (int i = 1; !options.detectOnly && detectionMs >= 0 && i <= found; ++i) {
      const double opening = NowMs();
      com::ComPtr<IVantrelManikin> manikin;
      if (FAILED(factory->getManikin(i, manikin.Put())) || !manikin) {
        std::printf("manikin %d could not be opened\n", i);
        result = 1;
        continue;
      }
      com::BString type;
      short port = 0;
      VARIANT_BOOL ok;
      manikin->getType(type.Put());
      manikin->getPort(&port);
      if (!options.samplingOff) {
        manikin->CompSamplingOn(&ok);
        manikin->VentSamplesOn(&ok);
      }
      std::fprintf(list.f, "%d %s %d %.0f %lld\n", i, Ascii(type).c_str(), port, NowMs() - opening,
                   static_cast<long long>(NowNs()));
      manikins.push_back(std::move(manikin));
      numbers.push_back(i);
    }
    std::fflush(list.f);

    if (!manikins.empty()) {
      figures.Take("start");
      std::fprintf(summary.f, "drain_ns %lld\nclient_thread %lu\n", static_cast<long long>(NowNs()),
                   GetCurrentThreadId());
      // The drain runs on a fixed 50 ms beat, as an application's timer does.
      const double start = NowMs();
      // The process is looked at from a thread of its own, so the look (a
      // walk of the system's handle table) never delays the drain.
      std::atomic<bool> streaming{true};
      std::thread watcher([&] {
        while (streaming) {
          for (DWORD slept = 0; streaming && slept < options.figuresMs; slept += kWatchSliceMs) Sleep(kWatchSliceMs);
          if (streaming) figures.Take("run");
        }
      });
      uint64_t drained = 0;
      double lastPing = start;
      for (uint64_t beat = 1; NowMs() - start < options.seconds * static_cast<double>(kMsPerSecond); ++beat) {
        for (std::size_t m = 0; m < manikins.size(); ++m) drained += drainer.Drain(manikins[m].Get(), numbers[m]);
        if (options.pingMs > 0 && NowMs() - lastPing >= options.pingMs) {
          for (auto& manikin : manikins) {
            VARIANT_BOOL ok;
            manikin->Ping(&ok);
          }
          lastPing = NowMs();
        }
        DispatchWaiting();
        const double next = start + static_cast<double>(beat * options.drainMs);
        const double wait = next - NowMs();
        if (wait > 0) Sleep(static_cast<DWORD>(wait));
      }
      streaming = false;
      watcher.join();
      const ProcessFigures last = figures.Take("end");
      figures.Threads(last);
      const double off = NowMs();
      std::fprintf(summary.f, "off_ns %lld\n", static_cast<long long>(NowNs()));
      std::vector<double> offMs;
      for (auto& manikin : manikins) {
        VARIANT_BOOL ok;
        const double one = NowMs();
        manikin->CompSamplingOff(&ok);
        manikin->VentSamplesOff(&ok);
        offMs.push_back(NowMs() - one);
      }
      const double tail = NowMs();
      while (NowMs() - tail < kTailMs) {
        for (std::size_t m = 0; m < manikins.size(); ++m) drained += drainer.Drain(manikins[m].Get(), numbers[m]);
        Sleep(options.drainMs);
      }
      std::printf("streamed %.0f ms: %llu records drained\n", off - start, static_cast<unsigned long long>(drained));
      const double terminating = NowMs();
      File closing(options.out + "\\closing.txt", "w");
      for (std::size_t m = 0; m < manikins.size(); ++m) {
        const double one = NowMs();
        manikins[m]->Terminate();
        if (closing.f) std::fprintf(closing.f, "%d %.0f %.0f\n", numbers[m], offMs[m], NowMs() - one);
      }
      std::fprintf(summary.f, "streamed_ms %.0f\nrecords %llu\nsampling_off_ms %.0f\nterminate_ms %.0f\n", off - start,
                   static_cast<unsigned long long>(drained), tail - off, NowMs() - terminating);
    }
    const double releasing = NowMs();
    manikins.clear();
    factory.Reset();
    std::fprintf(summary.f, "release_ms %.0f\n", NowMs() - releasing);
    figures.Take("released");
  }
  CoUninitialize();
  return result;
}
