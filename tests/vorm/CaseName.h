// Moved to tests/support; kept so that tests written against the old path build.
#pragma once

#include "tests/support/CaseName.h"
