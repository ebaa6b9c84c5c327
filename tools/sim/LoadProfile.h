#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// A load over time, read from a text file, for the simulator and the emulator
// runner alike: each line "SECONDS KG [NOISE_KG]" is a point (straight lines
// between points, Gaussian noise of that standard deviation from the point to
// the next), or "SECONDS spike KG" is one converter sample at KG; "#" starts a
// comment. Before the first point the load is the first point's; after the
// last it stays.
class LoadProfile {
public:
    // The profile in text; false with *error set (naming the line) when it is not one.
    bool parse(const std::string &text, std::string *error);
    bool load(const std::string &path, std::string *error);
    void seed(std::uint32_t seed) { m_random.seed(seed); }

    // The load one converter sample taken at this time gives, seconds from the
    // start; call with times that do not go back. A spike whose time has come
    // since the previous sample is that sample.
    double sample(double seconds);

private:
    struct Point {
        double seconds;
        double kg;
        double noiseKg;
    };
    struct Spike {
        double seconds;
        double kg;
    };
    std::vector<Point> m_points;
    std::vector<Spike> m_spikes;
    std::size_t m_nextSpike = 0;
    std::mt19937 m_random{std::random_device{}()};
};
