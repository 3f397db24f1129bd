// A small automation client, as a training application would be: creates
// the factory by its ProgID, detects the manikins with progress, switches
// sampling on and prints each manikin's records as they arrive.
//
//   demo_client [--seconds N] [--keep-open] [--fast] [--allow TYPE]... [--expect N] [--ecg RHYTHM]
//               [--trace] [--network]
// --trace switches the server's trace on (ManikinDump.txt in the current folder).
// With --expect, exits non-zero unless N manikins were found and each sent
// at least one record. With --ecg, each manikin is asked to play that ECG
// rhythm (ECGRunning(RHYTHM, 0, 0)); those that cannot answer false. With
// --network, a network search comes first: the client waits for its event,
// lists the manikins heard and allows each, so that detection connects to
// them over TCP.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/RecordIds.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Object.h"
#include "server/TypeLibrary.h"
#include "tools/demo_client/NetworkSearch.h"

using client::Narrow;
using client::PumpMessages;
using client::SearchNetwork;

namespace {
constexpr const wchar_t* kProgId = L"Orlenspire2.ManikinFactory";
constexpr DWORD kProgressPollMs = 250;
constexpr DWORD kDetectionBoundMs = 180000;
constexpr DWORD kDrainPollMs = 100;
constexpr DWORD kMsPerSecond = 1000;
// Values of the factory's interface.
constexpr int kInitNormal = 0;
constexpr int kInitFast = 1;
constexpr long kProgressEnded = -1;
// The model reached over USB (it has no COM port either).
constexpr const char* kUsbType = "TOLVA";

// Labels for the records a CPR manikin sends most; others print by number.
const std::map<int32_t, const char*> kLabels = {
    {QX_VENT, "ventilation ml"},        {QX_DEPTH, "compression mm"},
    {QX_HAND_POSITION, "hand position"}, {QX_PING, "ping"},
    {QX_VENT_LUNG1, "lung 1 ml"},       {QX_VENT_LUNG2, "lung 2 ml"},
    {QX_VERSION, "version"},            {QX_DISCONNECTED, "no data"},
    {QX_BATTERY, "battery"},            {QX_AIRWAY, "airway"},
    {QX_REM_CONTROL, "remote control"}, {QX_LOG_END, "log end"},
    {QX_PULSE_CHECK, "pulse check"},    {QX_ECG_RUNNING, "ECG running"},
    {QX_ECG_WAITING, "ECG waiting"},    {QX_INFO_BLOCK_END, "info block end"},
    {QX_NEWMANIKINTYPE, "new model"},   {QX_BP_CUFF_PRESSURE, "cuff pressure"},
    {QX_BP_MEASURED, "BP measured"},    {QX_PULSE_1A, "pulse 1A"},
    {QX_PULSE_1B, "pulse 1B"},
    {QX_AEDT_ON, "AED on"},             {QX_AEDT_OFF, "AED off"},
    {QX_AEDT_ANALYZING, "AED analyzing"}, {QX_AEDT_SHOCK_DELIVERED, "AED shock"},
    {QX_LOG_HAND_POSITION, "log hand pos."}, {QX_LOG_O2_ENRICHED, "log O2"},
    {QX_SHAKE, "shake"},               {QX_MSG_1029, "air channel"},
    {QX_MSG_1152, "not evaluated"},
};
constexpr int kNoRhythm = -1;

// Prints a name list of the manikin (scenarios or logs); returns its size.
long PrintNames(IVantrelManikin* manikin, const char* what,
                HRESULT (STDMETHODCALLTYPE IVantrelManikin::*list)(SAFEARRAY**, long*)) {
  SAFEARRAY* names = nullptr;
  long size = 0;
  if (FAILED((manikin->*list)(&names, &size)) || !names) return 0;
  BSTR* items = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(names, reinterpret_cast<void**>(&items)))) {
    for (long i = 0; i < size; ++i) std::printf("  %s %ld: %ls\n", what, i, items[i]);
    SafeArrayUnaccessData(names);
  }
  SafeArrayDestroy(names);
  return size;
}

