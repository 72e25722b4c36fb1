#pragma once
// Base fixture: every test starts from the engine client's state at program start and leaves
// the replaceable calls, the poll sleep and the log as it found them.

#include <gtest/gtest.h>

#include <string>

#include "app/engine/EngineEnvironment.h"
#include "app/engine/StatsSnapshot.h"
#include "tests/engine/support/EngineLogCapture.h"

namespace enginetest {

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

    EngineLogCapture log_;
};

}  // namespace enginetest
