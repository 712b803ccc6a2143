// Opening a card for this program, and why one does not open.
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "station/card_open.h"

namespace {

using stationtest::FolderTest;

class CardOpen : public FolderTest {
protected:
    void TearDown() override
    {
        ch365sim_reset();
        FolderTest::TearDown();
    }
    void loadCards(const std::string &ini)
    {
        ch365sim_reset();
        ASSERT_EQ(ch365sim_load_config_string(ini.c_str(), m_program.c_str()), 0) << ch365sim_last_error();
    }
};

station::OpenProblem problemNamed(const std::string &name)
{
    if (name == "no card")
        return station::OpenProblem::NoCard;
    if (name == "other model")
        return station::OpenProblem::OtherModel;
    ADD_FAILURE() << "no problem named " << name;
    return station::OpenProblem::None;
}

// The cases that Python's open() holds its messages to as well.
TEST_F(CardOpen, CardsThatDoNotOpenAreToldWhy)
{
    std::ifstream in(QDX_TEST_DATA "/open_problems.json");
    const nlohmann::json cases = nlohmann::json::parse(in);
    ASSERT_FALSE(cases.empty());
    for (const nlohmann::json &c : cases) {
        SCOPED_TRACE(c["what"].get<std::string>());
        loadCards(c["ini"]);
        const uint32_t index = c["index"];
        const station::CardOpening opening = station::OpenCard(index);
        EXPECT_EQ(opening.handle, nullptr);
        EXPECT_EQ(opening.problem, problemNamed(c["problem"]));
        EXPECT_EQ(station::OpenProblemText(index, opening), c["message"].get<std::string>());
    }
}

// A card that another program holds counts and identifies; it is not taken,
// and it is told who holds it, in the bridge's line.  Opened for its
// identity, its handle stays open.
TEST_F(CardOpen, CardAnotherProgramHoldsIsNotTaken)
{
    const std::string ini = "[sim]\nstate_dir = state\n[card.0]\ndevice_id = 0x5120E6B1\n";
    loadCards(ini);
    {
        const testsupport::CardHolder holder(0);
        ASSERT_TRUE(holder.holds());
        const std::string who = "process " + std::to_string(holder.pid()) + " (station_tests)";
        for (int opening = 0; opening < 2; ++opening) {
            SCOPED_TRACE(opening);
            const station::CardOpening held = station::OpenCard(0);
            EXPECT_EQ(held.handle, nullptr);
            EXPECT_EQ(held.problem, station::OpenProblem::HeldElsewhere);
            EXPECT_EQ(held.holder, who);
            EXPECT_NE(held.inUseLine.find(" " + who + ";"), std::string::npos) << held.inUseLine;
            EXPECT_EQ(station::OpenProblemText(0, held), "card 0 cannot be used: " + held.inUseLine);
        }
        const station::CardOpening identity = station::OpenCard(0, station::OpenFor::Identity);
        ASSERT_NE(identity.handle, nullptr);
        EXPECT_EQ(identity.holder, who);
        EXPECT_GE(QDX5120_GetBaseAddr(identity.handle), 0);
        QDX5120_CloseDevice(identity.handle);
    }

    // Free once the holder has ended.
    const station::CardOpening free = station::OpenCard(0);
    ASSERT_NE(free.handle, nullptr);
    EXPECT_EQ(free.problem, station::OpenProblem::None);
    EXPECT_EQ(station::OpenProblemText(0, free), "");
    EXPECT_EQ(QDX5120_DOAll(free.handle, 0x12345678), QDX5120_OK);
    QDX5120_CloseDevice(free.handle);
}

// The library counts the cards that open one after the other from 0; a
// board past a gap (a card gone from its slot) is still looked at.
TEST_F(CardOpen, LastIndexLooksPastAGap)
{
    const std::string card = "device_id = 0x5120E6B1\n";
    loadCards("[card.0]\n" + card + "[card.1]\n" + card + "[card.2]\n" + card);
    EXPECT_EQ(station::LastCardIndex(QDX5120_GetCardCount()), 2);
    ASSERT_EQ(ch365sim_set_fault(1, CH365SIM_FAULT_GONE, 1), 0);
    ASSERT_EQ(QDX5120_GetCardCount(), 1);
    EXPECT_EQ(station::LastCardIndex(1), 2);
    loadCards("");
    EXPECT_EQ(station::LastCardIndex(QDX5120_GetCardCount()), -1);
}

} // namespace
