// SPDX-License-Identifier: GPL-3.0-or-later
#include "signal_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <span>
#include <utility>

#include "look.h"

namespace orvalt {

// Shows the picture the window renders, kept until the window calls it
// stale or the size changes, so a repaint for any other reason is a copy;
// turns the wheel, a drag and a click into pixel positions for the window.
class SignalPicture : public QWidget {
  public:
    explicit SignalPicture(QWidget* parent) : QWidget(parent) {
        // Qt skips clearing the background before each paint, since paintEvent draws the whole
        // area.
        setAttribute(Qt::WA_OpaquePaintEvent);  // the picture covers every pixel
        // Lets the picture take keyboard focus; it ignores keys itself, so they pass to the
        // window's keyPressEvent.
        setFocusPolicy(Qt::StrongFocus);
    }

    // Each callback is checked before use; an unset one makes its event do nothing.
    std::function<PaletteImage(int width, int height)> Render;
    std::function<void(int y, int delta)> Wheel;
    std::function<void(int dy)> Drag;  // pixels the content follows the mouse down
    std::function<void(int x, int y)> Clicked;

    void Stale() {
        image_ = QImage();
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // A null image has size 0×0, so after Stale or a resize the next paint renders again at
        // the current size. Any other repaint reuses the cached image.
        if (image_.size() != size() && Render) image_ = ToImage(Render(width(), height()));
        QPainter painter(this);
        if (image_.isNull()) {
            // Shown until a Render callback exists and produces an image.
            painter.fillRect(rect(), Qt::black);
        } else {
            painter.drawImage(0, 0, image_);
        }
    }
    void resizeEvent(QResizeEvent* event) override {
        image_ = QImage();
        QWidget::resizeEvent(event);
    }
    void wheelEvent(QWheelEvent* event) override {
        // One wheel notch is 120. A purely horizontal scroll gives 0 here and is dropped. The
        // event is accepted either way, so the wheel never scrolls a parent.
        const int delta = event->angleDelta().y();
        if (delta != 0 && Wheel) Wheel(static_cast<int>(event->position().y()), delta);
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        // lastY_ is not moved while the pointer stays inside the threshold, so the first Drag call
        // includes the motion that crossed it.
        pressed_ = event->position().toPoint();
        lastY_ = pressed_->y();
        dragging_ = false;
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
        const QPoint at = event->position().toPoint();
        // Small jitter keeps a press a click: until the Manhattan distance reaches the platform's
        // drag distance, nothing moves.
        if (!dragging_ && (at - *pressed_).manhattanLength() < QApplication::startDragDistance()) return;
        dragging_ = true;
        // Passes the motion since the last call. For example, a press at y 100, then 112, then 115
        // gives Drag(12) and then Drag(3).
        if (Drag && at.y() != lastY_) Drag(at.y() - lastY_);
        lastY_ = at.y();
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
        // A press that never became a drag counts as a click at the release point.
        const bool click = !dragging_;
        pressed_.reset();
        dragging_ = false;
        if (click && Clicked) Clicked(event->position().toPoint().x(), event->position().toPoint().y());
        event->accept();
    }

  private:
    // Each palette entry is turned into an RGB colour once; each index then selects its colour
    // from the table. Entries beyond 256 are ignored, and indices past the palette take the zeroed
    // entry. Indices are read row by row, Width per row, and written through scanLine.
    static QImage ToImage(const PaletteImage& picture) {
        QImage image(picture.Width, picture.Height, QImage::Format_RGB32);
        std::array<QRgb, 256> colours{};
        for (std::size_t k = 0; k < picture.Palette.size() && k < colours.size(); ++k) {
            colours[k] = qRgb(picture.Palette[k][0], picture.Palette[k][1], picture.Palette[k][2]);
        }
        for (int y = 0; y < picture.Height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            const std::uint8_t* indices = &picture.Indices[static_cast<std::size_t>(y) * picture.Width];
            for (int x = 0; x < picture.Width; ++x) line[x] = colours[indices[x]];
        }
        return image;
    }

