// Creating the statistics block from each state a previous run, another user or the system can
// leave behind. Real shared-memory objects (under this test's name prefix); the faults a live
// Linux system will not produce on demand are injected through the IPC layer.

#include "driver/stats/StatsShm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "protocol/FieldAccess.h"
#include "protocol/Names.h"
#include "protocol/RTDirectStatsLayout.h"
#include "tests/driver/support/LogCapture.h"
#include "tests/support/CaseName.h"

namespace {

// Each override stands in front of the real call. An armed fault on open, resize or map sets errno
// and returns that call's failure value without reaching the system, and a disarmed one forwards
// to the base class, so everything else in a case runs against a real object.
class FaultyIpc : public posix::Ipc {
public:
    // Zero means no fault. This one is not used up: while it is set, every open fails with the
    // given errno.
    int failOpenErrno = 0;
    int failTruncateCalls = 0;  // the first N ftruncate calls fail with EPERM
    int failMapErrno = 0;
    std::optional<uid_t> firstFstatOwner;  // report another owner on the first fstat

    int shmOpen(const char* name, int flags, mode_t mode) override {
        if (failOpenErrno) {
            errno = failOpenErrno;
            return -1;
        }
        return Ipc::shmOpen(name, flags, mode);
    }
    int ftruncate(int fd, off_t size) override {
        if (failTruncateCalls > 0) {
            // Each failure uses up one count, so 1 fails the first resize and lets a second
            // through, while 2 fails both.
            --failTruncateCalls;
            errno = EPERM;
            return -1;
        }
        return Ipc::ftruncate(fd, size);
    }
    int fstat(int fd, struct stat* st) override {
        const int rc = Ipc::fstat(fd, st);
        // Only a successful result is altered, and only once: the value is cleared here, so a
        // second fstat, such as one on a replacement object, reports the real owner.
        if (rc == 0 && firstFstatOwner) {
            st->st_uid = *firstFstatOwner;
            firstFstatOwner.reset();
        }
        return rc;
    }
    void* mmap(std::size_t length, int prot, int fd) override {
        if (failMapErrno) {
            errno = failMapErrno;
            return MAP_FAILED;
        }
        return Ipc::mmap(length, prot, fd);
    }
};

enum class Before { None, ExactGarbage, Short4096, WideMode };

struct CreationCase {
    const char* what;
    Before before;
    // A plain function pointer is enough because the case lambdas capture nothing; each one arms
    // its faults on the FaultyIpc it is passed.
    void (*faults)(FaultyIpc&);
    bool mapped;
    // Compared only when an object existed beforehand; for Before::None the value is ignored.
    bool recreated;  // a new object replaced the one that was there
    const char* logLine;
};
TESTSUPPORT_PRINTS_AS_WHAT(CreationCase)


class StatsShmCreation : public ::testing::TestWithParam<CreationCase> {
protected:
    // Also removed before the test, so an object left by an aborted run cannot pass for the state
    // the case asks for.
    void SetUp() override { shm_unlink(name_.c_str()); }
    void TearDown() override { shm_unlink(name_.c_str()); }

    // Leaves an object as a previous run would; returns its inode.
    ino_t leave(Before before) {
        // Zero is only a placeholder here, since the test compares inodes only when an object was
        // left.
        if (before == Before::None) return 0;
        const mode_t mode = before == Before::WideMode ? 0666 : 0600;
        const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT, mode);
        EXPECT_GE(fd, 0);
        // shm_open filters its mode through the umask, for example 0666 becomes 0644 under umask
        // 022. Setting the mode again gives the object exactly the permissions the case needs.
        fchmod(fd, mode);
        const off_t size = before == Before::Short4096 ? 4096 : kRTDirectStatsSize;
        EXPECT_EQ(::ftruncate(fd, size), 0);
        void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // A non-zero fill makes any byte that the set-up fails to clear show up in the test's zero
        // check.
        std::memset(p, 0xAB, static_cast<std::size_t>(size));
        ::munmap(p, static_cast<std::size_t>(size));
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        return st.st_ino;
    }

    // Opens the name afresh instead of using the descriptor under test, so it reports what another
    // process would find now. Empty when the name cannot be opened.
    std::optional<struct stat> statNow() {
        const int fd = shm_open(name_.c_str(), O_RDONLY, 0);
        if (fd < 0) return std::nullopt;
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        return st;
    }

    std::string name_ = rt::ipcName(rt::kDirectStatsShmName);
};

