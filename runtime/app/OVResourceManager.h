#pragma once

#include <functional>
#include <map>
#include <string>

#include "runtime/app/OVIWindowManagerBase.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"

namespace ov {

// Turns a logical resource (scheme, folder, file name) into the text under which
// the user interface loads it, preferring a variant for this platform and desktop
// style. For a scheme with a registered handler the candidates are, in order,
//   scheme/folder/win/<style>/name, scheme/folder/win/name, scheme/folder/name
// and the first the handler accepts is returned (the last one when it accepts
// none). Without a handler the result is scheme/folder/name, unchecked.
//
// One process-wide instance. Handlers and the window manager are set at start-up
// before other threads ask; lookups only read, and run the handler on the caller's
// thread.
class OV_API OVResourceManager {
 public:
  // Whether the resource named by the candidate text exists.
  using Handler = std::function<bool(const std::string& candidate)>;
  using WindowManager = OVSharedPtr<platform::desktops::OVIWindowManagerBase>;

  // The process-wide manager, created on first use with no handlers and the
  // default window manager ("universal").
  static OVResourceManager& instance();

  OVResourceManager();
  // Copies the handlers and shares the window manager.
  OVResourceManager(const OVResourceManager& other);
  OVResourceManager& operator=(const OVResourceManager& other);
  virtual ~OVResourceManager();

  // Replaces the window manager (an empty pointer makes the look-ups with a
  // handler throw OVNullPointerException).
  void setWindowManager(const WindowManager& windowManager);
  // Stores the handler for `scheme`, replacing an earlier one.
  void registerSchema(const std::string& scheme, const Handler& handler);

  // The resource text (see the class comment). `folder` and `name` are paths in
  // either separator style; the result uses "/". Throws OVException "First path
  // have to be directory!" when, without a handler, `folder` names a file (does
  // not end in a separator); OVNullPointerException without a window manager;
  // std::bad_function_call for a scheme registered with an empty handler.
  std::string getResourcePath(const std::string& scheme, const std::string& folder,
                              const std::string& name) const;
  // getResourcePath with ".ico" appended to the name.
  std::string getIconPath(const std::string& scheme, const std::string& folder,
                          const std::string& iconName) const;
  // Hands the icon to the window manager; OVNullPointerException without one.
  void setIconMac(const std::string& iconPath);

 private:
  std::map<std::string, Handler> _handlers;
  WindowManager _windowManager;
};

}  // namespace ov
