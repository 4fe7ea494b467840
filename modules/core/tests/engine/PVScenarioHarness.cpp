#include "PVScenarioHarness.h"

// The harness is header-only; this unit checks that the header stands on its own.
