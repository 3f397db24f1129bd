// Detection until the engine lands: finds nothing and ends the detection.
#include "core/DetectContinue.h"
#include "core/Params.h"
#include "server/ManikinFactory.h"

void CManikinFactory::detectmanikins() {
  {
    std::lock_guard<std::mutex> hold(_listLock);
    _foundCount = 0;
  }
  _progress = 0;
  ClearManikins();
  _progress = kProgressEnded;
  gDetectContinue = false;
}

void CManikinFactory::ClearManikins() {
  std::vector<std::unique_ptr<DetectedManikin>> found;
  {
    std::lock_guard<std::mutex> hold(_listLock);
    found.swap(_detected);
  }
  for (auto& entry : found) {
    if (entry->connection) entry->connection->Terminate();
  }
}
