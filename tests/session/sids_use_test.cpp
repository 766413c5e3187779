// SPDX-License-Identifier: GPL-3.0-or-later
// What goes back to the community: only the frames this station copied from
// sound (not a friend's pasted log, not a network station's copy), doubtful
// ones held back unless asked for, each sent once per server, in the fields
// the Simple Downlink Share Convention names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive.h"
#include "archive_testkit.h"
#include "sample_lines.h"
#include "sids.h"
#include "sids_use.h"

namespace orvalt {
namespace {

// Fills one archive with five frames, each the example line with one character changed, stored an
// hour apart with a different time source, origin and doubt. ShareFrames then runs as a dry run,
// and the posts it would send are read from the DryRun text, one per line. The tests check which
// frames are chosen and how many are held back, and the fields of a post. They also check that a
// frame noted as shared is skipped only for the server it went to, and the position and callsign
// parsing those fields rest on.
constexpr std::int64_t Hour = 3600;
constexpr std::int64_t T0 = 1714558320;  // 2024-05-01T10:12:00Z

// The example record with one channel's characters changed, so each row is a
// frame of its own.
std::string Line(char c) {
    std::string line(testkit::ExampleLine);
    // The example line must be longer than 40 characters for this write to stay inside it.
    line[40] = c;
    return line;
}

struct Copy {
    // The character written at index 40, by which each post's frame is recognized.
    char Mark;
    TimeSource Source;
    const char* Origin;
    bool Doubtful;
};

// A, E and U are this station's own copies from sound, E the doubtful one; N and T come from a
// paste and from another station and must never be sent.
const Copy Copies[] = {
    {'A', TimeSource::AudioClock, "pass.wav", false},                    // own recording
    {'E', TimeSource::AudioClock, "sound card", true},                   // own listening, doubtful
    {'N', TimeSource::Stamp, "paste", false},                            // a friend's log
    {'T', TimeSource::AudioClock, "ALPHA (SatNOGS station 11)", false},  // another station
    {'U', TimeSource::FileDate, "old.mp3", false},                       // own, time from the file's date
};

class SidsShareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = Archive::Open(folder_.Path() / "a.sqlite");
        ASSERT_TRUE(opened) << opened.Error();
        // Held in an optional so the fixture exists before SetUp has opened the archive.
        archive_.emplace(std::move(opened.Value()));
        std::vector<std::string> lines;
        for (const Copy& c : Copies) lines.push_back(Line(c.Mark));
        std::vector<NewRecord> batch;
        for (std::size_t k = 0; k < std::size(Copies); ++k) {
            NewRecord r;
            r.Line = lines[k];
            // Copy k is received k hours after T0, so A, the first sent, carries T0.
            r.Time = ReceptionTime::FromUtc(T0 + static_cast<std::int64_t>(k) * Hour);
            r.Source = Copies[k].Source;
            r.Origin = Copies[k].Origin;
            CharacterDoubts doubts;
            doubts.fill(NoDoubt);
            // Only E gets a doubtful character, at 50, so only E is held back unless doubtful
            // frames are asked for.
            if (Copies[k].Doubtful) doubts[50] = 4;
            r.Doubts = doubts;
            batch.push_back(r);
        }
        ASSERT_TRUE(archive_->Add(batch, T0 + 10 * Hour));
        share_.Server = "http://127.0.0.1:9/api/telemetry/";  // a dry run reaches no server
        share_.Callsign = "N0CALL";
        share_.Position = *net::FromLocator("JO65");
        // A dry run writes each post into the summary's DryRun text instead of sending it.
        share_.DryRun = true;
    }

    // Cuts DryRun at each newline, so every post, the last included, is taken to end in one; an
    // empty text gives no posts.
    std::vector<std::string> Posts(const session::ShareSummary& summary) const {
        std::vector<std::string> posts;
        for (std::size_t at = 0; at < summary.DryRun.size();) {
            const std::size_t end = summary.DryRun.find('\n', at);
            posts.push_back(summary.DryRun.substr(at, end - at));
            at = end + 1;
        }
        return posts;
    }

    testkit::TempFolder folder_;
    std::optional<Archive> archive_;
    session::SidsShare share_;
};

TEST_F(SidsShareTest, SendsOnlyThisStationsOwnCopies) {
    struct Row {
        const char* Name;
        bool Doubtful;
        std::vector<char> Sent;
        std::size_t HeldBack;
    };
    // With doubtful frames left out, E is held back and only A and U go; when they are asked for,
    // E goes too and none is held back.
    const Row rows[] = {
        {"sure_only", false, {'A', 'U'}, 1},
        {"doubtful_asked_for", true, {'A', 'E', 'U'}, 0},
    };
    for (const Row& row : rows) {
        share_.Doubtful = row.Doubtful;
        const session::ShareSummary summary = session::ShareFrames(share_, *archive_, T0 + 11 * Hour);
        EXPECT_FALSE(summary.AnyFailed()) << row.Name << ": " << summary.Error;
        EXPECT_EQ(summary.HeldBack, row.HeldBack) << row.Name;
        const std::vector<std::string> posts = Posts(summary);
        ASSERT_EQ(posts.size(), row.Sent.size()) << row.Name << "\n" << summary.DryRun;
        // Posts are compared in order, here the order in which the frames were received.
        for (std::size_t k = 0; k < posts.size(); ++k) {
            std::string hex;
            // The frame is sent as upper-case hex, two digits a byte, high half first: a byte 0x4E
            // becomes 4E.
            for (const char c : Line(row.Sent[k])) {
                constexpr char Hex[] = "0123456789ABCDEF";
                hex += Hex[static_cast<unsigned char>(c) >> 4];
                hex += Hex[static_cast<unsigned char>(c) & 15];
            }
            EXPECT_NE(posts[k].find("frame=" + hex), std::string::npos) << row.Name << ": " << posts[k];
        }
    }
}

