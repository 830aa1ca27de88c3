// A short soak through the whole emulated system (the full 16 MiB is
// com_soak_bench): every byte back once and in order at both speeds.
#include "com_soak.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace reliability {
namespace {

class Soak : public testing::TestWithParam<std::uint32_t> {};

TEST_P(Soak, EveryByteComesBackOnceAndInOrder)
{
    ComSoak soak;
    const std::uint64_t bytes = GetParam() == 9600 ? 3000 : 12000;
    SoakFigures f = soak.run(bytes, GetParam(), GetParam());
    std::fprintf(stdout, "%u bps: %llu sent, %llu back, %llu in order, %.2f s emulated, %llu pauses, %llu interval changes\n",
                GetParam(), (unsigned long long)f.sent, (unsigned long long)f.received,
                (unsigned long long)f.in_order, f.emulated_seconds, (unsigned long long)f.jitter_pauses,
                (unsigned long long)f.interval_changes);
    EXPECT_FALSE(f.timed_out);
    EXPECT_EQ(f.first_difference, "");
    EXPECT_EQ(f.received, bytes);
    EXPECT_EQ(f.in_order, bytes);
    EXPECT_GT(f.jitter_pauses + f.interval_changes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Speeds, Soak, testing::Values(9600u, 57600u),
                         [](const auto& info) { return std::to_string(info.param); });

} // namespace
} // namespace reliability
