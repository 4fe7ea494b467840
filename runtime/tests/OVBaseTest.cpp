/*
 * Tests the base layer with GoogleTest: exception rendering and cloning, intrusive and shared
 * reference counting, the byte buffer, the movable status and message pair, and the log file with
 * its prefixing, escaping and rotation. Lifetime tests hand objects a counter owned by the test
 * and read it after scopes end or threads join. Log tests share one process-wide log file setting,
 * so each opens a file in its own temporary folder, writes lines, then reads the file back and
 * compares bytes. A test that changes the rotation limits or the once-only key set must put them
 * back, because later tests in the process see the same state.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVData.h"
#include "runtime/base/OVErrorType.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/base/OVLogOnce.h"
#include "runtime/base/OVRef.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/base/PVTimedLog.h"
#include "runtime/platform/OVLogSink.h"
#include "runtime/tests/support/OVCalendarTime.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

// ---------------------------------------------------------------- exceptions

// Reaches the base class's protected code-only constructor.
class BareException : public ov::OVException {
 public:
  explicit BareException(int32_t code) : OVException(code) {}
};

// The rendered form is name[code]: text. A subclass built from a code alone uses its class name as
// the text, while the base built that way has an empty text, hence "OVException[0]: " with nothing
// after the space. Each case is a function rather than a ready string so that the exception is
// built inside the loop, under the trace that names the case.
TEST(OVExceptionTest, MessageRendering) {
  struct Case {
    const char* name;
    std::function<std::string()> render;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"base with message and code", [] { return ov::OVException("x", 7).message(); },
       "OVException[7]: x"},
      {"negative code", [] { return ov::OVException("x", -12).message(); }, "OVException[-12]: x"},
      {"protected code-only base", [] { return BareException(0).message(); }, "OVException[0]: "},
      {"subclass code-only", [] { return ov::OVNullPointerException(0).message(); },
       "OVNullPointerException[0]: OVNullPointerException"},
      {"subclass default", [] { return ov::OVTimeoutException().message(); },
       "OVTimeoutException[0]: OVTimeoutException"},
      {"subclass with message", [] { return ov::OVSyntaxException("bad URI", 3).message(); },
       "OVSyntaxException[3]: bad URI"},
      {"braces are not patterns", [] { return ov::OVException("{0} {}", 1).message(); },
       "OVException[1]: {0} {}"},
      {"out of storage", [] { return ov::OVOutOfStorageException("full", 10, 5, 2).message(); },
       "OVOutOfStorageException[2]: full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.render(), c.expected);
  }
  EXPECT_STREQ(BareException(4).what(), "");
  // A subclass that supplies no name of its own reports the name of the base, not its C++ class
  // name.
  EXPECT_EQ(BareException(4).name(), "OVException");
}

// Every subclass, built three ways, with its class-name text.
struct Subclass {
  const char* name;
  // These factories return owning raw pointers; the caller has to put each result in a unique_ptr
  // at once. The static type is the base, so later checks see the real class only through virtual
  // calls, typeid or dynamic_cast.
  std::function<ov::OVException*(int32_t)> byCode;
  std::function<ov::OVException*(const std::string&, int32_t)> byMessage;
  std::function<ov::OVException*(const std::string&, const ov::OVException&, int32_t)> byNested;
};

// Builds one table row for a class, which must be constructible from (code), (message, code) and
// (message, nested, code). The name is passed as text so that the expected value does not come
// from the class under test.
template <class E>
Subclass subclass(const char* name) {
  return Subclass{name, [](int32_t code) { return new E(code); },
                  [](const std::string& message, int32_t code) { return new E(message, code); },
                  [](const std::string& message, const ov::OVException& nested, int32_t code) {
                    return new E(message, nested, code);
                  }};
}

// An exception class that is not listed here gets none of the naming and cloning checks below, so
// a new subclass belongs in this list.
std::vector<Subclass> allSubclasses() {
  return {
      subclass<ov::OVNullPointerException>("OVNullPointerException"),
      subclass<ov::OVInvalidArgumentException>("OVInvalidArgumentException"),
      subclass<ov::OVSyntaxException>("OVSyntaxException"),
      subclass<ov::OVInvalidCredentialsException>("OVInvalidCredentialsException"),
      subclass<ov::OVNetworkException>("OVNetworkException"),
      subclass<ov::OVTimeoutException>("OVTimeoutException"),
      subclass<ov::OVBadCastException>("OVBadCastException"),
      subclass<ov::OVOperationCanceledException>("OVOperationCanceledException"),
      subclass<ov::OVOutOfStorageException>("OVOutOfStorageException"),
      subclass<ov::OVPlatformSpecificException>("OVPlatformSpecificException"),
  };
}

TEST(OVExceptionTest, SubclassesCarryTheirClassNameAndCloneToTheirOwnClass) {
  const ov::OVTimeoutException cause("slow", 1);
  for (const Subclass& s : allSubclasses()) {
    SCOPED_TRACE(s.name);
    std::unique_ptr<ov::OVException> byCode(s.byCode(5));
    EXPECT_EQ(byCode->name(), s.name);
    // With no message given, what() falls back to the class name. It is turned into a std::string
    // so that the text is compared and not the two pointers.
    EXPECT_EQ(std::string(byCode->what()), s.name);
    EXPECT_EQ(byCode->getCode(), 5);
    EXPECT_EQ(byCode->nested(), nullptr);

    std::unique_ptr<ov::OVException> byMessage(s.byMessage("text", 6));
    EXPECT_EQ(byMessage->name(), s.name);
    EXPECT_STREQ(byMessage->what(), "text");

    std::unique_ptr<ov::OVException> byNested(s.byNested("outer", cause, 7));
    EXPECT_EQ(byNested->name(), s.name);
    ASSERT_NE(byNested->nested(), nullptr);
    // The nested exception must be a copy at another address, because the caller's object may die
    // first. typeid on the dereferenced pointer gives the dynamic class, so a copy sliced down to
    // OVException would fail the next check.
    EXPECT_NE(byNested->nested(), &cause);
    EXPECT_EQ(typeid(*byNested->nested()), typeid(ov::OVTimeoutException));

    std::unique_ptr<ov::OVException> clone(byNested->clone());
    EXPECT_EQ(typeid(*clone), typeid(*byNested));
    EXPECT_EQ(clone->message(), byNested->message());
    ASSERT_NE(clone->nested(), nullptr);
    // Cloning goes all the way down: the clone has its own nested object. Sharing one between both
    // would make two owners delete it.
    EXPECT_NE(clone->nested(), byNested->nested());
    EXPECT_EQ(typeid(*clone->nested()), typeid(ov::OVTimeoutException));
  }
}

TEST(OVExceptionTest, NestedCloneSurvivesCopiesAndKeepsItsClass) {
  // Declared outside the block so that it outlives the temporaries it is built from. What the test
  // reads afterwards is a chain of three, outer to network to timeout, made up of the exception's
  // own copies.
  std::unique_ptr<ov::OVException> source;
  {
    // The cause is a temporary: the exception keeps its own copy.
    source = std::make_unique<ov::OVException>(
        "outer", ov::OVNetworkException("down", ov::OVTimeoutException("slow", 2), 9), 1);
  }
  {
    // The copy dies at the end of this block. Had it taken over the nested pointer instead of
    // cloning, the source would be left pointing at a deleted object, which the checks after the
    // block would then read.
    ov::OVException copy(*source);
    ASSERT_NE(copy.nested(), nullptr);
    EXPECT_NE(copy.nested(), source->nested());
    EXPECT_NE(dynamic_cast<const ov::OVNetworkException*>(copy.nested()), nullptr);
    ASSERT_NE(copy.nested()->nested(), nullptr);
    EXPECT_NE(dynamic_cast<const ov::OVTimeoutException*>(copy.nested()->nested()), nullptr);
  }
  // The copy is gone; the source's chain is intact.
  ASSERT_NE(source->nested(), nullptr);
  EXPECT_EQ(source->nested()->message(), "OVNetworkException[9]: down");
  EXPECT_EQ(source->nested()->nested()->message(), "OVTimeoutException[2]: slow");

  // Assignment replaces the nested exception with an independent clone.
  ov::OVException target("target", ov::OVBadCastException(3), 4);
  // The target already holds a nested exception of another class, so this assignment has to drop
  // the old one and clone the new one, and take over message and code as well.
  target = *source;
  EXPECT_EQ(target.message(), "OVException[1]: outer");
  ASSERT_NE(target.nested(), nullptr);
  EXPECT_NE(target.nested(), source->nested());
  EXPECT_EQ(typeid(*target.nested()), typeid(ov::OVNetworkException));
  // Destroying the source before reading the target again shows that the target's chain does not
  // lean on it.
  source.reset();
  EXPECT_EQ(target.nested()->message(), "OVNetworkException[9]: down");

  // Assigning an exception without a cause drops the nested one; self-assignment
  // keeps everything.
  const ov::OVException& self = target;
  target = self;
  EXPECT_NE(target.nested(), nullptr);
  target = ov::OVException("plain", 0);
  EXPECT_EQ(target.nested(), nullptr);

  // A subclass copied through its own copy operations keeps its chain too.
  ov::OVSyntaxException syntax("s", ov::OVNetworkException(1), 0);
  ov::OVSyntaxException syntaxCopy = syntax;
  syntaxCopy = syntax;
  EXPECT_NE(syntaxCopy.nested(), syntax.nested());
  EXPECT_EQ(typeid(*syntaxCopy.nested()), typeid(ov::OVNetworkException));
}

TEST(OVExceptionTest, CaughtByBaseReferenceKeepsTheClass) {
  try {
    throw ov::OVInvalidCredentialsException("refused", 401);
  } catch (const ov::OVException& e) {
    // Cloning through the base reference is how a handler can keep an exception past the catch
    // block; a plain copy of e would lose the subclass.
    std::unique_ptr<ov::OVException> kept(e.clone());
    EXPECT_NE(dynamic_cast<ov::OVInvalidCredentialsException*>(kept.get()), nullptr);
    EXPECT_EQ(kept->message(), "OVInvalidCredentialsException[401]: refused");
  }
}

TEST(OVExceptionTest, OutOfStorageKeepsBothCounts) {
  // 104857600 * 50 is 5242880000, which is more than the 4294967296 values of a 32-bit integer, so
  // a count narrowed anywhere on the way would come back wrong. The ULL suffix makes the
  // multiplication itself 64-bit.
  const uint64_t required = 104857600ULL * 50;
  const uint64_t available = 123;
  ov::OVOutOfStorageException original("disk full", required, available, 0);
  std::unique_ptr<ov::OVException> clone(original.clone());
  auto* typed = dynamic_cast<ov::OVOutOfStorageException*>(clone.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->getRequiredSpace(), required);
  EXPECT_EQ(typed->getAvailableSpace(), available);
  EXPECT_STREQ(typed->what(), "disk full");

  // Starts with zero counts from the code-only constructor, so that the values seen after the
  // assignment can have come from nowhere but the original.
  ov::OVOutOfStorageException assigned(0);
  EXPECT_EQ(assigned.getRequiredSpace(), 0u);
  assigned = original;
  EXPECT_EQ(assigned.getRequiredSpace(), required);
  EXPECT_EQ(assigned.getAvailableSpace(), available);

  // As a nested cause the counts survive too.
  ov::OVException outer("sync stopped", original, 0);
  auto* nested = dynamic_cast<const ov::OVOutOfStorageException*>(outer.nested());
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->getAvailableSpace(), available);

  // The two remaining constructors take no counts; both fields must then read zero instead of
  // being left uninitialised.
  for (const auto& other : {ov::OVOutOfStorageException("m", 1),
                            ov::OVOutOfStorageException("m", ov::OVException("n", 0), 1)}) {
    EXPECT_EQ(other.getRequiredSpace(), 0u);
    EXPECT_EQ(other.getAvailableSpace(), 0u);
  }
}

TEST(OVExceptionTest, PlatformSpecificDescriptionComesFromStrerror) {
  // Covers known errno values, zero and a number with no errno meaning; the last still has to give
  // whatever text strerror makes for it.
  for (int code : {ENOENT, EACCES, ENOSPC, 0, 98765}) {
    SCOPED_TRACE(code);
    ov::OVPlatformSpecificException e("open", code);
    // Copied into a string at once, since strerror may reuse its buffer on the next call, and
    // getCodeDescription is checked right after. In this class the description takes the place of
    // the number between the brackets of message().
    const std::string expected = std::strerror(code);
    EXPECT_EQ(e.getCodeDescription(), expected);
    EXPECT_EQ(e.message(), "OVPlatformSpecificException[" + expected + "]: open");
  }
  // A literal text pins the result down: the loop above compares with strerror itself and would
  // not notice if both were odd in the same way.
  EXPECT_EQ(ov::OVPlatformSpecificException("open", ENOENT).getCodeDescription(),
            "No such file or directory");
  // A clone renders the same, through its own class.
  ov::OVPlatformSpecificException e(EACCES);
  std::unique_ptr<ov::OVException> clone(e.clone());
  EXPECT_EQ(clone->message(), e.message());
}

// ---------------------------------------------------------------- counting

// Counts its deletions in a counter owned by the test.
class Counted : public ov::OVObjectRef {
 public:
  // Keeps a reference, so the counter must be declared before whatever pointers hold the object
  // and outlive them. It is atomic because the thread tests may run the destructor on any of their
  // threads.
  explicit Counted(std::atomic<int>& deletions) : _deletions(deletions) {}
  ~Counted() override { _deletions.fetch_add(1); }
  int value = 42;

 private:
  std::atomic<int>& _deletions;
};

// Not an OVRef: what OVSharedPtr usually holds.
struct Plain {
  // The same counting without a reference count of its own, so the count has to live in the
  // pointer's separate counter.
  explicit Plain(std::atomic<int>& deletions) : deletions(deletions) {}
  ~Plain() { deletions.fetch_add(1); }
  std::atomic<int>& deletions;
};

// A new object starts at a count of one, which belongs to its creator. The last release, from one
// to zero, deletes the object, so nothing may touch it after that; only the outside counter is
// read.
TEST(OVRefTest, ReleaseAtOneDeletesAndRetainReleasePairsKeepTheObject) {
  std::atomic<int> deletions{0};
  auto* object = new Counted(deletions);
  EXPECT_EQ(object->getReferenceCount(), 1u);
  EXPECT_TRUE(object->init());
  object->retain();
  EXPECT_EQ(object->getReferenceCount(), 2u);
  object->release();
  EXPECT_EQ(object->getReferenceCount(), 1u);
  EXPECT_EQ(deletions.load(), 0);
  object->release();
  EXPECT_EQ(deletions.load(), 1);
}

// A counted object whose subclass allows copies with defaulted members.
struct CopyableCounted : ov::OVObjectRef {
  int value = 0;
};

// The count belongs to the object and not to its value. If copying took it along, the copy would
// start at 2 with one holder and never be deleted; if assignment did, the original would fall to 1
// with two holders and be deleted too early.
TEST(OVRefTest, CopiesAreNewObjectsAndAssignmentKeepsBothCounts) {
  ov::OVAutoPtr<CopyableCounted> original(new CopyableCounted());
  original->value = 7;
  ov::OVAutoPtr<CopyableCounted> extra = original;
  EXPECT_EQ(original->getReferenceCount(), 2u);

  ov::OVAutoPtr<CopyableCounted> copy(new CopyableCounted(*original));
  EXPECT_EQ(copy->value, 7);
  EXPECT_EQ(copy->getReferenceCount(), 1u);
  EXPECT_EQ(original->getReferenceCount(), 2u);

  copy->value = 9;
  *original = *copy;
  EXPECT_EQ(original->value, 9);
  EXPECT_EQ(original->getReferenceCount(), 2u);
  EXPECT_EQ(copy->getReferenceCount(), 1u);
}

TEST(OVAutoPtrTest, CountsFollowCopiesAndAssignments) {
  std::atomic<int> deletions{0};
  {
    // Building from a raw pointer takes over the creator's reference without adding one, so the
    // count stays 1. The raw pointer kept beside it is just for looking at the count and is valid
    // as long as some pointer still holds the object.
    ov::OVAutoPtr<Counted> first(new Counted(deletions));
    Counted* raw = first.get();
    EXPECT_EQ(raw->getReferenceCount(), 1u);

    // With a count of 1 this is the dangerous case: releasing the old object before retaining the
    // new one would delete the very object being assigned.
    first = first;  // self-assignment
    EXPECT_EQ(raw->getReferenceCount(), 1u);

    ov::OVAutoPtr<Counted> second(first);
    EXPECT_EQ(raw->getReferenceCount(), 2u);
    second = first;  // same object through another pointer
    EXPECT_EQ(raw->getReferenceCount(), 2u);

    // Assigning the raw pointer that is already held changes nothing. Treating it as a fresh
    // object would release one reference, leaving a count of 1 for the two pointers first and
    // second.
    first = raw;  // the held raw pointer again: no release
    EXPECT_EQ(raw->getReferenceCount(), 2u);
    EXPECT_EQ(deletions.load(), 0);

    // A move hands the reference over: the source becomes empty and the count stays at 2, now held
    // by first and moved.
    ov::OVAutoPtr<Counted> moved(std::move(second));
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(raw->getReferenceCount(), 2u);

    ov::OVAutoPtr<Counted> other(new Counted(deletions));
    // Swapping exchanges the pointers without touching the counts. Afterwards other holds the
    // first object and moved is the sole holder of the second, so the next assignment to moved
    // deletes the second and brings the first to 3: first, other and moved.
    other.swap(moved);
    EXPECT_EQ(other.get(), raw);
    EXPECT_EQ(raw->getReferenceCount(), 2u);
    moved = other;  // releases the second object
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(raw->getReferenceCount(), 3u);

    // Converting to a pointer to the base adds a reference, the fourth. When the scope ends all
    // four go and the first object is deleted as well, which makes two deletions in total.
    ov::OVAutoPtr<ov::OVRef> base(first);  // upcast retains
    EXPECT_EQ(raw->getReferenceCount(), 4u);
    EXPECT_TRUE(base == first);
    EXPECT_EQ((*first).value, 42);
    EXPECT_EQ(first->value, 42);
  }
  EXPECT_EQ(deletions.load(), 2);
}

template <class Pointer>
void expectNullPointerException(const Pointer& pointer) {
  // Each access is its own function because the first throw would otherwise skip the second.
  // operator-> is called by name, as the arrow syntax would need a member to follow it.
  for (const auto& access : std::vector<std::function<void()>>{[&] { (void)pointer.operator->(); },
                                                               [&] { (void)*pointer; }}) {
    try {
      access();
      // Reached only if the access returns. An exception of another type is not caught here and
      // fails the test through GoogleTest.
      ADD_FAILURE() << "no exception";
    } catch (const ov::OVNullPointerException& e) {
      EXPECT_STREQ(e.what(), "OVNullPointerException");
      EXPECT_EQ(e.getCode(), 0);
    }
  }
}

TEST(OVAutoPtrTest, EmptyPointerThrowsOnAccess) {
  ov::OVAutoPtr<Counted> empty;
  EXPECT_TRUE(empty.isNull());
  EXPECT_FALSE(empty);
  expectNullPointerException(empty);
}

TEST(OVSharedPtrTest, EmptyPointerOwnsACounterAndThrowsOnAccess) {
  ov::OVSharedPtr<Plain> empty;
  // Even with no object the pointer has a counter, which starts at 1 and is shared by its copies:
  // copy makes it 2 and another makes it 3. By taking part in the assignment, another gives up the
  // counter it was created with.
  EXPECT_EQ(empty.referenceCount(), 1);
  expectNullPointerException(empty);
  {
    ov::OVSharedPtr<Plain> copy(empty);
    EXPECT_EQ(empty.referenceCount(), 2);
    ov::OVSharedPtr<Plain> another;
    another = copy;
    EXPECT_EQ(empty.referenceCount(), 3);
  }
  // The copies are gone; the counter goes with the last one (LeakSanitizer checks).
  EXPECT_EQ(empty.referenceCount(), 1);
}

TEST(OVSharedPtrTest, CountsFollowCopiesAssignmentAndReset) {
  std::atomic<int> deletions{0};
  {
    ov::OVSharedPtr<Plain> first(new Plain(deletions));
    first = first;
    EXPECT_EQ(first.referenceCount(), 1);
    ov::OVSharedPtr<Plain> second(first);
    EXPECT_EQ(first.referenceCount(), 2);
    second = first;
    EXPECT_EQ(first.referenceCount(), 2);

    // A second object with third as its single owner, so the assignment that follows must delete
    // it and raise the first object's count to 3.
    ov::OVSharedPtr<Plain> third(new Plain(deletions));
    third = first;  // the second object's last owner lets go
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(first.referenceCount(), 3);

    // Resetting to a new object leaves the old group, so first drops from 3 to 2 and third starts
    // again at 1. The empty reset then deletes that third object, giving 2 deletions; the first
    // object follows at the end of the scope as number 3.
    third.reset(new Plain(deletions));
    EXPECT_EQ(third.referenceCount(), 1);
    EXPECT_EQ(first.referenceCount(), 2);
    third.reset();
    EXPECT_TRUE(third.isNull());
    EXPECT_EQ(deletions.load(), 2);
  }
  EXPECT_EQ(deletions.load(), 3);
}

// Hands one copy to each of 8 threads, which drop them at the same moment while
// the creator drops its own; the object must be deleted exactly once.
template <class Pointer, class Make>
void dropCopiesOnEightThreads(Make make) {
  // A faulty count shows only under some interleavings, so the race is run 200 times, each with a
  // fresh object and counter. The counters and flags are declared outside the inner block because
  // the threads use them until they are joined.
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> deletions{0};
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    {
      Pointer original = make(deletions);
      for (int i = 0; i < 8; ++i) {
        // The copy is captured by value, so each thread owns one reference before it starts
        // waiting; the lambda is mutable because the copy is moved from later.
        threads.emplace_back([copy = original, &waiting, &go]() mutable {
          waiting.fetch_add(1);
          while (!go.load()) std::this_thread::yield();
          // Moving into a local makes the reference go when the body ends, right after the flag is
          // seen, and not whenever the thread object disposes of its captured state.
          Pointer dropped = std::move(copy);
        });
      }
      while (waiting.load() < 8) std::this_thread::yield();
      // Set just before the block ends, so that the destruction of original competes with the
      // eight threads, making nine owners letting go at about the same time.
      go = true;
    }
    // Joining comes first because until then a thread may still be holding its copy; the count is
    // final only after the last join.
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(deletions.load(), 1) << "round " << round;
  }
}

TEST(OVSharedPtrTest, CopiesDroppedOnEightThreadsDeleteOnce) {
  dropCopiesOnEightThreads<ov::OVSharedPtr<Plain>>(
      [](std::atomic<int>& deletions) { return ov::OVSharedPtr<Plain>(new Plain(deletions)); });
}

TEST(OVAutoPtrTest, CopiesDroppedOnEightThreadsDeleteOnce) {
  dropCopiesOnEightThreads<ov::OVAutoPtr<Counted>>(
      [](std::atomic<int>& deletions) { return ov::OVAutoPtr<Counted>(new Counted(deletions)); });
}

// ---------------------------------------------------------------- data, error type

TEST(OVDataTest, ResizeKeepsTheLeadingBytes) {
  ov::OVData empty;
  EXPECT_EQ(empty.getSize(), 0u);
  EXPECT_EQ(empty.getData(), nullptr);

  // A buffer of size zero must still be able to grow, so resize has to cope with starting from
  // nothing.
  ov::OVAutoPtr<ov::OVData> zero(new ov::OVData(0u));
  EXPECT_EQ(zero->getSize(), 0u);
  ASSERT_TRUE(zero->resize(3));
  EXPECT_EQ(zero->getSize(), 3u);

  ov::OVAutoPtr<ov::OVData> data(new ov::OVData(4u));
  std::memcpy(data->getData(), "abcd", 4);
  // Growing from 4 bytes to 1048576 may well move the buffer, so getData is asked again after each
  // resize; a pointer kept from before must not be used. Only the old bytes are compared, as the
  // contents of the added part are not checked.
  ASSERT_TRUE(data->resize(1 << 20));
  EXPECT_EQ(data->getSize(), 1u << 20);
  EXPECT_EQ(std::memcmp(data->getData(), "abcd", 4), 0);
  ASSERT_TRUE(data->resize(2));
  EXPECT_EQ(data->getSize(), 2u);
  EXPECT_EQ(std::memcmp(data->getData(), "ab", 2), 0);
  ASSERT_TRUE(data->resize(0));
  EXPECT_EQ(data->getSize(), 0u);
  ASSERT_TRUE(empty.resize(5));
  EXPECT_EQ(empty.getSize(), 5u);

  // A buffer from the C heap is adopted and freed with the object.
  auto* bytes = static_cast<uint8_t*>(std::malloc(3));
  std::memcpy(bytes, "xyz", 3);
  ov::OVAutoPtr<ov::OVData> adopted(new ov::OVData(bytes, 3));
  // The address is unchanged, so the constructor takes the buffer over without copying and the
  // caller must not free it.
  EXPECT_EQ(adopted->getData(), bytes);
  EXPECT_EQ(*adopted->getSizeRef(), 3u);
  EXPECT_EQ(*adopted->getDataRef(), bytes);
}

// Reading a moved-from object is deliberate here. A moved-from std::string alone has unspecified
// contents, so the type has to reset status and message itself, both in the move constructor and
// in the move assignment.
TEST(OVErrorTypeTest, MoveLeavesTheSourceEmpty) {
  ov::OVErrorType source(404, "Not Found");
  ov::OVErrorType moved(std::move(source));
  EXPECT_EQ(moved.status(), 404);
  EXPECT_EQ(moved.message(), "Not Found");
  EXPECT_EQ(source.status(), 0);
  EXPECT_EQ(source.message(), "");

  ov::OVErrorType target(1, "old");
  target = std::move(moved);
  EXPECT_EQ(target.status(), 404);
  EXPECT_EQ(target.message(), "Not Found");
  EXPECT_EQ(moved.status(), 0);
  EXPECT_EQ(moved.message(), "");

  ov::OVErrorType copy;
  EXPECT_EQ(copy.status(), 0);
  copy = target;
  EXPECT_EQ(copy.message(), "Not Found");
  EXPECT_EQ(target.message(), "Not Found");
}

// ---------------------------------------------------------------- log file

// A fresh temporary folder for log files; the log is switched off before the folder goes.
class LogFolder : public ov::test::TempDir {
 public:
  // The body of a derived destructor runs before the base destructor, which gives the needed
  // order. It also runs when an ASSERT leaves a test early, so an open log does not carry over
  // into the next test.
  ~LogFolder() { ov::internal::OVLogWin::setFile(""); }
};

// Goes straight to the file layer: no prefix and no line end are added, so callers put in the
// newline themselves and can compare whole file contents.
void logLine(const std::string& text) {
  ov::internal::OVLogWin::log(ov::OV_LOG_INFO, __FILE__, __LINE__, text);
}

// Splits "| [tid] (YYYY-MM-DD HH:MM:SS) :> rest" into tid and rest; false when the
// line does not have that shape.
bool splitLogLine(const std::string& line, std::string& tid, std::string& rest) {
  // For "| [5312] (2024-03-05 14:07:09) :> x" the bracket is found at 7, so the tid is the 4
  // characters from 3, the time is the 19 characters from 10, the separator starts at 29 and the
  // rest at 34.
  if (line.compare(0, 3, "| [") != 0) return false;
  size_t close = line.find("] (", 3);
  // A bracket found at 3 means there are no characters between the brackets, so an empty tid is
  // refused along with a missing one.
  if (close == std::string::npos || close == 3) return false;
  tid = line.substr(3, close - 3);
  if (tid.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::string time = line.substr(close + 3, 19);
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  // substr returns fewer than 19 characters when the line ends early. Checking the length here
  // keeps the loop from indexing past the end and keeps the later compare position inside the
  // line, where it cannot throw.
  if (time.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // A 'd' in the shape stands for a digit and other characters must match exactly. The cast is
    // needed because isdigit is undefined for negative values, which a plain char can have.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(time[i]))
                        : time[i] != shape[i]) {
      return false;
    }
  }
  if (line.compare(close + 3 + 19, 5, ") :> ") != 0) return false;
  rest = line.substr(close + 3 + 19 + 5);
  return true;
}

TEST(OVLogTest, NothingIsWrittenBeforeSetFile) {
  LogFolder folder;
  ov::internal::OVLogWin::setFile("");
  ov::internal::OVLogWin::setFile("");  // closing twice does nothing
  logLine("dropped\n");
  const std::string path = folder.nativeOf("late.ovlog");
  ov::internal::OVLogWin::setFile(path);
  logLine("kept\n");
  // The file is read while the log still has it open, so a line has to reach the file as it is
  // logged and not at closing time. The line logged earlier must not have been held back and
  // written late.
  EXPECT_EQ(ov::test::readAll(path), "kept\n");
}

TEST(OVLogTest, NewLogFileIsTheOwnersAlone) {
  LogFolder folder;
  const std::string path = folder.nativeOf("private.ovlog");
  ov::internal::OVLogWin::setFile(path);
  logLine("line\n");
  ov::internal::OVLogWin::setFile("");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask covers the permission bits of group and others. A mode of 0644 would leave 0044 and
  // fail.
  EXPECT_EQ(info.st_mode & 0077, 0u) << std::oct << info.st_mode;
}

TEST(OVLogTest, AppendsAcrossSetFileCalls) {
  LogFolder folder;
  const std::string first = folder.nativeOf("log-2024-03-05.ovlog");
  const std::string second = folder.nativeOf("other.ovlog");
  {
    // The inner scope closes this stream, and so flushes it, before the log opens the same file.
    std::ofstream existing(first);
    existing << "from an earlier start\n";
  }
  ov::internal::OVLogWin::setFile(first);
  logLine("one\n");
  ov::internal::OVLogWin::setFile(second);
  logLine("two\n");
  ov::internal::OVLogWin::setFile(first);  // a restart on the same day
  logLine("three\n");
  ov::internal::OVLogWin::setFile("");
  logLine("after close\n");
  EXPECT_EQ(ov::test::readAll(first), "from an earlier start\none\nthree\n");
  EXPECT_EQ(ov::test::readAll(second), "two\n");
}

TEST(OVLogTest, PercentIsDoubledAndOtherBytesKept) {
  struct Case {
    const char* name;
    // Strings rather than character pointers, since one case holds a zero byte and gives its
    // length, 4, explicitly. A pointer would cut it off after the first letter.
    std::string text;
    std::string written;
  };
  // Text passed straight to the log has its percent signs doubled, but control bytes go through
  // unchanged; the escaping of those applies to formatted arguments. The letter e is spelled \x65
  // because a plain e after \x9F would be read as one more hex digit.
  const std::vector<Case> cases = {
      {"percent", "50% done\n", "50%% done\n"},
      {"two percents", "%%\n", "%%%%\n"},
      {"printf pattern", "%s %d\n", "%%s %%d\n"},
      {"plain", "no percent here\n", "no percent here\n"},
      {"utf-8 and controls", "Gr\xC3\xBC\xC3\x9F\x65\t\r\n", "Gr\xC3\xBC\xC3\x9F\x65\t\r\n"},
      {"embedded zero", std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
  };
  LogFolder folder;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string path = folder.nativeOf("case" + std::to_string(i) + ".ovlog");
    ov::internal::OVLogWin::setFile(path);
    logLine(cases[i].text);
    ov::internal::OVLogWin::setFile("");
    EXPECT_EQ(ov::test::readAll(path), cases[i].written);
  }
}

// The descriptors of this process that refer to `path`.
int openDescriptorsOf(const std::string& path) {
  int found = 0;
  std::error_code error;
  // Relies on the /proc file system of Linux. With the error code form a folder that cannot be
  // opened gives an empty loop and a result of 0 instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    // The link text is compared as it is, so the path has to be the absolute one the system
    // reports. An entry that cannot be read yields an empty path and does not match.
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) ++found;
  }
  return found;
}

TEST(OVLogTest, SetFileClosesThePreviousFile) {
  LogFolder folder;
  const std::string first = folder.nativeOf("first.ovlog");
  const std::string second = folder.nativeOf("second.ovlog");
  ov::internal::OVLogWin::setFile(first);
  // Finding exactly one descriptor first shows that the search works, without which the zero after
  // the switch would prove nothing.
  EXPECT_EQ(openDescriptorsOf(first), 1);
  ov::internal::OVLogWin::setFile(second);
  EXPECT_EQ(openDescriptorsOf(first), 0);
  EXPECT_EQ(openDescriptorsOf(second), 1);
  ov::internal::OVLogWin::setFile("");
  EXPECT_EQ(openDescriptorsOf(second), 0);
}

TEST(OVLogTest, SetFileIntoMissingFolderTurnsLoggingOff) {
  LogFolder folder;
  const std::string good = folder.nativeOf("good.ovlog");
  const std::string missing = folder.nativeOf("missing/sub/log.ovlog");
  ov::internal::OVLogWin::setFile(good);
  logLine("before\n");
  // A failed open still closes the previous file: the next line must not land in good.ovlog, and
  // the missing folders are not created. Logging resumes with the next setFile that succeeds.
  ov::internal::OVLogWin::setFile(missing);
  logLine("lost\n");  // must not fail
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(ov::test::readAll(good), "before\n");
  ov::internal::OVLogWin::setFile(good);
  logLine("after\n");
  EXPECT_EQ(ov::test::readAll(good), "before\nafter\n");
}

TEST(OVLogTest, FourThreadsWriteOnlyWholeLines) {
  LogFolder folder;
  const std::string path = folder.nativeOf("threads.ovlog");
  ov::internal::OVLogWin::setFile(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 1000; ++i) {
        // The tail runs from 0 to 199 characters, so lines differ in length and pieces of two
        // mixed lines would not match the check below. Writer and index identify each line.
        OV_LOG(ov::OV_LOG_INFO, "writer {0} line {1} at 100% {2}\n", t, i,
               std::string(static_cast<size_t>(i % 200), 'x'));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ov::internal::OVLogWin::setFile("");

  const std::string text = ov::test::readAll(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::set<std::pair<int, int>> seen;
  std::istringstream lines(text);
  std::string current;
  int count = 0;
  while (std::getline(lines, current)) {
    ++count;
    std::string tid;
    std::string rest;
    ASSERT_TRUE(splitLogLine(current, tid, rest)) << current;
    int writer = -1;
    int index = -1;
    char percent[4] = {0};
    int consumed = 0;
    // The pattern's "100% " is written as "100%% ", and %3s reads those two signs; at most 3
    // characters and the terminator fit the array of 4. %n stores how far the scan got, which is
    // where the tail starts, and is not counted in the result, hence 3.
    ASSERT_EQ(std::sscanf(rest.c_str(), "writer %d line %d at 100%3s %n", &writer, &index, percent,
                          &consumed),
              3)
        << current;
    EXPECT_STREQ(percent, "%%");
    EXPECT_EQ(rest.substr(static_cast<size_t>(consumed)), std::string(index % 200, 'x')) << current;
    // A line written twice makes the insertion fail. Together with the two totals below, 4 writers
    // times 1000 lines, this shows that none is lost or doubled.
    EXPECT_TRUE(seen.emplace(writer, index).second);
  }
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(seen.size(), 4000u);
}

TEST(OVLogTest, PrefixAndCallSiteFormatting) {
  const struct tm time = ov::test::calendarTime(2024, 3, 5, 14, 7, 9);
  EXPECT_EQ(ov::internal::formatLogPrefix(5312, time), "| [5312] (2024-03-05 14:07:09) :> ");

  LogFolder folder;
  const std::string path = folder.nativeOf("site.ovlog");
  ov::internal::OVLogWin::setFile(path);
  // Braces inside an argument are plain text and are not expanded again, so "a{b}" must come out
  // unchanged.
  OV_LOG(ov::OV_LOG_ERROR, "Cannot open {0}\n", "a{b}");
  OV_LOG(ov::OV_LOG_INFO, "Missing argument {1}\n", 1);  // logged, not thrown
  // logText still runs its text through the formatter, which turns doubled braces into single
  // ones. Unlike OV_LOG, it and logFormatted put no prefix in front, so their lines are compared
  // whole further down.
  ov::internal::logText("braces {{x}}\n", __FILE__, __LINE__);
  ov::internal::logFormatted("value {0}\n", -7, __FILE__, __LINE__);
  ov::internal::OVLogWin::setFile("");

  std::istringstream lines(ov::test::readAll(path));
  std::string line;
  // Can be compared with the logged id because the lines above were written by this same thread.
  const std::string tid = std::to_string(ov::internal::currentThreadId());
  ASSERT_TRUE(std::getline(lines, line));
  std::string lineTid;
  std::string rest;
  ASSERT_TRUE(splitLogLine(line, lineTid, rest)) << line;
  EXPECT_EQ(lineTid, tid);
  EXPECT_EQ(rest, "Cannot open a{b}");
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_NE(line.find("log format error"), std::string::npos) << line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "braces {x}");
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "value -7");
}

// A file name or a server text holding line breaks or control bytes must not forge log
// lines nor reach the terminal of whoever reads the log: every byte below 0x20 and 0x7F
// is written as "\xNN"; the call site's line stays one line, its own line end kept. A
// name that is not UTF-8 has each byte that is no part of a character written so too,
// wherever it is shown.
TEST(OVLogTest, ArgumentsCannotBreakTheLine) {
  struct Case {
    const char* name;
    const char* pattern;
    std::string argument;
    std::string rest;
  };
  // Two cases differ in who supplies the line end. With "\n" in the pattern, a newline ending the
  // argument is escaped; with none in the pattern, the argument's final newline serves as the line
  // end. One literal is split after \x07 because the b that follows would otherwise count as a hex
  // digit.
  const std::vector<Case> cases = {
      {"forged line", "Cannot open {0}\n", "x\n| [1] (2024-01-01 00:00:00) :> forged",
       "Cannot open x\\x0a| [1] (2024-01-01 00:00:00) :> forged"},
      {"carriage return", "Cannot open {0}\n", "a\rb\r\n", "Cannot open a\\x0db\\x0d\\x0a"},
      {"argument carrying the line end", "Library says: {0}", "done\n", "Library says: done"},
      {"tab", "Cannot open {0}\n", "plain\tname", "Cannot open plain\\x09name"},
      {"escape sequence", "Listing {0}\n",
       "a\x1b]0;owned\x07"
       "b",
       "Listing a\\x1b]0;owned\\x07b"},
      {"start of heading", "Listing {0}\n", "one\x01.txt", "Listing one\\x01.txt"},
      {"NUL", "Listing {0}\n", std::string("nul\0name", 8), "Listing nul\\x00name"},
      {"DEL", "Listing {0}\n", "del\x7f", "Listing del\\x7f"},
      {"characters kept", "Listing {0}\n", "caf\xc3\xa9 \xe6\x96\x87 ~ 50%",
       "Listing caf\xc3\xa9 \xe6\x96\x87 ~ 50%%"},
      {"bytes that are no character", "Listing {0}\n", "a\x80\xff b\xc3 \xed\xa0\x80 \xc0\xaf",
       "Listing a\\x80\\xff b\\xc3 \\xed\\xa0\\x80 \\xc0\\xaf"},
  };
  LogFolder folder;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string path = folder.nativeOf("line" + std::to_string(i) + ".ovlog");
    ov::internal::OVLogWin::setFile(path);
    OV_LOG(ov::OV_LOG_ERROR, cases[i].pattern, cases[i].argument);
    ov::internal::OVLogWin::setFile("");
    const std::string text = ov::test::readAll(path);
    ASSERT_FALSE(text.empty());
    // The first newline must be the last byte, which proves that the argument added no line of its
    // own.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    // Stops one short of the end, because the final byte is the line's own newline and is the one
    // control byte allowed.
    for (size_t at = 0; at + 1 < text.size(); ++at) {
      const auto byte = static_cast<unsigned char>(text[at]);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "raw byte " << int(byte) << " at " << at;
    }
    std::string tid;
    std::string rest;
    ASSERT_TRUE(splitLogLine(text.substr(0, text.size() - 1), tid, rest)) << text;
    EXPECT_EQ(rest, cases[i].rest);
  }
}

// A dropped exception is logged with what was being done and why it failed, never with
// the source file and line that caught it.
TEST(OVLogTest, AnIgnoredExceptionIsLoggedWithItsReason) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"runtime exception", [] { throw ov::OVException("the share is gone", 7); },
       "Ignored exception while asking for the quota: "},
      {"standard exception", [] { throw std::runtime_error("404 Not Found"); },
       "Ignored exception while asking for the quota: 404 Not Found"},
      {"anything else", [] { throw 42; },
       "Ignored exception while asking for the quota: an exception of unknown type"},
  };
  LogFolder folder;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string path = folder.nativeOf("ignored" + std::to_string(i) + ".ovlog");
    ov::internal::OVLogWin::setFile(path);
    try {
      cases[i].thrower();
    } catch (...) {
      // The macro is given no exception object, so it has to run inside the catch block, where the
      // exception being handled can still be looked up.
      OV_LOG_IGNORED(ov::OV_LOG_ERROR, "asking for the quota");
    }
    ov::internal::OVLogWin::setFile("");
    const std::string text = ov::test::readAll(path);
    std::string tid;
    std::string rest;
    ASSERT_TRUE(splitLogLine(text.substr(0, text.size() - 1), tid, rest)) << text;
    // Compares only as many characters as the case lists. For the runtime exception that is the
    // part up to the colon, leaving the wording of the reason open; for the other two it covers
    // the reason as well.
    EXPECT_EQ(rest.compare(0, cases[i].rest.size(), cases[i].rest), 0) << rest;
    EXPECT_EQ(rest.find(".cpp"), std::string::npos) << rest;
  }
  // Outside a handler there is no current exception, and the function must say so instead of
  // failing.
  EXPECT_EQ(ov::currentExceptionText(), "no exception");
  try {
    throw ov::OVException("the share is gone", 7);
  } catch (...) {
    EXPECT_NE(ov::currentExceptionText().find("the share is gone"), std::string::npos);
  }
}

// A repeated condition is logged once; once the set of kept keys is full, a key it
// could not keep counts as logged already (a flood of distinct conditions is not
// written again at every pass), and that the set is full is logged once.
TEST(OVLogTest, OnceSetAnswersAlreadyLoggedWhenFull) {
  LogFolder folder;
  const std::string path = folder.nativeOf("once.ovlog");
  ov::internal::OVLogWin::setFile(path);
  // The key set is shared by the whole process, so keys left by earlier code would make the set
  // fill up too soon.
  ov::OVLogOnce::reset();
  EXPECT_TRUE(ov::OVLogOnce::first("kept"));
  EXPECT_FALSE(ov::OVLogOnce::first("kept"));
  // Starts at 1 because "kept" already takes one place; the loop adds kCapacity - 1 more keys and
  // leaves the set exactly full, with every one of them still accepted as new.
  for (size_t i = 1; i < ov::OVLogOnce::kCapacity; ++i) {
    ASSERT_TRUE(ov::OVLogOnce::first("key " + std::to_string(i))) << i;
  }
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_FALSE(ov::OVLogOnce::first("one too many"));
    EXPECT_FALSE(ov::OVLogOnce::first("another one too many"));
    EXPECT_FALSE(ov::OVLogOnce::first("kept"));
    EXPECT_FALSE(ov::OVLogOnce::first("key 9999"));
  }
  ov::internal::OVLogWin::setFile("");
  const std::string text = ov::test::readAll(path);
  size_t told = 0;
  // Counts the notices by searching on from one character past each hit. Three passes with refused
  // keys must give one notice in all.
  for (size_t at = 0; (at = text.find("further ones are not logged", at)) != std::string::npos;
       ++at) {
    ++told;
  }
  EXPECT_EQ(told, 1u) << text;
  ov::OVLogOnce::reset();
  // After a reset, a key that was refused for lack of room counts as new. The second reset leaves
  // the set empty for later tests.
  EXPECT_TRUE(ov::OVLogOnce::first("one too many"));
  ov::OVLogOnce::reset();
}

// The log file has a size bound: past it the file is renamed "<name>.1.ovlog" (older
// ones move on to .2, .3, the oldest past the kept count goes) and lines go on into a new
// file of the day's name. Every line lands whole in one file, the newest last.
TEST(OVLogTest, FilePastItsBoundIsRotated) {
  LogFolder folder;
  const std::string path = folder.nativeOf("log-2024-03-05.ovlog");
  // The number goes in front of the extension. A dot in a folder name does not start an extension,
  // nor does the leading dot of a hidden file, so in the next two cases the number is simply
  // appended.
  EXPECT_EQ(ov::internal::OVLogWin::rotatedName(path, 2),
            folder.nativeOf("log-2024-03-05.2.ovlog"));
  EXPECT_EQ(ov::internal::OVLogWin::rotatedName("/a.b/log", 1), "/a.b/log.1");
  EXPECT_EQ(ov::internal::OVLogWin::rotatedName("/a/.hidden", 1), "/a/.hidden.1");
  constexpr uint64_t kLimit = 4096;
  constexpr int kKept = 2;
  ov::internal::OVLogWin::setRotation(kLimit, kKept);
  {
    std::ofstream earlier(path);
    earlier << "from an earlier start\n";
  }
  ov::internal::OVLogWin::setFile(path);
  constexpr int kThreads = 4;
  // The shortest line takes 37 bytes, so the 2000 lines come to at least 74000 bytes. Three files
  // of less than 8192 bytes each cannot hold that, so the oldest lines must have been dropped
  // along the way.
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        logLine("writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                std::string(static_cast<size_t>(20 + i % 40), 'x') + "\n");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ov::internal::OVLogWin::setFile("");
  // The limits are process-wide, so the defaults go back in place here; otherwise later tests
  // would rotate at 4096 bytes.
  ov::internal::OVLogWin::setRotation(ov::platform::OVLogSink::kDefaultLimitBytes,
                                      ov::platform::OVLogSink::kDefaultKeptFiles);

  EXPECT_FALSE(std::filesystem::exists(ov::internal::OVLogWin::rotatedName(path, kKept + 1)));
  std::vector<std::string> texts;
  // Reads from the highest number down and the current file last, which is oldest to newest. The
  // check on consecutive indexes below depends on that order.
  for (int index = kKept; index >= 1; --index) {
    const std::string rotated = ov::internal::OVLogWin::rotatedName(path, index);
    ASSERT_TRUE(std::filesystem::exists(rotated)) << rotated;
    texts.push_back(ov::test::readAll(rotated));
  }
  texts.push_back(ov::test::readAll(path));
  std::map<int, int> lastOf;  // writer -> the last line index seen
  for (const std::string& text : texts) {
    // a file is rotated by the write that takes it past the bound: only the lines written
    // meanwhile by the other threads go over
    EXPECT_LT(text.size(), 2 * kLimit);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      int writer = -1;
      int index = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &writer, &index), 2) << line;
      // each writer's lines follow one another, none lost or doubled, across the files
      auto last = lastOf.find(writer);
      // The first line seen of a writer may have any index, as earlier ones can have gone with a
      // dropped file. From there on each must be exactly one higher, also across the border
      // between two files.
      if (last != lastOf.end()) {
        EXPECT_EQ(index, last->second + 1) << line;
      }
      lastOf[writer] = index;
    }
  }
  // the last line written is in the newest file
  bool lastKept = false;
  // Which thread finishes last is up to the scheduler, so it is enough that one writer's final
  // index, 499, is found; the last lines of the others may already have been dropped.
  for (const auto& writer : lastOf) lastKept = lastKept || writer.second == kLines - 1;
  EXPECT_TRUE(lastKept);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The file checked here was made by the rotation and not by the stream at the start, so the
  // owner-only mode must hold for files created that way too.
  EXPECT_EQ(info.st_mode & 0077, 0u) << std::oct << info.st_mode;
}

// A path that is a link (the fault runs log to /dev/stderr) is written through and never
// renamed.
TEST(OVLogTest, LinkedLogFileIsNeverRotated) {
  LogFolder folder;
  const std::string target = folder.nativeOf("target.ovlog");
  const std::string link = folder.nativeOf("link.ovlog");
  { std::ofstream create(target); }
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Each line below is 32 bytes, so 20 of them make 640, ten times this limit; a regular file
  // would be rotated several times over.
  ov::internal::OVLogWin::setRotation(64, 1);
  ov::internal::OVLogWin::setFile(link);
  for (int i = 0; i < 20; ++i) logLine("a line of more than a few bytes\n");
  ov::internal::OVLogWin::setFile("");
  ov::internal::OVLogWin::setRotation(ov::platform::OVLogSink::kDefaultLimitBytes,
                                      ov::platform::OVLogSink::kDefaultKeptFiles);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(ov::internal::OVLogWin::rotatedName(link, 1)));
  EXPECT_EQ(ov::test::readAll(target).size(),
            20 * std::strlen("a line of more than a few bytes\n"));
}

// With no file open a line is not formatted, but the call site behaves as with one:
// each argument is evaluated once, and one that throws is caught by the log call. Once
// a file is open the same calls write their lines.
TEST(OVLogTest, CallsWithoutAFileEvaluateArgumentsAndWriteNothing) {
  LogFolder folder;
  const std::string path = folder.nativeOf("off.ovlog");
  int evaluated = 0;
  auto counted = [&evaluated]() { return ++evaluated; };
  auto throwing = []() -> std::string { throw std::out_of_range("argument failed"); };
  // The closed case runs first and must leave nothing behind, so the lines read at the end all
  // come from the second round. The counter starts again at 0 in each round, which is why "count
  // 1" and "block 2" are expected.
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "file open" : "no file");
    ov::internal::OVLogWin::setFile(on ? path : "");
    evaluated = 0;
    OV_LOG(ov::OV_LOG_INFO, "count {0}\n", counted());
    EXPECT_NO_THROW(OV_LOG(ov::OV_LOG_ERROR, "thrown {0}\n", throwing()));
    pv::internal::logBlockLine('/', "block {0}\n", counted());
    ov::internal::logText("text\n", __FILE__, __LINE__);
    ov::internal::logFormatted("formatted {0}\n", 5, __FILE__, __LINE__);
    // One evaluation comes from OV_LOG and one from logBlockLine. More would mean an argument was
    // evaluated again for formatting, fewer that it was skipped with the file closed.
    EXPECT_EQ(evaluated, 2);
  }
  ov::internal::OVLogWin::setFile("");
  std::istringstream lines(ov::test::readAll(path));
  std::vector<std::string> rests;
  for (std::string line; std::getline(lines, line);) {
    std::string tid;
    std::string rest;
    // logBlockLine begins its line with the character it was given. Putting the usual bar back
    // lets the splitter take the prefix off; lines without a full prefix, such as the format error
    // and the plain texts, are kept whole.
    if (line.size() > 1 && line[0] == '/') line[0] = '|';
    if (!splitLogLine(line, tid, rest)) rest = line;
    rests.push_back(rest);
  }
  const std::vector<std::string> expected = {"count 1", "| log format error: argument failed",
                                             "block 2", "text", "formatted 5"};
  EXPECT_EQ(rests, expected);
}

TEST(OVLogDeathTest, LinesLoggedDuringProcessExitAreWritten) {
  LogFolder folder;
  const std::string path = folder.nativeOf("exit.ovlog");
  // Static objects may log from their destructors while the process exits with the
  // log file still open, as the program leaves it.
  struct LogsAtExit {
    ~LogsAtExit() { OV_LOG(ov::OV_LOG_INFO, "static object gone\n"); }
  };
  // The statement runs in a child process, and this process then reads the file it left behind.
  // std::exit destroys static objects, which makes atExit log, but not the local variables of the
  // test, so the child does not remove the folder.
  EXPECT_EXIT(
      {
        ov::internal::OVLogWin::setFile(path);
        OV_LOG(ov::OV_LOG_INFO, "50% started\n");
        static LogsAtExit atExit;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = ov::test::readAll(path);
  // Searches from the end of the prefix, so the thread id and time, which differ from run to run,
  // do not matter. The percent sign is doubled in the file here as well.
  EXPECT_NE(text.find(":> 50%% started\n"), std::string::npos) << text;
  EXPECT_NE(text.find(":> static object gone\n"), std::string::npos) << text;
}

}  // namespace
