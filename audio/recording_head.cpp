// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording_head.h"

#include <array>

namespace orvalt::audio {

namespace {

std::uint32_t Le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t Le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t Be24(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2]));
}

const unsigned char* Bytes(std::string_view b, std::size_t at) {
    return reinterpret_cast<const unsigned char*>(b.data() + at);
}

// Where the sound starts after ID3v2 tags, or nullopt past the head.
std::optional<std::size_t> AfterTags(std::string_view head) {
    std::uint64_t at = 0;
    // Some taggers write a second tag in front of the first.
    for (int tags = 0; tags < 4; ++tags) {
        const std::uint64_t length = Id3v2Length(head.substr(static_cast<std::size_t>(at)));
        if (length == 0) break;
        at += length;
        if (at > head.size()) return std::nullopt;
    }
    return static_cast<std::size_t>(at);
}

// A frame header at the start, and the next frame's header where the head
// reaches that far: one header alone is two bytes of 0xFF chance in binary.
bool MpegFramesAt(std::string_view head, std::size_t at) {
    if (at + 4 > head.size()) return false;
    const auto length = MpegFrameLength(Bytes(head, at));
    if (!length) return false;
    const std::size_t next = at + *length;
    if (*length == 0 || next + 4 > head.size()) return true;
    return MpegFrameLength(Bytes(head, next)).has_value();
}

SoundFormat ContainerFormat(std::string_view head) {
    if (head.starts_with("RIFF") || head.starts_with("RF64")) return SoundFormat::Wav;
    if (head.starts_with("fLaC")) return SoundFormat::Flac;
    if (head.starts_with("OggS")) return SoundFormat::Ogg;
    if (head.starts_with("FORM") || head.starts_with(".snd") || head.starts_with("caff") ||
        head.starts_with("riff")) {
        return SoundFormat::Other;
    }
    return SoundFormat::None;
}

HeaderFacts WavFacts(std::string_view head, std::uint64_t fileSize) {
    HeaderFacts facts;
    if (fileSize < 12) {
        facts.Complete = false;
        return facts;
    }
    // Walk the chunks to "data"; a chunk past the head is taken as whole.
    std::uint64_t at = 12;
    while (true) {
        if (at + 8 > fileSize) {
            facts.Complete = false;
            return facts;
        }
        if (at + 8 > head.size()) return facts;
        const std::string_view id = head.substr(static_cast<std::size_t>(at), 4);
        const std::uint64_t size = Le32(head, static_cast<std::size_t>(at + 4));
        if (id == "fmt ") {
            if (at + 8 + 16 > fileSize) {
                facts.Complete = false;
                return facts;
            }
            if (at + 8 + 16 <= head.size()) {
                const auto p = static_cast<std::size_t>(at + 8);
                facts.Channels = Le16(head, p + 2);
                facts.SampleRate = Le32(head, p + 4);
                facts.BytesPerFrame = Le16(head, p + 12);
            }
        } else if (id == "data") {
            facts.DataOffset = at + 8;
            if (!head.starts_with("RF64")) facts.AnnouncedBytes = size;
            return facts;
        }
        at += 8 + size + (size & 1);
    }
}

HeaderFacts FlacFacts(std::string_view head, std::uint64_t fileSize) {
    HeaderFacts facts;
    std::uint64_t at = 4;
    while (true) {
        if (at + 4 > fileSize) {
            facts.Complete = false;
            return facts;
        }
        if (at + 4 > head.size()) return facts;
        const auto type = static_cast<unsigned char>(head[static_cast<std::size_t>(at)]);
        const std::uint64_t length = Be24(head, static_cast<std::size_t>(at + 1));
        const std::uint64_t end = at + 4 + length;
        if (end > fileSize) {
            facts.Complete = false;
            return facts;
        }
        if ((type & 0x7F) == 0 && length >= 18 && end <= head.size()) {
            // STREAMINFO: 20 bits of rate, 3 of channels - 1, after 10 bytes of block sizes.
            const auto p = static_cast<std::size_t>(at + 4 + 10);
            const std::uint32_t bits = Be24(head, p);
            facts.SampleRate = bits >> 4;
            facts.Channels = static_cast<int>(((bits >> 1) & 0x7) + 1);
        }
        if ((type & 0x80) != 0) return facts;  // the last metadata block
        at = end;
    }
}