    QImage image_;
    std::optional<QPoint> pressed_;
    int lastY_ = 0;
    bool dragging_ = false;
};

namespace {

// One wheel notch (120) or one + or - zooms by this factor, as in the History window.
constexpr double ZoomPerStep = 0.8;
// An arrow key moves the view by this part of its span.
constexpr double PanPart = 0.1;
// The live characters shown: the end of the line, about what fits.
constexpr int CharactersShown = 64;

QLabel* StatusLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // The status labels can be selected, so their text can be copied.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// Qt::Window makes this a window of its own, even when it has a parent.
SignalWindow::SignalWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("SignalWindow"));
    setWindowTitle(tr("Signal"));

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("SignalTitle"));
    wholeButton_ = new QPushButton(tr("Whole"), this);
    wholeButton_->setObjectName(QStringLiteral("SignalWhole"));
    wholeButton_->setToolTip(tr("Show the whole recording, or the whole last minute"));
    automaticButton_ = new QPushButton(tr("Automatic"), this);
    automaticButton_->setObjectName(QStringLiteral("SignalAutomatic"));
    automaticButton_->setToolTip(tr("Let the copier find the beacon's tone itself again"));

    picture_ = new SignalPicture(this);
    picture_->setObjectName(QStringLiteral("SignalPicture"));
    picture_->setMinimumSize(480, 300);
    picture_->setToolTip(
        tr("Click a tone to copy it, a record's box to show that record; "
           "the wheel zooms, a drag moves in time"));
    picture_->Render = [this](int width, int height) {
        std::span<const int> numbers(numbers_);
        // Record numbers for spans already trimmed from the live waterfall are skipped, so the
        // numbers line up with the spans still shown. With 10 numbers and 3 dropped, Render gets
        // numbers 3 to 9. The min keeps the skip within range.
        numbers = numbers.subspan(std::min(droppedSpans_, numbers.size()));
        return session::RenderWaterfall(waterfall_, view_, width, height, startUtc_, numbers);
    };
    picture_->Wheel = [this](int y, int delta) {
        const session::PixelRect plot = session::PlotArea(picture_->width(), picture_->height());
        // The fraction of the plot height at the pointer's pixel centre: with Top 20, Height 200
        // and y 120, part is 100.5/200 ≈ 0.50. In a 0–60 s view the anchor is then about 30.15 s.
        const double part = plot.Height > 0 ? (y - plot.Top + 0.5) / plot.Height : 0.5;
        const double anchor = view_.FromSeconds + std::clamp(part, 0.0, 1.0) * view_.Seconds();
        // One notch up, delta 120, gives 0.8, which shrinks the span; two notches down give 0.8 to
        // the power −2 = 1.5625.
        ZoomBy(std::pow(ZoomPerStep, delta / 120.0), anchor);
    };
    picture_->Drag = [this](int dy) {
        const session::PixelRect plot = session::PlotArea(picture_->width(), picture_->height());
        // Dragging down by dy pixels moves the view earlier by that share of the span: 30 pixels
        // of a 300-pixel plot in a 60 s view is −6 s.
        if (plot.Height > 0) PanBy(-dy * view_.Seconds() / plot.Height);
    };
    picture_->Clicked = [this](int x, int y) { OnClick(x, y); };

    characters_ = StatusLabel(QStringLiteral("SignalCharacters"), this);
    characters_->setFont(InputFont());
    characters_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    characters_->setMinimumWidth(200);
    tone_ = StatusLabel(QStringLiteral("SignalTone"), this);
    speed_ = StatusLabel(QStringLiteral("SignalSpeed"), this);
    snr_ = StatusLabel(QStringLiteral("SignalSnr"), this);
    level_ = StatusLabel(QStringLiteral("SignalLevel"), this);

    auto* controls = new QHBoxLayout;
    controls->addWidget(title_, 1);
    controls->addWidget(wholeButton_);
    controls->addWidget(automaticButton_);
    auto* status = new QHBoxLayout;
    status->addWidget(characters_, 1);
    status->addSpacing(12);
    for (QLabel* label : {tone_, speed_, snr_, level_}) {
        status->addWidget(label);
        status->addSpacing(12);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(picture_, 1);
    layout->addLayout(status);
    resize(960, 720);

    connect(wholeButton_, &QPushButton::clicked, this, [this] {
        // Also resets the live zoom, so "Whole" in live mode shows the whole last minute again.
        liveSpan_ = LiveSeconds;
        SetView(Whole());
    });
    connect(automaticButton_, &QPushButton::clicked, this, &SignalWindow::AutomaticChosen);
    // The keys work wherever the focus is; a button would take the arrows
    // to move the focus.
    for (QPushButton* button : {wholeButton_, automaticButton_}) button->installEventFilter(this);
    picture_->setFocus();

    // 0 wpm, a NaN level and empty optionals all show dashes until the first live status arrives.
    SetLiveStatus({}, 0, std::nullopt, std::nan(""), std::nullopt, false);
    view_ = Whole();
}

void SignalWindow::ShowRecording(const audio::Waterfall& waterfall, std::int64_t startUtc,
                                 std::vector<int> recordNumbers, QString title) {
    waterfall_ = waterfall;
    startUtc_ = startUtc;
    numbers_ = std::move(recordNumbers);
    live_ = false;
    droppedSpans_ = 0;
    title_->setText(title);
    view_ = Whole();
    picture_->Stale();
}

void SignalWindow::AppendLive(const audio::Waterfall& delta, std::int64_t startUtc) {
    // A new start time means a new live stream: the old waterfall and its record numbers are
    // dropped, not joined to it.
    if (!live_ || startUtc != startUtc_) {
        waterfall_ = {};
        startUtc_ = startUtc;
        numbers_.clear();
        droppedSpans_ = 0;
        live_ = true;
        liveSpan_ = LiveSeconds;
        title_->setText(tr("Listening: the last minute"));
    }
    const std::size_t spans = waterfall_.Records.size() + delta.Records.size();
    waterfall_.Append(delta, LiveSeconds);
    // Counts the spans that Append trimmed to stay within LiveSeconds. With 100 held, 5 new and
    // 102 left, 3 more are dropped; Render and NumberOf skip that many record numbers.
    droppedSpans_ += spans - waterfall_.Records.size();
    view_ = Whole();
    // The view ends at the newest row and spans the zoomed live span.
    view_.FromSeconds = view_.ToSeconds - liveSpan_;
    picture_->Stale();
}

