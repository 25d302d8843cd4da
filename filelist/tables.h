#pragma once
// The fixed contents of the file list: its sections in build order and their fixed labels.

#include <QChar>

#include <span>

namespace filelist {

struct Section {
    const char* header;
    QChar code;
    // Empty for the newspapers, whose entries are read from the game client.
    std::span<const char* const> labels;
};

std::span<const Section> sections();

} // namespace filelist