// A manikin with files on it: lists them, downloads the first log and
// starts its replay (its records come marked "from log").
void ShowFiles(IVantrelManikin* manikin) {
  PrintNames(manikin, "scenario", &IVantrelManikin::GetScenNamesEx);
  if (PrintNames(manikin, "log", &IVantrelManikin::GetLogNamesEx) == 0) return;
  VARIANT_BOOL ok = VARIANT_FALSE;
  manikin->GetLogFile(0, &ok);
  std::printf("  log 0 downloaded: %s\n", ok == VARIANT_TRUE ? "yes" : "no");
  if (ok != VARIANT_TRUE) return;
  manikin->LogDownloadStart(&ok);
  std::printf("  log 0 replay started: %s\n", ok == VARIANT_TRUE ? "yes" : "no");
}

struct Options {
  int seconds = 5;
  bool keepOpen = false;
  int type = kInitNormal;
  std::vector<std::string> allow;
  int expect = -1;
  int ecg = kNoRhythm;
  bool network = false;
  bool trace = false;
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--seconds" && hasValue) options.seconds = std::atoi(argv[++i]);
    else if (arg == "--keep-open") options.keepOpen = true;
    else if (arg == "--fast") options.type = kInitFast;
    else if (arg == "--allow" && hasValue) options.allow.push_back(argv[++i]);
    else if (arg == "--expect" && hasValue) options.expect = std::atoi(argv[++i]);
    else if (arg == "--ecg" && hasValue) options.ecg = std::atoi(argv[++i]);
    else if (arg == "--network") options.network = true;
    else if (arg == "--trace") options.trace = true;
  }
  return options;
}

BSTR Bstr(const std::string& text) {
  std::wstring wide(text.begin(), text.end());
  return SysAllocString(wide.c_str());
}

// The manikin's type text as it stands now.
std::string TypeOf(IVantrelManikin* manikin) {
  BSTR type = nullptr;
  manikin->getType(&type);
  std::string text = Narrow(type);
  SysFreeString(type);
  return text;
}

bool Detect(IManikinFactory* factory, const Options& options) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = options.keepOpen ? factory->initAllKeepOpen(options.type, &ok)
                                : factory->initAll(options.type, &ok);
  if (FAILED(hr) || ok != VARIANT_TRUE) {
    std::printf("detection could not start (0x%08lx)\n", static_cast<unsigned long>(hr));
    return false;
  }
  DWORD start = GetTickCount();
  long last = -2;
  for (;;) {
    long progress = 0, total = 0;
    factory->getProgress(&progress, &total);
    if (progress != last) {
      std::printf("detecting: progress %ld of %ld\n", progress, total);
      std::fflush(stdout);
      last = progress;
    }
    if (progress == kProgressEnded) return true;
    if (GetTickCount() - start > kDetectionBoundMs) {
      factory->CancelInitialisation(&ok);
      std::printf("detection cancelled after %lu ms\n", static_cast<unsigned long>(kDetectionBoundMs));
      return false;
    }
    PumpMessages();
    Sleep(kProgressPollMs);
  }
}

// Drains one batch; returns how many records it printed.
long DrainAndPrint(IVantrelManikin* manikin, std::map<int32_t, long>& counts) {
  SAFEARRAY* records = nullptr;
  long size = 0;
  if (FAILED(manikin->getManikinDatasEx(&records, &size)) || !records) return 0;
  IdlManikinData* data = nullptr;
  if (size > 0 && SUCCEEDED(SafeArrayAccessData(records, reinterpret_cast<void**>(&data)))) {
    for (long i = 0; i < size; ++i) {
      const IdlManikinData& r = data[i];
      ++counts[r.msgid];
      // The link's keep-alive runs as fast as the manikin answers: counted,
      // not printed.
      if (r.msgid == QX_PING) continue;
      auto label = kLabels.find(r.msgid);
      std::printf("manikin %ld  t=%8ld ms  %4ld %-16s %ld%s\n", static_cast<long>(r.manikinid),
                  static_cast<long>(r.timestamp), static_cast<long>(r.msgid),
                  label == kLabels.end() ? "" : label->second, static_cast<long>(r.data),
                  r.fromlog == VARIANT_TRUE ? "  (from log)" : "");
      // A link box whose model attached later has a new type.
      if (r.msgid == QX_NEWMANIKINTYPE) {
        std::printf("manikin %ld is now %s\n", static_cast<long>(r.manikinid), TypeOf(manikin).c_str());
      }
    }
    SafeArrayUnaccessData(records);
  }
  SafeArrayDestroy(records);
  std::fflush(stdout);
  return size > 0 ? size : 0;
}
}  // namespace