void SignalWindow::SetRecordNumbers(std::vector<int> recordNumbers) {
    numbers_ = std::move(recordNumbers);
    picture_->Stale();
}

void SignalWindow::SetLiveStatus(QString characters, double wpm, std::optional<double> snrDb,
                                 double levelDbfs, std::optional<double> toneHz, bool locked) {
    // Only the newest characters fit, so the end of the text is kept.
    characters_->setText(characters.right(CharactersShown));
    if (!toneHz) {
        tone_->setText(tr("No tone"));
    } else {
        tone_->setText(
            (locked ? tr("Tone %1 Hz, locked") : tr("Tone %1 Hz, searching")).arg(*toneHz, 0, 'f', 0));
    }
    // A speed of zero or below means none is known yet.
    speed_->setText(wpm > 0 ? tr("%1 wpm").arg(wpm, 0, 'f', 0) : tr("– wpm"));
    snr_->setText(snrDb ? tr("SNR %1 dB").arg(*snrDb, 0, 'f', 0) : tr("SNR –"));
    level_->setText(std::isfinite(levelDbfs) ? tr("Level %1 dBFS").arg(levelDbfs, 0, 'f', 0) : tr("Level –"));
}

session::WaterfallView SignalWindow::Whole() const {
    session::WaterfallView whole = session::WholeView(waterfall_);
    if (live_) {
        // The last minute even before a minute has been heard, so the
        // picture scrolls in from the bottom at one speed.
        whole.FromSeconds = whole.ToSeconds - LiveSeconds;
    }
    return whole;
}

void SignalWindow::SetView(const session::WaterfallView& view) {
    // An equal view skips the re-render.
    if (view == view_) return;
    view_ = view;
    picture_->Stale();
}

void SignalWindow::ZoomBy(double factor, std::optional<double> anchorSeconds) {
    if (live_) {
        // Live, the newest row stays at the bottom.
        liveSpan_ = std::clamp(liveSpan_ * factor, session::MinimumViewSeconds, LiveSeconds);
        session::WaterfallView view = Whole();
        view.FromSeconds = view.ToSeconds - liveSpan_;
        SetView(view);
        return;
    }
    // Keys give no anchor, so they zoom about the middle of the view.
    const double anchor = anchorSeconds.value_or((view_.FromSeconds + view_.ToSeconds) / 2);
    SetView(session::ZoomedView(view_, anchor, factor, Whole()));
}

void SignalWindow::PanBy(double seconds) {
    // A pan would be undone by the next appended row.
    if (live_) return;  // the live picture follows the newest row
    SetView(session::PannedView(view_, seconds, Whole()));
}

bool SignalWindow::OnKey(int key) {
    switch (key) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:  // + without Shift on most keyboards
            ZoomBy(ZoomPerStep, std::nullopt);
            return true;
        case Qt::Key_Minus:
            ZoomBy(1 / ZoomPerStep, std::nullopt);
            return true;
        case Qt::Key_Up:
        case Qt::Key_Left:
            PanBy(-PanPart * view_.Seconds());
            return true;
        case Qt::Key_Down:
        case Qt::Key_Right:
            PanBy(PanPart * view_.Seconds());
            return true;
        case Qt::Key_Escape:
            // Escape closes the window, whether the picture or a button has the focus.
            close();
            return true;
        default:
            return false;
    }
}

void SignalWindow::keyPressEvent(QKeyEvent* event) {
    // Unhandled keys go on to the base class, which passes them to the parent.
    if (!OnKey(event->key())) QWidget::keyPressEvent(event);
}

bool SignalWindow::eventFilter(QObject* watched, QEvent* event) {
    // A handled key is swallowed, so the button does not also use it to move the focus.
    if (event->type() == QEvent::KeyPress && OnKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QWidget::eventFilter(watched, event);
}

int SignalWindow::NumberOf(std::size_t span) const {
    // The offset matches the one Render applies. 0 means the span has no record, because the list
    // is shorter or the number is 0.
    const std::size_t index = droppedSpans_ + span;
    return index < numbers_.size() ? numbers_[index] : 0;
}

void SignalWindow::OnClick(int x, int y) {
    const session::WaterfallHit hit =
        session::HitTest(waterfall_, view_, picture_->width(), picture_->height(), x, y);
    // Clicks on axes or margins do nothing.
    if (!hit.InPlot) return;
    // A span without a number has no record to show: the click chooses its tone.
    if (hit.Record && NumberOf(*hit.Record) > 0) {
        emit RecordChosen(NumberOf(*hit.Record));
    } else {
        emit FrequencyChosen(hit.Hz);
    }
}

}  // namespace orvalt
