#pragma once

#include <cstdint>

#include "runtime/base/OVExport.h"

namespace ov {

// Base of the program's application object. Constructing one registers it as the
// process-wide instance (replacing any earlier one); destroying any application
// object clears the registration. The program constructs and destroys it on its
// main thread; getInstance may be called from any thread.
class OV_API OVApplication {
 public:
  // An exit code for a failed initialisation.
  static const int EXIT_ERROR_CODE_INIT = 8683541;  // 0x848015

  OVApplication();
  // A copy is not registered.
  OVApplication(const OVApplication& other);
  // Copies nothing; the registration does not change.
  OVApplication& operator=(const OVApplication& other);
  virtual ~OVApplication();

  // Runs the program with the arguments the process entry received; the result is
  // the process's exit code.
  virtual int run(int argc, char* argv[]) = 0;

  // The registered application object, or null when there is none. Not owned.
  static OVApplication* getInstance();
};

}  // namespace ov
