// The bridge-library probe: run once per detection; the manikin's record
// has no serial port.
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "models/pulstrom/Pulstrom1Manikin.h"
#include "models/pulstrom/PulstromLibraryWin.h"
#include "server/ManikinFactory.h"

bool CManikinFactory::CheckCORVIT(int32_t id) {
  gDebugDlg.Trace("CORVIT\n");
  // A missing library is traced once by the loader; the model is not found.
  std::shared_ptr<PulstromLibrary> library = LoadPulstromLibrary();
  if (!library) return false;
  auto* manikin = new Pulstrom1Manikin(std::move(library));
  auto* params = new Params();
  params->_manikin = manikin;
  if (CheckManikin(id, manikin, params)) return true;
  gDebugDlg.Trace("CManikinFactory::CheckCORVIT: CORVIT manikin not found...\n");
  return false;
}
