// The step every probe ends with (CheckManikin) and the factory's access to
// the detection cache and the serial-port list.
#include <memory>
#include <string>

#include "core/Manikin.h"
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "server/DetectionRegistry.h"
#include "server/DetectionSession.h"
#include "server/DetectionValues.h"
#include "server/ManikinFactory.h"

namespace {
thread_local DetectionSession* tProbeSession = nullptr;
}  // namespace

DetectionSession* CurrentProbeSession() { return tProbeSession; }

ProbeSessionScope::ProbeSessionScope(std::shared_ptr<DetectionSession> session) : _session(std::move(session)) {
  tProbeSession = _session.get();
}

ProbeSessionScope::~ProbeSessionScope() { tProbeSession = nullptr; }

bool CManikinFactory::CheckManikin(int32_t id, Manikin* model, Params* params) {
  if (model == nullptr || params == nullptr) {
    delete params;
    return false;
  }
  std::unique_ptr<Params> connection(params);
  if (connection->_manikin == nullptr) connection->_manikin = model;
  gDebugDlg.Trace("CheckManikin start:\n");
  if (!model->Initialize(connection.get(), id, true)) return false;

  gDebugDlg.Trace("CheckManin: Found manikin.\n");
  gDebugDlg.Trace(model->getType());
  gDebugDlg.Trace("\n");
  auto entry = std::make_unique<DetectedManikin>();
  bool keepOpen = _keepOpen;
  if (keepOpen) {
    entry->manikin = model;
    model->SetProducerFactory(this);
  } else {
    model->Terminate();
  }
  // Taken before the entry is listed: from then on another thread may
  // clear the list and delete the model.
  const std::string type = model->getType();
  const uint32_t port = connection->_port;
  entry->connection = std::move(connection);

  DetectionSession* session = CurrentProbeSession();
  {
    std::lock_guard<std::mutex> hold(_listLock);
    // A probe thread whose detection has ended keeps its find out of the
    // list: nobody waits for it any more.
    if (session == nullptr || session->open) {
      // A find of a probe thread takes the next number of the detection.
      if (session != nullptr) model->setId(++_foundCount);
      _detected.push_back(std::move(entry));
    }
  }
  if (entry) {
    if (keepOpen) model->Terminate();
    gDebugDlg.Trace("CheckManikin: detection has ended, find dropped.\n");
    return false;  // entry's destruction closes and deletes the late find
  }
  StorePrevDetection(type.c_str(), port);
  return true;
}

bool CManikinFactory::CheckSerialManikin(int32_t id, Manikin* model, int32_t port, uint32_t baud, bool keepSettings) {
  auto* params = new Params();
  params->_port = static_cast<uint32_t>(port);
  params->_speed = baud;
  params->_keepSettings = keepSettings;
  params->_manikin = model;
  return CheckManikin(id, model, params);
}

LONG CManikinFactory::StorePrevDetection(const char* text, uint32_t port) {
  return StorePrevDetectionValue(text, port);
}

bool CManikinFactory::GetPrevDetection(uint32_t port, char (&buffer)[kPrevDetectionSize]) {
  return GetPrevDetectionValue(port, buffer);
}

bool CManikinFactory::EnumerateComPorts(std::vector<uint32_t>& list) { return EnumerateSerialCommPorts(list); }
