// Shared fixture of the card library's tests: a fresh bridge double per test
// and a QDX5120 at index 0, base 0xE000, opened with an empty trace.
#ifndef LIBRARY_FIXTURE_H
#define LIBRARY_FIXTURE_H

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "bridge_double.h"
#include "qdx5120.h"

namespace dbl {
inline void PrintTo(const Call &c, std::ostream *os) { *os << describe(c); }
} // namespace dbl

using dbl::Call;
using dbl::Fn;
using Trace = std::vector<Call>;

constexpr uint32_t kBase = 0xE000;

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { dbl::reset(); }
    void TearDown() override
    {
        if (card_ != nullptr)
            QDX5120_CloseDevice(card_);
    }

    // Adds a QDX5120 at index 0 and opens it; the trace starts empty.
    CardHandle open()
    {
        dbl::addCard(0, kBase);
        card_ = QDX5120_OpenDevice(0);
        EXPECT_NE(card_, nullptr);
        dbl::clearTrace();
        return card_;
    }

    static Call rd(Fn fn, uint32_t off, uint32_t value) { return {fn, 0, kBase + off, value}; }
    static Call wr(Fn fn, uint32_t off, uint32_t value) { return {fn, 0, kBase + off, value}; }

    CardHandle card_ = nullptr;
};

#endif