HeaderFacts OggFacts(std::string_view head, std::uint64_t fileSize) {
    HeaderFacts facts;
    // The header packets sit on pages with granule position 0; the file must
    // reach past them into the first page of sound.
    std::uint64_t at = 0;
    bool first = true;
    while (true) {
        if (at + 27 > fileSize) {
            facts.Complete = false;
            return facts;
        }
        if (at + 27 > head.size()) return facts;
        const auto p = static_cast<std::size_t>(at);
        if (head.substr(p, 4) != "OggS") return facts;  // not ours to judge; libsndfile says
        const std::size_t segments = static_cast<unsigned char>(head[p + 26]);
        if (at + 27 + segments > fileSize) {
            facts.Complete = false;
            return facts;
        }
        if (p + 27 + segments > head.size()) return facts;
        std::uint64_t body = 0;
        for (std::size_t s = 0; s < segments; ++s) body += static_cast<unsigned char>(head[p + 27 + s]);
        const std::uint64_t bodyAt = at + 27 + segments;
        const std::uint64_t granule = static_cast<std::uint64_t>(Le32(head, p + 6)) |
                                      static_cast<std::uint64_t>(Le32(head, p + 10)) << 32;
        // The first page of sound: the header lies behind it, whole.
        if (granule != 0 && !first) return facts;
        if (bodyAt + body > fileSize) {
            facts.Complete = false;
            return facts;
        }
        const auto b = static_cast<std::size_t>(bodyAt);
        if (first && bodyAt + 16 <= head.size() && head.substr(b, 7) == "\x01vorbis") {
            facts.Channels = static_cast<unsigned char>(head[b + 11]);
            facts.SampleRate = Le32(head, b + 12);
        }
        first = false;
        at = bodyAt + body;
    }
}

}  // namespace

std::optional<std::size_t> MpegFrameLength(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const int versionBits = (h[1] >> 3) & 3;  // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const int layerBits = (h[1] >> 1) & 3;    // 0: reserved, 1: III, 2: II, 3: I
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3 || (h[3] & 3) == 2) {
        return std::nullopt;
    }
    if (bitrateIndex == 0) return 0;
    const int layer = 4 - layerBits;
    const bool mpeg1 = versionBits == 3;
    static constexpr std::array<std::array<int, 15>, 5> Kbps{{
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layer II, III
    }};
    static constexpr std::array<int, 3> Mpeg1Rates{44100, 48000, 32000};
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const long bitrate =
        Kbps[static_cast<std::size_t>(table)][static_cast<std::size_t>(bitrateIndex)] * 1000L;
    // MPEG-2 halves the rate and MPEG-2.5 quarters it.
    const long rate = Mpeg1Rates[static_cast<std::size_t>(rateIndex)] / (mpeg1              ? 1
                                                                         : versionBits == 2 ? 2
                                                                                            : 4);
    const long padding = (h[2] >> 1) & 1;
    if (layer == 1) return static_cast<std::size_t>((12 * bitrate / rate + padding) * 4);
    const long perFrame = (layer == 3 && !mpeg1) ? 72 : 144;
    return static_cast<std::size_t>(perFrame * bitrate / rate + padding);
}

std::uint64_t Id3v2Length(std::string_view head) {
    if (head.size() < 10 || !head.starts_with("ID3")) return 0;
    std::uint64_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        const auto byte = static_cast<unsigned char>(head[i]);
        if (byte & 0x80) return 0;  // not syncsafe: no tag
        size = size << 7 | byte;
    }
    const bool footer = (static_cast<unsigned char>(head[5]) & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

SoundFormat SniffFormat(std::string_view head) {
    if (const SoundFormat container = ContainerFormat(head); container != SoundFormat::None) return container;
    const auto start = AfterTags(head);
    // A tag larger than the head (a cover picture) is an MP3's.
    if (!start) return SoundFormat::Mp3;
    if (*start > 0) {
        const std::string_view rest = head.substr(*start);
        // A tagged FLAC or WAV: libsndfile finds its way past the tag.
        if (ContainerFormat(rest) != SoundFormat::None) return SoundFormat::Other;
        // A tag with nothing after it (yet) is taken as an MP3 that ends inside its header.
        if (rest.size() < 4) return SoundFormat::Mp3;
    }
    return MpegFramesAt(head, *start) ? SoundFormat::Mp3 : SoundFormat::None;
}

HeaderFacts ReadHeaderFacts(SoundFormat format, std::string_view head, std::uint64_t fileSize) {
    switch (format) {
        case SoundFormat::Wav:
            return WavFacts(head, fileSize);
        case SoundFormat::Flac:
            return FlacFacts(head, fileSize);
        case SoundFormat::Ogg:
            return OggFacts(head, fileSize);
        case SoundFormat::Mp3: {
            HeaderFacts facts;
            std::uint64_t tags = 0;
            while (tags < head.size()) {
                const std::uint64_t length = Id3v2Length(head.substr(static_cast<std::size_t>(tags)));
                if (length == 0) break;
                tags += length;
            }
            // The first frame's header must follow the tags.
            facts.Complete = tags + 4 <= fileSize;
            return facts;
        }
        case SoundFormat::None:
        case SoundFormat::Other:
            break;
    }
    return {};
}

bool IsStreamedWavLength(std::uint64_t announcedBytes) {
    return announcedBytes == 0 || announcedBytes >= 0x7FFFF000u;
}

}  // namespace orvalt::audio