TEST_F(SidsShareTest, FieldsAsTheConventionNamesThem) {
    // The first post is frame A, received at T0.
    const session::ShareSummary summary = session::ShareFrames(share_, *archive_, T0 + 11 * Hour);
    const std::vector<std::string> posts = Posts(summary);
    ASSERT_FALSE(posts.empty());
    // The timestamp is T0 with milliseconds and its colons percent-encoded as %3A; longitude and
    // latitude come from the locator set in SetUp.
    for (const char* field : {"POST http://127.0.0.1:9/api/telemetry/ noradID=50466&", "&source=N0CALL&",
                              "&timestamp=2024-05-01T10%3A12%3A00.000Z&", "&locator=longLat&",
                              "&longitude=13.00E&", "&latitude=55.50N&", "&version=" ORVALT_VERSION})
        EXPECT_NE(posts[0].find(field), std::string::npos) << field << " in " << posts[0];
}

// A frame noted as sent to a server is not sent to it again; another server
// still gets it.
TEST_F(SidsShareTest, NothingSentTwice) {
    // Notes frame A, by server, time and line, as already sent to this server.
    ASSERT_TRUE(archive_->NoteShared(share_.Server, T0, Line('A'), T0 + 11 * Hour));
    session::ShareSummary summary = session::ShareFrames(share_, *archive_, T0 + 11 * Hour);
    // A counts as sent before; with doubtful frames off, E is still held back.
    EXPECT_EQ(summary.SentBefore, 1U);
    EXPECT_EQ(summary.Sent, 1U);  // 'U'
    // A server with nothing noted gets both A and U.
    share_.Server = "http://127.0.0.1:9/other/";
    summary = session::ShareFrames(share_, *archive_, T0 + 11 * Hour);
    EXPECT_EQ(summary.SentBefore, 0U);
    EXPECT_EQ(summary.Sent, 2U);
}

struct PlaceRow {
    const char* Text;
    // Whether Text is read as a locator or as a decimal position.
    bool Locator;
    const char* Longitude;  // as sent; nullptr for refused
    const char* Latitude;
};

TEST(SidsPosition, LocatorsAndPositionsAsSent) {
    // Locators of two, four or six characters are taken in either case, while three characters or
    // letters out of range are refused. Decimal positions are latitude then longitude, so
    // 59.34,-6.12 gives 59.34N and 06.12W; latitude 91 or a lone number is refused, and longitudes
    // under 10 get a leading zero.
    const PlaceRow rows[] = {
        {"JO65", true, "13.00E", "55.50N"},
        {"jo65ha", true, "12.62E", "55.02N"},
        {"FF", true, "70.00W", "35.00S"},
        {"JO6", true, nullptr, nullptr},
        {"SZ12", true, nullptr, nullptr},
        {"59.34,-6.12", false, "06.12W", "59.34N"},
        {"-33.9,151.2", false, "151.20E", "33.90S"},
        {"91,0", false, nullptr, nullptr},
        {"10", false, nullptr, nullptr},
    };
    for (const PlaceRow& row : rows) {
        const auto place = row.Locator ? net::FromLocator(row.Text) : net::ParsePosition(row.Text);
        if (row.Longitude == nullptr) {
            EXPECT_FALSE(place) << row.Text;
            continue;
        }
        ASSERT_TRUE(place) << row.Text;
        net::SidsFrame frame;
        frame.Position = *place;
        // The fields come back in a fixed order, longitude at 5 and latitude at 6.
        const auto fields = net::SidsFields(frame, "1");
        EXPECT_EQ(fields[5].second, row.Longitude) << row.Text;
        EXPECT_EQ(fields[6].second, row.Latitude) << row.Text;
    }
}

TEST(SidsCallsign, TakesWhatCallsignsAreWrittenWith) {
    // Letters of either case, digits, slash and hyphen are taken up to LongestCallsign characters;
    // an empty text, a space or a semicolon is refused.
    const struct {
        std::string Text;
        bool Taken;
    } rows[] = {
        {"N0CALL", true},
        {"n0call/p", true},
        {"DL-1ABC", true},
        {std::string(net::LongestCallsign, 'A'), true},
        {std::string(net::LongestCallsign + 1, 'A'), false},
        {"", false},
        {"N0 CALL", false},
        {"N0CALL;", false},
    };
    for (const auto& row : rows) EXPECT_EQ(net::IsCallsign(row.Text), row.Taken) << row.Text;
}

}  // namespace
}  // namespace orvalt
