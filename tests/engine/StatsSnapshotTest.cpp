// Attaching, refreshing and re-attaching the snapshot against a block the test creates, replaces
// and removes the way the plug-in's process would.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/engine/StatsReaders.h"
#include "app/engine/StatsSnapshot.h"
#include "app/engine/WriteTransaction.h"
#include "protocol/BoundedString.h"
#include "protocol/FieldAccess.h"
#include "tests/engine/support/EngineTest.h"
#include "tests/engine/support/PluginSide.h"
#include "tests/engine/support/ScriptedIpc.h"

namespace {

using enginetest::EngineTest;
using enginetest::PrintTo;
using enginetest::PluginSide;
using enginetest::ScriptedIpc;

// The tests count exact copies of this text in the log. If the client's wording changes, the
// checks for one line fail, but the checks for zero lines still pass and no longer prove anything.
constexpr const char* kStaleLine = "[QuorraTone] Detected stale SHM (inode mismatch or unlinked). Re-attaching...";

// Goes through the object's data at the time of the call, so after a replace() it has to be called
// again to reach the new block.
RTDirectStats& statsIn(enginetest::SharedObject& object) { return *static_cast<RTDirectStats*>(object.data()); }

// --- object size: what a refresh and a write accept, and how much of it they map ---

struct SizeCase {
    const char* label;
    std::size_t objectSize;
    bool accepted;
    // Applies to the read-only mapping alone. The write's mapping is checked against
    // kRTDirectStatsSize instead.
    std::size_t readMapLength;  // 0: no mapping expected
};

class BlockSizeTest : public EngineTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(BlockSizeTest, RefreshAndWriteAcceptOnlyAWholeBlock) {
    const SizeCase& c = GetParam();
    ScriptedIpc& calls = scriptedIpc();
    PluginSide plugin({.blockSize = c.objectSize});
    // Stored in the short case too, so the 0 expected later can only be the getter's default and
    // not an empty field.
    rt::store(static_cast<RTDirectStats*>(plugin.object().data())->outputRequestId, 31u);

    QuorraToneRTUpdateStatsSnapshot();
    EXPECT_EQ(QuorraToneRTIsStatsAvailable(), c.accepted);
    EXPECT_EQ(QuorraToneRTOutputRequestID(), c.accepted ? 31u : 0u);

    // The write makes a mapping of its own and does not reuse the snapshot's, which is why an
    // accepted size ends with two mappings.
    const bool written = MutateRTDirectStats([](RTDirectStats* b) { rt::store(b->clockMode, 2u); });
    EXPECT_EQ(written, c.accepted);

    if (c.accepted) {
        // The indexes below rely on the refresh running before the write: entry 0 is the
        // snapshot's mapping and entry 1 the write's.
        ASSERT_EQ(calls.mappings.size(), 2u);
        EXPECT_EQ(calls.mappings[0].length, c.readMapLength);  // the snapshot maps the whole object
        EXPECT_EQ(calls.mappings[0].prot, PROT_READ);
        EXPECT_EQ(calls.mappings[1].length, kRTDirectStatsSize);  // a write maps the block only
        EXPECT_EQ(calls.mappings[1].prot, PROT_READ | PROT_WRITE);
        EXPECT_EQ(rt::load(static_cast<RTDirectStats*>(plugin.object().data())->clockMode), 2u);
        EXPECT_EQ(log_.lines().size(), 0u);
    } else {
        // A short object is turned down before it is mapped, by the refresh and by the write
        // alike.
        EXPECT_TRUE(calls.mappings.empty());
        // One line for two refusals: the refresh stays silent and only the write reports the size,
        // "shm size=7071 expected=7072" for the short case.
        EXPECT_EQ(log_.count("[QuorraTone] RT stats mutate skipped: incompatible shm size=" +
                             std::to_string(c.objectSize) + " expected=7072"),
                  1u);
    }
}

// 7071 and 7072 sit on either side of the limit. 8192 tells the two mapping lengths apart, since
// at 7072 both would be the same.
INSTANTIATE_TEST_SUITE_P(Sizes, BlockSizeTest,
                         ::testing::Values(SizeCase{"OneByteShort", 7071, false, 0},
                                           SizeCase{"Exact", 7072, true, 7072},
                                           SizeCase{"Larger", 8192, true, 8192}),
                         enginetest::ByLabel{});

// --- the owner rule and failing calls ---

TEST_F(EngineTest, ObjectOfAnotherUserIsNeitherAttachedNorWritten) {
    ScriptedIpc& calls = scriptedIpc();
    // Has to be set before the refresh, which would otherwise attach to the block as its owner.
    calls.actAsOtherUser = true;
    PluginSide plugin;

    QuorraToneRTUpdateStatsSnapshot();
    EXPECT_FALSE(QuorraToneRTIsStatsAvailable());
    EXPECT_FALSE(MutateRTDirectStats([](RTDirectStats* b) { rt::store(b->clockMode, 2u); }));
    EXPECT_TRUE(calls.mappings.empty());
    // The block starts with a clock mode of 0, so a 2 here would mean that the mutation had run on
    // it.
    EXPECT_EQ(rt::load(plugin.stats().clockMode), 0u);
    EXPECT_EQ(log_.count("[QuorraTone] RT stats mutate skipped: shm belongs to another user"), 1u);
    // A refused write must not wake the plug-in either, as there is nothing new for it to read.
    EXPECT_EQ(plugin.controlWakePosts(), 0);
}

// No PluginSide is created here, so there is no block to open.
TEST_F(EngineTest, MissingBlockLeavesTheClientUnavailable) {
    QuorraToneRTUpdateStatsSnapshot();
    EXPECT_FALSE(QuorraToneRTIsStatsAvailable());
    EXPECT_TRUE(log_.lines().empty());  // a refresh that cannot attach says nothing
}

// --- stale detection ---

class StaleBlockTest : public EngineTest {
protected:
    // The request id goes in before the refresh, because that refresh attaches and copies at once.
    // It is not one of the 60 refreshes that the tests below count.
    void SetUp() override {
        EngineTest::SetUp();
        rt::store(plugin_.stats().outputRequestId, 111u);
        QuorraToneRTUpdateStatsSnapshot();  // attaches
        ASSERT_TRUE(QuorraToneRTIsStatsAvailable());
    }
    // Refreshes `n` times and checks that each copy still came from the old block.
    void refreshesKeepOldBlock(int n) {
        // The ASSERT ends only this helper, not the test that called it, so after a failure the
        // calling test still runs on.
        for (int i = 1; i <= n; ++i) {
            QuorraToneRTUpdateStatsSnapshot();
            ASSERT_EQ(QuorraToneRTOutputRequestID(), 111u) << "refresh " << i;
        }
        EXPECT_EQ(log_.count(kStaleLine), 0u);
    }

