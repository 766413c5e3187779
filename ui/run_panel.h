// SPDX-License-Identifier: GPL-3.0-or-later
// What the network dialogs show of a run: Cancel and Close beside the
// dialog's own action buttons, a bar that is busy while the run goes and full
// once it ended, the list of outcomes and the summary. Their object names
// take the dialog's prefix ("SatnogsCancel", "SidsOutcomes", …).
#pragma once

#include <QString>
#include <cstddef>
#include <initializer_list>
#include <string>

class QDialog;
class QLabel;
class QLayout;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

namespace orvalt {

class RunPanel {
  public:
    RunPanel(QDialog* dialog, const QString& prefix);

    // The dialog's layout: its fields; its actions, Cancel and Close; the
    // bar, the list (taking the room) and the summary.
    void LayOut(QLayout* fields, std::initializer_list<QPushButton*> actions);
    void SetRunning(bool running);
    // An outcome in the list, red when something failed.
    QListWidgetItem* Tell(const QString& text, bool failed);

    QPushButton* Cancel;
    QPushButton* Close;
    QProgressBar* Progress;
    QListWidget* Outcomes;
    QLabel* Summary;

  private:
    QDialog* dialog_;
};

// "1 record", "3 records".
std::string CountText(std::size_t n, const char* one, const char* many);
// A reason as a sentence of its own.
std::string Sentence(std::string text);

}  // namespace orvalt
