// SPDX-License-Identifier: GPL-3.0-or-later
// What the first bytes of a recording tell before a decoder sees them: which
// reader takes it (the MP3 reader or libsndfile), whether the file ends
// inside its header, and the rate and channels the header states, so a
// refusal names the reason instead of a library's internal one. Pure
// functions over bytes, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalt::audio {

// Bytes read from the front of a file to tell its format and check its
// header: an ID3v2 tag with a small cover picture still fits.
inline constexpr std::size_t HeadBytes = 64 * 1024;

enum class SoundFormat {
    None,  // no sound format known by its first bytes
    Mp3,   // MPEG audio, layer I, II or III, with or without an ID3v2 tag
    Wav,   // RIFF or RF64
    Flac,
    Ogg,
    Other,  // another container libsndfile reads (AIFF, AU, CAF, W64)
};

SoundFormat SniffFormat(std::string_view head);

// The length in bytes of the MPEG audio frame whose 4-byte header starts at
// bytes, 0 for a free-format frame; nullopt when the bytes are no header.
std::optional<std::size_t> MpegFrameLength(const unsigned char* bytes);

// Bytes an ID3v2 tag at the start of head takes (0 without one); the tag may
// reach past head.
std::uint64_t Id3v2Length(std::string_view head);

struct HeaderFacts {
    // False when the file ends before its header does.
    bool Complete = true;
    // As the header states them, where this reading finds them.
    std::optional<double> SampleRate;
    std::optional<int> Channels;
    // Bytes of sound the header announces (a WAV's data chunk), where it does.
    std::optional<std::uint64_t> AnnouncedBytes;
    std::uint64_t DataOffset = 0;
    int BytesPerFrame = 0;
};

// head is the first bytes of a file of fileSize bytes (all of it when shorter
// than HeadBytes).
HeaderFacts ReadHeaderFacts(SoundFormat format, std::string_view head, std::uint64_t fileSize);

// A WAV written to a pipe cannot go back to fill in its length, so its
// writer leaves 0 or a maximum there: no promise of a length at all.
bool IsStreamedWavLength(std::uint64_t announcedBytes);

}  // namespace orvalt::audio
