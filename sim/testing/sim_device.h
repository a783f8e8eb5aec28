// A simulated device on a pseudo-terminal for one test: the model on the
// simulator harness, started at once. Only for tests that link
// kv_sim_harness.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "sim/harness/harness.h"

namespace kv::test_support {

template <class Model>
class SimDevice {
public:
    // A device that fails to start is a test failure.
    template <class Options>
    explicit SimDevice(Options options, kv::sim::FaultPlan fault = {})
        : SimDevice(std::move(options), withFault(fault)) {}

    // With error given, a failure to start is left in *error for the caller
    // to report (cells run on worker threads); without, it is a test failure.
    template <class Options>
    SimDevice(Options options, kv::sim::HarnessOptions harnessOptions, std::string* error = nullptr) {
        auto model = std::make_unique<Model>(std::move(options));
        model_ = model.get();
        harness_ = std::make_unique<kv::sim::Harness>(std::move(model), std::move(harnessOptions));
        std::string reason;
        started_ = harness_->start(error != nullptr ? error : &reason);
        if (error == nullptr) {
            EXPECT_TRUE(started_) << reason;
        }
    }

    bool started() const { return started_; }
    const std::string& port() const { return harness_->toolPath(); }
    Model& model() { return *model_; }
    const Model& model() const { return *model_; }
    kv::sim::Harness& harness() { return *harness_; }
    const kv::sim::Harness& harness() const { return *harness_; }
    void stop() { harness_->stop(); }

private:
    static kv::sim::HarnessOptions withFault(kv::sim::FaultPlan fault) {
        kv::sim::HarnessOptions options;
        options.fault = fault;
        return options;
    }

    std::unique_ptr<kv::sim::Harness> harness_;
    Model* model_ = nullptr;
    bool started_ = false;
};

}  // namespace kv::test_support
