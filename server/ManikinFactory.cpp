#include "server/ManikinFactory.h"

#include <algorithm>
#include <exception>
#include <new>

#include "core/DetectContinue.h"
#include "core/Manikin.h"
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "models/faldric/ManikinTables.h"
#include "platform/Time.h"
#include "platform/com/Apartment.h"
#include "platform/com/Module.h"
#include "server/AutomationText.h"
#include "server/ManikinObjects.h"

const char* const kModelIdentifiers[kModelIdentifierCount] = {
    "VORM",      "TOLVA",  "DOVREL",       "PIKKAN",        "HESTREL",         "FALDRICQB", "FALDRICQA",
    "GARVEL",    "MIMLET", "MIMLETUSB",    "CORVIT",        "Nordak_Adult",    "Nordak_Infant",
    "Nordak_Adult_TCP"};

namespace {

// Dispids whose [in, out] and [out] arguments scripts pass as variant
// references, which the type library's own dispatch refuses.
constexpr DISPID kDispGetProgress = 6;
constexpr DISPID kDispGetNetworkedManikinInfo = 11;
constexpr UINT kGetProgressArgs = 2;
constexpr UINT kGetNetworkedManikinInfoArgs = 4;

// The one event of _IManikinFactoryEvents.
constexpr DISPID kDispNetworkedManikinsFound = 1;

// An automation text as the ANSI text the identifiers are compared with; a
// null BSTR is the empty text.
std::string AnsiText(BSTR text) { return WideToCodePage(text, SysStringLen(text), CP_ACP); }

// Dispatches every queued message of the calling thread. False when the
// quit message came: it is kept for the caller to post again.
bool PumpMessages(WPARAM* quitCode) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      *quitCode = msg.wParam;
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace

// ---- Life cycle ----

HRESULT CManikinFactory::Create(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  CManikinFactory* factory = new (std::nothrow) CManikinFactory(outer);
  if (!factory) return E_OUTOFMEMORY;
  if (outer) {
    *object = static_cast<IUnknown*>(&factory->_inner);  // its first reference
    return S_OK;
  }
  HRESULT hr = factory->OwnQueryInterface(iid, object);
  factory->_inner.Release();
  return hr;
}

CManikinFactory::CManikinFactory(IUnknown* outer) : _outer(outer) {
  com::Module::Instance().Lock();
  // gDetectContinue is left as it is: clearing it here would cancel a
  // detection that another factory of the process is running.
  AllowAllManikins();
  _monitorThread = StartFactoryThread([this] { return usb_connection_monitoring_thread(this); },
                                      Thread::Priority::AboveNormal);
}

CManikinFactory::~CManikinFactory() {
  // Reached when the client's references and every thread of the factory
  // are gone, possibly on the last thread itself.
  ClearManikins();
  _detectThread.reset();
  _searchThread.reset();
  _monitorThread.reset();
  com::Module::Instance().Unlock();
}

STDMETHODIMP CManikinFactory::QueryInterface(REFIID iid, void** object) {
  return _outer ? _outer->QueryInterface(iid, object) : OwnQueryInterface(iid, object);
}

STDMETHODIMP_(ULONG) CManikinFactory::AddRef() { return _outer ? _outer->AddRef() : _inner.AddRef(); }

STDMETHODIMP_(ULONG) CManikinFactory::Release() { return _outer ? _outer->Release() : _inner.Release(); }

STDMETHODIMP CManikinFactory::InnerUnknown::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown && _owner._outer) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  return _owner.OwnQueryInterface(iid, object);
}

STDMETHODIMP_(ULONG) CManikinFactory::InnerUnknown::AddRef() { return ++_owner._refs; }

STDMETHODIMP_(ULONG) CManikinFactory::InnerUnknown::Release() {
  ULONG left = --_owner._refs;
  if (left == 0) _owner.FinalRelease();
  return left;
}

void CManikinFactory::AddLifeRef() { ++_lifeRefs; }

void CManikinFactory::ReleaseLifeRef() {
  if (--_lifeRefs == 0) delete this;
}

