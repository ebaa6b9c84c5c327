#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The EEPROM's contents kept in a file of its exact size, so a restart keeps the
// controller's settings. Saves replace the file whole.
class EepromFile {
public:
    EepromFile(std::string path, std::size_t size) : m_path(std::move(path)), m_size(size) {}

    // Nothing (and no error) when the file does not exist yet.
    std::optional<std::vector<std::uint8_t>> load(std::string *error);
    // Writes when the contents changed since the last load or save.
    bool save(const std::vector<std::uint8_t> &contents, std::string *error);

private:
    std::string m_path;
    std::size_t m_size;
    std::vector<std::uint8_t> m_saved;
};