int main(int argc, char** argv) {
  Options options = Parse(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  int result = 0;
  {
    CLSID clsid;
    com::ComPtr<IManikinFactory> factory;
    if (FAILED(CLSIDFromProgID(kProgId, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IManikinFactory, factory.PutVoid()))) {
      std::printf("cannot create %ls: is Orlenspire2.dll registered?\n", kProgId);
      CoUninitialize();
      return 2;
    }
    if (options.trace) factory->ShowDebug(VARIANT_TRUE);
    if (!options.allow.empty()) {
      VARIANT_BOOL ok;
      BSTR none = Bstr("NONE");
      factory->AllowManikin(none, &ok);
      SysFreeString(none);
      for (const std::string& type : options.allow) {
        BSTR text = Bstr(type);
        factory->AllowManikin(text, &ok);
        SysFreeString(text);
      }
    }
    if (options.network) SearchNetwork(factory.Get());
    bool detected = Detect(factory.Get(), options);
    int found = 0;
    factory->getNumberOfManikins(&found);
    std::printf("found %d manikin(s)\n", found);

    // Each manikin taken, with its number for the summary.
    struct Opened {
      com::ComPtr<IVantrelManikin> manikin;
      int number;
    };
    std::vector<Opened> manikins;
    for (int i = 1; detected && i <= found; ++i) {
      com::ComPtr<IVantrelManikin> manikin;
      if (FAILED(factory->getManikin(i, manikin.Put())) || !manikin) {
        std::printf("manikin %d could not be opened\n", i);
        continue;
      }
      short port = 0;
      VARIANT_BOOL ok;
      manikin->getPort(&port);
      const std::string typeText = TypeOf(manikin.Get());
      BSTR address = nullptr;
      manikin->GetIpAddress(&address);
      if (port > 0) {
        std::printf("manikin %d: %s on COM%d\n", i, typeText.c_str(), port);
      } else if (typeText == kUsbType) {
        std::printf("manikin %d: %s on USB\n", i, typeText.c_str());
      } else if (SysStringLen(address) > 0) {
        std::printf("manikin %d: %s at %s\n", i, typeText.c_str(), Narrow(address).c_str());
      } else {
        std::printf("manikin %d: %s, no COM port\n", i, typeText.c_str());
      }
      SysFreeString(address);
      ShowFiles(manikin.Get());
      manikin->CompSamplingOn(&ok);
      manikin->VentSamplesOn(&ok);
      if (options.ecg != kNoRhythm) {
        manikin->ECGRunning(static_cast<unsigned char>(options.ecg), 0, 0, &ok);
        std::printf("manikin %d: ECG rhythm %d %s\n", i, options.ecg,
                    ok == VARIANT_TRUE ? "requested" : "not supported");
      }
      manikins.push_back({std::move(manikin), i});
    }

    std::vector<std::map<int32_t, long>> counts(manikins.size());
    DWORD start = GetTickCount();
    while (!manikins.empty() && GetTickCount() - start < static_cast<DWORD>(options.seconds) * kMsPerSecond) {
      for (std::size_t m = 0; m < manikins.size(); ++m) DrainAndPrint(manikins[m].manikin.Get(), counts[m]);
      PumpMessages();
      Sleep(kDrainPollMs);
    }

    for (std::size_t m = 0; m < manikins.size(); ++m) {
      IVantrelManikin* manikin = manikins[m].manikin.Get();
      // Its type now: a link box whose model attached has been renamed.
      const std::string typeText = TypeOf(manikin);
      VARIANT_BOOL ok;
      manikin->CompSamplingOff(&ok);
      manikin->VentSamplesOff(&ok);
      manikin->Terminate();
      DrainAndPrint(manikin, counts[m]);
      long total = 0;
      for (const auto& c : counts[m]) total += c.second;
      std::printf("manikin %d (%s): %ld records (%ld compression, %ld ventilation, %ld ping)\n", manikins[m].number,
                  typeText.c_str(), total, counts[m][QX_DEPTH], counts[m][QX_VENT], counts[m][QX_PING]);
      if (options.expect >= 0 && total == 0) result = 1;
    }
    if (options.expect >= 0 && found != options.expect) result = 1;
  }
  CoUninitialize();
  std::printf(result == 0 ? "done\n" : "FAILED\n");
  return result;
}
