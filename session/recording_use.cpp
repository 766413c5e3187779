// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording_use.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "audio_file.h"

namespace orvalt::session {

namespace {

// The audio library says "<name>: reason"; messages here put the name first
// in their own words.
std::string Reason(const std::string& error, const std::string& name) {
    // Only an exact "<name>: " prefix is cut: "pass.wav: bad header" becomes "bad header", while a
    // text naming something else is kept whole.
    const std::string prefix = name + ": ";
    return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

StartKind KindOf(audio::StartSource source) {
    switch (source) {
        case audio::StartSource::FileName:
            return StartKind::FileName;
        case audio::StartSource::Metadata:
            return StartKind::Metadata;
        // A start from the modification time falls through to FileDate, as any unlisted value
        // would. Source then counts it as a guess.
        case audio::StartSource::ModificationTime:
            break;
    }
    return StartKind::FileDate;
}

// Fills the outcome from a finished copy whose sound began at startUtc.
void TakeCopy(RecordingOutcome& outcome, const audio::CopyResult& result, std::int64_t startUtc) {
    // A cancel or an error leaves every other field at its default, so Records stays empty and
    // startUtc goes unused; callers pass 0 there.
    if (result.Cancelled) {
        outcome.Cancelled = true;
        return;
    }
    if (!result.Error.empty()) {
        outcome.Error = outcome.Name + " was not copied: " + Reason(result.Error, outcome.Name);
        return;
    }
    // A warning still lets the rest run: the records up to the cut are taken as for a whole
    // recording.
    if (!result.Warning.empty()) {
        outcome.Warning = outcome.Name + ": " + Reason(result.Warning, outcome.Name) +
                          ". The records before the cut were copied.";
    }
    outcome.StartUtc = startUtc;
    outcome.DurationSeconds = result.DurationSeconds;
    outcome.Picture = result.Picture;
    outcome.Text = audio::FormatCopy(result.Items, startUtc);
    // Every record gets the same source, read from Start, so Start must already be set when this
    // runs, as TakeFileCopy and CopyRecordingPipe do.
    const TimeSource source = outcome.Source();
    for (const audio::CopiedItem& item : result.Items) {
        // Items of other kinds appear only in Text, never in Records.
        if (item.Type != audio::CopiedItem::Kind::Record) continue;
        outcome.Records.push_back(
            MakeCopiedRecord(item, static_cast<double>(startUtc), source, outcome.Name));
    }
    // With no records, LoudestHz is filled while ToneHz and Wpm stay unset; with records it is the
    // reverse.
    if (outcome.Records.empty()) {
        outcome.LoudestHz = LoudestTone(outcome.Picture);
    } else {
        // The tone most records came from: the middle of their tones.
        std::vector<double> tones;
        // Tones of zero or less are left out, and when none remain ToneHz stays empty.
        for (const audio::CopiedItem& item : result.Items)
            if (item.Type == audio::CopiedItem::Kind::Record && item.ToneHz > 0.0)
                tones.push_back(item.ToneHz);
        if (!tones.empty()) {
            // nth_element puts the middle value at index size/2 without a full sort: for 700, 712,
            // 715 and 900 that is index 2, so 715.
            std::nth_element(tones.begin(), tones.begin() + static_cast<std::ptrdiff_t>(tones.size() / 2),
                             tones.end());
            outcome.ToneHz = tones[tones.size() / 2];
        }
        outcome.Wpm = result.Wpm;
    }
}

// Fills the outcome from a copy of a named recording, started when its name,
// metadata or date say. The length read, not the one announced, counts: a
// recording cut short ended when its file was last written.
void TakeFileCopy(RecordingOutcome& outcome, const audio::CopyResult& result,
                  const audio::RecordingFile& file, const std::filesystem::path& path) {
    audio::RecordingInfo info = file.Info();
    // Frames is recomputed from the sound actually copied: 1800.5 seconds at 48000 Hz gives
    // 86424000, so a truncated file's start comes from its real length.
    info.Frames = static_cast<std::int64_t>(result.DurationSeconds * info.SampleRate);
    const audio::RecordingStart start = audio::RecordingStartUtc(path, info);
    outcome.Start = KindOf(start.Source);
    TakeCopy(outcome, result, start.Utc);
}

}  // namespace

bool IsRecordingFile(const std::filesystem::path& path) {
    struct stat status {};
    // stat is used, not open, so a FIFO or device is never opened here. Only a regular file
    // reaches the audio library's check.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && audio::IsRecording(path);
}

std::string StartKindText(StartKind kind) {
    switch (kind) {
        case StartKind::FileName:
            return "start time from the file name";
        case StartKind::Metadata:
            return "start time from the recording's metadata";
        case StartKind::FileDate:
            return std::string(TimeSourceNote(TimeSource::FileDate));
        case StartKind::ComputerClock:
            return "start time from this computer's clock";
    }
    // Reached only by a value outside the enum.
    return {};
}

std::string CopySourceText(const std::string& name, StartKind kind) {
    return name + " (" + StartKindText(kind) + ")";
}

TimeSource RecordingOutcome::Source() const {
    // Only a start guessed from the file's date counts as FileDate. Name, metadata and computer
    // clock all count as AudioClock.
    return Start == StartKind::FileDate ? TimeSource::FileDate : TimeSource::AudioClock;
}

std::string DurationText(double seconds) {
    // Fractions are dropped and negative lengths become 0: 2712.9 gives 2712, shown as 45:12,
    // while 3723 gives 1:02:03.
    const auto whole = static_cast<std::int64_t>(std::max(0.0, std::floor(seconds)));
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "0" + a number's text.
    const auto two = [](std::int64_t n) {
        // Pads a one-digit value to two digits: 5 becomes "05".
        std::string text(n < 10 ? 1 : 0, '0');
        return text.append(std::to_string(n));
    };
    if (whole >= 3600)
        return std::to_string(whole / 3600) + ":" + two(whole / 60 % 60) + ":" + two(whole % 60);
    return std::to_string(whole / 60) + ":" + two(whole % 60);
}

std::string OutcomeText(const RecordingOutcome& outcome, const std::string& left) {
    const auto hz = [](double value) { return std::to_string(std::lround(value)) + " Hz"; };
    // Only the cancelled and nothing-found texts use `left`. A failed copy's text is its Error
    // alone, and a successful one always ends in ").".
    const std::string end = left.empty() ? "." : ": " + left + ".";
    if (!outcome.Error.empty()) return outcome.Error;
    if (outcome.Cancelled) return "Copy of " + outcome.Name + " cancelled" + end;
    if (outcome.Records.empty()) {
        std::string text =
            "No beacon found in " + outcome.Name + " (" + DurationText(outcome.DurationSeconds) + " of sound";
        if (outcome.LoudestHz) text += ", loudest tone " + hz(*outcome.LoudestHz);
        return text + ")" + end;
    }
    const std::size_t n = outcome.Records.size();
    std::string text = std::to_string(n) + (n == 1 ? " record" : " records") + " copied from " +
                       outcome.Name + " (" + DurationText(outcome.DurationSeconds);
    if (outcome.ToneHz) text += ", tone " + hz(*outcome.ToneHz);
    // A Wpm of 0 is left out.
    if (outcome.Wpm > 0.0) text += ", " + std::to_string(std::lround(outcome.Wpm)) + " WPM";
    return text + ").";
}

std::optional<double> LoudestTone(const audio::Waterfall& picture) {
    // A picture with no columns, no rows or no column width gives no tone. This also keeps the
    // modulo and division below from working on zero.
    if (picture.Columns <= 0 || picture.Rows() == 0 || picture.ColumnHz <= 0.0) return std::nullopt;
    std::vector<double> sums(static_cast<std::size_t>(picture.Columns), 0.0);
    // Levels is read as rows of Columns values, so k modulo Columns is the column, and each column
    // sums its levels over all rows.
    for (std::size_t k = 0; k < picture.Levels.size(); ++k) sums[k % sums.size()] += picture.Levels[k];
    // Only a tone the copier considered counts: the loudest column of plain
    // noise is no tone anybody could tune to.
    std::optional<double> loudest;
    double most = 0.0;
    for (const audio::TonePoint& tone : picture.Candidates) {
        // A candidate maps to the column its frequency falls in, clamped to the picture: with
        // ColumnHz 10, a 712 Hz tone lands in column 71. Among candidates in equally loud columns
        // the first wins, and a column summing to 0 or less never counts.
        const auto column = static_cast<std::size_t>(
            std::clamp(static_cast<int>(tone.Hz / picture.ColumnHz), 0, picture.Columns - 1));
        if (sums[column] > most) {
            most = sums[column];
            loudest = tone.Hz;
        }
    }
    return loudest;
}

RecordingOutcome CopyRecordingFile(const std::filesystem::path& path, const audio::CopyProgress& progress,
                                   std::optional<double> toneHz) {
    RecordingOutcome outcome;
    outcome.Name = path.filename().string();
    std::string error;
    // On failure Open says why in error, which is then stripped of the file name.
    const std::unique_ptr<audio::RecordingFile> file = audio::RecordingFile::Open(path, error);
    if (file == nullptr) {
        outcome.Error = outcome.Name + " was not opened: " + Reason(error, outcome.Name);
        return outcome;
    }
    const audio::CopyResult result = audio::CopySource(*file, progress, {toneHz});
    // On a cancel or an error the start time is never worked out, so 0 goes in unused.
    if (result.Cancelled || !result.Error.empty()) {
        TakeCopy(outcome, result, 0);
        return outcome;
    }
    TakeFileCopy(outcome, result, *file, path);
    return outcome;
}

RecordingOutcome CopyRecordingPipe(int fd, const std::filesystem::path& fifo, std::optional<double> rawRate,
                                   std::int64_t nowUtc, std::optional<double> toneHz) {
    RecordingOutcome outcome;
    // Standard input has no path, so it gets the fixed name the messages use.
    outcome.Name = fifo.empty() ? std::string(StandardInputName) : fifo.filename().string();
    audio::CopyResult result;
    std::unique_ptr<audio::RecordingFile> file;
    if (rawRate) {
        // Raw samples get no file object, so their start always comes from the computer clock
        // below.
        result = audio::CopyRawPcm(fd, *rawRate, {}, {toneHz});
    } else {
        std::string error;
        file = audio::RecordingFile::OpenPipe(fd, outcome.Name, error);
        if (file == nullptr) {
            outcome.Error = outcome.Name + " was not opened: " + Reason(error, outcome.Name);
            return outcome;
        }
        result = audio::CopySource(*file, {}, {toneHz});
    }
    // The start is found as for a file only for a named FIFO opened through the library and read
    // without error. Everything else uses the clock, including a failed copy, where TakeCopy
    // ignores the time.
    if (file != nullptr && !fifo.empty() && result.Error.empty()) {
        TakeFileCopy(outcome, result, *file, fifo);
        return outcome;
    }
    // Sound from standard input has no date of its own: it began its length ago.
    outcome.Start = StartKind::ComputerClock;
    // The length is truncated to whole seconds: 90.7 seconds of sound ending at nowUtc 1000 is
    // taken to start at 910.
    TakeCopy(outcome, result, nowUtc - static_cast<std::int64_t>(result.DurationSeconds));
    return outcome;
}

}  // namespace orvalt::session
