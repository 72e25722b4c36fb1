#include "platform/posix/SharedMapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "protocol/Names.h"

namespace {

class SharedMappingTest : public ::testing::Test {
protected:
    void TearDown() override { shm_unlink(name_.c_str()); }

    void makeObject(off_t size) {
        const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }

    std::string name_ = rt::ipcName(rt::kSharedBufferShmName);
};

TEST_F(SharedMappingTest, MissingObjectIsNotCreated) {
    posix::SharedMapping m;
    EXPECT_EQ(m.map(name_, 64, posix::SharedMapping::Access::ReadOnly), nullptr);
    EXPECT_EQ(m.error(), ENOENT);
    EXPECT_LT(shm_open(name_.c_str(), O_RDONLY, 0), 0);
}

TEST_F(SharedMappingTest, ShortObjectIsRefusedRatherThanFaultingLater) {
    makeObject(4096);
    posix::SharedMapping m;
    EXPECT_EQ(m.map(name_, 7072, posix::SharedMapping::Access::ReadWrite), nullptr);
    EXPECT_EQ(m.error(), EOVERFLOW);
}

TEST_F(SharedMappingTest, ReadWriteMappingsShareBytes) {
    makeObject(8192);
    posix::SharedMapping writer, reader;
    auto* w = static_cast<unsigned char*>(writer.map(name_, 8192, posix::SharedMapping::Access::ReadWrite));
    auto* r = static_cast<const unsigned char*>(reader.map(name_, 8192, posix::SharedMapping::Access::ReadOnly));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    w[8191] = 0x5A;
    EXPECT_EQ(r[8191], 0x5A);
}

// A process-wide holder (the application's engine object is one) can come into being before the
// real calls are first used, and still unmaps through them when the process exits.
TEST_F(SharedMappingTest, AMappingHeldUntilExitUnmapsThroughLiveCalls) {
    makeObject(4096);
    // A fresh process, so that nothing has touched the real calls before the holder exists.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::unique_ptr<posix::SharedMapping> holder;
            holder = std::make_unique<posix::SharedMapping>();
            if (holder->map(name_, 4096, posix::SharedMapping::Access::ReadOnly) == nullptr) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
