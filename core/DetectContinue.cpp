/*
 * Holds the one atomic detection flag, which starts out cleared.
 */
#include "core/DetectContinue.h"

std::atomic<bool> gDetectContinue{false};
