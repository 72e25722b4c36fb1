// Every popup row round-trips through the real plug-in: a person's choice of each item stores the
// row's key and reaches the plug-in, the plug-in's value comes back into the row by the
// read-back once the hold has passed, and no other row of the block moves.

#include <QComboBox>
#include <algorithm>
#include <map>
#include <optional>

#include "app/engine/EngineClient.h"
#include "tests/settings/support/AccordionSim.h"

namespace settingstest {
namespace {

using settings::FieldId;
using settings::RowId;
namespace key = settings::key;

enum class KeyForm { Tag, Flag, Strength, NoKey };
// How the plug-in's value is seen: the row after the read-back, or a getter the panel's own
// refresh reads (rows it shows itself), or only the primer (standby).
enum class Seen { ReadBack, Getter, Primer, KeyOnly };

// The item that takes its value from a field, and what a person types there after choosing it.
struct Custom {
    qlonglong tag;
    FieldId field;
    const char* typed;
    double value;
};

struct RowCase {
    const char* name;
    RowId row;
    const char* key;
    KeyForm form;
    Seen seen;
    std::int64_t (*getter)() = nullptr;
    std::optional<Custom> custom = std::nullopt;
};

std::int64_t g(std::uint32_t v) { return static_cast<std::int64_t>(v); }

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const RowCase kRows[] = {
    {"SampleRate", RowId::SampleRate, key::SampleRateRequest, KeyForm::Tag, Seen::Getter, [] { return g(QuorraToneRTVirtualSampleRateHz()); }},
    {"ClockMode", RowId::ClockMode, key::ClockMode, KeyForm::Tag, Seen::Getter, [] { return g(QuorraToneRTClockMode()); }},
    {"RateFallback", RowId::RateFallback, key::RateFallback, KeyForm::Tag, Seen::Getter, [] { return g(QuorraToneRTRateFallbackPolicy()); }},
    {"FixedTarget", RowId::FixedTarget, key::FixedTargetFrames, KeyForm::Tag, Seen::ReadBack, nullptr, Custom{-2, FieldId::FixedTarget, "100", 100}},
    {"ReportedLat", RowId::ReportedLat, key::MirrorLatency, KeyForm::Tag, Seen::ReadBack, nullptr, Custom{2, FieldId::CustomLatency, "300", 2}},
    {"ReportedSaf", RowId::ReportedSaf, key::VirtualSafetyMode, KeyForm::Tag, Seen::ReadBack, nullptr, Custom{2, FieldId::CustomSafety, "12", 2}},
    {"SafOffset", RowId::SafOffset, key::SafetyOffset, KeyForm::Tag, Seen::ReadBack, nullptr, Custom{-2, FieldId::SafetyOffset, "-100", -100}},
    {"RouterMode", RowId::RouterMode, key::RouterMode, KeyForm::Tag, Seen::ReadBack},
    {"VirtualBuffer", RowId::VirtualBuffer, key::VirtualBufferFrames, KeyForm::Tag, Seen::ReadBack},
    {"DeviceBuffer", RowId::DeviceBuffer, key::OutputBufferFrames, KeyForm::Tag, Seen::ReadBack},
    {"SyncMode", RowId::ClockPath, key::ClockPath, KeyForm::Tag, Seen::ReadBack},
    {"PllCorrection", RowId::PllEnable, key::PllEnabled, KeyForm::Flag, Seen::ReadBack},
    {"PllLearning", RowId::PllLearning, key::PllLearningEnabled, KeyForm::Flag, Seen::ReadBack},
    {"RatePll", RowId::PllRate, key::PllRateEnabled, KeyForm::Flag, Seen::ReadBack},
    {"PhasePll", RowId::PllPhase, key::PllPhaseEnabled, KeyForm::Flag, Seen::ReadBack},
    {"PllStrength", RowId::PllStrength, key::PllStrength, KeyForm::Strength, Seen::ReadBack, nullptr, Custom{-1, FieldId::PllStrength, "1.37", 1.37}},
    {"PhaseOverlap", RowId::PhaseOverlap, key::PhaseOnlyOverlap, KeyForm::Tag, Seen::ReadBack},
    {"PublishChunk", RowId::PublishChunk, nullptr, KeyForm::NoKey, Seen::ReadBack},
    {"PlaybackStandby", RowId::PlaybackStandby, key::LowLatencyMode, KeyForm::Tag, Seen::Primer},
    {"PhaseTarget", RowId::PhaseTarget, key::PhaseTargetFrames, KeyForm::Tag, Seen::KeyOnly},
    {"LatencySnap", RowId::LatencySnap, key::LatencyStrategy, KeyForm::Tag, Seen::ReadBack},
    {"CapAutoLead", RowId::CapAutoLead, key::CapAutoLeadMax, KeyForm::Tag, Seen::ReadBack},
    {"ConcealThreshold", RowId::ConcealThreshold, key::ConcealSlidingThreshold, KeyForm::Tag, Seen::ReadBack},
};
// clang-format on

class RowTableTest : public AccordionSimTest, public ::testing::WithParamInterface<RowCase> {
protected:
    void SetUp() override {
        AccordionSimTest::SetUp();
        speed_ = 20;
        bootPlugin();
        if (HasFatalFailure()) return;
        // Audio playing, so the clock servo takes its requests.
        play({audioserver::TestSignal::Kind::Sine, 440, 0, 1, 0.25, 0.25});
    }
    std::map<RowId, qlonglong> otherTags(RowId except) const {
        std::map<RowId, qlonglong> m;
        for (const auto& r : settings::popupRows())
            if (r.id != except && popup(r.id)) m[r.id] = tag(r.id);
        return m;
    }
    bool supportedRate(qlonglong hz) const {
        const auto rates = GetAvailableNominalSampleRates(QuorraToneRTOutputDeviceID());
        return std::find(rates.begin(), rates.end(), static_cast<UInt32>(hz)) != rates.end();
    }
    // Read-backs on the panel's tick until the row shows `want` (the plug-in applies some
    // requests on its control thread).
    bool readBackShows(RowId row, qlonglong want) {
        for (int i = 0; i < 40; ++i) {
            accordion_->syncDriverBackedControlsIfAvailable();
            if (tag(row) == want) return true;
            run(0.25);
        }
        return false;
    }
};

TEST_P(RowTableTest, EachItemIsStoredSentAndReadBack) {
    if (HasFatalFailure()) return;
    const RowCase& c = GetParam();
    build();
    QComboBox* p = popup(c.row);
    ASSERT_NE(p, nullptr);
    ASSERT_GT(p->count(), 1);
    // Follow Fixed Target reads back as itself only while a fixed target other than the
    // hardware's latency is set.
    if (c.row == RowId::ReportedLat) choose(RowId::FixedTarget, 16);
    const auto before = otherTags(c.row);
    int chosen = 0;
    for (int i = 0; i < p->count(); ++i) {
        const qlonglong t = p->itemData(i).toLongLong();
        SCOPED_TRACE(c.name + std::string(" item ") + std::to_string(t));
        // Only the rates the output supports are enabled in the panel; a person picks no other.
        if (c.row == RowId::SampleRate && !supportedRate(t)) continue;
        ++chosen;
        host_.calls.clear();
        primerCalls().clear();
        choose(c.row, t);
        const bool custom = c.custom && c.custom->tag == t;
        // The custom values are ones no item carries, so "Custom" reads back as itself.
        if (custom) type(c.custom->field, c.custom->typed);
        switch (c.form) {
        case KeyForm::Tag: {
            std::int64_t want = custom ? static_cast<std::int64_t>(c.custom->value) : t;
            // The fixed target and the offset store frames; their Auto and None items store 0.
            if (!custom && (c.row == RowId::FixedTarget || c.row == RowId::SafOffset)) want = std::max<qlonglong>(t, 0);
            EXPECT_EQ(storedInt(c.key), want);
            break;
        }
        case KeyForm::Flag: EXPECT_EQ(storedInt(c.key), t != 0 ? 1 : 0); break;
        case KeyForm::Strength: EXPECT_DOUBLE_EQ(storedReal(c.key), custom ? c.custom->value : t / 100.0); break;
        case KeyForm::NoKey: break;
        }
        if (c.row == RowId::RouterMode) {
            EXPECT_EQ(storedInt(key::RouterPhaseOnly), t == 1 ? 1 : 0);
        }
        EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "updateUI"), 1) << "one refresh per choice";
        run(settings::kReadBackHoldSeconds + 0.1);
        switch (c.seen) {
        case Seen::ReadBack: EXPECT_TRUE(readBackShows(c.row, t)) << "shows " << tag(c.row); break;
        case Seen::Getter:
            EXPECT_TRUE(waitUntil([&] {
                QuorraToneRTUpdateStatsSnapshot();
                return c.getter() == t;
            })) << "the plug-in holds " << c.getter();
            // The panel's own refresh shows these rows, after the hold its stamp starts.
            EXPECT_EQ(host_.calls.front().rfind("stamp.", 0), 0u);
            break;
        case Seen::Primer:
            ASSERT_FALSE(primerCalls().empty());
            EXPECT_EQ(primerCalls().front().rfind(t == 0 ? "stop" : "start", 0), 0u) << primerCalls().front();
            break;
        case Seen::KeyOnly: break;
        }
        EXPECT_EQ(otherTags(c.row), before) << "another row of the block moved";
    }
    EXPECT_GE(chosen, 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, RowTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RowCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace settingstest