void CManikinFactory::FinalRelease() {
  _clientGone = true;
  if (_detectThread) {
    // Only this factory's own detection is told to stop: the flag is shared
    // with other factories' detections.
    if (Detecting()) gDetectContinue = false;
    if (!_detectThread->Wait(kDestructDetectionWaitMs)) {
      gDebugDlg.Trace("Factory released: the detection thread is still running; it ends by itself.\n");
    }
  }
  if (std::shared_ptr<Thread> search = SearchThread(); search && !search->Wait(kDestructSearchWaitMs)) {
    gDebugDlg.Trace("Factory released: the network search is still running; it ends by itself.\n");
  }
  if (_monitorThread) {
    _monitorQuit = true;
    DWORD id = _monitorThreadId.load();
    if (id != 0) PostThreadMessageW(id, WM_QUIT, 0, 0);
    if (!_monitorThread->Wait(kDestructMonitorWaitMs)) {
      gDebugDlg.Trace("Factory released: the USB monitor is still running; it ends by itself.\n");
    }
  }
  {
    std::lock_guard<std::mutex> hold(_allowedLock);
    _allowedTypes.clear();
  }
  ReleaseLifeRef();
}

std::unique_ptr<Thread> CManikinFactory::StartFactoryThread(Thread::Procedure proc, Thread::Priority priority) {
  AddLifeRef();
  com::Module::Instance().Lock();
  std::unique_ptr<Thread> thread = Thread::Start(
      [this, proc = std::move(proc)]() {
        uint32_t code = proc();
        {
          // The last reference may delete the factory here, and with it the
          // sinks of its connection point, which COM releases only from
          // inside an apartment.
          com::Apartment apartment(COINIT_MULTITHREADED);
          ReleaseLifeRef();
        }
        com::Module::Instance().Unlock();
        return code;
      },
      priority);
  if (!thread) {
    com::Module::Instance().Unlock();
    ReleaseLifeRef();
  }
  return thread;
}

// ---- IUnknown, IDispatch ----

