/*
 * Turns profile text into time-ordered points and spikes, reads that text from a file, and answers
 * the load at a time. Parse clears the earlier lists and the spike cursor first, so each call
 * starts afresh. Load adds the path to any parse error. Sample uses up spikes as their times pass,
 * so times must not go back; between spikes it draws a straight line between the points around the
 * time and adds the earlier point's noise.
 */
#include "LoadProfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The word counts only when strtod uses all of it, reports no range error and gives a finite
// value: "2.5kg" stops at 'k' and "inf" is not finite. The empty check is needed because strtod on
// "" stops at the terminator with value 0, which would pass.
bool number(const std::string &word, double *value)
{
    if (word.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtod(word.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(*value);
}

} // namespace

bool LoadProfile::parse(const std::string &text, std::string *error)
{
    m_points.clear();
    m_spikes.clear();
    m_nextSpike = 0;
    std::istringstream lines(text);
    std::string line;
    for (int lineNumber = 1; std::getline(lines, line); ++lineNumber) {
        // With no '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        // Blank and comment-only lines are skipped, but lineNumber still counts them, so errors
        // name the line as it stands in the file.
        if (w.empty())
            continue;
        auto fail = [&](const std::string &why) {
            *error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        double seconds = 0, kg = 0, noise = 0;
        if (!number(w[0], &seconds) || seconds < 0)
            return fail("a time in seconds (0 or more) comes first, not '" + w[0] + "'");
        const double last = m_points.empty() ? 0 : m_points.back().seconds;
        const double lastSpike = m_spikes.empty() ? 0 : m_spikes.back().seconds;
        // The spike form is tried first; "3 spike" with two words goes on as a point and fails
        // because "spike" is not a load.
        if (w.size() == 3 && w[1] == "spike") {
            if (!number(w[2], &kg))
                return fail("spike needs a load in kg, not '" + w[2] + "'");
            if (seconds < lastSpike)
                return fail("spikes must come in time order");
            m_spikes.push_back({seconds, kg});
            continue;
        }
        if (w.size() < 2 || w.size() > 3)
            return fail("expected 'SECONDS KG [NOISE_KG]' or 'SECONDS spike KG'");
        if (!number(w[1], &kg))
            return fail("a load in kg, not '" + w[1] + "'");
        if (w.size() == 3 && (!number(w[2], &noise) || noise < 0))
            return fail("noise is a standard deviation in kg (0 or more), not '" + w[2] + "'");
        // Equal times pass, which makes a step: for points (2,1) and (2,5), upper_bound at 2 lands
        // past both, so from is (2,5).
        if (!m_points.empty() && seconds < last)
            return fail("points must come in time order");
        m_points.push_back({seconds, kg, noise});
    }
    // A profile of spikes alone is accepted; between spikes it samples 0.
    if (m_points.empty() && m_spikes.empty()) {
        *error = "no points in the profile";
        return false;
    }
    return true;
}

bool LoadProfile::load(const std::string &path, std::string *error)
{
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    if (!parse(text.str(), error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

double LoadProfile::sample(double seconds)
{
    bool spiked = false;
    double spikeKg = 0;
    // Every spike due since the last call is used up; with several, the latest one's kg is the
    // sample, with no points or noise added.
    while (m_nextSpike < m_spikes.size() && m_spikes[m_nextSpike].seconds <= seconds) {
        spiked = true;
        spikeKg = m_spikes[m_nextSpike++].kg;
    }
    if (spiked)
        return spikeKg;
    if (m_points.empty())
        return 0;
    const auto after = std::upper_bound(m_points.begin(), m_points.end(), seconds,
                                        [](double s, const Point &p) { return s < p.seconds; });
    // Before the first point, the first point's load, with no noise.
    if (after == m_points.begin())
        return m_points.front().kg;
    const Point &from = *(after - 1);
    double kg = from.kg;
    // after is the first point later than seconds. For points (0,0) and (10,5) at 4 s: 0 + 5 × 4 /
    // 10 = 2 kg.
    if (after != m_points.end() && after->seconds > from.seconds)
        kg += (after->kg - from.kg) * (seconds - from.seconds) / (after->seconds - from.seconds);
    // Each point's noise lasts until the next point, and past the last point it stays.
    if (from.noiseKg > 0)
        kg += std::normal_distribution<double>(0.0, from.noiseKg)(m_random);
    return kg;
}
