// The network search: a thread of the factory listens for the
// announcements of network manikins, then raises NetworkedManikinsFound;
// the client lists what was heard and allows some of them, which later
// detections connect to over TCP (phase 6).
//
// The event is raised on the search thread, which is in the multithreaded
// apartment: the connection point reaches each sink through the proxy of
// its own apartment, so a single-threaded client gets it on its own thread
// while it pumps messages.
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "core/TestClassDlg.h"
#include "models/nordak/NetworkAnnouncement.h"
#include "models/nordak/NetworkListener.h"
#include "platform/com/Apartment.h"
#include "server/AutomationText.h"
#include "server/ManikinFactory.h"

namespace {
// The application's texts in the calling thread's ANSI code page; a null
// BSTR is the empty text.
std::string ThreadAnsiText(BSTR text) { return WideToCodePage(text, SysStringLen(text), CP_THREAD_ACP); }
}  // namespace

std::shared_ptr<Thread> CManikinFactory::SearchThread() {
  std::lock_guard<std::mutex> hold(_searchLock);
  return _searchThread;
}

STDMETHODIMP CManikinFactory::StartSearchForNetworkedManikins() {
  // No test for a search already running: the next one waits for the
  // network lock until the first has listened, then listens again.
  std::shared_ptr<Thread> search = StartFactoryThread([this] { return nordak_tcp_detect_thread(this); });
  if (!search) {
    gDebugDlg.Trace("StartSearchForNetworkedManikins: the search thread could not be started.\n");
    return S_OK;
  }
  // The earlier search's object lets go of its thread, which ends by itself.
  std::lock_guard<std::mutex> hold(_searchLock);
  _searchThread = std::move(search);
  return S_OK;
}

uint32_t nordak_tcp_detect_thread(CManikinFactory* factory) { return factory->SearchThreadMain(); }

uint32_t CManikinFactory::SearchThreadMain() {
  com::Apartment apartment(COINIT_MULTITHREADED);
  gDebugDlg.Trace("Nordak TCP detection thread has started.\n");
  int32_t heard = 0;
  {
    std::lock_guard<std::mutex> hold(_networkLock);
    _announced.clear();
    ListenForNetworkedManikins(_announced);
    heard = static_cast<int32_t>(_announced.size());
  }
  if (!_clientGone) Fire_NetworkedManikinsFound(heard);
  gDebugDlg.Trace("nordak_tcp_detect_thread is done\n");
  return 0;
}

STDMETHODIMP CManikinFactory::GetNetworkedManikinInfo(int index, BSTR* id, BSTR* ipAddress, int* listenPort,
                                                      VARIANT_BOOL* ret) {
  if (!id || !ipAddress || !listenPort || !ret) return E_POINTER;
  *id = nullptr;
  *ipAddress = nullptr;
  *listenPort = 0;
  *ret = VARIANT_FALSE;
  std::lock_guard<std::mutex> hold(_networkLock);
  if (index < 0 || static_cast<std::size_t>(index) >= _announced.size()) return S_OK;
  auto it = _announced.begin();
  std::advance(it, index);
  *id = CodePageToBstr(nordak::IdText(*it).c_str(), CP_ACP);
  *ipAddress = CodePageToBstr(it->ipAddress.c_str(), CP_ACP);
  *listenPort = it->listenPort;
  *ret = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CManikinFactory::AllowNetworkManikin(BSTR id, BSTR ipAddress, int port, VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  *ret = VARIANT_FALSE;
  const std::string idText = ThreadAnsiText(id);
  const std::string addressText = ThreadAnsiText(ipAddress);
  std::lock_guard<std::mutex> hold(_networkLock);
  if (const NetworkedManikinInfo* heard = nordak::FindAnnouncedManikin(_announced, idText, addressText, port)) {
    nordak::InsertNetworkedManikin(_allowedNetwork, *heard);
    *ret = VARIANT_TRUE;
  }
  return S_OK;
}
