/*
 * Loads and saves an EEPROM image kept as a file of exactly m_size bytes. Both load and save
 * record the contents in m_saved, so a later save with the same bytes writes nothing. A save goes
 * to a ".saving" file beside the image and is renamed over it, so a failed write leaves the old
 * image in place.
 */
#include "EepromFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

std::optional<std::vector<std::uint8_t>> EepromFile::load(std::string *error)
{
    error->clear();
    struct stat info {};
    // Only a missing file (ENOENT) returns nothing with the error left empty; any other stat
    // failure is reported.
    if (::stat(m_path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            *error = "cannot read " + m_path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // A directory, or a 1023-byte file when m_size is 1024, is rejected before it is opened.
    if (!S_ISREG(info.st_mode) || std::size_t(info.st_size) != m_size) {
        *error = m_path + " is not an EEPROM image of " + std::to_string(m_size) + " bytes";
        return std::nullopt;
    }
    std::FILE *file = std::fopen(m_path.c_str(), "rb");
    std::vector<std::uint8_t> contents(m_size);
    const bool ok = file && std::fread(contents.data(), 1, m_size, file) == m_size;
    if (file)
        std::fclose(file);
    if (!ok) {
        *error = "cannot read " + m_path;
        return std::nullopt;
    }
    m_saved = contents;
    return contents;
}

bool EepromFile::save(const std::vector<std::uint8_t> &contents, std::string *error)
{
    if (contents == m_saved)
        return true;
    const std::string saving = m_path + ".saving";
    std::FILE *file = std::fopen(saving.c_str(), "wb");
    bool ok = file && std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    if (file)
        ok = std::fclose(file) == 0 && ok;
    // The ".saving" file is removed on any failure.
    if (!ok || std::rename(saving.c_str(), m_path.c_str()) != 0) {
        *error = "cannot save the EEPROM to " + m_path + ": " + std::strerror(errno);
        std::remove(saving.c_str());
        return false;
    }
    m_saved = contents;
    return true;
}
