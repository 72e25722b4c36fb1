/*
 * Exercises a named POSIX semaphore through its whole life: creation over whatever already holds
 * the name, waking by handle or by name, and unlinking. The owner creates it and waits on the
 * handle, while a poster needs only the name and must fail when that name does not exist. Tests
 * share one name, so each removes it in TearDown.
 */
#include "platform/posix/NamedSemaphore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "protocol/Names.h"

namespace {

using namespace std::chrono_literals;

// On Linux glibc keeps the semaphore "/x" as /dev/shm/sem.x, so the leading slash is dropped
// before the name is appended.
std::string semPath(const std::string& name) { return "/dev/shm/sem." + name.substr(1); }

class NamedSemaphoreTest : public ::testing::Test {
protected:
    void TearDown() override { sem_unlink(name_.c_str()); }
    std::string name_ = rt::ipcName(rt::kControlWakeSemName);
};

TEST_F(NamedSemaphoreTest, CreatedOwnerOnlyWhateverTheUmask) {
    // With a umask of 0 no permission bits are masked, so 0600 must come from create itself. The
    // umask is process-wide and is restored before the first assertion can return early.
    const mode_t old = umask(0);
    auto sem = posix::NamedSemaphore::create(posix::Ipc::real(), name_);
    umask(old);
    ASSERT_NE(sem, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(semPath(name_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(NamedSemaphoreTest, CreateReplacesAStaleSemaphoreAndStartsAtZero) {
    sem_t* stale = sem_open(name_.c_str(), O_CREAT, 0644, 3);
    ASSERT_NE(stale, SEM_FAILED);
    sem_close(stale);

    auto sem = posix::NamedSemaphore::create(posix::Ipc::real(), name_);
    ASSERT_NE(sem, nullptr);
    EXPECT_FALSE(sem->waitFor(1ms)) << "the stale count of 3 must not survive";
}

TEST_F(NamedSemaphoreTest, PostByNameWakesTheOwnerOnce) {
    auto sem = posix::NamedSemaphore::create(posix::Ipc::real(), name_);
    ASSERT_NE(sem, nullptr);
    EXPECT_TRUE(posix::postByName(posix::Ipc::real(), name_));
    EXPECT_TRUE(sem->waitFor(1s));
    EXPECT_FALSE(sem->waitFor(1ms));
}

TEST_F(NamedSemaphoreTest, PostByNameNeverCreates) {
    EXPECT_FALSE(posix::postByName(posix::Ipc::real(), name_));
    struct stat st {};
    EXPECT_NE(stat(semPath(name_).c_str(), &st), 0);
}

TEST_F(NamedSemaphoreTest, UnlinkRemovesTheNameButKeepsTheHandle) {
    auto sem = posix::NamedSemaphore::create(posix::Ipc::real(), name_);
    ASSERT_NE(sem, nullptr);
    sem->unlink();
    EXPECT_FALSE(posix::postByName(posix::Ipc::real(), name_));
    sem->post();
    EXPECT_TRUE(sem->waitFor(1s));
}

}  // namespace
