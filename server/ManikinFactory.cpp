#include "server/ManikinFactory.h"

#include "core/Manikin.h"
#include "core/Params.h"

DetectedManikin::DetectedManikin() = default;
DetectedManikin::~DetectedManikin() = default;
