// What the bridge says about the cards, as the core watches it.
#include <sys/wait.h>
#include <unistd.h>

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
    int held[2], done[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) { // holds card 0 until told to end
        char c = QDX5120_OpenDevice(0) != nullptr ? 'y' : 'n';
        (void)!::write(held[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(held[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    station::TransferWatch watch;
    EXPECT_TRUE(watch.NewLines().empty());
    for (int opening = 0; opening < 2; ++opening) {
        CardHandle card = QDX5120_OpenDevice(0);
        const std::vector<std::string> lines = watch.NewLines();
        ASSERT_EQ(lines.size(), 1u) << "opening " << opening;
        EXPECT_EQ(station::InUseBy(lines[0]), "process " + std::to_string(holder) + " (station_tests)");
        QDX5120_CloseDevice(card);
    }

    ASSERT_EQ(ch365sim_set_fault(1, CH365SIM_FAULT_GONE, 1), 0);
    EXPECT_EQ(QDX5120_OpenDevice(1), nullptr);
    EXPECT_EQ(watch.NewLines(),
              std::vector<std::string>{"ch365sim: card 1: the card is no longer there (removed or powered off)"});
    EXPECT_TRUE(watch.NewLines().empty());

    (void)!::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    for (int fd : {held[0], held[1], done[0], done[1]})
        ::close(fd);
    ch365sim_reset();
}

} // namespace