    // Built together with the fixture, so the block already exists when SetUp attaches to it.
    PluginSide plugin_;
};

TEST_F(StaleBlockTest, ReplacedBlockIsFoundOnThe60thRefreshAndCopiedInTheSameCall) {
    // The name now leads to a new object, while the client's mapping still holds the old one with
    // 111. Only an identity check can notice the difference.
    plugin_.object().replace(kRTDirectStatsSize);
    rt::store(statsIn(plugin_.object()).outputRequestId, 222u);

    refreshesKeepOldBlock(59);
    QuorraToneRTUpdateStatsSnapshot();
    EXPECT_EQ(log_.count(kStaleLine), 1u);
    EXPECT_TRUE(QuorraToneRTIsStatsAvailable());
    EXPECT_EQ(QuorraToneRTOutputRequestID(), 222u);

    for (int i = 0; i < 59; ++i) QuorraToneRTUpdateStatsSnapshot();
    EXPECT_EQ(log_.count(kStaleLine), 1u);  // the new attachment is not stale
}

TEST_F(StaleBlockTest, RemovedBlockIsReportedOnceThenTheClientStaysQuietlyUnavailable) {
    // Removing the name leaves the existing mapping usable, so refreshes go on copying 111 until
    // the check runs.
    plugin_.object().unlinkName();

    refreshesKeepOldBlock(59);
    QuorraToneRTUpdateStatsSnapshot();
    EXPECT_EQ(log_.count(kStaleLine), 1u);
    EXPECT_FALSE(QuorraToneRTIsStatsAvailable());

    // 200 refreshes cover more than three intervals of 60, so a line repeated at each check would
    // show up in the count.
    for (int i = 0; i < 200; ++i) QuorraToneRTUpdateStatsSnapshot();
    EXPECT_EQ(log_.count(kStaleLine), 1u);
    EXPECT_FALSE(QuorraToneRTIsStatsAvailable());
}

TEST_F(StaleBlockTest, BlockTruncatedUnderTheAttachmentIsDroppedOnThe60thRefreshUncopied) {
    // These must run before the truncation: each one copies from the mapping without a check, and
    // a copy past the end of the shortened object would raise a bus error.
    refreshesKeepOldBlock(59);
    // Opens the same object by name, so its identity stays as it was and only its size changes.
    const int fd = shm_open(rt::ipcName(rt::kDirectStatsShmName).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);

    QuorraToneRTUpdateStatsSnapshot();  // a copy from it would take a bus error
    EXPECT_EQ(log_.count(kStaleLine), 1u);
    EXPECT_FALSE(QuorraToneRTIsStatsAvailable()) << "a block that short is never attached";
    EXPECT_EQ(engine::snapshot().outputRequestId, 111u) << "the snapshot keeps its last copy";
}

// An identity check that cannot tell keeps the attachment rather than dropping a good block.
struct InconclusiveCase {
    const char* label;
    int openErrno;  // 0: the open works
    bool statFails;
};

// Opens normally until openErrno is set, so one object can serve the first attachment and then
// refuse the later check.
class FailingReopenIpc : public ScriptedIpc {
public:
    int shmOpen(const char* name, int flags, mode_t mode) override {
        if (openErrno != 0) {
            // Fails the way shm_open does, with -1 and the reason in errno.
            errno = openErrno;
            return -1;
        }
        return ScriptedIpc::shmOpen(name, flags, mode);
    }
    int openErrno = 0;
};

class InconclusiveCheckTest : public StaleBlockTest, public ::testing::WithParamInterface<InconclusiveCase> {
protected:
    FailingReopenIpc reopenCalls_;  // outlives TearDown, which releases the attachment made through it
};

TEST_P(InconclusiveCheckTest, KeepsTheAttachment) {
    // Attach through the scripted calls, then make the check's own calls fail.
    FailingReopenIpc& calls = reopenCalls_;
    // SetUp has already attached through other calls. The reset drops that attachment before the
    // calls are swapped, so the next refresh attaches through the failing ones.
    engine::resetSnapshotState();
    engine::setIpc(&calls);
    QuorraToneRTUpdateStatsSnapshot();
    ASSERT_EQ(QuorraToneRTOutputRequestID(), 111u);
    plugin_.object().replace(kRTDirectStatsSize);
    rt::store(statsIn(plugin_.object()).outputRequestId, 222u);
    // Armed only after the attachment is made, or that first attachment would itself fail.
    calls.openErrno = GetParam().openErrno;
    calls.failStat = GetParam().statFails;

    // 60 and not 59, so the run includes the check. The block really has been replaced, and 111 on
    // the last refresh shows that an undecided check changed nothing.
    refreshesKeepOldBlock(60);
    EXPECT_TRUE(QuorraToneRTIsStatsAvailable());
}

// The first case stops the check at the open with EACCES. The second lets the open through and
// fails the stat that follows.
INSTANTIATE_TEST_SUITE_P(Failures, InconclusiveCheckTest,
                         ::testing::Values(InconclusiveCase{"OpenDenied", EACCES, false},
                                           InconclusiveCase{"StatFails", 0, true}),
                         enginetest::ByLabel{});

TEST_F(StaleBlockTest, ForcedReattachCopiesFromTheNewBlockAtOnce) {
    plugin_.object().replace(kRTDirectStatsSize);
    rt::store(statsIn(plugin_.object()).outputRequestId, 222u);
    // Does not wait for the 60th refresh and does not log the stale line. The getter below sees
    // 222 with no refresh in between, so the copy is part of this call.
    QuorraToneRTForceReattachSHM();
    EXPECT_EQ(QuorraToneRTOutputRequestID(), 222u);
    EXPECT_EQ(log_.count(kStaleLine), 0u);
}

// --- what the snapshot keeps and hands out ---

TEST_F(StaleBlockTest, FailedRefreshKeepsTheLastCopyForTheRefreshingReaders) {
    rt::store(plugin_.stats().outputDeviceId, 77u);
    rt::writeString(plugin_.stats().outputDeviceName, "Desk Speakers");
    // Brings the id and the name into the snapshot while the block can still be reached. Without
    // it there would be no copy to keep.
    QuorraToneRTUpdateStatsSnapshot();
    plugin_.object().unlinkName();
    QuorraToneRTForceReattachSHM();
    ASSERT_FALSE(QuorraToneRTIsStatsAvailable());

    EXPECT_EQ(QuorraToneRTOutputDeviceID(), 77u);
    EXPECT_STREQ(QuorraToneRTOutputDeviceName(), "Desk Speakers");
    EXPECT_EQ(QuorraToneRTOutputRequestID(), 0u);  // a plain getter gives its default
}

TEST_F(StaleBlockTest, UnterminatedDeviceNameIsCutAtTheFieldsEnd) {
    // Fills both fields to the last byte, leaving no terminator in either.
    std::memset(plugin_.stats().outputDeviceName, 'A', sizeof plugin_.stats().outputDeviceName);
    std::memset(plugin_.stats().outputDeviceUid, 'B', sizeof plugin_.stats().outputDeviceUid);
    // No refresh is called after the fill, so the name getter has to do its own. One byte of the
    // field's size goes to the terminator, hence the minus one.
    EXPECT_EQ(std::strlen(QuorraToneRTOutputDeviceName()), sizeof(RTDirectStats::outputDeviceName) - 1);
}

}  // namespace
