// SPDX-License-Identifier: GPL-3.0-or-later
// Copying a recording to records, as both programs do it: telling a recording
// from a text log, copying it with its start time and where that came from,
// and wording what happened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "copied_record.h"
#include "copier.h"
#include "start_time.h"

namespace orvalt::session {

// A regular file the sound library opens, or one that starts as a recording
// does (a WAV cut in its header still is one, and is told why it fails).
// Anything else, a FIFO or a device included, is read as text or refused
// there: a file is never opened here in a way that could block.
bool IsRecordingFile(const std::filesystem::path& path);

// Where a copy's start time came from, as the quality line and the CSV name it.
enum class StartKind {
    FileName,       // a SatNOGS or recorder name with a UTC time
    Metadata,       // the recording's own date and time
    FileDate,       // a guess: the file's modification time less its length
    ComputerClock,  // sound through a pipe: it began its length before it ended
};

// "start time from the file name", "start time guessed from the file's date", …
std::string StartKindText(StartKind kind);

// "pass.wav (start time from the file name)": the Source a copy's records show.
std::string CopySourceText(const std::string& name, StartKind kind);

struct RecordingOutcome {
    std::string Name;  // the file's name, as messages give it
    // Empty when the sound was read; else the whole message ("pass.wav was
    // not opened: …"), and nothing was copied.
    std::string Error;
    // Empty when the recording was whole; else the message saying where it
    // stopped. The records before that are kept.
    std::string Warning;
    bool Cancelled = false;
    std::string Text;  // the copy as text: records with their time and doubt lines, other text
    std::vector<CopiedRecord> Records;
    StartKind Start = StartKind::FileDate;
    std::int64_t StartUtc = 0;
    double DurationSeconds = 0.0;
    // The tone the records were copied from and their speed, when records were copied.
    std::optional<double> ToneHz;
    double Wpm = 0.0;
    // The strongest tone heard, for a copy that found no record.
    std::optional<double> LoudestHz;
    // What the copier saw, the whole recording.
    audio::Waterfall Picture;

    bool Copied() const { return Error.empty() && !Cancelled; }
    // How the records' times count in the archive.
    TimeSource Source() const;
    // The Source column's text for its records.
    std::string SourceText() const { return CopySourceText(Name, Start); }
};

// "45:12" (minutes and seconds), "1:02:03" from an hour on.
std::string DurationText(double seconds);

// What a copy ended in, in one sentence for the status line and standard
// error; `left` is what the window kept ("the box was left as it was") for
// a copy that found nothing or was cancelled, empty for orvalt-decode:
//   "48 records copied from pass.mp3 (45:12, tone 712 Hz, 22 WPM)."
//   "No beacon found in noise.wav (45:12 of sound, loudest tone 1000 Hz): the box was left as it was."
//   "Copy of pass.mp3 cancelled: the box was left as it was."
// A failed copy's text is its Error.
std::string OutcomeText(const RecordingOutcome& outcome, const std::string& left = {});

// Copies a recording file. progress may cancel (see audio::CopyProgress).
// toneHz locks the copy to the signal near it (see audio::CopyOptions).
RecordingOutcome CopyRecordingFile(const std::filesystem::path& path,
                                   const audio::CopyProgress& progress = {},
                                   std::optional<double> toneHz = std::nullopt);

// Copies a recording coming through a pipe, or raw 16-bit mono samples at
// rawRate. Through a named FIFO (fifo: its path) the start is found as for a
// file; through standard input (name "standard input") it began its length
// before nowUtc.
RecordingOutcome CopyRecordingPipe(int fd, const std::filesystem::path& fifo, std::optional<double> rawRate,
                                   std::int64_t nowUtc, std::optional<double> toneHz = std::nullopt);

// Of the tones the copier considered, the one loudest over the whole
// picture; nullopt when it considered none.
std::optional<double> LoudestTone(const audio::Waterfall& picture);

inline constexpr const char* StandardInputName = "standard input";

}  // namespace orvalt::session
