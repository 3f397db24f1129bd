// The probes of the serial skill-trainer family: one port at the family's
// speed, on the detection thread (phase 5). The handshake tells the models
// apart; each probe tries its own model.
#include "core/TestClassDlg.h"
#include "models/faldric/FaldricQA.h"
#include "models/faldric/FaldricQB.h"
#include "models/faldric/FaldricWire.h"
#include "models/faldric/Tamsel.h"
#include "server/ManikinFactory.h"

namespace {

// False (traced) when CheckManikin did not find model on the port.
bool ProbeFaldricModel(CManikinFactory& factory, Faldric* model, int32_t port, int32_t id, const char* notFound) {
  if (factory.CheckSerialManikin(id, model, port, faldric::kBaud)) return true;
  gDebugDlg.Trace(notFound);
  return false;
}

}  // namespace

bool CManikinFactory::CheckFALDRICQA(int32_t port, int32_t id) {
  gDebugDlg.Trace("FALDRICQA\n");
  return ProbeFaldricModel(*this, new FaldricQA(), port, id,
                           "CManikinFactory::detectmanikins: Faldric Brisvane manikin NOT found...\n");
}

bool CManikinFactory::CheckFALDRICQB(int32_t port, int32_t id) {
  gDebugDlg.Trace("FALDRICQB\n");
  return ProbeFaldricModel(*this, new FaldricQB(), port, id,
                           "CManikinFactory::detectmanikins: Tivmar Faldric manikin NOT found...\n");
}

// The one link-box probe, for "DOVREL", "PIKKAN" and "HESTREL": the link box
// picks its model adapter itself during the handshake.
bool CManikinFactory::CheckTAMSEL(int32_t port, int32_t id) {
  gDebugDlg.Trace("TAMSELxxx\n");
  return ProbeFaldricModel(*this, new Tamsel(), port, id,
                           "CManikinFactory::detectmanikins: Tamsel manikin/linkbox NOT found...\n");
}
