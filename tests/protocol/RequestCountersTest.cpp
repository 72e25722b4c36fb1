/*
 * Checks two kinds of 32-bit counter that signal through a change of value. A request counter
 * reserves 0 for "never asked", and a server compares it with the last value it served. A change
 * counter may pass through 0, and each watcher keeps its own last seen value, so one reader does
 * not use up a change for another.
 */
#include "protocol/RequestCounters.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestSeq, IncrementSkipsZeroOnWrap) {
    struct Case {
        std::uint32_t from, to;
    } cases[] = {{0, 1}, {1, 2}, {0xFFFFFFFEu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(rt::nextRequestSeq(c.from), c.to) << c.from;
        std::uint32_t field = c.from;
        EXPECT_EQ(rt::bumpRequestSeq(field), c.to);
        EXPECT_EQ(field, c.to);
    }
}

TEST(RequestSeq, ServedWhenNonZeroAndDifferentFromLastServed) {
    struct Case {
        std::uint32_t seq, lastServed;
        bool pending;
    } cases[] = {
        {0, 0, false},           // never asked
        {0, 7, false},           // 0 is never a request, even after others were served
        {1, 0, true},            // first request
        {5, 5, false},           // already served
        {6, 5, true},            // a new request
        {7, 5, true},            // two increments before the server looked: one pending request
        {1, 0xFFFFFFFFu, true},  // the requester wrapped, skipping 0
    };
    for (const auto& c : cases) EXPECT_EQ(rt::isPendingRequest(c.seq, c.lastServed), c.pending) << c.seq << "/" << c.lastServed;
}

TEST(RequestSeq, TwoIncrementsBeforeTheServerLooksAreServedOnce) {
    // Two bumps take seq to 2. The first pass serves it and sets ack to 2, and the other passes
    // find both equal.
    std::uint32_t seq = 0, ack = 0;
    rt::bumpRequestSeq(seq);
    rt::bumpRequestSeq(seq);
    int served = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const std::uint32_t now = rt::load(seq);
        if (rt::isPendingRequest(now, rt::load(ack))) {
            ++served;
            // Acknowledges the value that was tested and not a fresh read, so a request made in
            // between would still differ from ack and stay pending.
            rt::store(ack, now);
        }
    }
    EXPECT_EQ(served, 1);
    EXPECT_EQ(ack, 2u);
}

TEST(ChangeCounter, WrapsThroughZeroAndEveryReaderSeesEachChangeOnce) {
    std::uint32_t generation = 0xFFFFFFFFu;
    // Both watchers start from the current value, so nothing is reported until the counter moves.
    rt::ChangeWatcher poller(generation), router(generation);
    EXPECT_FALSE(poller.changed(generation));

    EXPECT_EQ(rt::bumpChangeCounter(generation), 0u);  // a change, even though the value is 0
    EXPECT_TRUE(poller.changed(generation));
    EXPECT_FALSE(poller.changed(generation));
    EXPECT_TRUE(router.changed(generation)) << "readers act independently on the same change";

    rt::bumpChangeCounter(generation);
    EXPECT_TRUE(poller.changed(generation));
    EXPECT_EQ(poller.lastSeen(), 1u);
}

}  // namespace