HRESULT CManikinFactory::OwnQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IManikinFactory) {
    *object = static_cast<IManikinFactory*>(this);
  } else if (iid == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

bool CManikinFactory::InvokeByHand(com::DispCall& call, HRESULT& hr) {
  if (!(call.flags & DISPATCH_METHOD)) return false;
  com::DispArgs args(call);
  if (call.id == kDispGetProgress) {
    com::ArgRef progress, total;
    if (FAILED(hr = args.Expect(kGetProgressArgs, kGetProgressArgs)) || FAILED(hr = args.Ref(0, progress)) ||
        FAILED(hr = args.Ref(1, total))) {
      return true;
    }
    LONG p = 0, t = 0;
    hr = getProgress(&p, &t);
    if (SUCCEEDED(hr)) hr = progress.WriteInt(p);
    if (SUCCEEDED(hr)) hr = total.WriteInt(t);
    return true;
  }
  if (call.id == kDispGetNetworkedManikinInfo) {
    int index = 0;
    com::ArgRef id, address, port;
    if (FAILED(hr = args.Expect(kGetNetworkedManikinInfoArgs, kGetNetworkedManikinInfoArgs)) ||
        FAILED(hr = args.GetInt(0, index)) || FAILED(hr = args.Ref(1, id)) || FAILED(hr = args.Ref(2, address)) ||
        FAILED(hr = args.Ref(3, port))) {
      return true;
    }
    com::BString idText, addressText;
    int listenPort = 0;
    VARIANT_BOOL ret = VARIANT_FALSE;
    hr = GetNetworkedManikinInfo(index, idText.Put(), addressText.Put(), &listenPort, &ret);
    if (SUCCEEDED(hr) && ret == VARIANT_TRUE) {
      hr = id.Store(com::Variant::FromString(std::move(idText)));
      if (SUCCEEDED(hr)) hr = address.Store(com::Variant::FromString(std::move(addressText)));
      if (SUCCEEDED(hr)) hr = port.WriteInt(listenPort);
    }
    if (SUCCEEDED(hr)) com::SetResult(call, com::Variant::FromBool(ret == VARIANT_TRUE));
    return true;
  }
  return false;
}

void CManikinFactory::Fire_NetworkedManikinsFound(int32_t numberOfManikins) {
  _events.Fire(kDispNetworkedManikinsFound, {com::I4(numberOfManikins)});
}

// ---- IManikinFactory ----

STDMETHODIMP CManikinFactory::getNumberOfManikins(int* iVal) {
  if (!iVal) return E_POINTER;
  {
    std::lock_guard<std::mutex> hold(_listLock);
    *iVal = static_cast<int>(_detected.size());
  }
  gDebugDlg.TraceF("getNumberOfManikins: %i \n", *iVal);
  return S_OK;
}

STDMETHODIMP CManikinFactory::getManikin(int iVal, IVantrelManikin** ppMan) {
  if (!ppMan) return E_POINTER;
  *ppMan = nullptr;
  // Held for the whole call: a running detection may clear the list, and
  // the entry and its manikin must stay until the new object is attached.
  std::lock_guard<std::mutex> hold(_listLock);
  DetectedManikin* entry = nullptr;
  if (iVal >= 1 && static_cast<std::size_t>(iVal) <= _detected.size()) {
    entry = _detected[static_cast<std::size_t>(iVal) - 1].get();
  }
  if (!entry || !entry->connection || !entry->connection->_manikin) {
    gDebugDlg.Trace("getmanikin: mandata was NULL/reached end of list: I.e. no manikins \n");
    gDebugDlg.Trace("getManikin(1)\n");
    return E_ABORT;
  }
  Params* params = entry->connection.get();
  Manikin* manikin = params->_manikin;

  if (!_keepOpen) {
    // A link still open from an earlier getManikin is closed cleanly first,
    // so it is never left open without an owner; every object of this
    // manikin goes on with the link opened below.
    if (params->_threadActive || params->_sio) params->Terminate();
    // The start-up waits of several models give up while the flag is clear;
    // the value found is put back, so a detection running elsewhere goes on.
    bool found = gDetectContinue.exchange(true);
    ManikinObject object;
    HRESULT hr = object.Create(*entry);
    if (SUCCEEDED(hr) && !manikin->Initialize(params, manikin->getId(), false)) hr = E_ABORT;
    if (FAILED(hr)) {
      gDebugDlg.Trace("Error with getmanikins, initialize failed for some reason!");
      gDetectContinue = found;
      gDebugDlg.Trace("getManikin(3)\n");
      return E_ABORT;  // the object made is released with `object`
    }
    gDebugDlg.Trace("setContinue\n");
    params->setContinue();
    gDebugDlg.Trace("setLastReadTime\n");
    manikin->setLastReadTime();
    gDebugDlg.Trace("StartComm\n");
    manikin->StartComm(false);
    gDebugDlg.Trace("setLastReadtime\n");
    manikin->setLastReadTime();
    gDebugDlg.Trace("SetProducerFactory\n");
    manikin->SetProducerFactory(this);
    gDetectContinue = found;
    gDebugDlg.Trace("getManikin(2) (ok)\n");
    return object.Hand(*entry, ppMan);
  }

  ManikinObject object;
  HRESULT hr = object.Create(*entry);
  if (FAILED(hr)) return E_ABORT;
  params->setContinue();
  manikin->PowerOn();
  manikin->setLastReadTime();
  manikin->StartComm(false);
  manikin->setLastReadTime();
  gDebugDlg.Trace("getManikin(4) ok \n");
  return object.Hand(*entry, ppMan);
}

STDMETHODIMP CManikinFactory::initAll(int iType, VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  RunInitAll(iType, false, ret);
  return S_OK;
}

STDMETHODIMP CManikinFactory::initAllKeepOpen(int iType, VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  RunInitAll(iType, true, ret);
  return S_OK;
}

void CManikinFactory::RunInitAll(int32_t type, bool keepOpen, VARIANT_BOOL* ret) {
  // Judged from this factory's own state: the module-wide flag may be set
  // by another factory, or by a detection that never started. A client that
  // polled -1 may start the next detection at once, while the thread of the
  // last one is still returning: it is waited for below.
  if (Detecting()) {
    *ret = VARIANT_TRUE;
    return;
  }
  gDebugDlg.Trace("Running initall\n");
  _initType = type;
  _keepOpen = keepOpen;
  gManikinTables.Reload();
  if (_detectThread) {
    // The earlier detection has reported its end; its thread is only
    // returning. It is never killed: it holds its own life reference.
    if (!_detectThread->Wait(kOldDetectionWaitMs)) {
      gDebugDlg.Trace("initAll: the earlier detection thread is still ending.\n");
      // Its last step clears the running state, which must not end the
      // detection started next: that one waits for a later call.
      if (_detecting) {
        *ret = VARIANT_TRUE;
        return;
      }
    }
    _detectThread.reset();
  }
  bool found = gDetectContinue.exchange(true);
  _progress = 0;
  _detecting = true;
  _detectThread = StartFactoryThread([this] { return manikin_detect_thread(this); });
  if (!_detectThread) {
    gDebugDlg.Trace("initAll: the detection thread could not be started.\n");
    _detecting = false;
    _progress = kProgressEnded;
    gDetectContinue = found;
    *ret = VARIANT_FALSE;
    return;
  }
  *ret = VARIANT_TRUE;
}

uint32_t manikin_detect_thread(CManikinFactory* factory) { return factory->DetectThreadMain(); }

uint32_t CManikinFactory::DetectThreadMain() {
  gDebugDlg.Trace("Manikin detection thread has started.\n");
  try {
    detectmanikins();
  } catch (const std::exception&) {
    gDebugDlg.Trace("manikin_detect_thread: the detection failed.\n");
    gDetectContinue = false;
  }
  gDebugDlg.Trace("manikin_detect_thread is done..\n");
  // Every way out ends the detection, so that clients polling the progress
  // see -1 and a later initAll starts anew.
  _progress = kProgressEnded;
  _detecting = false;
  return 0;
}

STDMETHODIMP CManikinFactory::ShowDebug(VARIANT_BOOL bShow) {
  gDebugDlg.ShowDebug(bShow == VARIANT_TRUE);
  return S_OK;
}

STDMETHODIMP CManikinFactory::CancelInitialisation(VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  *ret = VARIANT_FALSE;
  if (!gDetectContinue && !Detecting()) return S_OK;
  // The client may release the factory from a message dispatched below.
  AddRef();
  gDetectContinue = false;
  *ret = VARIANT_TRUE;
  gDebugDlg.Trace("CancelInitialisation: MsgWaitForMultipleObjects!\n");
  HANDLE ended = nullptr;
  if (_detectThread && _detectThread->EndedEvent()) {
    // Our own handle: a dispatched message may start a new detection and
    // so replace the thread object.
    DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(_detectThread->EndedEvent()), GetCurrentProcess(),
                    &ended, SYNCHRONIZE, FALSE, 0);
  }
  bool stillRunning = false;
  if (ended) {
    bool pumping = true;
    WPARAM quitCode = 0;
    for (;;) {
      DWORD r = pumping ? MsgWaitForMultipleObjects(1, &ended, FALSE, kCancelWaitMs, QS_ALLINPUT)
                        : WaitForSingleObject(ended, kCancelWaitMs);
      if (r == WAIT_OBJECT_0) {
        gDebugDlg.Trace("CancelInitialisation: WAIT_OBJECT_0 !\n");
        break;
      }
      if (pumping && r == WAIT_OBJECT_0 + 1) {
        // After a quit message the wait goes on without dispatching, and
        // the message is posted again for the client's own loop.
        pumping = PumpMessages(&quitCode);
        continue;
      }
      if (r == WAIT_TIMEOUT) {
        gDebugDlg.Trace("CancelInitialisation: WAIT_TIMEOUT !\n");
      } else {
        gDebugDlg.Trace("CancelInitialisation: unexpected failure!\n");
      }
      stillRunning = WaitForSingleObject(ended, 0) != WAIT_OBJECT_0;
      break;
    }
    if (!pumping) PostQuitMessage(static_cast<int>(quitCode));
    CloseHandle(ended);
  }
  if (stillRunning) {
    // Never killed: it may hold a lock. It stops at its next test of the
    // flag and ends the detection itself.
    gDebugDlg.Trace("CancelInitialisation: the detection thread is still running; it ends by itself.\n");
  }
  gDebugDlg.Trace("CancelInitialisation: Wait done!\n");
  Release();
  return S_OK;
}

