// SPDX-License-Identifier: GPL-3.0-or-later
// Beacon lines shared by the decoding tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frame_format.h"

namespace orvalt::testkit {

// A complete normalised record and what it decodes to.
inline constexpr std::string_view ExampleLine =
    "CAS9DFHDFHTAUTTVTTAATATTTAUTTE4ETTVDTVVTVVAAUTT6ETAEAET4ETTAUAUVAU4TUETUUNAETUTETEAUTTETAUTTATTTTEVD";

inline constexpr ChannelValues ExampleValues = {12,   3,   1,  101, 0,   12,  54,  5,    3.8,  3.3,
                                                3.31, 120, 65, 15,  1.5, 450, 12,  1.23, 1.24, 25,
                                                22,   -15, 20, -5,  12,  0.5, 1.2, 0.1,  0,    5.38};

// The same record as an operator writes it: header split, blank between groups.
inline std::string SpacedExampleLine() {
    std::string spaced = "CAS9 DFHDFH";
    for (std::size_t pos = RecordHeader.size(); pos < ExampleLine.size(); pos += 3) {
        spaced += ' ';
        spaced += ExampleLine.substr(pos, 3);
    }
    return spaced;
}

// The example line with the group at a 1-based position replaced.
inline std::string WithGroup(int position, std::string_view group) {
    std::string line(ExampleLine);
    line.replace(static_cast<std::size_t>(position - 1), group.size(), group);
    return line;
}

// Files the window and orvalt-decode must take alike: logs that happen to open
// with a sound format's magic word are logs, a recording cut inside its
// header is a broken recording.
struct FileReadAlike {
    const char* Name;
    std::string Bytes;
    bool Recording;
};
inline std::vector<FileReadAlike> FilesReadAlike() {
    const std::string record = std::string(ExampleLine) + "\r\n";
    std::vector<FileReadAlike> files;
    for (const char* opening : {"RIFF", "FORM", "OggS", "ID3", "RF64", "fLaC"})
        files.push_back({opening, std::string(opening) + " notes of the pass\r\n" + record, false});
    files.push_back(
        {"WavCutInsideItsHeader", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0", 22), true});
    return files;
}

}  // namespace orvalt::testkit
