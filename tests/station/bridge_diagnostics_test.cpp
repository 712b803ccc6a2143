// What the bridge says about the cards, as the core watches it.
#include <string>
#include <vector>

#include "fixture.h"
#include "station/bridge_diagnostics.h"

namespace {

using stationtest::FolderTest;

class Watch : public FolderTest {};

// A watch tells each new line once, whatever its place in the bridge's
// text: a removed card's line stands ahead of the lines told before it.
TEST_F(Watch, TellsNewLinesWhereverTheBridgeKeepsThem)
{
    const std::string ini = "[sim]\nstate_dir = state\n[card.0]\ndevice_id = 0x5120E6B1\n"
                            "[card.1]\ndevice_id = 0x5120E6B1\n";
    ASSERT_EQ(ch365sim_load_config_string(ini.c_str(), m_program.c_str()), 0) << ch365sim_last_error();
    const stationtest::CardHolder holder(0);
    ASSERT_TRUE(holder.holds());

    station::TransferWatch watch;
    EXPECT_TRUE(watch.NewLines().empty());
    for (int opening = 0; opening < 2; ++opening) {
        CardHandle card = QDX5120_OpenDevice(0);
        const std::vector<std::string> lines = watch.NewLines();
        ASSERT_EQ(lines.size(), 1u) << "opening " << opening;
        const std::string holderText = "process " + std::to_string(holder.pid()) + " (station_tests)";
        EXPECT_EQ(station::CardHolder(0), holderText);
        EXPECT_NE(lines[0].find(holderText), std::string::npos) << lines[0];
        QDX5120_CloseDevice(card);
    }

    ASSERT_EQ(ch365sim_set_fault(1, CH365SIM_FAULT_GONE, 1), 0);
    EXPECT_EQ(QDX5120_OpenDevice(1), nullptr);
    EXPECT_EQ(watch.NewLines(),
              std::vector<std::string>{"ch365sim: card 1: the card is no longer there (removed or powered off)"});
    EXPECT_TRUE(watch.NewLines().empty());

    ch365sim_reset();
}

} // namespace
