// Forwards to the shared helper, for the tests of this folder that still include it here.
#pragma once

#include "tests/support/TempFolder.h"
