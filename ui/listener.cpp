// SPDX-License-Identifier: GPL-3.0-or-later
#include "listener.h"

#include <QAudioSource>
#include <QDateTime>
#include <QMediaDevices>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <utility>

#include "audio_file.h"
#include "copier.h"
#include "copy_format.h"
#include "input_watch.h"

namespace orvalt {

namespace {

// Level and tone reach the status line at most this often; the eye needs no more.
constexpr std::chrono::milliseconds MeterInterval{200};
// How often the input watch compares the list of sound inputs while listening.
constexpr int DeviceCheckMs = 1000;

// The formats tried, best first: mono needs no mixing, float no scaling.
std::optional<QAudioFormat> ChooseFormat(const QAudioDevice& device) {
    // The preferred rate is kept only when the device's range allows it and audio::CheckSampleRate
    // accepts it. Otherwise 48000 is used; whether the device takes that rate is left to
    // isFormatSupported.
    const QAudioFormat preferred = device.preferredFormat();
    int rate = preferred.sampleRate();
    if (rate < device.minimumSampleRate() || rate > device.maximumSampleRate() ||
        !audio::CheckSampleRate(rate).empty()) {
        rate = 48000;
    }
    const int channels = std::max(1, preferred.channelCount());
    // Mono is tried before the device's own channel count. For a stereo device at 44100 Hz the
    // order is 1 channel float, 1 channel Int16, 2 channels float, 2 channels Int16. A mono device
    // simply repeats the first pair.
    for (const int count : {1, channels}) {
        for (const QAudioFormat::SampleFormat sample : {QAudioFormat::Float, QAudioFormat::Int16}) {
            QAudioFormat format;
            format.setSampleRate(rate);
            format.setChannelCount(count);
            format.setSampleFormat(sample);
            if (device.isFormatSupported(format)) return format;
        }
    }
    // Start refuses the device when this is empty.
    return std::nullopt;
}

}  // namespace

// Runs the copier on the listening thread; each chunk arrives as a queued call.
class ListenWorker : public QObject {
    Q_OBJECT

  public:
    // startMs is the wall-clock start in milliseconds since the epoch. Every copied item's offset
    // counts from that moment.
    ListenWorker(double sampleRate, qint64 startMs)
        : copier_(sampleRate, audio::SoundSource::Live), startMs_(startMs) {}

    // Runs on the listening thread. The copier sees every chunk, but the four meter signals go out
    // at most once per MeterInterval.
    void Feed(const std::vector<float>& samples) {
        Deliver(copier_.Feed(samples.data(), samples.size()));
        const auto now = std::chrono::steady_clock::now();
        if (now - lastMeter_ >= MeterInterval) {
            lastMeter_ = now;
            emit LevelChanged(copier_.LevelDbfs());
            emit ToneChanged(copier_.ToneHz());
            emit Viewed(copier_.Now());
            emit WaterfallMade(copier_.TakeWaterfall());
        }
    }

    // Only ever reached through a queued call, so the copier is touched on the listening thread
    // alone.
    void LockTone(std::optional<double> hz) { copier_.LockTone(hz); }

  signals:
    void RecordCopied(const orvalt::session::CopiedRecord& record);
    void TextCopied(const QString& text);
    void LevelChanged(double dbfs);
    void ToneChanged(std::optional<double> hz);
    void Viewed(const orvalt::audio::LiveView& view);
    void WaterfallMade(const orvalt::audio::Waterfall& delta);

  private:
    // For text, startMs_ 1000001234 gives FormatCopy the whole second 1000001, and each offset
    // gains 0.234 s. Records instead take the start as fractional seconds.
    void Deliver(std::vector<audio::CopiedItem> items) {
        const double startUtc = static_cast<double>(startMs_) / 1000.0;
        for (audio::CopiedItem& item : items) {
            if (item.Type == audio::CopiedItem::Kind::Record) {
                emit RecordCopied(
                    session::MakeCopiedRecord(item, startUtc, TimeSource::AudioClock, "sound card"));
            } else {
                // FormatCopy counts whole seconds from a whole-second start,
                // so the start's milliseconds move into the offset.
                item.OffsetSeconds += static_cast<double>(startMs_ % 1000) / 1000.0;
                emit TextCopied(
                    QString::fromStdString(audio::FormatCopy({std::move(item)}, startMs_ / 1000)));
            }
        }
    }

