// The layer model: transactions decide whether a write animates, animations run on the platform
// clock, and every write is counted.

#include <gtest/gtest.h>

#include "app/panel/layers/Layer.h"
#include "platform/clock/Clock.h"

namespace layers {
namespace {

// Nanoseconds in a millisecond, as the manual clock advances in nanoseconds.
constexpr std::int64_t kMs = 1'000'000;

// The member order matters: clock_ must exist before scoped_ takes it, and as members are
// destroyed in reverse, the layer goes first and the clock last. Time moves just when a test
// advances it, so the expected values are exact.
class LayerTest : public ::testing::Test {
protected:
    std::int64_t now() const { return clock_.steadyNanos(); }
    platform::ManualClock clock_;
    platform::ScopedClock scoped_{clock_};
    Layer layer_;
};

// No clock step separates the writes from the checks, so the presented values can equal the new
// ones only if no animation lies between them.
TEST_F(LayerTest, ActionsDisabledApplyAtOnce) {
    Transaction tx;
    Transaction::setDisableActions(true);
    layer_.setOpacity(0.2);
    layer_.setBackgroundColor({1, 0, 0, 1});
    layer_.setFrame(Rect{{1, 2}, {3, 4}});
    layer_.setTransform({1, 0.5});
    EXPECT_FALSE(layer_.isAnimating(now()));
    EXPECT_EQ(layer_.animationsStarted(), 0u);
    EXPECT_DOUBLE_EQ(layer_.presentationOpacity(now()), 0.2);
    EXPECT_EQ(layer_.presentationBackgroundColor(now()), (Color{1, 0, 0, 1}));
    EXPECT_EQ(layer_.presentationFrame(now()), (Rect{{1, 2}, {3, 4}}));
    EXPECT_DOUBLE_EQ(layer_.presentationTransform(now()).y, 0.5);
}

TEST_F(LayerTest, AnAnimationStepsWithTheClockAndEndsAtTheModelValue) {
    {
        // The duration applies to writes inside this scope. The animation it starts carries on
        // after the scope has ended.
        Transaction tx;
        Transaction::setAnimationDuration(0.4);
        layer_.setOpacity(0.0);
    }
    EXPECT_DOUBLE_EQ(layer_.opacity(), 0.0);  // the model changes at once
    // No time has passed yet, so the screen still shows the starting opacity of 1.0 although the
    // model already holds 0.0.
    EXPECT_DOUBLE_EQ(layer_.presentationOpacity(now()), 1.0);
    clock_.advanceNanos(200 * kMs);
    EXPECT_NEAR(layer_.presentationOpacity(now()), 0.5, 1e-9);  // half-way of an ease in and out
    clock_.advanceNanos(100 * kMs);
    // At 300 of 400 ms the value is checked by range, which leaves the exact shape of the curve
    // open.
    const double late = layer_.presentationOpacity(now());
    EXPECT_GT(late, 0.0);
    EXPECT_LT(late, 0.5);
    EXPECT_TRUE(layer_.isAnimating(now()));
    // The steps of 200, 100 and 100 ms add up to the full 400 ms; at exactly that moment the
    // animation counts as finished.
    clock_.advanceNanos(100 * kMs);
    EXPECT_FALSE(layer_.isAnimating(now()));
    EXPECT_DOUBLE_EQ(layer_.presentationOpacity(now()), 0.0);
}

TEST_F(LayerTest, ARetargetedAnimationStartsFromWhatIsOnScreen) {
    Transaction tx;
    Transaction::setAnimationDuration(1.0);
    layer_.setShadowOpacity(1.0);
    clock_.advanceNanos(500 * kMs);
    const double midway = layer_.presentationShadowOpacity(now());
    EXPECT_NEAR(midway, 0.5, 1e-9);
    // The model already holds 1.0 here while the screen shows about 0.5. Starting the new
    // animation from the model would make the shadow jump.
    layer_.setShadowOpacity(0.0);
    EXPECT_NEAR(layer_.presentationShadowOpacity(now()), midway, 1e-9);  // no jump
    // Retargeting counts as a second animation, not as a continuation of the first.
    EXPECT_EQ(layer_.animationsStarted(), 2u);
    // A write with actions disabled cuts the running animation short.
    Transaction::setDisableActions(true);
    layer_.setShadowOpacity(0.7);
    EXPECT_DOUBLE_EQ(layer_.presentationShadowOpacity(now()), 0.7);
    EXPECT_FALSE(layer_.isAnimating(now()));
}

TEST_F(LayerTest, NestedTransactionsRestoreTheEnclosingSettings) {
    {
        Transaction outer;
        Transaction::setDisableActions(true);
        {
            Transaction inner;
            EXPECT_TRUE(Transaction::disableActions());  // inherited
            Transaction::setDisableActions(false);
            // Both inner settings must end with the inner scope. The write below happens under
            // them, so it animates for 50 ms although the outer scope has actions disabled.
            Transaction::setAnimationDuration(0.05);
            layer_.setOpacity(0.5);
        }
        EXPECT_TRUE(Transaction::disableActions());
        EXPECT_DOUBLE_EQ(Transaction::animationDuration(), Transaction::kDefaultDuration);
        // Runs under the restored outer setting and so applies at once; the count of 1 further
        // down belongs to the inner opacity write alone.
        layer_.setBackgroundColor({0, 1, 0, 1});
    }
    EXPECT_FALSE(Transaction::disableActions());
    EXPECT_EQ(layer_.animationsStarted(), 1u);
    Transaction::setDisableActions(true);  // outside every scope: would never be undone
    EXPECT_FALSE(Transaction::disableActions());
    // Advancing by exactly 50 ms shows that the opacity animation kept the inner duration instead
    // of picking up the default after the scope closed.
    clock_.advanceNanos(50 * kMs);
    EXPECT_FALSE(layer_.isAnimating(now()));
}

// A layer starts with opacity 1.0, so even the first write changes nothing. Writes are counted
// before or regardless of that comparison, animations are not.
TEST_F(LayerTest, AnUnchangedValueStartsNoAnimationButCountsAWrite) {
    layer_.setOpacity(1.0);
    layer_.setOpacity(1.0);
    EXPECT_EQ(layer_.animationsStarted(), 0u);
    EXPECT_EQ(layer_.writeCount(Property::Opacity), 2u);
    EXPECT_EQ(layer_.totalWriteCount(), 2u);
}

TEST_F(LayerTest, ASublayersAnimationKeepsItsTreeAnimatingAndChangesReachTheRoot) {
    int changes = 0;
    layer_.setChangeHandler([&] { ++changes; });
    Layer* sub = layer_.addSublayer();
    Layer* subsub = sub->addSublayer();
    EXPECT_EQ(sub->superlayer(), &layer_);
    // Building the tree may itself report changes, so the count is taken afterwards and the color
    // write is measured against it.
    const int afterBuild = changes;
    // No transaction is open, so the default settings apply and the write animates. The change is
    // made two levels down to show that it passes through the middle layer.
    subsub->setBackgroundColor({0, 0, 1, 1});
    EXPECT_EQ(changes, afterBuild + 1);
    EXPECT_TRUE(layer_.isAnimating(now()));
    // isAnimating takes the time as an argument, so a later moment can be asked about without
    // moving the clock.
    EXPECT_FALSE(layer_.isAnimating(now() + 300 * kMs));
    layer_.removeAllSublayers();
    EXPECT_TRUE(layer_.sublayers().empty());
    // The clock has not moved, so the color animation would still be running; the root stops
    // animating because the sublayers are gone. The sub and subsub pointers must not be used from
    // here on.
    EXPECT_FALSE(layer_.isAnimating(now()));
}

}  // namespace
}  // namespace layers
