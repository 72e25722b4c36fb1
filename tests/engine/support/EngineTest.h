#pragma once
// Base fixture: every test starts from the engine client's state at program start and leaves
// the replaceable calls, the poll sleep and the log as it found them.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/engine/EngineEnvironment.h"
#include "app/engine/StatsSnapshot.h"
#include "tests/engine/support/EngineLogCapture.h"
#include "tests/engine/support/ScriptedIpc.h"

namespace enginetest {

// Prints a parameterised case as its `label` (bring it in with `using enginetest::PrintTo;` in the
// namespace of the case type).
template <class Case>
    requires requires(const Case& c) { c.label; }
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

// Names parameterised cases after their `label` member.
struct ByLabel {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& param) const {
        return param.param.label;
    }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { engine::resetSnapshotState(); }
    void TearDown() override {
        engine::resetSnapshotState();  // before the replaceable calls go: the attachment uses them
        engine::setIpc(nullptr);
        engine::setPollSleep({});
    }

    // Routes the client's shared-memory calls through `calls_`, which outlives TearDown (an
    // attachment made through it is released there).
    ScriptedIpc& scriptedIpc() {
        engine::setIpc(&calls_);
        return calls_;
    }

    ScriptedIpc calls_;
    EngineLogCapture log_;
};

}  // namespace enginetest