TEST_P(StatsShmCreation, EndsWithAUsableOwnerOnlyBlockOrNone) {
    const auto& c = GetParam();
    const ino_t oldInode = leave(c.before);
    FaultyIpc ipc;
    // Faults are armed after leave(), which calls the system directly and would not see them
    // anyway, and before open(), which must meet them.
    c.faults(ipc);
    testsupport::LogCapture log;

    driver::StatsShm shm(ipc);
    RTDirectStats* stats = shm.open();

    EXPECT_TRUE(log.contains("QuorraToneRT: stats shm setup begin build=")) << c.what;
    EXPECT_TRUE(log.contains(c.logLine)) << c.what << ": missing \"" << c.logLine << "\"";
    // Without a block, open() must return null and keep no descriptor; there is nothing further to
    // inspect.
    if (!c.mapped) {
        EXPECT_EQ(stats, nullptr) << c.what;
        EXPECT_EQ(shm.fd(), -1) << c.what;
        return;
    }
    ASSERT_NE(stats, nullptr) << c.what;
    EXPECT_EQ(rt::load(stats->layoutVersion), kRTDirectStatsLayoutVersion);
    const auto* bytes = reinterpret_cast<const unsigned char*>(stats);
    // Starts at byte 4 because the layout version, checked just above, is the one non-zero value.
    // A reused object full of 0xAB must therefore have been cleared as well.
    for (std::size_t i = 4; i < kRTDirectStatsSize; ++i) ASSERT_EQ(bytes[i], 0) << c.what << ": byte " << i;

    const auto st = statNow();
    ASSERT_TRUE(st.has_value());
    EXPECT_GE(st->st_size, static_cast<off_t>(kRTDirectStatsSize)) << c.what;
    // For the case that starts at 0666 this means the permissions are narrowed on the existing
    // object, since that case also expects the inode to stay the same.
    EXPECT_EQ(st->st_mode & 0777, 0600u) << c.what;
    EXPECT_EQ(st->st_uid, geteuid()) << c.what;
    if (c.before != Before::None) {
        // Checks both directions: the inode must change when a replacement is expected and must
        // stay when the object is reused.
        EXPECT_EQ(st->st_ino != oldInode, c.recreated) << c.what;
    }

    shm.close();
    EXPECT_TRUE(log.contains("QuorraToneRT: stats shm close"));
    EXPECT_TRUE(statNow().has_value()) << "closing never unlinks the name";
}

// One failed resize has two outcomes. At exactly 7072 bytes the old object is still large enough
// and is reused; at 4096 it is too small, so it is replaced and the second resize succeeds. With
// two failures the replacement cannot be sized either and no block results. The errno values in
// the log lines are Linux's: 1 is EPERM and 12 is ENOMEM.
INSTANTIATE_TEST_SUITE_P(
    States, StatsShmCreation,
    ::testing::Values(
        CreationCase{"no object", Before::None, [](FaultyIpc&) {}, true, false, "stats shm initialized (version 91, size=7072, offset_saf=132)"},
        CreationCase{"exact size full of garbage", Before::ExactGarbage, [](FaultyIpc&) {}, true, false, "stats shm initialized"},
        CreationCase{"exact size that cannot be resized is reused", Before::ExactGarbage,
                     [](FaultyIpc& f) { f.failTruncateCalls = 1; }, true, false,
                     "stats ftruncate failed errno=1, reusing existing shm size=7072"},
        CreationCase{"too short and cannot be resized", Before::Short4096, [](FaultyIpc& f) { f.failTruncateCalls = 1; },
                     true, true, "stats ftruncate failed errno=1, will recreate shm"},
        CreationCase{"too short, and the new object cannot be sized either", Before::Short4096,
                     [](FaultyIpc& f) { f.failTruncateCalls = 2; }, false, false, "stats ftruncate(recreate) failed errno=1"},
        CreationCase{"owned by another user", Before::ExactGarbage, [](FaultyIpc& f) { f.firstFstatOwner = geteuid() + 1; },
                     true, true, "will recreate shm"},
        CreationCase{"left world-writable by an older build", Before::WideMode, [](FaultyIpc&) {}, true, false, "stats shm initialized"},
        CreationCase{"unreadable: open fails", Before::ExactGarbage, [](FaultyIpc& f) { f.failOpenErrno = EACCES; }, false,
                     false, "stats shm_open failed name="},
        CreationCase{"map fails", Before::None, [](FaultyIpc& f) { f.failMapErrno = ENOMEM; }, false, false,
                     "stats mmap failed size=7072 errno=12"}),
    testsupport::caseName<CreationCase>);

// The first close() runs with nothing opened and the second repeats it; neither may disturb the
// empty state, a null block and descriptor -1.
TEST(StatsShmClose, IsSafeWithoutABlockAndTwice) {
    FaultyIpc ipc;
    ipc.failOpenErrno = EACCES;
    driver::StatsShm shm(ipc);
    EXPECT_EQ(shm.open(), nullptr);
    shm.close();
    shm.close();
    EXPECT_EQ(shm.stats(), nullptr);
    EXPECT_EQ(shm.fd(), -1);
}

}  // namespace
