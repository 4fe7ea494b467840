/*
 * Checks how an access list is read from the flattened XML neon hands over, held as one permission
 * mask per user, and written back as a request body. Small builders assemble the input from single
 * privileges up to whole ACEs; the tests feed it to updateACLFromXML or the constructor and
 * compare entries, otherAces and getXML. A mask is the sum of its privileges' bits, and a level
 * such as read or write stands for one exact mask. One test loads a list from a test server and
 * matches the log it leaves; the others need no server. The last test carries a list inside an
 * exception through clone, copy and throw.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "runtime/tests/support/OVLogCapture.h"
#include "webdav/PVACLException.h"
#include "webdav/PVNamespaces.h"
#include "webdav/PVWebDavACL.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/tests/support/PVTestServer.h"

namespace {

// The flattened form has no prefixes: the namespace is glued straight to the element name, so this
// string goes directly before the name in both the opening and the closing tag.
const std::string V = PVVendorNamespace;

// One privilege as neon flattens it.
std::string vendorPrivilege(const std::string& name) {
  return "<DAV:privilege><" + V + name + "></" + V + name + "></DAV:privilege>";
}
std::string davPrivilege(const std::string& name) {
  return "<DAV:privilege><DAV:" + name + "></DAV:" + name + "></DAV:privilege>";
}
// These add up to the read mask: 0x001 + 0x002 + 0x100 = 259.
std::string readPrivileges() {
  return vendorPrivilege("lookup") + vendorPrivilege("read-content") +
         davPrivilege("read-current-user-privilege-set");
}
// Adds 0x008, 0x010 and 0x020 to the read mask: 259 + 56 = 315, the write mask.
std::string writePrivileges() {
  return readPrivileges() + davPrivilege("write-content") + vendorPrivilege("bind-collection") +
         vendorPrivilege("bind-item");
}
// The user goes into the href as given, so a caller that wants an escaped name must pass it
// escaped. An empty deny leaves the element out, and a deny that is present comes before the
// grant.
std::string userAce(const std::string& user, const std::string& grant,
                    const std::string& deny = "") {
  std::string ace =
      "<DAV:ace><DAV:principal><DAV:href>/webdav/users/" + user + "/</DAV:href></DAV:principal>";
  if (!deny.empty()) ace += "<DAV:deny>" + deny + "</DAV:deny>";
  ace += "<DAV:grant>" + grant + "</DAV:grant></DAV:ace>";
  return ace;
}

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"utf-8\"?> <D:acl xmlns:D=\"DAV:\">";
// This ACE for authenticated users ends the body even when the list has no entries; the golden
// test compares it byte for byte.
const std::string kClosing =
    "<D:ace> <D:principal> <D:authenticated /> </D:principal> <D:grant> <D:privilege> "
    "<read-free-busy xmlns=\"urn:ietf:params:xml:ns:caldav\" /> </D:privilege> </D:grant> "
    "</D:ace> </D:acl>";

TEST(PVWebDavACLTest, MasksAndLevels) {
  PVWebDavACL acl;
  struct Row {
    uint32_t mask;
    PVACLPermission level;
  };
  // A level needs its exact mask, not just enough bits: 3 lacks 0x100 and 257 lacks read-content,
  // so both are None, and so is 0x3FF, which holds all nine known bits plus one more.
  const std::vector<Row> rows = {{259, PVACLPermissionRead}, {315, PVACLPermissionWrite},
                                 {507, PVACLPermissionAll},  {511, PVACLPermissionFull},
                                 {3, PVACLPermissionNone},   {257, PVACLPermissionNone},
                                 {0, PVACLPermissionNone},   {0x1FF | 0x200, PVACLPermissionNone}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mask);
    EXPECT_EQ(acl.toPermissionEnum(row.mask), row.level);
    // Only real levels map back to their mask. Several masks share None, which gives 0 whatever
    // mask led to it.
    if (row.level != PVACLPermissionNone) {
      EXPECT_EQ(acl.toPermissionFlag(row.level), row.mask);
    }
  }
  // 3 would be Read and Write combined (1 + 2), but levels are single values and not flags, so it
  // yields no rights.
  EXPECT_EQ(acl.toPermissionFlag(static_cast<PVACLPermission>(3)), 0u);
  EXPECT_EQ(acl.toPermissionFlag(PVACLPermissionNone), 0u);

  // canWrite accepts the values 2, 4 and 8 alone. A test for the write bit would wrongly let 3
  // through, and a test for "at least 2" would let 3 and 16 through.
  for (uint32_t level : {0u, 1u, 3u, 16u}) EXPECT_FALSE(PVACLUserPermission("u", level).canWrite());
  for (uint32_t level : {2u, 4u, 8u}) EXPECT_TRUE(PVACLUserPermission("u", level).canWrite());
}

TEST(PVWebDavACLTest, InheritedMaskBecomesFull) {
  PVWebDavACL acl;
  acl.updateACLFromXML(
      userAce("inh", vendorPrivilege("lookup") + davPrivilege("read-current-user-privilege-set")) +
          userAce("reader", readPrivileges()),
      true);
  ASSERT_EQ(acl.entries().size(), 2u);
  // 257 is lookup (1) plus the privilege-set right (256) without read-content. It matches no
  // level, so the user counts as having no permission until solveInheritedPermissions turns the
  // mask into 511.
  EXPECT_EQ(acl.entries()[0].permission, 257u);
  EXPECT_EQ(acl.getUserPermissions("inh").permission, 0u);
  acl.solveInheritedPermissions();
  EXPECT_EQ(acl.entries()[0].permission, 511u);
  EXPECT_EQ(acl.getUserPermissions("inh").permission, PVACLPermissionFull);
  // The reader's 259 is a level of its own and must stay as it is; only the inherited pattern is
  // raised to full.
  EXPECT_EQ(acl.getUserPermissions("reader").permission, PVACLPermissionRead);
}

TEST(PVWebDavACLTest, ParsesEachPrivilegeByItsFullName) {
  struct Row {
    const char* name;
    std::string grant;
    uint32_t mask;
  };
  // Each row grants one privilege alone, so a wrong bit cannot hide behind another. The last two
  // rows give 0: names the parser does not know set nothing, and "lookup" counts only in the
  // vendor namespace.
  const std::vector<Row> rows = {
      {"lookup", vendorPrivilege("lookup"), 0x001},
      {"read-content", vendorPrivilege("read-content"), 0x002},
      {"write-acl", davPrivilege("write-acl"), 0x004},
      {"write-content", davPrivilege("write-content"), 0x008},
      {"bind-collection", vendorPrivilege("bind-collection"), 0x010},
      {"bind-item", vendorPrivilege("bind-item"), 0x020},
      // the unbind privileges do not set the bind bits
      {"unbind-collection", vendorPrivilege("unbind-collection"), 0x040},
      {"unbind-item", vendorPrivilege("unbind-item"), 0x080},
      {"read-cups", davPrivilege("read-current-user-privilege-set"), 0x100},
      {"unknown", davPrivilege("write-properties") + vendorPrivilege("share"), 0},
      {"dav-lookup-is-not-vendor", davPrivilege("lookup"), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PVWebDavACL acl;
    acl.updateACLFromXML(userAce("u", row.grant), true);
    // A user whose privileges are all unknown still gets an entry, with mask 0.
    ASSERT_EQ(acl.entries().size(), 1u);
    EXPECT_EQ(acl.entries()[0].permission, row.mask);
  }
}

TEST(PVWebDavACLTest, DenyIsNeverReadAsGrant) {
  PVWebDavACL acl;
  // The deny part names write-content (8) and bind-item (32). Were it read as a grant, the mask
  // would be 259 + 40 = 299.
  acl.updateACLFromXML(userAce("jane", readPrivileges(),
                               davPrivilege("write-content") + vendorPrivilege("bind-item")),
                       true);
  ASSERT_EQ(acl.entries().size(), 1u);
  EXPECT_EQ(acl.entries()[0].permission, 259u);
  // an ACE that only denies gives no right
  acl.updateACLFromXML(
      "<DAV:ace><DAV:principal><DAV:href>/webdav/users/bob/</DAV:href></DAV:principal>"
      "<DAV:deny>" +
          writePrivileges() + "</DAV:deny></DAV:ace>",
      true);
  // The second update cleared the list first, so the single entry is now bob's and jane's is gone.
  ASSERT_EQ(acl.entries().size(), 1u);
  EXPECT_EQ(acl.entries()[0].permission, 0u);
}

TEST(PVWebDavACLTest, LineFeedsAndSkippedPrincipals) {
  // Three ACEs: a user with line feeds between the elements, the authenticated users, and an href
  // that stops at the users folder without naming anyone.
  const std::string text =
      "\n<DAV:ace>\n<DAV:principal>\n<DAV:href>/webdav/users/jane/</DAV:href>\n</DAV:principal>\n"
      "<DAV:grant>\n" +
      readPrivileges() +
      "\n</DAV:grant>\n</DAV:ace>\n"
      "<DAV:ace><DAV:principal><DAV:authenticated></DAV:authenticated></DAV:principal>"
      "<DAV:grant><DAV:privilege><urn:ietf:params:xml:ns:caldavread-free-busy>"
      "</urn:ietf:params:xml:ns:caldavread-free-busy></DAV:privilege></DAV:grant></DAV:ace>"
      "<DAV:ace><DAV:principal><DAV:href>/webdav/users/</DAV:href></DAV:principal>"
      "<DAV:grant>" +
      readPrivileges() + "</DAV:grant></DAV:ace>";
  PVWebDavACL acl;
  acl.updateACLFromXML(text, true);
  ASSERT_EQ(acl.entries().size(), 1u);
  EXPECT_EQ(acl.entries()[0], PVACLUserPermission("jane", 259));
  // the authenticated users' free-busy ACE carries nothing this client knows; an href
  // without a user name is no user and is kept as another principal
  ASSERT_EQ(acl.otherAces().size(), 1u);
  EXPECT_EQ(acl.otherAces()[0].principal, "<D:href>/webdav/users/</D:href>");

  // Only the principal's href names a user: a group's ACE inherited from a user's home
  // gives that user nothing, and an ACE without a principal names nobody.
  PVWebDavACL inherited;
  inherited.updateACLFromXML(
      "<DAV:ace><DAV:principal><DAV:all></DAV:all></DAV:principal><DAV:grant>" + writePrivileges() +
          "</DAV:grant><DAV:inherited><DAV:href>/webdav/users/jane/</DAV:href></DAV:inherited>"
          "</DAV:ace>"
          "<DAV:ace><DAV:grant>" +
          writePrivileges() + "</DAV:grant><DAV:href>/webdav/users/bob/</DAV:href></DAV:ace>",
      true);
  EXPECT_TRUE(inherited.entries().empty());
  // The list's own output, read again through the constructor, must not bring up jane or bob as
  // users either.
  EXPECT_TRUE(PVWebDavACL(inherited.getXML(), "/").entries().empty());

  PVWebDavACL empty;
  // Empty, foreign or cut-off text is no error for the caller: the call returns normally and
  // leaves no entry.
  for (const char* bad : {"", "garbage", "<DAV:ace><DAV:principal>", "<DAV:ace>no end"}) {
    empty.updateACLFromXML(bad, true);
    EXPECT_TRUE(empty.entries().empty()) << bad;
  }
}

TEST(PVWebDavACLTest, DuplicatesAndNamesInBothForms) {
  // Decoded, all three ACEs name "jane+doe". If "+" were read as a space, the third would become a
  // second user, "jane doe".
  const std::string text = userAce("jane%2Bdoe", writePrivileges()) +
                           userAce("jane%2Bdoe", readPrivileges()) +
                           userAce("jane+doe", readPrivileges());
  // loadACL's form decodes, "+" stays itself, the first ACE of a user wins
  PVWebDavACL loaded;
  loaded.updateACLFromXML(text, true);
  ASSERT_EQ(loaded.entries().size(), 1u);
  EXPECT_EQ(loaded.entries()[0], PVACLUserPermission("jane+doe", 315));

  // getACL's form keeps the names as escaped and every ACE
  PVWebDavACL raw(text, "/webdav/jane/Projects/");
  ASSERT_EQ(raw.entries().size(), 3u);
  EXPECT_EQ(raw.entries()[0], PVACLUserPermission("jane%2Bdoe", 315));
  EXPECT_EQ(raw.entries()[1], PVACLUserPermission("jane%2Bdoe", 259));
  EXPECT_EQ(raw.entries()[2], PVACLUserPermission("jane+doe", 259));
  EXPECT_EQ(raw.url(), "/webdav/jane/Projects/");

  // without clear, only users not yet listed are added
  loaded.updateACLFromXML(userAce("jane%2Bdoe", readPrivileges()) + userAce("al", readPrivileges()),
                          false);
  ASSERT_EQ(loaded.entries().size(), 2u);
  // The second text offered 259 for this user, but the entry already listed keeps its 315; only
  // "al" is appended.
  EXPECT_EQ(loaded.entries()[0].permission, 315u);
  EXPECT_EQ(loaded.entries()[1].user, "al");

  // written back, "+" is encoded, so the server sees the same name
  std::string xml = loaded.getXML();
  EXPECT_NE(xml.find("/webdav/users/jane%2Bdoe/"), std::string::npos);
}

TEST(PVWebDavACLTest, UserQueriesAndEdits) {
  PVWebDavACL acl;
  acl.setPermissionToUser("[unknown]", PVACLPermissionRead);
  acl.setPermissionToUser("ann", PVACLPermissionWrite);
  acl.setPermissionToUser("bob", PVACLPermissionFull);
  acl.setPermissionToUser("ann", PVACLPermissionAll);
  acl.setPermissionToUser("odd", static_cast<PVACLPermission>(3));
  // Setting ann a second time changed her entry in place: she stays at index 1, behind
  // "[unknown]", and her mask went from 315 to 507.
  EXPECT_EQ(acl.entries()[1], PVACLUserPermission("ann", 507));
  EXPECT_EQ(acl.entries()[3], PVACLUserPermission("odd", 0));

  // The query without a name returns levels instead of masks and leaves out "[unknown]", hence
  // three results from four entries. Asking for "[unknown]" by name still finds it.
  auto all = acl.getUserPermissions();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], PVACLUserPermission("ann", 4));
  EXPECT_EQ(all[1], PVACLUserPermission("bob", 8));
  EXPECT_EQ(all[2], PVACLUserPermission("odd", 0));
  EXPECT_EQ(acl.getUserPermissions("[unknown]"), PVACLUserPermission("[unknown]", 1));
  // A user who is not listed comes back under the name asked for with level 0, so the result alone
  // does not tell "not listed" from "listed without rights". Names are compared with case.
  EXPECT_EQ(acl.getUserPermissions("nobody"), PVACLUserPermission("nobody", 0));
  EXPECT_EQ(acl.getUserPermissions("ANN").permission, 0u);

  acl.setPermissionToUser("bob", PVACLPermissionRead);
  acl.removeUser("ann");
  // Removing ann moves bob up to index 1; the order of the rest is kept.
  ASSERT_EQ(acl.entries().size(), 3u);
  EXPECT_EQ(acl.entries()[1], PVACLUserPermission("bob", 259));

  // assignment copies entries and url, never the masks
  PVWebDavACL other;
  // A value unlike the one in acl, so that an assignment that copied the masks would show.
  other.readMask = 1;
  other = acl;
  EXPECT_EQ(other.readMask, 1u);
  EXPECT_EQ(other.entries().size(), 3u);
  // Copy construction, unlike assignment, does take over the mask.
  PVWebDavACL copied(other);
  EXPECT_EQ(copied.readMask, 1u);
}

TEST(PVWebDavACLTest, GoldenRequestBodies) {
  // The lengths guard the expected texts themselves, so a slip in editing a literal shows up here
  // and not only as a mismatch in the long comparison.
  EXPECT_EQ(kHeader.size(), 61u);
  EXPECT_EQ(kClosing.size(), 181u);
  PVWebDavACL acl;
  EXPECT_EQ(acl.getXML(), kHeader + kClosing);

  acl.setPermissionToUser("jane", PVACLPermissionRead);
  // The mask is 259, yet only two privileges are written: the 0x100 bit is known when reading but
  // has no element in the request.
  EXPECT_EQ(acl.getXML(), kHeader +
                              "\n<D:ace>\n"
                              " <D:principal><D:href>/webdav/users/jane/</D:href></D:principal>\n"
                              " <D:grant>\n"
                              "  <D:privilege><lookup xmlns=\"" +
                              V +
                              "\" /></D:privilege>\n"
                              "  <D:privilege><read-content xmlns=\"" +
                              V +
                              "\" /></D:privilege>\n"
                              " </D:grant>\n</D:ace>\n" +
                              kClosing);

  PVWebDavACL full;
  full.setPermissionToUser("[unknown]", PVACLPermissionFull);
  // Level 3 gives mask 0. The user is still written, with an empty grant element, and is not
  // dropped from the body.
  full.setPermissionToUser("none", static_cast<PVACLPermission>(3));
  const std::string xml = full.getXML();
  EXPECT_NE(xml.find("/webdav/users/%5Bunknown%5D/"), std::string::npos);
  EXPECT_NE(xml.find("<D:write-acl />"), std::string::npos);
  EXPECT_NE(xml.find("<D:write-content />"), std::string::npos);
  EXPECT_EQ(xml.find("read-current-user-privilege-set"), std::string::npos);
  EXPECT_NE(xml.find("/webdav/users/none/</D:href></D:principal>\n <D:grant>\n </D:grant>"),
            std::string::npos);
}

TEST(PVWebDavACLTest, OtherPrincipalsSurviveAWriteBack) {
  // Five ACEs: a user, a group with a raw "&" in its href, a deny for all, a protected one for a
  // user, and one inherited from another folder.
  const std::string text =
      userAce("jane", readPrivileges()) +
      "<DAV:ace><DAV:principal><DAV:href>/webdav/groups/a&b/</DAV:href></DAV:principal>"
      "<DAV:grant>" +
      writePrivileges() +
      "</DAV:grant></DAV:ace>"
      "<DAV:ace><DAV:principal><DAV:all></DAV:all></DAV:principal>"
      "<DAV:deny>" +
      davPrivilege("write-content") +
      "</DAV:deny></DAV:ace>"
      "<DAV:ace><DAV:principal><DAV:href>/webdav/users/root/</DAV:href></DAV:principal>"
      "<DAV:grant>" +
      readPrivileges() +
      "</DAV:grant><DAV:protected></DAV:protected></DAV:ace>"
      "<DAV:ace><DAV:principal><DAV:href>/webdav/groups/old/</DAV:href></DAV:principal>"
      "<DAV:grant>" +
      readPrivileges() +
      "</DAV:grant>"
      "<DAV:inherited><DAV:href>/webdav/jane/</DAV:href></DAV:inherited></DAV:ace>";
  PVWebDavACL acl;
  acl.updateACLFromXML(text, true);
  // The protected ACE still counts as a user entry (jane and root), while the inherited group ACE
  // is in neither list.
  ASSERT_EQ(acl.entries().size(), 2u);  // users only
  ASSERT_EQ(acl.otherAces().size(), 2u);
  // The "&" is escaped as the ACE is read, so the stored principal can go into the request body as
  // it is.
  EXPECT_EQ(acl.otherAces()[0].principal, "<D:href>/webdav/groups/a&amp;b/</D:href>");
  EXPECT_EQ(acl.otherAces()[0].grant, 315u);
  EXPECT_EQ(acl.otherAces()[1].principal, "<D:all />");
  EXPECT_EQ(acl.otherAces()[1].deny, 0x008u);

  // With both users removed, the ACEs before the closing one come from otherAces alone.
  acl.removeUser("jane");
  acl.removeUser("root");
  const std::string xml = acl.getXML();
  EXPECT_NE(xml.find("<D:principal><D:href>/webdav/groups/a&amp;b/</D:href></D:principal>\n"
                     " <D:grant>\n  <D:privilege><lookup"),
            std::string::npos);
  // An ACE that only denies is written without a grant element, so writing it back gives the
  // principal no new right.
  EXPECT_NE(xml.find("<D:principal><D:all /></D:principal>\n <D:deny>\n"
                     "  <D:privilege><D:write-content /></D:privilege>\n </D:deny>\n</D:ace>"),
            std::string::npos);
  EXPECT_EQ(xml.find("groups/old"), std::string::npos);
  // clear drops them together with the users
  acl.updateACLFromXML("", true);
  EXPECT_TRUE(acl.otherAces().empty());
}

TEST(PVWebDavACLRequestTest, LoadWritesItsTimedBlock) {
  pv::test::PVTestServer server;
  server.seed({{{"path", "/webdav/alice/Team/"}}});
  PVWebdavClient alice;
  ASSERT_TRUE(alice.init(server.url(), "alice", "alice-password"));
  // The capture must exist before loadACL runs, since the block is written during that call.
  ov::test::LogCapture log;
  PVWebDavACL acl;
  acl.setUrl("/webdav/alice/Team/");
  alice.loadACL(acl, true);
  EXPECT_EQ(acl.getUserPermissions("alice").permission, PVACLPermissionFull);
  // "/" opens the block, "|" goes on, "\" closes it; each line carries the thread id and
  // the local time.
  const std::string prefix =
      " \\[[^\\]]+\\] \\([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\) :> ";
  const std::string seconds = "[0-9]+(\\.[0-9]+)?";
  // The four lines must follow one another directly, but regex_search allows other log output
  // around them. "|" and "\" are escaped to be matched as plain characters, and the total, unlike
  // the steps, has no "s" after the number.
  const std::regex block("/" + prefix + "FetchACLServer\n" + "\\|" + prefix +
                         "Fetch acl from server " + seconds + "s\n" + "\\|" + prefix +
                         "Fetch acl parse " + seconds + "s\n" + "\\\\" + prefix +
                         "FetchACLServer: Total time " + seconds + "\n");
  const std::string text = log.contents();
  EXPECT_TRUE(std::regex_search(text, block)) << text;
}

TEST(PVACLExceptionTest, CarriesItsListThroughCopiesAndClone) {
  // Built from a code alone, what() is just the class name without the code, and the list it
  // carries is empty but usable.
  PVACLException bare(5);
  EXPECT_STREQ(bare.what(), "PVACLException");
  EXPECT_EQ(bare.getCode(), 5);
  EXPECT_EQ(bare.name(), "PVACLException");
  EXPECT_TRUE(bare.getAcl().entries().empty());

  PVWebDavACL acl;
  acl.setUrl("/webdav/jane/Projects/");
  acl.setPermissionToUser("ann", PVACLPermissionRead);
  PVACLException error("put_acl(x): 403 Forbidden", 0);
  error.setAcl(acl, "ann");
  EXPECT_EQ(error.message(), "PVACLException[0]: put_acl(x): 403 Forbidden");

  const ov::OVException& base = error;
  // clone is called through the base class and returns a pointer the caller must delete, hence the
  // unique_ptr. The cast below proves that the copy kept its full type, and with it the user and
  // the list.
  std::unique_ptr<ov::OVException> clone(base.clone());
  auto* copy = dynamic_cast<PVACLException*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->user(), "ann");
  EXPECT_EQ(copy->getAcl().url(), "/webdav/jane/Projects/");
  EXPECT_EQ(copy->getAcl().entries(), acl.entries());
  EXPECT_EQ(copy->message(), error.message());

  try {
    // Throws a copy and catches it by reference to a base class, which keeps the full type; caught
    // by value, it would lose the list.
    throw PVACLException(error);
  } catch (const PVException& caught) {
    EXPECT_NE(dynamic_cast<const PVACLException*>(&caught), nullptr);
  }
}

}  // namespace
