// SPDX-License-Identifier: GPL-3.0-or-later
// The live path for real: a private PulseAudio daemon with a null sink,
// paplay playing a synthesized record into it, and a Listener on the sink's
// monitor (remapped, so Qt lists it) that must copy the record exactly, with a time line that lies
// between the start of listening and the record's arrival. A copy of the
// same recording runs meanwhile, as when the user opens a file while
// listening: two copiers on two threads must both copy it.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QMediaDevices>
#include <QSignalSpy>
#include <random>

#include "copy_format.h"
#include "listener.h"
#include "pulse_daemon.h"
#include "recording_copy.h"
#include "synth.h"
#include "wait_until.h"

namespace orvalt {
namespace {

using testkit::PulseDaemon;
using testkit::WaitUntil;

// Bounds only against a hung run; a healthy one ends within seconds.
constexpr int DeviceWaitMs = 10000;
// A record of 100 characters lasts about 55 s at 30 WPM, the fastest the
// copier looks for, and is played in real time.
constexpr int RecordWaitMs = 90000;

QAudioDevice FindInput(const QByteArray& id) {
    for (const QAudioDevice& input : QMediaDevices::audioInputs()) {
        if (input.id() == id) return input;
    }
    return {};
}

TEST(LiveListen, CopiesTheRecordPlayedIntoPulseAudio) {
    PulseDaemon daemon({"orvalt_test"});
    ASSERT_EQ(daemon.Error(), "") << "the live test needs its own PulseAudio daemon";

    std::mt19937_64 rng(20240501);
    const std::string record = audio::synth::RandomRecord(rng);
    audio::synth::Keying keying;
    keying.SampleRate = 8000.0;
    keying.SnrDb = 10.0;
    keying.Wpm = 30.0;
    const auto tx = audio::synth::Synthesize({{audio::GroupedRecord(record), 1.5}}, 0.5, keying);
    const std::string wav = daemon.Folder() + "/beacon.wav";
    ASSERT_EQ(audio::synth::WriteAudio(wav, tx.Samples, keying.SampleRate, audio::synth::FileKind::Wav16),
              "");

    QAudioDevice monitor;
    ASSERT_TRUE(WaitUntil([&] { return !(monitor = FindInput("orvalt_test_input")).isNull(); }, DeviceWaitMs))
        << "the daemon's input never showed among the sound inputs";

    Listener listener;
    QSignalSpy records(&listener, &Listener::RecordCopied);
    QSignalSpy failures(&listener, &Listener::Failed);
    QSignalSpy levels(&listener, &Listener::LevelChanged);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QString error;
    ASSERT_TRUE(listener.Start(monitor, &error)) << error.toStdString();
    ASSERT_TRUE(listener.IsListening());

    const pid_t player = daemon.Spawn({"paplay", "--device=orvalt_test", wav});
    ASSERT_GT(player, 0);
    RecordingCopy fileCopy;
    QSignalSpy fileCopied(&fileCopy, &RecordingCopy::Copied);
    fileCopy.Start(QString::fromStdString(wav), nullptr);
    const bool heard = records.wait(RecordWaitMs);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(PulseDaemon::Wait(player), 0) << "paplay failed";
    ASSERT_TRUE(heard) << "no record within the bound; failures: " << failures.size();

    const auto heardRecord = records.at(0).at(0).value<session::CopiedRecord>();
    EXPECT_EQ(heardRecord.Origin, "sound card");
    EXPECT_EQ(heardRecord.Source, TimeSource::AudioClock);
    const QStringList lines = QString::fromStdString(heardRecord.Text()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << heardRecord.Text();  // time, record, empty tail
    const QDateTime at = QDateTime::fromString(lines[0], Qt::ISODate);
    ASSERT_TRUE(at.isValid()) << lines[0].toStdString();
    EXPECT_EQ(at.timeSpec(), Qt::UTC);
    EXPECT_GE(at.toSecsSinceEpoch(), before);
    EXPECT_LE(at.toSecsSinceEpoch(), after);
    EXPECT_EQ(lines[1].toStdString(), audio::GroupedRecord(record));
    EXPECT_EQ(lines[2], QString());
    EXPECT_EQ(failures.size(), 0);
    ASSERT_EQ(fileCopied.size(), 1);
    EXPECT_TRUE(QString::fromStdString(fileCopied.at(0).at(0).value<session::RecordingOutcome>().Text)
                    .contains(lines[1] + QLatin1Char('\n')));
    EXPECT_GT(levels.size(), 0);

    listener.Stop();
    EXPECT_FALSE(listener.IsListening());
}

}  // namespace
}  // namespace orvalt
