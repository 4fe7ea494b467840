/*
 * Finds resource text by asking the scheme's handler about ever more general folders, starting
 * with the one for the desktop style. The handler map decides the path taken: an unknown scheme
 * gets a plain joined path at once, and a known one enters the probing loop. Icon look-ups go
 * through the same search. The window manager supplies only the style name and the icon call.
 */
#include "runtime/app/OVResourceManager.h"

#include "runtime/base/OVException.h"
#include "runtime/fs/OVPath.h"

namespace ov {
namespace platform {
namespace desktops {
namespace {

// The runtime's own window manager: no style of its own, nothing to do for icons.
class OVWMDefault : public OVIWindowManagerBase {
 public:
  std::string name() const override { return "universal"; }
  void setIcon(const std::string&) override {}
};

}  // namespace
}  // namespace desktops
}  // namespace platform

namespace {

const char kPlatformFolder[] = "win";
const char kIconSuffix[] = ".ico";
const char kSchemeSeparator[] = "/";

}  // namespace

OVResourceManager& OVResourceManager::instance() {
  // A function-local static is built on the first call, and the language makes that construction
  // safe when threads race for it.
  static OVResourceManager manager;
  return manager;
}

OVResourceManager::OVResourceManager() : _windowManager(new platform::desktops::OVWMDefault()) {}

OVResourceManager::OVResourceManager(const OVResourceManager& other) = default;

OVResourceManager& OVResourceManager::operator=(const OVResourceManager& other) = default;

OVResourceManager::~OVResourceManager() = default;

void OVResourceManager::setWindowManager(const WindowManager& windowManager) {
  _windowManager = windowManager;
}

void OVResourceManager::registerSchema(const std::string& scheme, const Handler& handler) {
  _handlers[scheme] = handler;
}

std::string OVResourceManager::getResourcePath(const std::string& scheme, const std::string& folder,
                                               const std::string& name) const {
  const fs::OVPath folderPath(folder.c_str());
  const fs::OVPath namePath(name.c_str());
  const auto handler = _handlers.find(scheme);
  if (handler == _handlers.end()) {
    return scheme + kSchemeSeparator +
           fs::OVPath::join(folderPath, namePath).toString(fs::OVPath::Unix);
  }

  // Checked only after the handler look-up, so schemes without a handler still work when no window
  // manager is set.
  if (!_windowManager) throw OVNullPointerException(0);
  const std::string style = _windowManager->name();
  fs::OVPath styleFolder =
      fs::OVPath::join({folderPath, fs::OVPath(kPlatformFolder), fs::OVPath::parse(style)});
  // A style such as "universal" has no trailing separator, so the path is turned into a directory
  // before a file name is joined to it.
  styleFolder.makeDirectory();

  // The style folder, the platform folder, then the folder itself.
  std::string candidate;
  // For scheme "app", folder "img/", name "a.png" and style "universal", the rounds try
  // app/img/win/universal/a.png, app/img/win/a.png and app/img/a.png.
  for (int level = 0; level < 3; ++level) {
    candidate = scheme + kSchemeSeparator +
                fs::OVPath::join({styleFolder, namePath}).toString(fs::OVPath::Unix);
    if (handler->second(candidate)) return candidate;
    styleFolder.makeParent();
  }
  return candidate;
}

std::string OVResourceManager::getIconPath(const std::string& scheme, const std::string& folder,
                                           const std::string& iconName) const {
  // The suffix is added before the search, so the handler is asked about the full file name,
  // "logo.ico" for "logo".
  return getResourcePath(scheme, folder, iconName + kIconSuffix);
}

void OVResourceManager::setIconMac(const std::string& iconPath) {
  if (!_windowManager) throw OVNullPointerException(0);
  _windowManager->setIcon(iconPath);
}

}  // namespace ov
