// SPDX-License-Identifier: GPL-3.0-or-later
// Copies the beacon live from a sound input. The QAudioSource lives on the
// GUI thread and only converts its bytes to mono floats there; the
// StreamCopier runs on its own thread, because a copier step can take tens of
// milliseconds when a record completes, and the window must never wait for it.
// Records come back with their UTC time: the moment listening started plus
// the record's offset in the sound.
#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>
#include <vector>

#include "copied_record.h"
#include "copier.h"
#include "waterfall.h"

class QAudioSource;
class QIODevice;

namespace orvalt {

class InputWatch;
class ListenWorker;

class Listener : public QObject {
    Q_OBJECT

  public:
    explicit Listener(QObject* parent = nullptr);
    ~Listener() override;

    // Starts listening on device; false with a one-line reason in error when
    // the device cannot be opened in any format the copier takes.
    bool Start(const QAudioDevice& device, QString* error);
    void Stop();
    bool IsListening() const { return source_ != nullptr; }
    // Follows only the signal near hz (it may drift), or searches again with
    // nullopt; kept for the next Start too.
    void LockTone(std::optional<double> hz);
    // When listening started, ms since the epoch: the waterfall's time 0.
    qint64 StartMs() const { return startMs_; }
    const QAudioDevice& Device() const { return device_; }

  signals:
    // A record as it was heard, with its time, doubts and origin "sound card".
    void RecordCopied(const orvalt::session::CopiedRecord& record);
    // Other text heard, ended by "\n".
    void TextCopied(const QString& text);
    // At most about five times a second.
    void LevelChanged(double dbfs);
    void ToneChanged(std::optional<double> hz);
    // With the meters: the record under way, speed, signal-to-noise and the
    // waterfall rows made since the last.
    void Viewed(const orvalt::audio::LiveView& view);
    void WaterfallMade(const orvalt::audio::Waterfall& delta);
    // Listening stopped on its own: the device went away or refused its format.
    void Failed(const QString& message);

  private:
    void ReadAvailable();
    void CheckState();
    void CheckDeviceStillThere();
    void Fail(const QString& message);

    QAudioDevice device_;
    QAudioFormat format_;
    QAudioSource* source_ = nullptr;
    QIODevice* io_ = nullptr;
    // The device is looked for whenever the list of inputs changes.
    InputWatch* inputs_;
    QThread thread_;
    ListenWorker* worker_ = nullptr;
    qint64 startMs_ = 0;
    std::optional<double> lock_;
    // Bytes of a frame that arrived split across two reads.
    QByteArray pending_;
};

}  // namespace orvalt
