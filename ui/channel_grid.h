// SPDX-License-Identifier: GPL-3.0-or-later
// The "Telemetry" group box: per channel an option button, a read-only value
// box and a unit label at fixed pixel places. Shows texts it is given, in red
// with the diagnosis as tooltip where a value is doubtful, in amber with the
// reason where a clean one is unusual; marks a channel and clears option
// buttons on request; reports option clicks.
#pragma once

#include <QColor>
#include <QGroupBox>
#include <QString>
#include <array>
#include <cstddef>
#include <string>

#include "frame_format.h"
#include "shown_record.h"

class QLabel;
class QLineEdit;
class QRadioButton;

namespace orvalt {

class ChannelGrid : public QGroupBox {
    Q_OBJECT

  public:
    explicit ChannelGrid(QWidget* parent = nullptr);

    // Shows the record's 30 value texts. A doubtful channel's text turns red
    // (channel 3's stays blue) and its tooltip carries the diagnosis, below
    // the whole text where that is cut off; an unusual one that is not
    // doubtful turns amber with the reason as tooltip. A counter inferred
    // from its neighbours shows that value, marked with a star that its tooltip explains.
    void Show(const ShownRecord& shown);

    // White for every value box, light yellow for channel's.
    void MarkChannel(int channel);
    // Unselects every option button but channel's, which keeps its state.
    void UnselectAllBut(int channel);

  signals:
    // The user clicked a channel's option button (after the group updated).
    void OptionClicked(int channel);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void AddOption(int channel);
    void AddCell(int channel, int column, int top);
    void ShowCell(std::size_t channel, const QString& text, const QString& diagnosis, const QColor& colour);

    QWidget* body_ = nullptr;  // carries the cells, see the constructor
    std::array<QRadioButton*, ChannelCount> options_{};
    std::array<QLineEdit*, ChannelCount> values_{};
    std::array<QLabel*, ChannelCount> units_{};      // channel 3 has none
    std::array<QString, ChannelCount> diagnoses_{};  // as shown; empty for a clean value
    std::array<QColor, ChannelCount> colours_{};     // of the texts as shown
};

}  // namespace orvalt
