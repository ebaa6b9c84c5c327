#pragma once

#include <cstdint>
#include <random>

// The simulator's load when it is given none: a scale in use. The pan rests,
// empty or loaded, for several seconds at a time; now and then an item is put
// on (sometimes a second beside it) or taken off, lowered by hand over a few
// tenths of a second, and the pan swings briefly before it settles. The cell
// adds noise well within one division at the default settings, so the scale
// is stable most of the time and a tare sent while it rests is taken.
//
// What happens when is planned from the seed alone, apart from the noise:
// the same seed gives the same scale however often it is sampled.
class ScaleInUse {
public:
    explicit ScaleInUse(std::uint32_t seed);

    // The load one converter sample taken at this time gives, in kg, seconds
    // from the start; call with times that do not go back.
    double sample(double seconds);
    // The load on the pan without the cell's noise.
    double loadAt(double seconds);

    // Standard deviation of the cell's noise: a fifth of a 1 g division.
    static constexpr double NoiseKg = 0.0002;
    // How long the pan rests between changes, at least and at most.
    static constexpr double ShortestRestS = 5.0;
    static constexpr double LongestRestS = 12.0;
    // The heaviest load put on: within the default 10 kg capacity.
    static constexpr double MostKg = 9.0;

private:
    // One change: from its start the load moves from `fromKg` to `toKg` over
    // the hand's lowering, then swings about `toKg` and dies away.
    struct Change {
        double startS = 0;
        double fromKg = 0;
        double toKg = 0;
    };
    void planNext();

    std::mt19937 m_plan;
    std::mt19937 m_noise;
    Change m_current;   // the change the pan is in or resting after
    double m_nextS = 0; // when the next change starts
    int m_items = 0;    // on the pan after the current change
    double m_itemKg[2] = {};
};
