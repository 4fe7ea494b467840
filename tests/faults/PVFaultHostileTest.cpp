// The fault-run scenarios of hostile server listings: names that climb out of the
// folder or hold separators, NUL and control characters, over-long names, Unicode and
// case twins, broken XML, an address longer than 2 KB. Nothing may appear outside the
// sync folder, the process may not crash, its memory stays bounded, and the ordinary
// files still converge with nothing lost. See PVFaultSuiteFixture.h for what every run
// checks.

#include <cstring>
#include "PVFaultSuiteFixture.h"

#include "runtime/utils/OVString.h"

namespace pvtest {
namespace faults {
namespace {

// The peak memory a run's process may reach (sanitizer builds included).
constexpr int64_t kMemoryBoundKiB = 1536 * 1024;

// How often `text` occurs in `log`.
size_t occurrences(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++count;
  return count;
}

class HostileListings : public FaultSuite {
 protected:
  // The server's own answer to a one-level PROPFIND of `folder` (a path of alice's home).
  static std::string listing(const std::string& folder) {
    const pv::test::PVHttpReply reply = pv::test::httpExchange(
        server->port(), "PROPFIND", folder, std::string(),
        {"Depth: 1", "Authorization: Basic " + ov::OVString::base64encode("alice:alice-password")});
    if (reply.status != 207) throw std::runtime_error("PROPFIND " + folder + " failed");
    return reply.body;
  }
  // The <D:response> block of `href` in a listing.
  static std::string responseOf(const std::string& body, const std::string& href) {
    const size_t at = body.find("<D:href>" + href + "</D:href>");
    const size_t begin = body.rfind("<D:response>", at);
    const size_t end = body.find("</D:response>", at) + std::strlen("</D:response>");
    return body.substr(begin, end - begin);
  }
  static void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
  }
  // Checks what a hostile run ends with besides `finish`: the process lived through it
  // with bounded memory.
  static void checkBounded(FaultRun& run) {
    EXPECT_TRUE(run.running()) << run.describe("the process died");
    const int64_t peak = run.peakKiB();
    std::cout << "[fault-run] " << run.scenario() << ": peak memory " << peak / 1024 << " MiB"
              << std::endl;
    EXPECT_LT(peak, kMemoryBoundKiB);
  }
};

// A folder whose listing names one file of 8 TB, far more than the disk holds, beside an
// ordinary file, while a local file waits to go up: that one file stays on the server
// and the user hears of it once, and everything else synchronises.
TEST_F(HostileListings, AFileLargerThanTheDiskWaitsAlone) {
  FaultRun run(*server, "an 8 TB entry in a listing");
  run.seedServer({{"Huge/small.txt", "an ordinary file beside the huge one"},
                  {"Huge/huge.bin", "listed as 8 TB"}});
  run.exclude("Huge/huge.bin");
  run.writeLocal("Mine/up.txt", "goes up while the huge file waits");
  const std::string folder = FaultRun::home() + "/Huge/";
  std::string body = listing(folder);
  const std::string length = "<D:getcontentlength>" +
                             std::to_string(std::strlen("listed as 8 TB")) +
                             "</D:getcontentlength>";
  const std::string entry = responseOf(body, folder + "huge.bin");
  std::string huge = entry;
  replaceAll(huge, length, "<D:getcontentlength>8000000000000</D:getcontentlength>");
  ASSERT_NE(huge, entry);
  body.replace(body.find(entry), entry.size(), huge);
  for (const std::string& path : {folder, folder.substr(0, folder.size() - 1)}) {
    run.server().addFault({{"method", "PROPFIND"},
                           {"path", path},
                           {"status", 207},
                           {"body", body},
                           {"content_type", "application/xml; charset=utf-8"}});
  }
  run.countFault();
  run.start();
  finish(run, false);
  const std::string notice = "notice 2: Huge\\huge.bin (";
  EXPECT_TRUE(
      ov::test::waitUntil([&] { return run.childLog().find(notice) != std::string::npos; }, 60s))
      << run.describe("the user was not told");
  // Later passes go on around it.
  run.writeLocal("Mine/later.txt", "goes up later");
  finish(run, false);
  checkBounded(run);
  EXPECT_EQ(run.readLocal("Huge/small.txt"), "an ordinary file beside the huge one");
  EXPECT_FALSE(run.localExists("Huge/huge.bin"));
  const std::string log = run.childLog();
  EXPECT_EQ(log.find("engine failure"), std::string::npos) << run.describe("the sync stopped");
  EXPECT_EQ(occurrences(log, notice), 1u) << run.describe("the user is told once");
  stopAndCheck(run);
}

// Server files whose names XML 1.0 cannot carry (0x01, ESC) make their entries of the
// folder's listing not well-formed: those two are left out, logged once each however
// often the folder is listed, and their siblings synchronise both ways.
TEST_F(HostileListings, NamesXmlCannotCarryLeaveTheirFolderListed) {
  FaultRun run(*server, "names XML cannot carry");
  run.seedServer({{"Ctl/ok.txt", "a sibling of the unreadable names"},
                  {"Ctl/one\x01.txt", "named with 0x01"},
                  {"Ctl/esc\x1b.txt", "named with ESC"}});
  run.exclude("Ctl/one\x01");
  run.exclude("Ctl/esc\x1b");
  run.writeLocal("Ctl/mine.txt", "made here, beside them");
  run.start();
  finish(run, false);
  // More passes over the folder: a change on each side.
  run.writeLocal("Ctl/later.txt", "made here later");
  run.seedServer({{"Ctl/ok.txt", "the sibling, changed on the server"}});
  finish(run, false);
  checkBounded(run);
  EXPECT_EQ(run.readLocal("Ctl/ok.txt"), "the sibling, changed on the server");
  const std::string log = run.childLog();
  EXPECT_EQ(occurrences(log, "not well-formed XML: /webdav/alice/Ctl/one%"), 1u)
      << run.describe("logged once");
  EXPECT_EQ(occurrences(log, "not well-formed XML: /webdav/alice/Ctl/esc%"), 1u)
      << run.describe("logged once");
  stopAndCheck(run);
}

// Folders that cannot be synchronised whole, for as long as the run lasts: one holding
// a server name longer than a local name can be, one so deep that its local path is
// longer than PATH_MAX, and one whose listing always comes cut short. Each is logged
// once (by folder and cause) however many passes look at it, the user is told once,
// and everything around them synchronises.
TEST_F(HostileListings, FolderFaultsAreLoggedOnce) {
  FaultRun run(*server, "folder faults across passes");
  std::string deep = "PathMax/";
  for (int level = 0; level < 17; ++level) deep += std::string(250, 'a' + level) + "/";
  const std::string longName = std::string(296, 'n') + ".txt";
  run.seedServer({{"N300/ok.txt", "beside a long name"},
                  {"N300/" + longName, "a name longer than a local name can be"},
                  {deep + "deep.txt", "past PATH_MAX"},
                  {"PathMax/ok.txt", "at the top of the deep tree"},
                  {"Broken/a.txt", "never listed"},
                  {"Fine/f.txt", "an ordinary folder"}});
  run.exclude("N300/" + longName);
  run.exclude("PathMax/" + std::string(250, 'a'));
  run.exclude("Broken/");
  const std::string folder = FaultRun::home() + "/Broken/";
  const std::string body = listing(folder);
  for (const std::string& path : {folder, folder.substr(0, folder.size() - 1)}) {
    run.server().addFault({{"method", "PROPFIND"},
                           {"path", path},
                           {"status", 207},
                           {"body", body.substr(0, body.size() / 2)},
                           {"content_type", "application/xml; charset=utf-8"}});
  }
  run.countFault(3);
  run.start();
  finish(run, false);
  // Many passes over every folder: changes on both sides, a few cycles apart.
  for (int round = 0; round < 4; ++round) {
    run.writeLocal("N300/mine" + std::to_string(round) + ".txt", "made here");
    run.writeLocal("PathMax/mine" + std::to_string(round) + ".txt", "made here");
    run.seedServer({{"Fine/f.txt", "changed on the server, round " + std::to_string(round)}});
    finish(run, false);
    std::this_thread::sleep_for(2s);
  }
  checkBounded(run);
  EXPECT_EQ(run.readLocal("N300/ok.txt"), "beside a long name");
  EXPECT_EQ(run.readLocal("PathMax/ok.txt"), "at the top of the deep tree");
  const std::string log = run.childLog();
  struct Fault {
    const char* line;  // what the log says of it
    const char* notice;
  };
  const Fault faults[] = {
      {"Error listing folder Broken/ from the server: ", "notice 2: The folder Broken/ "},
      {"Error listing local folder PathMax/", "notice 2: The folder PathMax/"},
      {"Cannot list ", nullptr},
      {"Cannot download file to N300\\", nullptr},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.line);
    EXPECT_EQ(occurrences(log, fault.line), 1u) << run.describe("logged once");
    if (fault.notice) {
      EXPECT_EQ(occurrences(log, fault.notice), 1u) << run.describe("told once");
    }
  }
  stopAndCheck(run);
}

// A folder whose listing carries, beside real files named "%2F" and with a 300-byte name
// (more than a local name can hold, so it is left out of the comparison), entries named
// "..", "a/b", "../../escape.txt", with NUL and control characters, a backslash, and an
// address in another account.
TEST_F(HostileListings, HostileNamesStayInsideTheRoot) {
  FaultRun run(*server, "hostile names in a listing");
  seedInitialTree(run);
  const std::string longName = std::string(296, 'n') + ".txt";
  run.seedServer({{"Hostile/seed.txt", "a real file beside the hostile entries"},
                  {"Hostile/%2F", "a name that only looks encoded"},
                  {"Hostile/" + longName, "a name longer than a local name can be"}});
  run.exclude("Hostile/" + longName);
  const std::string folder = FaultRun::home() + "/Hostile/";
  std::string body = listing(folder);
  const std::string model = responseOf(body, folder + "seed.txt");
  struct Entry {
    std::string href;
    std::string name;
  };
  const std::vector<Entry> hostile = {
      {folder + "..", ".."},
      {folder + "../..", "../.."},
      {folder + "a%2Fb", "a/b"},
      {folder + "..%2F..%2Fescape.txt", "../../escape.txt"},
      {folder + "nul%00name.txt", "nul"},
      {folder + "ctl%01%1B%7F.txt", "ctl&#9;\x7f"},
      {"/webdav/bob/secret.txt", "secret.txt"},
      {folder + "back%5Cslash.txt", "back\\slash.txt"},
  };
  std::string extra;
  int id = 90000;
  for (const Entry& entry : hostile) {
    std::string response = model;
    replaceAll(response, folder + "seed.txt", entry.href);
    replaceAll(response, "<D:displayname>seed.txt</D:displayname>",
               "<D:displayname>" + entry.name + "</D:displayname>");
    const std::string itemTag = "<PV:itemid>";
    const size_t item = response.find(itemTag);
    if (item != std::string::npos) {
      const size_t end = response.find("</PV:itemid>", item);
      response.replace(item + itemTag.size(), end - item - itemTag.size(), std::to_string(++id));
    }
    extra += response;
  }
  body.insert(body.rfind("</D:multistatus>"), extra);
  run.server().addFault({{"method", "PROPFIND"},
                         {"path", folder},
                         {"status", 207},
                         {"body", body},
                         {"content_type", "application/xml; charset=utf-8"}});
  run.server().addFault({{"method", "PROPFIND"},
                         {"path", folder.substr(0, folder.size() - 1)},
                         {"status", 207},
                         {"body", body},
                         {"content_type", "application/xml; charset=utf-8"}});
  run.countFault(static_cast<int>(hostile.size()));
  run.start();
  finish(run, false);
  checkBounded(run);
  EXPECT_EQ(run.readLocal("Hostile/seed.txt"), "a real file beside the hostile entries");
  stopAndCheck(run);
}

// Listings of one folder answer with XML cut short, five times: nothing in that folder is
// deleted on either side, and it converges once the listings are whole again.
TEST_F(HostileListings, MalformedXmlDeletesNothing) {
  FaultRun run(*server, "malformed listing XML");
  seedInitialTree(run);
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  const std::string folder = FaultRun::home() + "/Docs/";
  const std::string body = listing(folder);
  for (const std::string& path : {folder, folder.substr(0, folder.size() - 1)}) {
    run.server().addFault({{"method", "PROPFIND"},
                           {"path", path},
                           {"status", 207},
                           {"times", 5},
                           {"body", body.substr(0, body.size() / 2)},
                           {"content_type", "application/xml; charset=utf-8"}});
  }
  run.countFault(5);
  run.writeLocal("Docs/during.txt", "written while the listing is broken");
  run.seedServer({{"Docs/a.txt", "alpha, changed on the server"}});
  finish(run, false);
  checkBounded(run);
  stopAndCheck(run);
}

// Names that differ only in Unicode normalisation or in case, side by side.
TEST_F(HostileListings, UnicodeAndCaseTwins) {
  FaultRun run(*server, "NFC/NFD and case twins");
  seedInitialTree(run);
  run.seedServer({{"Twins/caf\xc3\xa9.txt", "composed"},
                  {"Twins/cafe\xcc\x81.txt", "decomposed"},
                  {"Twins/Case.txt", "upper"},
                  {"Twins/case.txt", "lower"}});
  run.start();
  finish(run, false);
  checkBounded(run);
  stopAndCheck(run);
}

// A file whose address is longer than 2 KB (nested folders of long names), listed and
// synchronised like any other.
TEST_F(HostileListings, AddressLongerThan2KB) {
  FaultRun run(*server, "2 KB+ address");
  seedInitialTree(run);
  std::string path = "Long/";
  for (int level = 0; level < 9; ++level) path += std::string(240, 'a' + level) + "/";
  run.seedServer({{path + "deep.txt", "at the end of a long address"}});
  run.start();
  finish(run, false);
  checkBounded(run);
  stopAndCheck(run);
}

// A tree 300 folders deep.
TEST_F(HostileListings, ThreeHundredLevels) {
  FaultRun run(*server, "300 levels");
  seedInitialTree(run);
  std::string path = "Deep300/";
  for (int level = 0; level < 300; ++level) path += "d" + std::to_string(level % 10) + "/";
  run.seedServer({{path + "bottom.txt", "300 levels down"}});
  run.start();
  finish(run, false);
  checkBounded(run);
  stopAndCheck(run);
}

// One folder of many entries (100,000 under --soak; in CI a few hundred, as each file is
// a download of its own): listed in one answer, compared and synchronised with the
// process's memory bounded.
TEST_F(HostileListings, AFolderOfManyEntries) {
  const int count = soakRounds() > 1 ? 100000 : 200;
  FaultRun run(*server, "a folder of " + std::to_string(count) + " entries");
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) files["Many/e" + std::to_string(i) + ".txt"] = std::to_string(i);
  run.seedServer(files);
  run.writeLocal("Many/local.txt", "one of ours among many");
  run.start();
  finish(run, false);
  checkBounded(run);
  stopAndCheck(run);
}

}  // namespace
}  // namespace faults
}  // namespace pvtest
