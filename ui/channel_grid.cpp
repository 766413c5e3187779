// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel_grid.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "look.h"
#include "plausibility.h"

namespace orvalt {

namespace {

constexpr QSize OptionSize{161, 17};
constexpr QSize ValueSize{41, 19};
constexpr QSize StatusValueSize{545, 19};
constexpr int UnitHeight = 17;

// Channel 3 has a row of its own for its long status sentence.
constexpr QPoint StatusOptionAt{16, 24};
constexpr QPoint StatusValueAt{184, 24};

// Left edges of option button, value box and unit label in each column.
struct Column {
    int Option;
    int Value;
    int Unit;
};
constexpr std::array<Column, 3> Columns{{{16, 184, 232}, {256, 424, 472}, {504, 672, 720}}};

constexpr int NoChannel = -1;
struct Row {
    int Top;
    std::array<int, 3> Channels;
};
constexpr std::array<Row, 10> Rows{{
    {48, {1, 2, 4}},
    {64, {0, 5, 6}},
    {80, {7, 8, 9}},
    {96, {10, 12, 13}},
    {112, {14, 15, 16}},
    {128, {17, 18, 19}},
    {144, {20, 21, 22}},
    {160, {23, 11, 24}},
    {176, {25, 26, 27}},
    {192, {28, 29, NoChannel}},
}};

// The designed layout gives these channels' unit labels more room; the width
// follows the layout, not the unit ("V" for 9 and 10, "mW" for 15 and 16, "C"
// for 20 and 21).
int UnitWidth(int channel) {
    switch (channel) {
        case 9:
        case 10:
        case 15:
        case 16:
        case 20:
        case 21:
            return 25;
        default:
            return 17;
    }
}

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLineEdit* MakeValueBox(QWidget* body, const QString& name) {
    auto* box = new QLineEdit(body);
    box->setObjectName(name);
    box->setReadOnly(true);
    // Rows are 16 pixels apart and boxes 19 high, so the next row covers a
    // box's lowest 3 pixels: the text sits at the top of the visible part.
    box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetBaseColour(box, WindowGrey);
    return box;
}

}  // namespace

ChannelGrid::ChannelGrid(QWidget* parent) : QGroupBox(QStringLiteral("Telemetry"), parent) {
    setObjectName(QStringLiteral("Frame1"));
    setFont(CaptionFont());
    SetTextColour(this, CaptionGrey);

    // The caption's bold grey font must not reach the cells: they live on a
    // transparent body that covers the box and carries the ordinary look.
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("Frame1Cells"));
    body_->setFont(WindowFont());
    SetTextColour(body_, Qt::black);

    // No button group and no auto-exclusion: Qt's Tab passes over the
    // other buttons of a group, and every option button must be in the Tab
    // order. A click unselects the others instead (see AddOption).

    // Each option button is made right before its value box, so the Tab order
    // runs cell by cell along the rows, as the eye reads the grid.
    AddOption(StatusChannel);
    options_[StatusChannel]->setGeometry(QRect(StatusOptionAt, OptionSize));
    values_[StatusChannel] = MakeValueBox(body_, QStringLiteral("Text2_%1").arg(StatusChannel));
    values_[StatusChannel]->setGeometry(QRect(StatusValueAt, StatusValueSize));
    SetTextColour(values_[StatusChannel], StatusBlue);

    for (const Row& row : Rows) {
        for (std::size_t column = 0; column < Columns.size(); ++column) {
            if (row.Channels[column] != NoChannel) {
                AddCell(row.Channels[column], static_cast<int>(column), row.Top);
            }
        }
    }
    options_[StatusChannel]->setChecked(true);
}

void ChannelGrid::AddCell(int channel, int column, int top) {
    const auto index = static_cast<std::size_t>(channel);
    const Column& places = Columns[static_cast<std::size_t>(column)];
    AddOption(channel);
    options_[index]->setGeometry(QRect(QPoint(places.Option, top), OptionSize));

    values_[index] = MakeValueBox(body_, QStringLiteral("Text2_%1").arg(channel));
    values_[index]->setGeometry(QRect(QPoint(places.Value, top), ValueSize));

    auto* unit = new QLabel(Text(ChannelTable[index].Unit), body_);
    unit->setObjectName(QStringLiteral("Label3_%1").arg(channel));
    unit->setGeometry(places.Unit, top, UnitWidth(channel), UnitHeight);
    SetTextColour(unit, UnitGrey);
    units_[index] = unit;
}

void ChannelGrid::AddOption(int channel) {
    auto* option = new QRadioButton(Text(ChannelTable[static_cast<std::size_t>(channel)].Name), body_);
    option->setObjectName(QStringLiteral("Option1_%1").arg(channel));
    option->setAutoExclusive(false);  // the grid alone decides, so UnselectAllBut can clear it
    options_[static_cast<std::size_t>(channel)] = option;
    connect(option, &QRadioButton::clicked, this, [this, option, channel] {
        option->setChecked(true);  // a second click keeps it selected
        UnselectAllBut(channel);
        emit OptionClicked(channel);
    });
}

void ChannelGrid::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    body_->setGeometry(rect());
}

void ChannelGrid::Show(const ShownRecord& shown) {
    for (std::size_t channel = 0; channel < values_.size(); ++channel) {
        QString text = QString::fromStdString(shown.BoxTexts[channel]);
        // The copy stays in the raw line and the report; the box tells what
        // the run proves, saying so.
        if (channel == 0 && shown.InferredCounter)
            text = QString::fromStdString(InferredCounterText(*shown.InferredCounter));
        if (shown.Doubtful[channel]) {
            ShowCell(channel, text, QString::fromStdString(shown.Tooltips[channel]), DoubtfulRed);
        } else if (shown.Unusual[channel]) {
            ShowCell(channel, text, QString::fromStdString(shown.UnusualTooltips[channel]), UnusualAmber);
        } else {
            ShowCell(channel, text, QString::fromStdString(shown.Tooltips[channel]), Qt::black);
        }
    }
}

void ChannelGrid::ShowCell(std::size_t channel, const QString& text, const QString& diagnosis,
                           const QColor& colour) {
    QLineEdit* box = values_[channel];
    if (box->text() == text && diagnoses_[channel] == diagnosis && colours_[channel] == colour) {
        return;  // a keystroke shows 30 cells; most stay as they were
    }
    diagnoses_[channel] = diagnosis;
    colours_[channel] = colour;
    SetBoxText(box, text);
    if (channel != StatusChannel) SetTextColour(box, colour);
    const QString whole = TextFits(box, text) ? QString() : text;
    box->setToolTip(whole.isEmpty() || diagnosis.isEmpty() ? whole + diagnosis
                                                           : whole + QLatin1Char('\n') + diagnosis);
}

void ChannelGrid::MarkChannel(int channel) {
    for (std::size_t i = 0; i < values_.size(); ++i) {
        SetBaseColour(values_[i], static_cast<int>(i) == channel ? MarkedYellow : PlainWhite);
    }
}

void ChannelGrid::UnselectAllBut(int channel) {
    for (std::size_t i = 0; i < options_.size(); ++i) {
        if (static_cast<int>(i) != channel) {
            options_[i]->setChecked(false);
        }
    }
}

}  // namespace orvalt