    // Once the worker has moved to thread_, only that thread uses the copier.
    audio::StreamCopier copier_;
    qint64 startMs_;
    std::chrono::steady_clock::time_point lastMeter_{};
};

Listener::Listener(QObject* parent) : QObject(parent), inputs_(new InputWatch(DeviceCheckMs, this)) {
    // Records cross from the listening thread in a queued call.
    qRegisterMetaType<session::CopiedRecord>();
    qRegisterMetaType<audio::LiveView>();
    qRegisterMetaType<audio::Waterfall>();
    thread_.setObjectName(QStringLiteral("Listener"));
    connect(inputs_, &InputWatch::Changed, this, &Listener::CheckDeviceStillThere);
}

// Stopping first joins the listening thread before the QThread member is destroyed.
Listener::~Listener() { Stop(); }

bool Listener::Start(const QAudioDevice& device, QString* error) {
    // Start always tears down the previous session first, so calling it again switches devices.
    // error is written only on refusal and may be null.
    Stop();
    auto refuse = [error](const QString& text) {
        if (error != nullptr) *error = text;
        return false;
    };
    if (device.isNull()) return refuse(QStringLiteral("No sound input is available"));
    const std::optional<QAudioFormat> format = ChooseFormat(device);
    if (!format) {
        return refuse(QStringLiteral("%1 offers no format the copier takes (16-bit or float, 8 to 192 kHz)")
                          .arg(device.description()));
    }
    device_ = device;
    format_ = *format;
    // Clearing pending_ keeps a partial frame from the previous device out of the new format.
    pending_.clear();

    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    worker_ = new ListenWorker(format_.sampleRate(), startMs);
    worker_->moveToThread(&thread_);
    // The worker is never deleted directly: Stop quits the thread, and finished deletes the worker
    // through deleteLater.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &ListenWorker::RecordCopied, this, &Listener::RecordCopied);
    connect(worker_, &ListenWorker::TextCopied, this, &Listener::TextCopied);
    connect(worker_, &ListenWorker::LevelChanged, this, &Listener::LevelChanged);
    connect(worker_, &ListenWorker::ToneChanged, this, &Listener::ToneChanged);
    connect(worker_, &ListenWorker::Viewed, this, &Listener::Viewed);
    connect(worker_, &ListenWorker::WaterfallMade, this, &Listener::WaterfallMade);
    startMs_ = startMs;
    // This hands a remembered lock to the new worker. The queued call waits in the worker's queue
    // until the thread's event loop runs.
    if (lock_) LockTone(lock_);
    thread_.start();

    source_ = new QAudioSource(device_, format_, this);
    // A tenth of a second per delivery keeps the copier close behind the sound.
    source_->setBufferSize(format_.bytesForDuration(100000));
    connect(source_, &QAudioSource::stateChanged, this, &Listener::CheckState);
    io_ = source_->start();
    if (io_ == nullptr || source_->error() != QAudio::NoError) {
        const QString reason =
            QStringLiteral("%1 could not be opened for listening").arg(device_.description());
        // Stop tears down the half-started source and the worker, so a failed start leaves nothing
        // running.
        Stop();
        return refuse(reason);
    }
    connect(io_, &QIODevice::readyRead, this, &Listener::ReadAvailable);
    // The watch starts only once listening works. Its Start compares the list once at once.
    inputs_->Start();
    return true;
}

void Listener::LockTone(std::optional<double> hz) {
    // The lock is remembered even with no worker, so the next Start applies it.
    lock_ = hz;
    if (worker_ == nullptr) return;
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, hz] { worker->LockTone(hz); }, Qt::QueuedConnection);
}

void Listener::Stop() {
    // Each part checks for null, so Stop can run repeatedly, from Start, Fail and the destructor.
    // The source is disconnected before stop(), so the state change that stop() causes no longer
    // reaches CheckState.
    inputs_->Stop();
    if (source_ != nullptr) {
        source_->disconnect(this);
        if (io_ != nullptr) io_->disconnect(this);
        source_->stop();
        delete source_;
        source_ = nullptr;
        io_ = nullptr;
    }
    if (worker_ != nullptr) {
        // Disconnecting first means no more signals from this worker reach this object. quit and
        // wait then join the thread, and finished schedules the worker's deletion.
        worker_->disconnect(this);
        worker_ = nullptr;
        thread_.quit();
        thread_.wait();
    }
}

// Raw bytes build up in pending_, and only whole frames are converted; each frame becomes the
// average of its channels. With stereo Int16 (4-byte frames) and 10 pending bytes, 2 frames go out
// and 2 bytes wait for the next read.
void Listener::ReadAvailable() {
    if (io_ == nullptr) return;
    pending_.append(io_->readAll());
    const int channels = format_.channelCount();
    const int frameBytes = format_.bytesPerFrame();
    const qsizetype frames = pending_.size() / frameBytes;
    if (frames == 0) return;
    std::vector<float> mono(static_cast<std::size_t>(frames));
    const char* data = pending_.constData();
    for (qsizetype f = 0; f < frames; ++f) {
        float sum = 0.0F;
        for (int c = 0; c < channels; ++c) {
            sum += format_.normalizedSampleValue(data + f * frameBytes + c * format_.bytesPerSample());
        }
        mono[static_cast<std::size_t>(f)] = sum / static_cast<float>(channels);
    }
    pending_.remove(0, frames * frameBytes);
    // The mono buffer is moved into the lambda, so the samples cross to the listening thread
    // without being shared.
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, samples = std::move(mono)] { worker->Feed(samples); },
        Qt::QueuedConnection);
}

// Only a stop that carries an error counts as a failure. A normal stop and the other state changes
// pass silently.
void Listener::CheckState() {
    if (source_ == nullptr) return;
    const QAudio::Error error = source_->error();
    if (source_->state() == QAudio::StoppedState && error != QAudio::NoError) {
        Fail(error == QAudio::OpenError
                 ? QStringLiteral("%1 refused to open for listening").arg(device_.description())
                 : QStringLiteral("%1 stopped delivering sound").arg(device_.description()));
    }
}

// Called on the watch's Changed signal. Listening fails only when the chosen device's id has left
// the list.
void Listener::CheckDeviceStillThere() {
    if (source_ == nullptr) return;
    if (inputs_->Ids().contains(device_.id())) return;
    Fail(QStringLiteral("%1 is gone").arg(device_.description()));
}

void Listener::Fail(const QString& message) {
    // Stopping before emitting means a handler that calls Start again finds everything already
    // torn down.
    Stop();
    emit Failed(message);
}

}  // namespace orvalt

#include "listener.moc"
