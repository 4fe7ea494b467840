/*
 * Drives a PVRuntimeInstance through sign-in, start, pause, stop and maintenance, with counting
 * fake modules and a connectivity answer the tests control. The fixture installs a module factory,
 * make() builds a runtime whose constructor calls it, and login() starts a connectivity task that
 * asks the probe. What that task finds comes back as listener events and state changes on other
 * threads, so the logs are guarded by mutexes and the tests wait for an event or a state instead
 * of assuming it. Switches such as `online` and the failure hooks belong before the step they
 * should affect, and the runtime must be gone before the fixture is.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PVScenarioHarness.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVCoreExceptions.h"
#include "runtime/app/OVSharedLibrary.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/net/OVInternetConnectionStateNotifier.h"
#include "runtime/platform/OVConnectivity.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVThreadCreationFailure.h"
#include "runtime/tests/support/OVWait.h"
#include "webdav/PVException.h"

namespace {

using pv::PVRuntimeInstance;
using State = pv::PVRuntimeInstance::PVRuntimeState;
using namespace std::chrono_literals;

// The recording listener, with the runtime's own events as well.
class RuntimeListener : public pvtest::RecordingListener {
 public:
  void onInternetConnectionChanged(bool connected) override {
    record(connected ? "online" : "offline");
  }
  void onRuntimeStarting() override {
    // The event is noted before the hook may throw, so a start that fails here still leaves
    // "starting" in the log. The exception then travels up into the runtime's own start code.
    record("starting");
    if (failOnStarting) failOnStarting();
  }
  void onRuntimeStarted() override { record("started-runtime"); }
  void onRuntimeSuspending() override { record("suspending"); }
  void onRuntimeSuspended() override { record("suspended"); }
  void restartApplication() override { record("restart"); }
  // Level and text are joined so that a test can match both at once: notify(2, "Start exception!")
  // is kept as "notify 2 Start exception!".
  void notify(int level, const std::string& message) override {
    record("notify " + std::to_string(level) + " " + message);
  }

  // Returns a copy made under the lock, so a test can walk through it while the runtime's threads
  // go on recording.
  std::vector<std::string> runtimeEvents() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
  }
  size_t count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<size_t>(std::count(_events.begin(), _events.end(), event));
  }
  // Looks at the whole log, not just at what comes after the call: an event recorded earlier ends
  // the wait at once. A test that wants a new occurrence has to call clear() first. Returns false
  // when the timeout passes without the event.
  bool waitForEvent(const std::string& event, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] {
      return std::find(_events.begin(), _events.end(), event) != _events.end();
    });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.clear();
  }

  // Thrown from within a start, after the state became Starting.
  std::function<void()> failOnStarting;

 private:
  // Events arrive on the test's thread and on the runtime's threads alike. Every one goes through
  // here, so that the log keeps one order and a waiting waitForEvent() is woken to search again.
  void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back(event);
    _changed.notify_all();
  }

  mutable std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::string> _events;
};

// Counts starts and stops, notes a start while already started, and fails on demand.
struct StartStopCounter {
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<bool> active{false};
  std::atomic<int> overlaps{0};
  std::function<void()> failStart;
  std::function<void()> failStop;

  void start() {
    // The hook runs before anything is counted, so a start that fails leaves `starts` and `active`
    // as they were.
    if (failStart) failStart();
    // exchange() returns the previous value, so two starts with no stop between them raise
    // `overlaps`, even when they come from two threads at the same moment.
    if (active.exchange(true)) ++overlaps;
    ++starts;
  }
  void stop() {
    // The stop is counted and `active` cleared before the hook may throw: a failing stop still
    // counts as a stop, and the next start is not taken for an overlap.
    ++stops;
    active = false;
    if (failStop) failStop();
  }
};

// Replaces the fake's start and stop by the counter alone. The counter belongs to the caller and
// is held by reference, so it must outlive the module; in the fixture one counter serves every
// runtime that a test builds in turn.
class CountingLocalModule : public pvtest::FakeLocalModule {
 public:
  CountingLocalModule(const ov::fs::OVPath& root, StartStopCounter& counter)
      : FakeLocalModule(root), _counter(counter) {}
  bool start() override {
    _counter.start();
    return true;
  }
  bool stop(bool) override {
    _counter.stop();
    return true;
  }

 private:
  StartStopCounter& _counter;
};

// Counts like the local module and also keeps what the runtime hands over at sign-in and on a
// reload, so that tests can check the section and the folder that arrived.
class CountingServerModule : public pvtest::FakeServerModule {
 public:
  explicit CountingServerModule(StartStopCounter& counter) : _counter(counter) {}
  bool start() override {
    _counter.start();
    return true;
  }
  bool stop(bool) override {
    _counter.stop();
    return true;
  }
  bool init(const Settings& settings, const std::string& syncFolder) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++inits;
    initFolder = syncFolder;
    initSection = settings;
    return true;
  }
  bool onSettingsChanged(const Settings& settings) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++settingsChanges;
    // Overwrites the section kept by init(), so `initSection` is the latest section received,
    // whichever of the two calls brought it.
    initSection = settings;
    return true;
  }

  // Guards the four fields below. Tests lock it as well when they read them, since the runtime may
  // call the module from another thread.
  std::mutex mutex;
  int inits = 0;
  int settingsChanges = 0;
  std::string initFolder;
  Settings initSection;

 private:
  StartStopCounter& _counter;
};

// A signed-in account over a temporary data folder ("settings.ini", "filecache.db") and
// a temporary sync folder, the modules made by the fakes through the module factory, the
// connectivity answered by `online`.
class PVRuntimeInstanceTest : public ::testing::Test {
 public:
  void SetUp() override {
    pvtest::useSQLite();
    ov::platform::OVDataProtection::setKeyFile(data.nativeOf("keys/protect.key"));
    ov::fs::OVPlaceholder::instance().setAccess(false);
    sync.makeDir("Sync");
    writeSettings(true);
    // Must be in place before make(), because the runtime's constructor asks for both modules. The
    // lambdas also note the raw pointers for the tests; these are good only while the runtime
    // holds the modules, and each make() replaces them.
    PVRuntimeInstance::setModuleFactory(
        {[this] {
           localModule = new CountingLocalModule(ov::fs::OVPath(syncText().c_str()), localCounter);
           return ov::OVAutoPtr<pv::PVILocalSyncModule>(localModule);
         },
         [this] {
           serverModule = new CountingServerModule(serverCounter);
           return ov::OVAutoPtr<pv::PVISyncModule>(serverModule);
         }});
    listener = new RuntimeListener();
  }

  void TearDown() override {
    // The runtime goes first: its probe and exception handler capture this fixture and use
    // `failureMutex`, `failures` and `probedHost`. These are declared after `runtime`, so plain
    // member destruction would remove them while it still lived.
    runtime = nullptr;
    PVRuntimeInstance::setModuleFactory({});
    ov::fs::OVPlaceholder::instance().setAccess(true);
    // Gives back the fixture's own reference, the one make() renews with retain(). In a test that
    // never calls make() it is still the reference from SetUp.
    if (listener) listener->release();
  }

  // The sync folder (runtime text, directory form).
  std::string syncText() const { return sync.text("Sync") + "\\"; }
  std::string settingsFile() const { return data.nativeOf("settings.ini"); }

  void writeSettings(bool withPassword, const std::string& user = "alice") {
    pv::PVSettings settings(ov::fs::OVPath(settingsFile().c_str()));
    settings.setServer("https://dav.example.org/remote.php/dav");
    settings.setUserName(user);
    if (withPassword) {
      ASSERT_TRUE(settings.setUserPass("pw"));
    } else {
      // The empty password is put straight into the section. With it login() refuses the settings
      // and reloadSettings() returns a nonzero state, which is how tests get an unusable account.
      settings.getSection("Parvel")["userPass"] = std::string();
    }
    settings.setSyncPath(sync.nativeOf("Sync"));
    settings.isRuntimePaused(false);
    ASSERT_TRUE(settings.serialize());
  }

  // A new runtime whose start waits `delayStep` five times once connected; the server
  // and local processors of the harness execute its commands.
  void make(std::chrono::milliseconds delayStep = 10ms) {
    // Construction has to come first: it runs the factory, which sets `serverModule`, and that is
    // dereferenced further down for the server processor.
    runtime = new PVRuntimeInstance(ov::fs::OVPath(settingsFile().c_str()),
                                    ov::OVAutoPtr<pv::PVIContextNotificationListener>(listener));
    // The pointer handed to the constructor carries the listener's existing reference away with
    // it. This one is taken for the fixture, so the listener outlives the runtime and its log can
    // be read afterwards, or used by the next make() of a loop.
    listener->retain();
    // Collects what the runtime forwards instead of handling it itself. The call may come from an
    // engine thread, hence the lock; `failures` keeps growing over several runtimes in one test.
    runtime->exceptionHandler.setHandler([this](std::exception_ptr error) {
      std::lock_guard<std::mutex> lock(failureMutex);
      failures.push_back(error);
    });
    runtime->setConnectivityProbe([this](const std::string& host) {
      {
        std::lock_guard<std::mutex> lock(failureMutex);
        probedHost = host;
      }
      return online.load();
    });
    // Short, so that a change of `online` is noticed within a few milliseconds. It must be set
    // before login(), which starts the connectivity task.
    runtime->setConnectivityInterval(5ms);
    runtime->setStartDelayStep(delayStep);
    pv::PVContextInstance& context = *runtime->context();
    ov::fs::OVPath root(syncText().c_str());
    // The processors refer to the context of this one runtime, so they are made anew with each
    // make() and registered before any start can put commands into the queues.
    serverProcessor = std::make_shared<pvtest::FakeServerProcessor>(*serverModule, context, root);
    localProcessor = std::make_shared<pvtest::FakeLocalProcessor>(context, root);
    context.outputQueue().addVisitor("", serverProcessor);
    context.inputQueue().addVisitor("", localProcessor);
  }

  // Signs in and waits for the first connectivity report to be handled.
  void loginAndWaitForReport() {
    runtime->login();
    // The expected event follows from `online`, so set that before calling. An equal event still
    // in the log from an earlier runtime would end the wait at once.
    ASSERT_TRUE(listener->waitForEvent(online ? "online" : "offline", 10s));
  }

  // Polls the state, because not every change of state comes with a listener event. A state that
  // lasts for less than a polling step can be missed, so wait for states the runtime stays in.
  bool waitForState(State state, std::chrono::seconds deadline = 20s) {
    return ov::test::waitUntil([&] { return runtime->getState() == state; }, deadline);
  }

  std::vector<std::exception_ptr> failuresSoFar() {
    std::lock_guard<std::mutex> lock(failureMutex);
    return failures;
  }

  std::string markerText() { return sync.readFile("Sync/.parvel"); }
  std::string databaseUuid() { return runtime->context()->files().metadata().get("uuid", ""); }

  ov::test::TempDir data;
  ov::test::TempDir sync;
  StartStopCounter localCounter;
  StartStopCounter serverCounter;
  CountingLocalModule* localModule = nullptr;
  CountingServerModule* serverModule = nullptr;
  RuntimeListener* listener = nullptr;
  std::shared_ptr<pvtest::FakeServerProcessor> serverProcessor;
  std::shared_ptr<pvtest::FakeLocalProcessor> localProcessor;
  // Read by the probe on the connectivity thread and written by the tests, hence atomic. Changing
  // it is how a test pulls or plugs the network cable.
  std::atomic<bool> online{true};
  ov::OVAutoPtr<PVRuntimeInstance> runtime;

  std::mutex failureMutex;
  std::vector<std::exception_ptr> failures;
  std::string probedHost;
};

// The name of an exception's class and its message, for assertions.
std::string describe(std::exception_ptr error) {
  // Rethrowing is the only way to look into an exception_ptr. A runtime exception gives its class
  // name, as in "PVAuthenticationException: wrong password"; one from the standard library gets
  // the prefix "std: ", so the two families cannot be mixed up.
  try {
    std::rethrow_exception(error);
  } catch (const ov::OVException& caught) {
    return caught.name() + ": " + caught.what();
  } catch (const std::exception& caught) {
    return std::string("std: ") + caught.what();
  }
}

TEST(PVCoreLibraryTest, VersionIsExportedByName) {
#ifndef PV_CORE_LIBRARY
  GTEST_SKIP() << "the core library is linked into this program, not loaded";
#else
  ov::OVSharedLibrary library(PV_CORE_LIBRARY);
  auto version = reinterpret_cast<int (*)()>(library.resolve("get_module_parvel_core_version"));
  ASSERT_NE(version, nullptr) << library.errorString();
  // Asked twice: through the symbol looked up by name in the loaded library, and through the
  // direct call. Both must give the same number, 65536 being 0x10000.
  EXPECT_EQ(version(), 65536);
  EXPECT_EQ(get_module_parvel_core_version(), 0x10000);
#endif
}

TEST_F(PVRuntimeInstanceTest, ConstructionLoadsTheModulesAndStaysStopped) {
  make();
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateStopped);
  EXPECT_FALSE(runtime->isLoggedIn());
  EXPECT_FALSE(runtime->isConnectedToInternet());
  ASSERT_EQ(runtime->modules().size(), 1u);
  EXPECT_EQ(runtime->getModuleByName("Parvel").get(), serverModule);
  EXPECT_TRUE(runtime->getModuleByName("Other").isNull());
  EXPECT_EQ(runtime->localModule().get(), localModule);
  EXPECT_EQ(ov::fs::OVPlaceholder::instance().fileStorage(), runtime->context());

  // A second module of the same name runs with the others but is not found by name.
  StartStopCounter twinCounter;
  auto* twin = new CountingServerModule(twinCounter);
  runtime->addModule(twin);
  // addModule() keeps its own reference, so the test drops the one it got from `new`. The module
  // stays alive through the runtime.
  twin->release();
  EXPECT_EQ(runtime->modules().size(), 2u);
  EXPECT_EQ(runtime->getModuleByName("Parvel").get(), serverModule);
  EXPECT_THROW(runtime->addModule(nullptr), ov::OVNullPointerException);

  // Dropped here and not left to TearDown: the twin module refers to `twinCounter`, a local that
  // is gone once the test body ends. The destructor must also take the context out of the
  // placeholder's file storage.
  runtime = nullptr;
  EXPECT_EQ(ov::fs::OVPlaceholder::instance().fileStorage(), nullptr);
}

// The shell's Explorer-verb callables: a second one replaces (and releases) the first,
// and the runtime never calls any of them, not even when it stops or goes away.
TEST_F(PVRuntimeInstanceTest, ExplorerVerbCallablesAreKeptButNeverCalled) {
  make(1h);
  std::atomic<int> calls{0};
  auto first = std::make_shared<int>(0);
  auto second = std::make_shared<int>(0);
  runtime->addRegister([first, &calls] { ++calls; });
  runtime->removeRegister([first, &calls] { ++calls; });
  // Three owners: the local variable and the copies captured by the two stored callables.
  // Replacing both callables brings the count back to 1, which shows that the runtime kept no
  // further copy.
  EXPECT_EQ(first.use_count(), 3);
  runtime->addRegister([second, &calls] { ++calls; });
  runtime->removeRegister([second, &calls] { ++calls; });
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(second.use_count(), 3);
  loginAndWaitForReport();
  runtime->stop();
  runtime = nullptr;
  EXPECT_EQ(second.use_count(), 1);
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(PVRuntimeInstanceTest, WithoutAModuleFactoryNothingIsBuilt) {
  PVRuntimeInstance::setModuleFactory({});
  EXPECT_THROW(PVRuntimeInstance(ov::fs::OVPath(settingsFile().c_str()),
                                 ov::OVAutoPtr<pv::PVIContextNotificationListener>()),
               ov::OVNullPointerException);
}

TEST_F(PVRuntimeInstanceTest, StateQueries) {
  make();
  struct Row {
    State state;
    bool running;
    bool notRunning;
  };
  // The two queries are not opposites. Pausing, Stopping and WaitingForNetwork answer false to
  // both, so code that needs an engine at rest must ask isNotRunning() and not negate isRunning().
  const Row rows[] = {
      {State::PVRuntimeStateStarting, true, false},
      {State::PVRuntimeStateRunning, true, false},
      {State::PVRuntimeStatePausing, false, false},
      {State::PVRuntimeStatePaused, false, true},
      {State::PVRuntimeStateStopping, false, false},
      {State::PVRuntimeStateStopped, false, true},
      {State::PVRuntimeStateWaitingForNetwork, false, false},
  };
  for (const Row& row : rows) {
    runtime->setState(row.state);
    EXPECT_EQ(runtime->isRunning(), row.running) << row.state;
    EXPECT_EQ(runtime->isNotRunning(), row.notRunning) << row.state;
  }
}

TEST_F(PVRuntimeInstanceTest, LoginWritesTheMarkersAndLeavesTheEnginePaused) {
  // Offline from the beginning, so that no delayed start comes in between and the files can be
  // examined as the sign-in left them.
  online = false;
  make();
  const int64_t before = pv::PVSyncRootMarker::nowStamp();
  loginAndWaitForReport();
  EXPECT_TRUE(runtime->isLoggedIn());

  const std::string uuid = databaseUuid();
  // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  ASSERT_EQ(uuid.size(), 36u);
  const std::string content = markerText();
  const nlohmann::json parsed = nlohmann::json::parse(content);
  const int64_t stamp = parsed["stamp"].get<int64_t>();
  EXPECT_GE(stamp, before);
  // The exact bytes are compared, not just the fields: compact JSON with its keys in alphabetical
  // order, which is how nlohmann::json writes an object.
  EXPECT_EQ(content, "{\"stamp\":" + std::to_string(stamp) +
                         ",\"tag\":\"parvel\",\"user\":\"alice\",\"uuid\":\"" + uuid + "\"}");

  ov::fs::OVFile marker(sync.text("Sync\\.parvel"));
  ov::fs::OVFile cache(sync.text("Sync\\.parvel.cache\\"));
  ov::fs::OVFile root(syncText());
  EXPECT_TRUE(marker.existsAttributes(ov::fs::OVFile::Hidden | ov::fs::OVFile::System));
  EXPECT_TRUE(cache.existsAttributes(ov::fs::OVFile::Hidden | ov::fs::OVFile::System));
  // Read-only in the attribute layer only: the folder stays writable.
  EXPECT_TRUE(root.existsAttributes(ov::fs::OVFile::ReadOnly));
  struct stat info {};
  ASSERT_EQ(::stat(sync.nativeOf("Sync").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IWUSR, 0u);
  EXPECT_TRUE(sync.exists("Sync/.directory")) << "the folder icon";
  EXPECT_FALSE(sync.exists("Sync/desktop.ini"));

  // The modules got their section and the folder; the root and cache reach the engine.
  {
    std::lock_guard<std::mutex> lock(serverModule->mutex);
    EXPECT_EQ(serverModule->inits, 1);
    EXPECT_EQ(serverModule->initFolder, runtime->getSettings().syncPath());
    EXPECT_EQ(serverModule->initSection.count("userName"), 1u);
  }
  EXPECT_EQ(localModule->getRootDirectory().toString(), syncText());
  // rfind() with position 0 tests for a prefix: the result is 0 exactly when the path begins with
  // the cache folder inside the sync folder.
  EXPECT_EQ(
      runtime->context()->getCacheDir("x").toString().rfind(sync.text("Sync\\.parvel.cache\\"), 0),
      0u);
  {
    std::lock_guard<std::mutex> lock(failureMutex);
    EXPECT_EQ(probedHost, "dav.example.org");  // the account's own server by default
  }

  // A second sign-in keeps the marker and replaces the connectivity task.
  runtime->login();
  EXPECT_EQ(markerText(), content);
  // Still one task: had the second login added its own beside the first, two tasks would report
  // the connectivity and could both start the engine.
  EXPECT_EQ(runtime->taskManager()->size(), 1u);
}

TEST_F(PVRuntimeInstanceTest, LoginIsRefusedForAFolderOfAnotherUser) {
  struct Row {
    const char* name;
    const char* marker;
    bool mismatchException;  // else the settings check refuses
  };
  // Two refusals are told apart. A marker without any user gives the mismatch exception; one whose
  // user is present but is not the text "alice" fails earlier as an invalid argument. The
  // comparison is case-sensitive, and the number 7 counts as a wrong user, not as a missing one.
  const Row rows[] = {
      {"another user", R"({"stamp":1,"tag":"parvel","user":"bob","uuid":"u"})", false},
      {"differs only in case", R"({"stamp":1,"tag":"parvel","user":"Alice","uuid":"u"})", false},
      {"no user at all", R"({"stamp":1,"tag":"parvel","uuid":"u"})", true},
      {"user that is not a text", R"({"stamp":1,"tag":"parvel","user":7,"uuid":"u"})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sync.writeFile("Sync/.parvel", row.marker);
    make();
    if (row.mismatchException) {
      EXPECT_THROW(runtime->login(), pv::PVMismatchUserException);
    } else {
      EXPECT_THROW(runtime->login(), ov::OVInvalidArgumentException);
    }
    // A refused sign-in must leave the other user's marker byte for byte as it was, and no
    // connectivity task behind that could start the engine later.
    EXPECT_EQ(markerText(), row.marker);
    EXPECT_FALSE(runtime->isLoggedIn());
    EXPECT_EQ(runtime->getState(), State::PVRuntimeStateStopped);
    EXPECT_EQ(runtime->taskManager()->size(), 0u);
    runtime = nullptr;
  }
}

TEST_F(PVRuntimeInstanceTest, LoginWithUnusableSettingsChangesNothing) {
  // make() reads the file in the constructor, so the password has to be removed before it.
  writeSettings(false);
  make();
  EXPECT_THROW(runtime->login(), ov::OVInvalidArgumentException);
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateStopped);
  EXPECT_EQ(runtime->taskManager()->size(), 0u);
  EXPECT_FALSE(sync.exists("Sync/.parvel"));
}

TEST_F(PVRuntimeInstanceTest, ConnectedStartsAfterFiveSeconds) {
  // Five steps of 1000 ms make the 5 seconds checked below. The clock is read before login(), so
  // slow thread scheduling can only lengthen the measured time and never make the check fail.
  make(1000ms);
  const auto signedIn = std::chrono::steady_clock::now();
  runtime->login();
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStatePaused);
  // Waiting for its first start, the engine is shown as starting, never as paused.
  EXPECT_EQ(listener->runtimeEvents().front(), "starting");
  ASSERT_TRUE(listener->waitForEvent("online", 10s));
  ASSERT_TRUE(waitForState(State::PVRuntimeStateRunning));
  EXPECT_GE(std::chrono::steady_clock::now() - signedIn, 5s);
  EXPECT_EQ(localCounter.starts, 1);
  EXPECT_EQ(serverCounter.starts, 1);
  EXPECT_EQ(listener->count("suspended"), 0u);
  // Once from the sign-in, which already shows the engine as starting, and once from the start
  // itself after the delay.
  EXPECT_EQ(listener->count("starting"), 2u);
  EXPECT_EQ(listener->count("started-runtime"), 1u);
  EXPECT_TRUE(runtime->isConnectedToInternet());

  // A loss of the connection pauses at once and waits for the network.
  online = false;
  ASSERT_TRUE(waitForState(State::PVRuntimeStateWaitingForNetwork));
  EXPECT_EQ(localCounter.stops, 1);
  EXPECT_FALSE(localCounter.active);
}

// The built-in check (no probe set), its route taken as there: asked at sign-in, then
// not again while nothing changes (no connection to the server), and at once after a
// request failed for want of a connection.
TEST_F(PVRuntimeInstanceTest, TheBuiltInCheckAsksAgainOnlyAfterANotice) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 64), 0);
  // The address was bound with port 0, so the kernel chose a free port. getsockname() brings it
  // back, and the server URL below is built from it.
  socklen_t length = sizeof address;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
  // The connections the probe opened so far (the kernel completes them from the backlog).
  const auto connections = [server] {
    int count = 0;
    for (;;) {
      // SOCK_NONBLOCK here concerns the accepted socket. The listening one gets O_NONBLOCK of its
      // own below, and that is what makes this call return -1 instead of blocking when no
      // connection waits. Each call of the lambda empties the backlog, so it gives the connections
      // since the previous call.
      const int accepted = ::accept4(server, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (accepted < 0) return count;
      ::close(accepted);
      ++count;
    }
  };
  ::fcntl(server, F_SETFL, O_NONBLOCK);
  {
    pv::PVSettings settings(ov::fs::OVPath(settingsFile().c_str()));
    settings.setServer("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    ASSERT_TRUE(settings.serialize());
  }
  ov::platform::setConnectivityOverride(ov::platform::OVConnectivityOverride::Connected);
  // Takes the override back in a destructor, since a failed ASSERT leaves the test body early and
  // the Connected setting would otherwise stay on for the tests that follow.
  struct Restore {
    ~Restore() {
      ov::platform::setConnectivityOverride(ov::platform::OVConnectivityOverride::None);
    }
  } restore;
  make();
  // An empty probe replaces the one from make(), so `online` has no effect in this test and the
  // runtime uses its own check. The 5 ms interval from make() stays.
  runtime->setConnectivityProbe(PVRuntimeInstance::ConnectivityProbe());
  runtime->login();
  ASSERT_TRUE(listener->waitForEvent("online", 10s));
  // Besides proving that the server was asked, this call drains the backlog, so that the next
  // count covers the quiet half second alone.
  EXPECT_GE(connections(), 1);
  // A hundred intervals of 5 ms.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(connections(), 0) << "the server was asked again while nothing changed";

  ::close(server);  // the server goes away; nothing tells until a request fails
  // With the socket closed a new connection is refused, but no route has changed. The reported
  // failure is the notice that makes the check ask the server again before its result can turn to
  // offline.
  ov::net::reportRequestFailure();
  EXPECT_TRUE(listener->waitForEvent("offline", 10s));
  EXPECT_TRUE(waitForState(State::PVRuntimeStateWaitingForNetwork));
}

TEST_F(PVRuntimeInstanceTest, ConnectionLostWithinTheDelayCancelsTheStart) {
  make(1000ms);
  loginAndWaitForReport();
  listener->clear();  // the sign-in itself tells that the engine is starting
  online = false;
  ASSERT_TRUE(listener->waitForEvent("offline", 10s));
  ASSERT_TRUE(waitForState(State::PVRuntimeStateWaitingForNetwork));
  // Longer than the whole delay: the pending start never comes.
  EXPECT_FALSE(listener->waitForEvent("starting", 7s));
  EXPECT_EQ(localCounter.starts, 0);
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateWaitingForNetwork);
}

TEST_F(PVRuntimeInstanceTest, OfflineStartWaitsForTheNetwork) {
  online = false;
  make();
  EXPECT_TRUE(runtime->start());  // before login: not connected
  // start() still returns true: waiting for the network is a regular outcome, and false is kept
  // for a start that failed.
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateWaitingForNetwork);
  runtime->startUnguarded();  // before login: nothing at all
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateWaitingForNetwork);

  loginAndWaitForReport();
  // The "offline" event and the change of state are two steps on the connectivity thread, so
  // seeing the first does not prove the second. Clearing the log too early could also let a late
  // event slip into the checks below.
  ASSERT_TRUE(waitForState(State::PVRuntimeStateWaitingForNetwork));
  listener->clear();
  EXPECT_TRUE(runtime->start());
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateWaitingForNetwork);
  EXPECT_EQ(listener->count("suspending"), 0u);
  EXPECT_EQ(listener->count("suspended"), 0u);
  EXPECT_EQ(localCounter.starts, 0);

  // Without the guard the start only says that the machine is offline.
  runtime->setState(State::PVRuntimeStatePaused);
  listener->clear();
  runtime->startUnguarded();
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateWaitingForNetwork);
  EXPECT_EQ(listener->runtimeEvents(), std::vector<std::string>{"offline"});
  EXPECT_EQ(localCounter.starts, 0);

  // A stop tells the listener nothing.
  listener->clear();
  runtime->stop();
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateStopped);
  EXPECT_TRUE(listener->runtimeEvents().empty());
}

TEST_F(PVRuntimeInstanceTest, ASignInTellsAPauseOnlyWhenTheUserChoseIt) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused by the user" : "not paused");
    make(1h);
    // Changed in memory after make() and not written to the file; login() goes by the runtime's
    // current settings. The long delay keeps the engine from starting, so the first event is the
    // one the sign-in itself tells.
    runtime->getSettingsWritable().isRuntimePaused(paused);
    listener->clear();
    runtime->login();
    EXPECT_EQ(runtime->getState(), State::PVRuntimeStatePaused);
    ASSERT_FALSE(listener->runtimeEvents().empty());
    EXPECT_EQ(listener->runtimeEvents().front(), paused ? "suspended" : "starting");
    EXPECT_EQ(listener->count(paused ? "starting" : "suspended"), 0u);
    runtime = nullptr;
  }
}

TEST_F(PVRuntimeInstanceTest, PausedSettingsKeepTheEngineIdle) {
  make(1h);
  loginAndWaitForReport();
  runtime->getSettingsWritable().isRuntimePaused(true);
  listener->clear();
  // A start refused because the user paused counts as handled: it returns true, touches no module,
  // and tells "suspended" alone, without "suspending", since nothing was running.
  EXPECT_TRUE(runtime->start());
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStatePaused);
  EXPECT_EQ(listener->runtimeEvents(), std::vector<std::string>{"suspended"});
  EXPECT_EQ(localCounter.starts, 0);
}

TEST_F(PVRuntimeInstanceTest, StartFailures) {
  struct Row {
    const char* name;
    std::function<void(PVRuntimeInstanceTest&)> arm;
    const char* forwarded;  // nullptr: nothing forwarded
    State state;
    const char* notice;  // nullptr: no notice
  };
  // Three outcomes are covered. An authentication failure is forwarded unchanged and leaves the
  // state at Starting, for the handler to settle. A module that fails otherwise is forwarded as a
  // PVRuntimeException naming the module, and the runtime pauses. A failure elsewhere in the start
  // is not forwarded: the runtime pauses and shows a notice of level 2, with details if it is an
  // OVException.
  const Row rows[] = {
      {"authentication",
       [](PVRuntimeInstanceTest& t) {
         t.serverCounter.failStart = [] { throw PVAuthenticationException("wrong password", 0); };
       },
       "PVAuthenticationException: wrong password", State::PVRuntimeStateStarting, nullptr},
      {"server module",
       [](PVRuntimeInstanceTest& t) {
         t.serverCounter.failStart = [] { throw ov::OVNetworkException("unreachable", 0); };
       },
       "PVRuntimeException: Cannot start module Parvel", State::PVRuntimeStatePaused, nullptr},
      {"server module, not an OVException",
       [](PVRuntimeInstanceTest& t) {
         t.serverCounter.failStart = [] { throw std::runtime_error("odd"); };
       },
       "PVRuntimeException: Cannot start module Parvel", State::PVRuntimeStatePaused, nullptr},
      {"local module",
       [](PVRuntimeInstanceTest& t) {
         t.localCounter.failStart = [] { throw ov::OVException("no root", 0); };
       },
       "PVRuntimeException: Cannot start local module!", State::PVRuntimeStatePaused, nullptr},
      {"other runtime failure",
       [](PVRuntimeInstanceTest& t) {
         t.listener->failOnStarting = [] { throw ov::OVException("no listener", 0); };
       },
       nullptr, State::PVRuntimeStatePaused,
       "notify 2 Start exception: OVException[0]: no listener"},
      {"not a runtime failure",
       [](PVRuntimeInstanceTest& t) {
         t.listener->failOnStarting = [] { throw std::logic_error("odd"); };
       },
       nullptr, State::PVRuntimeStatePaused, "notify 2 Start exception!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    localCounter.failStart = nullptr;
    serverCounter.failStart = nullptr;
    make(1h);  // connected, but the delayed start never comes
    loginAndWaitForReport();
    // The sign-in has already told "starting" and the connection "online". Without the clearing,
    // the counts below would include events from before the start under test.
    listener->clear();
    row.arm(*this);
    // `failures` is kept over all rows, so each row is measured against the count before its own
    // start. The ASSERT on the size also makes sure that back() has an element.
    const size_t before = failuresSoFar().size();
    EXPECT_FALSE(runtime->start());
    EXPECT_EQ(runtime->getState(), row.state);
    const auto forwarded = failuresSoFar();
    ASSERT_EQ(forwarded.size(), before + (row.forwarded ? 1 : 0));
    if (row.forwarded) {
      EXPECT_EQ(describe(forwarded.back()), row.forwarded);
    }
    // "no notice" is a text nobody records, so its count is 0 for rows without a notice. That
    // alone would not reveal an unexpected notice, so the loop below checks that no event begins
    // with "notify".
    EXPECT_EQ(listener->count(row.notice ? row.notice : "no notice"), row.notice ? 1u : 0u)
        << ::testing::PrintToString(listener->runtimeEvents());
    if (!row.notice) {
      for (const std::string& event : listener->runtimeEvents()) {
        EXPECT_NE(event.rfind("notify", 0), 0u) << event;
      }
    }
    if (row.state == State::PVRuntimeStatePaused) {
      EXPECT_EQ(listener->count("suspending"), 1u);
      EXPECT_EQ(listener->count("suspended"), 1u);
      EXPECT_FALSE(localCounter.active);
    } else {
      EXPECT_EQ(listener->count("suspending"), 0u);
    }
    // The counters and the listener live on into the next row, so the hooks are cleared here. The
    // runtime is then taken down without any of them set.
    localCounter.failStart = nullptr;
    serverCounter.failStart = nullptr;
    listener->failOnStarting = nullptr;
    runtime = nullptr;
  }
}

TEST_F(PVRuntimeInstanceTest, AFailureOutsideTheRuntimesFamilyPausesAndNotifies) {
  make(1h);
  loginAndWaitForReport();
  listener->clear();
  bool started = true;
  {
    ov::test::ThreadCreationFailure failure;
    // Some systems do not let the helper make thread creation fail, for which the test is skipped.
    // The inner block limits the failure to this one start: it must be over before the next start
    // needs its threads.
    if (!failure.armed()) GTEST_SKIP() << "thread creation cannot be made to fail here";
    started = runtime->start();
  }
  EXPECT_FALSE(started);
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStatePaused);
  // The short text without a class name, the same one StartFailures expects for a
  // std::logic_error: the failure is not one of the runtime's own exceptions.
  EXPECT_EQ(listener->count("notify 2 Start exception!"), 1u);
  EXPECT_EQ(listener->count("suspended"), 1u);
  // The next start works.
  EXPECT_TRUE(runtime->start());
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateRunning);
}

TEST_F(PVRuntimeInstanceTest, OverlappingStartsPausesAndFlipsRunOneEngineAtATime) {
  make(1ms);
  runtime->setConnectivityInterval(1ms);
  loginAndWaitForReport();
  // Run through std::async so that a deadlock can be noticed from outside. Three workers, two
  // threads and this one, make 150 random calls each, 450 in all, while the flipper turns the
  // connection off about a third of the time. The fixed seeds repeat the same choices, though not
  // the same interleaving.
  auto stress = std::async(std::launch::async, [this] {
    std::atomic<bool> done{false};
    std::thread flipper([&] {
      std::mt19937 random(7);
      while (!done) {
        online = (random() % 3) != 0;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      }
    });
    auto worker = [&](unsigned seed) {
      std::mt19937 random(seed);
      for (int i = 0; i < 150; ++i) {
        switch (random() % 3) {
          case 0:
            runtime->start();
            break;
          case 1:
            runtime->pause(true, true);
            break;
          default:
            // Setting Starting by hand, with no start behind it, puts start() before a state that
            // another thread may seem to have taken. It must neither hang nor start the modules
            // twice.
            runtime->setState(State::PVRuntimeStateStarting);
            runtime->start();
            break;
        }
        // Pacing, so the connectivity thread gets its turn at the state mutex as well.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
      }
    };
    std::thread first(worker, 1);
    std::thread second(worker, 2);
    worker(3);
    first.join();
    second.join();
    // Set after the workers have ended, so the connection keeps flipping for as long as they run.
    // The stop comes last of all, when no other thread here can start the engine again.
    done = true;
    flipper.join();
    runtime->stop();
  });
  // A hang cannot be reported as an ordinary failure: leaving the test would destroy the future,
  // whose destructor waits for the stuck task. Ending the process is the way out; the hang tests
  // below do the same.
  if (stress.wait_for(120s) != std::future_status::ready) {
    std::cerr << "The runtime hangs under overlapping starts and pauses" << std::endl;
    std::abort();
  }
  stress.get();
  EXPECT_EQ(localCounter.overlaps, 0);
  EXPECT_EQ(serverCounter.overlaps, 0);
  EXPECT_GT(localCounter.starts, 0);
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateStopped);
  // Nothing in this test is armed to fail, so anything forwarded to the handler is an error and is
  // listed with its name.
  for (const auto& failure : failuresSoFar()) ADD_FAILURE() << describe(failure);
}

// The shell's handler answers an engine failure by resetting the account (or pausing)
// through the runtime. When a pause on another thread already waits for the failing
// engine thread to end, both must still get through.
TEST_F(PVRuntimeInstanceTest, AnEngineFailureMetByAPauseInProgressDoesNotHang) {
  make();
  std::atomic<bool> inHandler{false};
  std::atomic<bool> handled{false};
  runtime->exceptionHandler.setHandler([this, &inHandler, &handled](std::exception_ptr error) {
    {
      std::lock_guard<std::mutex> lock(failureMutex);
      failures.push_back(error);
    }
    // Only the first failure resets the account; later ones are recorded and return at once, so a
    // repeated failure cannot bring a second restart.
    if (inHandler.exchange(true)) return;
    // Holds the failing thread inside the handler until the pause has begun on the other thread.
    // That brings about the dangerous order: the pause waits for this thread, and this thread then
    // calls back into the runtime.
    ov::test::waitUntil([&] { return listener->count("suspending") > 0; }, 20s);
    runtime->resetAccountAndReload(true);
    handled = true;
  });
  serverModule->authenticationFails = true;  // the diff pool's first listing fails
  runtime->login();
  // The pause may start only once the handler is entered. An earlier pause could stop the engine
  // before it had failed, and the overlap would never happen.
  ASSERT_TRUE(ov::test::waitUntil([&] { return inHandler.load(); }, 20s));
  auto pausing = std::async(std::launch::async, [this] { runtime->pause(true, true); });
  if (pausing.wait_for(60s) != std::future_status::ready ||
      !ov::test::waitUntil([&] { return handled.load(); }, 60s)) {
    std::cerr << "A pause and the handler of an engine failure wait for each other" << std::endl;
    std::abort();
  }
  pausing.get();
  EXPECT_EQ(describe(failuresSoFar().front()), "PVAuthenticationException: wrong password");
  EXPECT_EQ(listener->count("restart"), 1u);
}

TEST_F(PVRuntimeInstanceTest, DestructionJoinsAPendingStartAndNeverThrows) {
  make(1h);
  loginAndWaitForReport();  // a start-delay thread now waits for an hour
  // Armed while the runtime still has a destructor to go through, and left armed: the same failing
  // module meets stop() and then the destructor. The first passes it on as a PVRuntimeException
  // with the state left at Stopping; the second must swallow it.
  serverCounter.failStop = [] { throw ov::OVException("stuck", 0); };
  EXPECT_THROW(runtime->stop(), pv::PVRuntimeException);
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateStopping);
  // Destroyed on another thread, so that a destructor waiting out the delay shows as a timeout
  // after 30 seconds. The delay has to be interrupted, not slept through.
  auto destroyed = std::async(std::launch::async, [this] { runtime = nullptr; });
  if (destroyed.wait_for(30s) != std::future_status::ready) {
    std::cerr << "The destructor waits for the start delay" << std::endl;
    std::abort();
  }
  EXPECT_NO_THROW(destroyed.get());
}

TEST_F(PVRuntimeInstanceTest, InitialSyncThroughLoginStartAndStop) {
  make();
  serverModule->addDirectory("Docs\\");
  serverModule->addFile("Docs\\a.txt", "alpha", "ea:1");
  runtime->login();
  ASSERT_TRUE(waitForState(State::PVRuntimeStateRunning));
  // The download is written, then its states, then its identity are recorded.
  auto row = [&] {
    return runtime->context()->files().getFileView(pv::PVSafePath::relative("Docs\\a.txt"));
  };
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        // One copy of the row serves all three conditions, so they hold for the same moment.
        // Calling row() for each could combine values from before and after a write.
        const pv::PVFile stored = row();
        return stored.localState == pv::PVFile::ON_LOCAL &&
               stored.remoteState == pv::PVFile::ON_REMOTE && !stored.localUid.empty();
      },
      20s));
  EXPECT_EQ(sync.readFile("Sync/Docs/a.txt"), "alpha");
  EXPECT_EQ(row().localUid, ov::fs::OVFile(sync.text("Sync\\Docs\\a.txt")).getUID());
  runtime->stop();
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateStopped);
  EXPECT_FALSE(localCounter.active);
  // The markers stay local: never uploaded, never in the journal.
  EXPECT_EQ(serverModule->tree().count(".parvel"), 0u);
  EXPECT_TRUE(
      runtime->context()->files().getFileView(pv::PVSafePath::relative(".parvel")).path.empty());
}

TEST_F(PVRuntimeInstanceTest, ASecondLoginWhileRunningRestartsOnTheNewPool) {
  make();
  runtime->login();
  ASSERT_TRUE(waitForState(State::PVRuntimeStateRunning));
  // Put on the server while the engine runs, just before the second sign-in. The check on
  // "Sync/b.txt" below shows that the restarted engine lists the server anew.
  serverModule->addFile("b.txt", "bee", "eb:1");
  runtime->login();
  // login() has already stopped the modules when it returns; the restart comes later, from the new
  // connectivity task. Two starts without an overlap therefore mean a stop in between.
  EXPECT_FALSE(localCounter.active);
  // The new connectivity task reports at once and the engine starts again, with a pool
  // that runs its full passes.
  ASSERT_TRUE(ov::test::waitUntil([&] { return localCounter.starts == 2; }, 20s));
  ASSERT_TRUE(waitForState(State::PVRuntimeStateRunning));
  EXPECT_TRUE(ov::test::waitUntil([&] { return sync.readFile("Sync/b.txt") == "bee"; }, 20s));
  EXPECT_EQ(localCounter.overlaps, 0);
}

// Maintenance

TEST_F(PVRuntimeInstanceTest, MoveWithinOneVolumeRenamesTheFolder) {
  sync.writeFile("Sync/Docs/a.txt", "alpha");
  make(1h);
  loginAndWaitForReport();
  const std::string marker = markerText();
  const std::string target = sync.text("Moved") + "\\";
  runtime->move(ov::fs::OVPath(target.c_str()));

  EXPECT_FALSE(sync.exists("Sync"));
  EXPECT_EQ(sync.readFile("Moved/Docs/a.txt"), "alpha");
  EXPECT_EQ(sync.readFile("Moved/.parvel"), marker);
  // The settings hold the native form of the folder with a slash at the end, while the local
  // module gets the runtime text form with a backslash. Both are checked, and the settings once
  // more from the file, so that a change in memory alone does not pass.
  EXPECT_EQ(runtime->getSettings().syncPath(), sync.nativeOf("Moved") + "/");
  EXPECT_EQ(pv::PVSettings(ov::fs::OVPath(settingsFile().c_str())).syncPath(),
            sync.nativeOf("Moved") + "/");
  EXPECT_EQ(localModule->getRootDirectory().toString(), target);
  // Restarted on the new folder; the connectivity task ended with the stop.
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateRunning);
  EXPECT_FALSE(runtime->taskManager()->isRunning());
}

// Settings that cannot be written end the move with its own error once the folder has
// moved; the engine stays stopped.
TEST_F(PVRuntimeInstanceTest, MoveWithSettingsThatCannotBeStoredReportsIt) {
  make(1h);
  loginAndWaitForReport();
  // A folder where the settings file was: no write replaces a folder.
  std::filesystem::remove(settingsFile());
  // The folder is not empty, so that it cannot be quietly removed or replaced either. This is done
  // after login(), which needs the real file, and before the move, which is where storing must
  // fail.
  data.makeDir("settings.ini/keep");
  const std::string target = sync.text("Moved") + "\\";
  try {
    runtime->move(ov::fs::OVPath(target.c_str()));
    FAIL() << "moved with settings that cannot be stored";
  } catch (const pv::PVRuntimeException& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot store settings.");
  }
  // The folder is moved before the settings are stored, and a failure there does not move it back:
  // the files are whole in the new place while the engine stays stopped.
  EXPECT_TRUE(sync.exists("Moved/.parvel"));
  EXPECT_FALSE(sync.exists("Sync"));
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateStopped);
}

TEST_F(PVRuntimeInstanceTest, MoveToAnotherVolumeCopiesTheTreeAndRemovesTheOldFolder) {
  struct stat tmpInfo {};
  struct stat shmInfo {};
  // Compares device numbers, because a rename works within one device. Where both folders share a
  // device, the copying branch would not be reached and the test would prove nothing.
  if (::stat(sync.native().c_str(), &tmpInfo) != 0 || ::stat("/dev/shm", &shmInfo) != 0 ||
      tmpInfo.st_dev == shmInfo.st_dev) {
    GTEST_SKIP() << "the temporary folder and /dev/shm are on one device here";
  }
  ov::test::TempDir other("/dev/shm");
  sync.writeFile("Sync/Docs/a.txt", "alpha");
  sync.writeFile("Sync/Docs/Deep/b.txt", "beta");
  sync.makeDir("Sync/Empty");
  make(1h);
  loginAndWaitForReport();
  // Makes the case harder: a read-only file has to be copied and then removed from the old folder.
  // The marker text is read after this call, since the reset writes a new uuid into it.
  runtime->resetSyncState();  // the marker becomes read-only
  const std::string marker = markerText();
  const std::string target = other.text("Moved") + "\\";
  runtime->move(ov::fs::OVPath(target.c_str()));

  EXPECT_FALSE(sync.exists("Sync"));
  EXPECT_EQ(other.readFile("Moved/Docs/a.txt"), "alpha");
  EXPECT_EQ(other.readFile("Moved/Docs/Deep/b.txt"), "beta");
  EXPECT_TRUE(std::filesystem::is_directory(other.nativeOf("Moved/Empty")));
  EXPECT_EQ(other.readFile("Moved/.parvel"), marker);
  EXPECT_TRUE(other.exists("Moved/.parvel.cache"));
  EXPECT_EQ(runtime->getSettings().syncPath(), other.nativeOf("Moved") + "/");
  EXPECT_EQ(runtime->getState(), State::PVRuntimeStateRunning);
}

TEST_F(PVRuntimeInstanceTest, MoveOntoSomethingThatExistsStopsNothing) {
  sync.makeDir("Taken");
  struct Row {
    const char* name;
    std::string target;
    std::string message;
  };
  const std::string taken = sync.text("Taken") + "\\";
  const std::string inside = sync.text("Sync\\Deeper") + "\\";
  const Row rows[] = {
      {"a folder that exists", taken, "Destination path '" + taken + "' exists"},
      {"inside the sync folder", inside, "Cannot move '" + syncText() + "' to '" + inside + "'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make(1h);
    loginAndWaitForReport();
    try {
      runtime->move(ov::fs::OVPath(row.target.c_str()));
      FAIL() << "moved";
    } catch (const ov::OVInvalidArgumentException& error) {
      EXPECT_EQ(std::string(error.what()), row.message);
    }
    EXPECT_EQ(runtime->getState(), State::PVRuntimeStatePaused);
    // The target is checked before the engine is touched, so a refused move leaves the modules,
    // the connectivity task and the old folder as they were.
    EXPECT_EQ(localCounter.stops, 0);
    EXPECT_TRUE(runtime->taskManager()->isRunning());
    EXPECT_TRUE(sync.exists("Sync/.parvel"));
    runtime = nullptr;
    // Taking the runtime down may call stop() on the modules, and the counter is shared by both
    // rows, so it is set back for the next one.
    localCounter.stops = 0;
  }
}

TEST_F(PVRuntimeInstanceTest, LogoutEmptiesTheStateAndAsksForOneRestart) {
  make(1h);
  loginAndWaitForReport();
  // A second connection to the runtime's own database file. It fills the tables behind the
  // runtime's back and later sees whether logout() really emptied them on disk.
  pvtest::RawDatabase raw(data.nativeOf("filecache.db"));
  raw.exec("INSERT INTO folders_map (uid, path) VALUES ('a', 'b')");
  raw.exec("INSERT INTO path_ignore (path) VALUES ('c')");
  raw.exec("CREATE TABLE IF NOT EXISTS pv_cache (key VARCHAR, value VARCHAR)");
  raw.exec("INSERT INTO pv_cache VALUES ('k', 'v')");
  pv::PVFile row;
  row.path = "Docs\\";
  row.itemId = "Docs\\";
  row.displayName = "Docs";
  row.isDirectory = true;
  runtime->context()->files().add(row);
  // Confirms that a row added through the runtime is visible on this connection. Without that, the
  // zero expected after the logout could be reached without anything being deleted.
  ASSERT_EQ(raw.number("SELECT COUNT(*) FROM files_journal"), 1);

  runtime->getSettingsWritable().setOnDemand(true);
  ASSERT_TRUE(runtime->getSettingsWritable().serialize());
  runtime->logout();
  for (const char* table : {"folders_map", "path_ignore", "pv_cache", "files_journal"}) {
    EXPECT_EQ(raw.number(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(listener->count("restart"), 1u);
  const pv::PVSettings stored(ov::fs::OVPath(settingsFile().c_str()));
  EXPECT_EQ(stored.userName(), "");
  // The sync mode is the user's, not the account's: the next sign-in keeps it.
  EXPECT_TRUE(stored.onDemand());
}

TEST_F(PVRuntimeInstanceTest, ClearStateNeverThrows) {
  make();
  std::filesystem::remove(data.nativeOf("filecache.db"));
  // A folder under the database's name cannot be opened as one, so clearing the state runs into a
  // failure it has to keep to itself.
  std::filesystem::create_directory(data.nativeOf("filecache.db"));
  EXPECT_NO_THROW(runtime->clearState());
}

TEST_F(PVRuntimeInstanceTest, ResetAccountForgetsThePassword) {
  make(1h);
  loginAndWaitForReport();
  runtime->resetAccountAndReload(false);
  // The argument decides whether a restart is asked for; the password is forgotten either way. The
  // user name is kept, so that the user has just the password to enter again.
  EXPECT_EQ(listener->count("restart"), 0u);
  pv::PVSettings stored(ov::fs::OVPath(settingsFile().c_str()));
  EXPECT_EQ(stored.userName(), "alice");
  EXPECT_EQ(stored.userPass(), "");
  // The state is a set of bits, so the bad account is tested with a mask; other bits may be set
  // along with it.
  EXPECT_NE(stored.getSettingsState() & pv::PVSettings::STATE_BAD_ACCOUNT, 0u);
  runtime->resetAccountAndReload(true);
  EXPECT_EQ(listener->count("restart"), 1u);
}

TEST_F(PVRuntimeInstanceTest, ResetSyncStateWritesTheNewUuidIntoTheMarker) {
  make(1h);
  // Before any sign-in only the database changes.
  const std::string first = databaseUuid();
  // No sign-in has set up the sync folder yet, so the reset gives the database a new uuid and must
  // not create a marker in the folder.
  runtime->resetSyncState();
  EXPECT_NE(databaseUuid(), first);
  EXPECT_FALSE(sync.exists("Sync/.parvel"));

  loginAndWaitForReport();
  const nlohmann::json before = nlohmann::json::parse(markerText());
  runtime->resetSyncState();
  const std::string uuid = databaseUuid();
  EXPECT_NE(uuid, before["uuid"].get<std::string>());
  nlohmann::json expected = before;
  // All other fields have to stay, so the expected marker is the old one with this single value
  // replaced. dump() writes keys in a fixed order, which makes the comparison of whole texts
  // possible.
  expected["uuid"] = uuid;
  EXPECT_EQ(markerText(), expected.dump());
  ov::fs::OVFile marker(sync.text("Sync\\.parvel"));
  EXPECT_TRUE(marker.existsAttributes(ov::fs::OVFile::Hidden | ov::fs::OVFile::ReadOnly));
  // The next sign-in finds a matching marker and leaves it alone.
  runtime->login();
  EXPECT_EQ(markerText(), expected.dump());
}

// The sign-in answers a folder of another user by resetting the sync state and signing
// in again: a marker that names nobody becomes this user's, one of another user stays
// refused and untouched.
TEST_F(PVRuntimeInstanceTest, ResetSyncStateAfterAMismatchTakesOverOnlyAMarkerOfNobody) {
  struct Row {
    const char* name;
    const char* marker;
    bool signsInAfterReset;
  };
  const Row rows[] = {
      {"no user", R"({"stamp":1,"tag":"parvel","uuid":"u"})", true},
      {"empty user", R"({"stamp":1,"tag":"parvel","user":"","uuid":"u"})", true},
      {"another user", R"({"stamp":1,"tag":"parvel","user":"Alice","uuid":"u"})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The reset in the previous row may have left a read-only marker, which is removed instead of
    // written over. In the first row there is nothing to remove, and remove() then just returns
    // false.
    std::filesystem::remove(sync.nativeOf("Sync/.parvel"));
    sync.writeFile("Sync/.parvel", row.marker);
    make(1h);
    // The kind of refusal differs between the rows, as LoginIsRefusedForAFolderOfAnotherUser
    // shows, so any exception will do here.
    EXPECT_ANY_THROW(runtime->login());
    runtime->resetSyncState();
    nlohmann::json expected = nlohmann::json::parse(row.marker);
    // In the accepted rows the marker ends up with the database's new uuid and the user "alice",
    // while stamp and tag stay. In the refused row `expected` is left as parsed, so even the uuid
    // "u" must have survived the reset.
    if (row.signsInAfterReset) {
      expected["uuid"] = databaseUuid();
      expected["user"] = "alice";
      EXPECT_NO_THROW(runtime->login());
      EXPECT_TRUE(runtime->isLoggedIn());
    } else {
      EXPECT_ANY_THROW(runtime->login());
      EXPECT_FALSE(runtime->isLoggedIn());
    }
    EXPECT_EQ(markerText(), expected.dump());
    runtime = nullptr;
  }
}

TEST_F(PVRuntimeInstanceTest, ReloadSettingsHandsTheModulesTheirSection) {
  make();
  EXPECT_EQ(runtime->reloadSettings(true), 0u);
  {
    std::lock_guard<std::mutex> lock(serverModule->mutex);
    EXPECT_EQ(serverModule->settingsChanges, 1);
  }
  // Returns the same state as a reload with true but hands nothing to the modules: the count is
  // still 1 at the end.
  EXPECT_EQ(runtime->reloadSettings(false), 0u);
  writeSettings(false);
  EXPECT_NE(runtime->reloadSettings(true), 0u);
  std::lock_guard<std::mutex> lock(serverModule->mutex);
  // Settings with a nonzero state are not passed on, even when asked for with true: the module
  // keeps the last usable section.
  EXPECT_EQ(serverModule->settingsChanges, 1);
}

}  // namespace
