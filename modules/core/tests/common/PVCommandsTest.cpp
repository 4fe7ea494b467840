/*
 * Sends each command through accept to visitors that log the overload they reach, then checks
 * sizes, progress slots, exceptions, stream ownership and the effect of a command's end on file
 * times. All commands but the server-only one have two bases, PVICommand for the server queue and
 * PVILocalCommand for the local one, and the tests choose a base on purpose because progress slots
 * are kept per base. Commands, visitors, tokens and streams are reference counted, so much of the
 * checking is on counts: an object starts at one, and one release through either base of a command
 * ends it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <limits>

#include <string>
#include <vector>

#include "modules/core/src/common/commands/PVCommands.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/io/OVInputStreamBase.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using namespace pv::cmd;

// Records which overload each command reached and the token it was given.
class RecordingServer : public ov::OVRef, public PVICommandVisitor {
 public:
  void process(const PVCMoveFile&) override { calls.push_back("server move file"); }
  void process(const PVCMovePath&) override { calls.push_back("server move path"); }
  void process(const PVCDeletePath&) override { calls.push_back("server delete path"); }
  void process(const PVCDeleteFile&) override { calls.push_back("server delete file"); }
  void process(const PVCUpdateFile&, PVToken token) override {
    calls.push_back("server update file");
    // The raw pointer is kept rather than the PVToken itself: a stored PVToken would hold a
    // reference and spoil the later check that the token is back to one holder.
    tokens.push_back(token.get());
  }
  void process(const PVCCreateFile&, PVToken token) override {
    calls.push_back("server create file");
    tokens.push_back(token.get());
  }
  void process(const PVCDeleteDir&) override { calls.push_back("server delete dir"); }
  void process(const PVCUpdateDir&) override { calls.push_back("server update dir"); }
  void process(const PVCCreateDir&) override { calls.push_back("server create dir"); }

  // Filled in call order, and compared as a whole list, so a skipped, repeated or reordered
  // dispatch fails as well as a wrong overload.
  std::vector<std::string> calls;
  std::vector<const ov::OVCancellationToken*> tokens;
};

// The local counterpart of RecordingServer. It has no overload for PVCDeletePath, which is why
// that command goes to the server side only in the table below.
class RecordingLocal : public ov::OVRef, public PVILocalCommandVisitor {
 public:
  void process(const PVCMoveFile&) override { calls.push_back("local move file"); }
  void process(const PVCMovePath&) override { calls.push_back("local move path"); }
  void process(const PVCDeleteFile&) override { calls.push_back("local delete file"); }
  void process(const PVCUpdateFile&, PVToken token) override {
    calls.push_back("local update file");
    tokens.push_back(token.get());
  }
  void process(const PVCCreateFile&, PVToken token) override {
    calls.push_back("local create file");
    tokens.push_back(token.get());
  }
  void process(const PVCDeleteDir&) override { calls.push_back("local delete dir"); }
  void process(const PVCUpdateDir&) override { calls.push_back("local update dir"); }
  void process(const PVCCreateDir&) override { calls.push_back("local create dir"); }

  std::vector<std::string> calls;
  std::vector<const ov::OVCancellationToken*> tokens;
};

// Throws from every overload, to show exceptions pass through accept.
class ThrowingServer : public RecordingServer {
 public:
  // ExceptionsPassThroughAccept sends a PVCDeleteDir, so this is the overload it reaches.
  // Declaring one process here hides the inherited ones by name, but calls through the visitor
  // base still find them by virtual dispatch.
  void process(const PVCDeleteDir&) override { throw ov::OVNetworkException("down", 2); }
};

// Fills only the path; all other fields keep their defaults, so absolutePath names no file on disk
// unless a test sets it.
pv::PVFile record(const std::string& path) {
  pv::PVFile file;
  file.path = path;
  return file;
}

TEST(PVCommandsTest, EachCommandReachesItsOwnOverload) {
  ov::OVAutoPtr<RecordingServer> server(new RecordingServer);
  ov::OVAutoPtr<RecordingLocal> local(new RecordingLocal);
  const pv::PVFile file = record("A\\b.txt");

  // Both pointers of a row lead to one and the same object, seen through its two bases. It must
  // therefore be released once, not once per pointer.
  struct Row {
    const char* name;
    PVICommand* serverSide;
    PVILocalCommand* localSide;  // null for a server-only command
  };
  // Takes the concrete command type, because both upcasts have to start from it: a PVICommand
  // pointer does not convert to a PVILocalCommand pointer.
  auto both = [](auto* command) { return Row{"", command, command}; };
  std::vector<Row> rows = {
      both(new PVCMoveFile(file)),
      both(new PVCMovePath(file)),
      Row{"", new PVCDeletePath(file), nullptr},
      both(new PVCDeleteFile(file)),
      both(new PVCUpdateFile(file, nullptr)),
      both(new PVCCreateFile(file, nullptr)),
      both(new PVCDeleteDir(file)),
      both(new PVCUpdateDir(file)),
      both(new PVCCreateDir(file)),
  };
  // The token outlives the loop, so the raw pointers that the visitors recorded can still be
  // compared with token.get() afterwards.
  PVToken token(new ov::OVCancellationToken());
  for (Row& row : rows) {
    row.serverSide->accept(server.get(), token);
    if (row.localSide) row.localSide->accept(local.get(), token);
  }
  EXPECT_EQ(server->calls, (std::vector<std::string>{
                               "server move file", "server move path", "server delete path",
                               "server delete file", "server update file", "server create file",
                               "server delete dir", "server update dir", "server create dir"}));
  // Eight entries for nine rows: the row with the null localSide is skipped, and the others keep
  // the order of the table.
  EXPECT_EQ(local->calls,
            (std::vector<std::string>{"local move file", "local move path", "local delete file",
                                      "local update file", "local create file", "local delete dir",
                                      "local update dir", "local create dir"}));
  // Only the two content commands hand the token on; it comes back to one holder.
  EXPECT_EQ(server->tokens,
            (std::vector<const ov::OVCancellationToken*>{token.get(), token.get()}));
  EXPECT_EQ(local->tokens.size(), 2u);
  // Neither accept nor the by-value PVToken parameters of the visitors may leave a reference
  // behind; a leak in one of the commands would show here as 2 or more.
  EXPECT_EQ(token.referenceCount(), 1);

  // Each command is counted through the base of the queue it was given to.
  for (Row& row : rows) {
    // No OVAutoPtr holds these commands, so the count is still the one from new, and the release
    // below is the one that ends each of them. localSide dangles from then on.
    EXPECT_EQ(row.serverSide->getReferenceCount(), 1u);
    row.serverSide->release();
  }
}

TEST(PVCommandsTest, TypesSizesAndProgress) {
  ov::OVAutoPtr<PVICommand> movePath(new PVCMovePath(record("A\\")));
  EXPECT_EQ(movePath->getType(), "");
  // A path command weighs a fixed 512, whichever base is asked. The content command further down
  // weighs 0 when it has no stream.
  EXPECT_EQ(movePath->getSize(), 512);
  ov::OVAutoPtr<PVILocalCommand> createDir(new PVCCreateDir(record("A\\")));
  EXPECT_EQ(createDir->getSize(), 512);

  ov::OVAutoPtr<PVICommand> update(new PVCUpdateFile(record("x"), nullptr));
  EXPECT_EQ(update->getType(), "ud");
  EXPECT_EQ(update->getSize(), 0);

  update->emitSignalProgress(0.5);  // no slot: nothing happens
  double seen = -1;
  update->setSlotProgress([&seen](double value) { seen = value; });
  update->emitSignalProgress(0.25);
  // Exact comparison is fine here: 0.25 has an exact binary form and is passed on without
  // arithmetic.
  EXPECT_EQ(seen, 0.25);
  // An empty slot takes the old one away, so the 0.75 emitted next must not arrive and seen stays
  // at 0.25.
  update->setSlotProgress(PVICommandBase::ProgressSlot());
  update->emitSignalProgress(0.75);
  EXPECT_EQ(seen, 0.25);

  // The two bases of one command keep separate slots.
  auto* both = new PVCDeleteFile(record("y"));
  // -1 lies outside the progress values used here, so it can only mean that the slot has not been
  // called.
  double serverProgress = -1;
  // The casts pick the base whose slot is meant. The 0.9 emitted through the local base finds no
  // slot there and leaves -1 in place; the 0.1 through the server base arrives.
  static_cast<PVICommand*>(both)->setSlotProgress([&](double v) { serverProgress = v; });
  static_cast<PVILocalCommand*>(both)->emitSignalProgress(0.9);
  EXPECT_EQ(serverProgress, -1);
  static_cast<PVICommand*>(both)->emitSignalProgress(0.1);
  EXPECT_EQ(serverProgress, 0.1);
  // One release through the local base ends the whole command, although its slot was set through
  // the server base.
  static_cast<PVILocalCommand*>(both)->release();
}

TEST(PVCommandsTest, ExceptionsPassThroughAccept) {
  ov::OVAutoPtr<ThrowingServer> server(new ThrowingServer);
  ov::OVAutoPtr<PVICommand> command(new PVCDeleteDir(record("A\\")));
  PVToken token(new ov::OVCancellationToken());
  EXPECT_THROW(command->accept(server.get(), token), ov::OVNetworkException);
  // Unwinding has to destroy the token copies made for the call, which brings the count back to
  // the test's own reference.
  EXPECT_EQ(token.referenceCount(), 1);
}

TEST(PVCommandsTest, ContentCommandOwnsItsStreamOnce) {
  const ov::test::TempDir temp;
  const std::string dir = temp.native() + "/";
  ASSERT_FALSE(temp.native().empty());
  temp.writeFile("data.bin", std::string(3000, 'x'));
  temp.writeFile("empty.bin", "");

  auto* stream = new ov::OVInputFilesStream(ov::fs::OVFile(dir + "data.bin"), true);
  stream->retain();  // the test's own reference, to watch the count
  ASSERT_EQ(stream->getReferenceCount(), 2u);
  {
    // The command takes over the reference that came with new and adds none: the count is 2 before
    // and after, one for the command and one for the test.
    ov::OVAutoPtr<PVICommand> create(new PVCCreateFile(record("data.bin"), stream));
    EXPECT_EQ(create->getSize(), 3000);
    EXPECT_EQ(stream->getReferenceCount(), 2u);
    {
      // A copy is a new command holding its own reference to the same stream.
      ov::OVAutoPtr<PVILocalCommand> copy(
          new PVCCreateFile(*static_cast<PVCCreateFile*>(create.get())));
      // The copy starts its own count at 1; the count of the command it was copied from is not
      // copied along.
      EXPECT_EQ(copy->getReferenceCount(), 1u);
      EXPECT_EQ(static_cast<PVCCreateFile*>(copy.get())->stream, stream);
      // Three holders now: the test, the first command and its copy. Each command drops its own
      // reference when it ends, so the count steps back to 2 and then to 1.
      EXPECT_EQ(stream->getReferenceCount(), 3u);
    }
    EXPECT_EQ(stream->getReferenceCount(), 2u);
  }
  EXPECT_EQ(stream->getReferenceCount(), 1u);
  stream->release();

  // Not retained by the test, so the update command holds the only reference and the pointer must
  // not be used once that command ends.
  auto* empty = new ov::OVInputFilesStream(ov::fs::OVFile(dir + "empty.bin"), true);
  ov::OVAutoPtr<PVILocalCommand> update(new PVCUpdateFile(record("empty.bin"), empty));
  EXPECT_EQ(update->getSize(), 0);  // an empty file has no fixed size
}

// A stream that announces a size of the caller's choice and holds no bytes.
class AnnouncedSizeStream : public ov::OVInputStreamBase {
 public:
  explicit AnnouncedSizeStream(int64_t size) { setFixedSize(size); }
  uint64_t read(unsigned char*, uint64_t) override { return 0; }
  // The future is ready on return with 0 bytes, and the callback is not called.
  std::future<uint64_t> readAsync(unsigned char*, uint64_t, ReadCallback) override {
    std::promise<uint64_t> none;
    none.set_value(0);
    return none.get_future();
  }
  bool eof() override { return true; }
  void reset() override {}
};

TEST(PVCommandsTest, ContentWeightIsNeverNegative) {
  // The announced size of a download comes from the server: one beyond the signed range
  // arrives negative and would count as a huge weight in the queue's figures.
  struct Row {
    int64_t announced;
    int64_t weight;
  } rows[] = {
      {3000, 3000},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
      {-1, 0},
      {std::numeric_limits<int64_t>::min(), 0},
  };
  // Only negative sizes are replaced, by 0: -1 and the smallest int64_t both weigh 0, while 3000
  // and the largest int64_t pass unchanged.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.announced);
    // The command takes the only reference to the new stream, so both end with each turn of the
    // loop.
    ov::OVAutoPtr<PVICommand> update(
        new PVCUpdateFile(record("x"), new AnnouncedSizeStream(row.announced)));
    EXPECT_EQ(update->getSize(), row.weight);
  }
}

// A content command ends (on either queue, carried out or not) without writing the local
// file's times: an editor that visited the file, or make, compares them with what it saw.
TEST(PVCommandsTest, DestructorLeavesTheFilesTimesAlone) {
  const ov::test::TempDir temp;
  const std::string dir = temp.native() + "/";
  ASSERT_FALSE(temp.native().empty());
  temp.writeFile("doc.txt", "a");
  const std::string path = dir + "doc.txt";
  // A modification time with a fraction of a second, as an editor's save leaves it.
  const struct timespec times[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // Builds a new OVFile from the path on each call, so the stamp is read from disk again rather
  // than taken from an object made earlier.
  auto stamp = [&path] {
    ov::fs::OVFile::ContentStamp out;
    EXPECT_TRUE(ov::fs::OVFile(path).getContentStamp(out));
    return out;
  };
  const ov::fs::OVFile::ContentStamp before = stamp();
  // Shows that the file system kept the nanoseconds: 1000000000 s and 123456789 ns make
  // 1000000000123456789 ns. With coarser times the comparisons below would prove less. The LL
  // suffix keeps the product out of int range trouble.
  ASSERT_EQ(before.modifiedNs, 1000000000LL * 1000000000LL + 123456789);

  struct Case {
    const char* name;
    std::function<void(const pv::PVFile&)> make;
  };
  // Each entry ends its command without calling accept. The qualified release picks the base,
  // standing for the queue that held the command, so both ways of ending are covered for both
  // content commands.
  const Case cases[] = {
      {"upload of an edit",
       [](const pv::PVFile& f) { (new PVCUpdateFile(f, nullptr))->PVICommand::release(); }},
      {"upload of a new file",
       [](const pv::PVFile& f) { (new PVCCreateFile(f, nullptr))->PVICommand::release(); }},
      {"download of an edit",
       [](const pv::PVFile& f) { (new PVCUpdateFile(f, nullptr))->PVILocalCommand::release(); }},
      {"download of a new file",
       [](const pv::PVFile& f) { (new PVCCreateFile(f, nullptr))->PVILocalCommand::release(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pv::PVFile file = record("doc.txt");
    // The record points at the real file and carries a time other than the one on disk, so a
    // destructor that applied modified would move the stamp away from before.
    file.absolutePath = path;
    file.modified = "2001-02-03 04:05:06";
    c.make(file);
    const ov::fs::OVFile::ContentStamp after = stamp();
    EXPECT_EQ(after.modifiedNs, before.modifiedNs);
    EXPECT_EQ(after.changedNs, before.changedNs);
  }
}

}  // namespace
