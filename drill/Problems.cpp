/*
 * Draws five multiplication problems through a caller-given draw function, backed by one shared
 * Mersenne Twister seeded from the clock or from a fixed value.
 */
#include "Problems.h"

#include <chrono>
#include <random>

namespace {
std::mt19937 &engine()
{
    // Every draw in the program advances this one function-local engine.
    static std::mt19937 generator;
    return generator;
}
} // namespace

std::array<ProblemSlot, 5> drawProblems(const DrawBelow &draw)
{
    std::array<ProblemSlot, 5> problems;
    for (ProblemSlot &slot : problems) {
        // Multiplicand 0 to 99, then multiplier 0 to 9; this call order fixes which problems a
        // seed yields.
        slot.Multiplicand = draw(100);
        slot.Multiplier = draw(10);
        slot.Product = slot.Multiplicand * slot.Multiplier;
    }
    return problems;
}

void seedRandomFromClock()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Only the low 32 bits of the nanosecond count survive the cast.
    seedRandom(static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

void seedRandom(std::uint32_t seed)
{
    engine().seed(seed);
}

std::int32_t randomBelow(std::int32_t bound)
{
    return std::uniform_int_distribution<std::int32_t>(0, bound - 1)(engine());
}
