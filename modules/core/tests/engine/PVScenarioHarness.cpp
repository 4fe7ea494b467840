#include "PVScenarioHarness.h"

namespace pvtest {

OV_IMPLEMENT_EXCEPTION(PVACLException, PVException, "PVACLException")

}  // namespace pvtest