STDMETHODIMP CManikinFactory::getProgress(LONG* progress, LONG* total) {
  if (!progress || !total) return E_POINTER;
  *progress = _progress.load();
  *total = _lMAXSEARCHES.load();
  return S_OK;
}

void CManikinFactory::AllowAllManikins() {
  std::lock_guard<std::mutex> hold(_allowedLock);
  _allowedTypes.assign(kModelIdentifiers, kModelIdentifiers + kModelIdentifierCount);
}

std::vector<std::string> CManikinFactory::AllowedTypes() {
  std::lock_guard<std::mutex> hold(_allowedLock);
  return _allowedTypes;
}

STDMETHODIMP CManikinFactory::AllowManikin(BSTR type, VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  *ret = VARIANT_FALSE;
  std::string text = AnsiText(type);
  if (text == kAllowAll) {
    AllowAllManikins();
    *ret = VARIANT_TRUE;
  } else if (text == kAllowNone) {
    std::lock_guard<std::mutex> hold(_allowedLock);
    _allowedTypes.clear();
    *ret = VARIANT_TRUE;
  } else {
    for (const char* identifier : kModelIdentifiers) {
      if (text != identifier) continue;
      std::lock_guard<std::mutex> hold(_allowedLock);
      _allowedTypes.erase(std::remove(_allowedTypes.begin(), _allowedTypes.end(), text), _allowedTypes.end());
      _allowedTypes.push_back(text);
      *ret = VARIANT_TRUE;
      break;
    }
  }
  return S_OK;
}

STDMETHODIMP CManikinFactory::SetMaxNumberOfManikins(int iMaxNumber, VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  _maxManikins = iMaxNumber;
  *ret = VARIANT_TRUE;
  return S_OK;
}
