#include "ScaleInUse.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// An item lowered onto the pan, or lifted off it, by hand.
constexpr double LoweringS = 0.3;
// The pan's swing once the load has landed: a few times a second, starting
// at a fiftieth of the change and gone within a second.
constexpr double SwingHz = 3.0;
constexpr double SwingShare = 0.02;
constexpr double SwingDecayS = 0.15;
// The items put on.
constexpr double LightestItemKg = 0.1;
constexpr double HeaviestItemKg = 5.0;
// How often a second item joins one already on the pan.
constexpr double SecondItemChance = 0.3;

double uniform(std::mt19937 &random, double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(random);
}

} // namespace

ScaleInUse::ScaleInUse(std::uint32_t seed) : m_plan(seed), m_noise(seed ^ 0x9E3779B9u)
{
    // Empty for a first rest.
    m_nextS = uniform(m_plan, ShortestRestS, LongestRestS);
}

void ScaleInUse::planNext()
{
    const double fromKg = m_current.toKg;
    double toKg = 0;
    const bool roomForMore = fromKg + LightestItemKg <= MostKg;
    if (m_items == 0 || (m_items == 1 && roomForMore && uniform(m_plan, 0, 1) < SecondItemChance)) {
        m_itemKg[m_items] =
            uniform(m_plan, LightestItemKg, std::min(HeaviestItemKg, MostKg - fromKg));
        ++m_items;
        toKg = fromKg + m_itemKg[m_items - 1];
    } else {
        // The last item put on comes off first.
        --m_items;
        toKg = m_items == 0 ? 0.0 : m_itemKg[0];
    }
    m_current = {m_nextS, fromKg, toKg};
    m_nextS += LoweringS + uniform(m_plan, ShortestRestS, LongestRestS);
}

double ScaleInUse::loadAt(double seconds)
{
    while (seconds >= m_nextS)
        planNext();
    const double since = std::max(0.0, seconds - m_current.startS);
    const double change = m_current.toKg - m_current.fromKg;
    if (since < LoweringS)
        return m_current.fromKg + change * since / LoweringS;
    const double swing = since - LoweringS;
    return m_current.toKg + SwingShare * change * std::exp(-swing / SwingDecayS) *
                                std::sin(2 * std::numbers::pi * SwingHz * swing);
}

double ScaleInUse::sample(double seconds)
{
    return loadAt(seconds) + std::normal_distribution<double>(0.0, NoiseKg)(m_noise);
}
