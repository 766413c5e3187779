// SPDX-License-Identifier: GPL-3.0-or-later
// The Signal window: the waterfall of a copied recording (whole, with zoom
// and pan in time) or of the last minute heard live (scrolling), drawn by
// the same picture function orvalt-decode writes its PNG with, and a line
// of what the copier hears now. A click on a tone asks the copier to follow
// it, a click on a record's span asks for that record, "Automatic" hands
// the choice of tone back to the copier. The picture is rendered only for
// the visible view at the widget's size and kept until either changes.
// Zoom and pan follow the History window: the wheel zooms in time around
// the pointer, a drag pans, "Whole" shows everything; + and - zoom, the
// arrow keys pan, Escape closes.
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "waterfall.h"
#include "waterfall_picture.h"

class QLabel;
class QPushButton;

namespace orvalt {

class SignalPicture;

class SignalWindow : public QWidget {
    Q_OBJECT

  public:
    // How much a live picture keeps and shows at most.
    static constexpr double LiveSeconds = 60.0;

    explicit SignalWindow(QWidget* parent = nullptr);

    // What the picture shows now: seconds of the sound, Hz.
    session::WaterfallView View() const { return view_; }

  public slots:
    // A whole recording, shown whole. recordNumbers runs parallel to
    // waterfall.Records (0: a span without a number); startUtc is the
    // sound's start, UTC seconds.
    void ShowRecording(const audio::Waterfall& waterfall, std::int64_t startUtc,
                       std::vector<int> recordNumbers, QString title);
    // More of the sound heard live; the picture keeps its last LiveSeconds
    // and follows the newest row. Another startUtc, or the first delta after
    // a recording was shown, starts a new live picture.
    void AppendLive(const audio::Waterfall& delta, std::int64_t startUtc);
    // The numbers of the spans: for a recording parallel to its Records, for
    // a live picture to every span appended since it started (the ones gone
    // out of the last minute included, so the numbers need not be shifted).
    void SetRecordNumbers(std::vector<int> recordNumbers);
    // What the copier hears now. snrDb and toneHz are empty while it hears
    // no tone; locked once it follows one.
    void SetLiveStatus(QString characters, double wpm, std::optional<double> snrDb, double levelDbfs,
                       std::optional<double> toneHz, bool locked);

  signals:
    // A click on the picture away from any numbered record span.
    void FrequencyChosen(double hz);
    void AutomaticChosen();
    // A click on a record's span.
    void RecordChosen(int recordNumber);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool OnKey(int key);
    session::WaterfallView Whole() const;
    void SetView(const session::WaterfallView& view);
    void ZoomBy(double factor, std::optional<double> anchorSeconds);
    void PanBy(double seconds);
    void OnClick(int x, int y);
    int NumberOf(std::size_t span) const;

    audio::Waterfall waterfall_;
    std::int64_t startUtc_ = 0;
    std::vector<int> numbers_;
    bool live_ = false;
    // Live: spans gone out of the last minute, so numbers_ still lines up.
    std::size_t droppedSpans_ = 0;
    double liveSpan_ = LiveSeconds;  // live: how much of the last minute is shown
    session::WaterfallView view_;

    QLabel* title_ = nullptr;
    QPushButton* wholeButton_ = nullptr;
    QPushButton* automaticButton_ = nullptr;
    SignalPicture* picture_ = nullptr;
    QLabel* characters_ = nullptr;
    QLabel* tone_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* snr_ = nullptr;
    QLabel* level_ = nullptr;
};

}  // namespace orvalt
