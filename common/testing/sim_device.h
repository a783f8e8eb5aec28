// A simulated device on a pseudo-terminal for one test: the model on the
// simulator harness, with an optional fault plan. Only for tests that link
// kv_sim_harness.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "harness.h"

namespace kv::test_support {

template <class Model>
class SimDevice {
public:
    template <class Options>
    explicit SimDevice(Options options, kv::sim::FaultPlan fault = {}) {
        auto model = std::make_unique<Model>(std::move(options));
        model_ = model.get();
        kv::sim::HarnessOptions harnessOptions;
        harnessOptions.fault = fault;
        harness_ = std::make_unique<kv::sim::Harness>(std::move(model), harnessOptions);
        std::string error;
        EXPECT_TRUE(harness_->start(&error)) << error;
    }
    const std::string& port() const { return harness_->toolPath(); }
    Model& model() { return *model_; }
    const Model& model() const { return *model_; }

private:
    std::unique_ptr<kv::sim::Harness> harness_;
    Model* model_ = nullptr;
};

}  // namespace kv::test_support
