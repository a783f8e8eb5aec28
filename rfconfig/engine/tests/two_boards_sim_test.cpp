// Two RF engines at once in one process, each on its own simulated board
// through its own connection: each finds its own board, and what each writes
// lands on its board only.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/serial/connection.h"
#include "rfconfig/engine/rf_engine.h"
#include "rfconfig/engine/testing/recording_rf_effects.h"
#include "sim/rf/rf_board_model.h"
#include "sim/testing/sim_device.h"

namespace kv::rf {
namespace {

using kv::sim::RfBoardKind;
using kv::sim::RfBoardModel;
using kv::sim::RfBoardOptions;

RfBoardOptions boardOf(RfBoard board) {
    RfBoardOptions o;
    o.kind = board == RfBoard::Transmitter ? RfBoardKind::Transmitter : RfBoardKind::Receiver;
    return o;
}

struct Station {
    explicit Station(RfBoard b) : board(b), device(boardOf(b)) { EXPECT_TRUE(port.Open(device.port()).ok()); }
    RfBoard board;
    kv::test_support::SimDevice<RfBoardModel> device;
    kv::serial::Connection port;
    RfLink link{port};
    testing::RecordingRfEffects effects;

    // Probe, query and typical values, a few times over.
    std::vector<uint8_t> types;
    std::vector<std::string> failures;
    void work() {
        for (int round = 0; round < 3; ++round) {
            types.push_back(ProbeDeviceType(link));
            RfPage page(board, link, effects);
            for (const RfResult& r : {page.QuerySettings(), page.ApplyTypicalSettings()}) {
                if (!r.ok()) failures.push_back(r.message);
                if (!r.mismatches.empty()) failures.push_back("mismatch " + std::string(r.mismatches.front().key));
            }
        }
    }
};

TEST(TwoBoards, EachEngineDrivesItsOwnBoardAtOnce) {
    Station tx(RfBoard::Transmitter);
    Station rx(RfBoard::Receiver);
    std::thread a([&] { tx.work(); });
    std::thread b([&] { rx.work(); });
    a.join();
    b.join();

    for (Station* s : {&tx, &rx}) {
        const uint8_t expected = s->board == RfBoard::Transmitter ? 3 : 4;
        EXPECT_EQ(s->types, std::vector<uint8_t>(3, expected));
        EXPECT_EQ(s->failures, std::vector<std::string>{});
        EXPECT_TRUE(s->effects.boxes().empty());
        // The board holds its own typical values, byte for byte.
        const RfBoardModel::Store store = s->device.model().store();
        for (const kv::serial::S_ProtocolDataDef& item : TypicalRequest(s->board).items) {
            const size_t count = kv::serial::ItemDataSize(item);
            const auto id = static_cast<uint16_t>(item.identifier & 0xFFFF);
            ASSERT_TRUE(store.count(id)) << id;
            EXPECT_EQ(store.at(id), std::vector<uint8_t>(item.data.begin(), item.data.begin() + long(count))) << id;
        }
        EXPECT_TRUE(s->port.IsOpen());
        EXPECT_FALSE(s->port.HungUp());
    }
}

}  // namespace
}  // namespace kv::rf
