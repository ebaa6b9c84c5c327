#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The far end of the serial cable: a pseudo-terminal in raw mode whose device the
// desktop program opens as its port, optionally reached through a symlink. Its device
// side stays open here so the line survives the program closing and reopening it.
class PtyLink {
public:
    PtyLink() = default;
    ~PtyLink();
    PtyLink(const PtyLink &) = delete;
    PtyLink &operator=(const PtyLink &) = delete;

    bool open(std::string *error);
    // Points a symlink at the device; an existing symlink there is replaced, anything
    // else at the path is left alone and refused.
    bool linkAt(const std::string &path, std::string *error);
    void removeLink();

    const std::string &devicePath() const { return m_devicePath; }
    int fd() const { return m_master; }

    // Reads what the program wrote; empty when nothing is waiting.
    std::vector<std::uint8_t> readAvailable();
    // Queues bytes for the program and writes what the line takes now.
    void write(const std::uint8_t *bytes, std::size_t size);
    void flush();
    bool hasPending() const { return !m_outgoing.empty(); }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_devicePath;
    std::string m_linkPath;
    std::vector<std::uint8_t> m_outgoing;
};
