// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_panel.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include "look.h"

namespace orvalt {

// The widgets are made as children of the dialog, so the dialog owns and deletes them and RunPanel
// only keeps pointers. Each object name is the prefix plus its role: prefix "Satnogs" gives
// "SatnogsCancel". Cancel starts disabled because no run is going yet.
RunPanel::RunPanel(QDialog* dialog, const QString& prefix) : dialog_(dialog) {
    Cancel = new QPushButton(QStringLiteral("&Cancel"), dialog);
    Cancel->setObjectName(prefix + QStringLiteral("Cancel"));
    // Neither button is auto-default, so Enter in a field goes to the dialog's own default button
    // and never to Cancel or Close.
    Cancel->setAutoDefault(false);
    Cancel->setEnabled(false);
    Close = new QPushButton(QStringLiteral("C&lose"), dialog);
    Close->setObjectName(prefix + QStringLiteral("Close"));
    Close->setAutoDefault(false);

    Progress = new QProgressBar(dialog);
    Progress->setObjectName(prefix + QStringLiteral("Progress"));
    Progress->setTextVisible(false);
    // A range of 0 to 1 at value 0 shows an empty bar before the first run; SetRunning changes the
    // range from then on.
    Progress->setRange(0, 1);
    Progress->setValue(0);

    Outcomes = new QListWidget(dialog);
    Outcomes->setObjectName(prefix + QStringLiteral("Outcomes"));
    Outcomes->setMinimumSize(520, 160);
    Outcomes->setWordWrap(true);

    Summary = new QLabel(dialog);
    Summary->setObjectName(prefix + QStringLiteral("Summary"));
    Summary->setTextFormat(Qt::PlainText);
    Summary->setWordWrap(true);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void RunPanel::LayOut(QLayout* fields, std::initializer_list<QPushButton*> actions) {
    auto* buttons = new QHBoxLayout;
    for (QPushButton* action : actions) buttons->addWidget(action);
    buttons->addWidget(Cancel);
    buttons->addStretch();
    // The stretch pushes Close to the far right. The list is the only widget with a stretch
    // factor, so it alone takes the extra height.
    buttons->addWidget(Close);
    auto* layout = new QVBoxLayout(dialog_);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->addWidget(Progress);
    layout->addWidget(Outcomes, 1);
    layout->addWidget(Summary);
}

void RunPanel::SetRunning(bool running) {
    Cancel->setEnabled(running);
    // How much there is to do is known only as the run goes: busy, then full.
    Progress->setRange(0, running ? 0 : 1);
    Progress->setValue(running ? 0 : 1);
}

QListWidgetItem* RunPanel::Tell(const QString& text, bool failed) {
    auto* item = new QListWidgetItem(text, Outcomes);
    // Failed outcomes use the same red as a doubtful value; all others keep the list's usual text
    // colour.
    if (failed) item->setForeground(DoubtfulRed);
    return item;
}

// Only n == 1 takes the singular, so zero is plural: CountText(0, "record", "records") gives "0
// records".
std::string CountText(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Sentence(std::string text) {
    // Adds a full stop unless the text already ends with one, so "timed out" becomes "timed out."
    // and a reason that already has its stop is not given a second one.
    if (text.empty() || text.back() != '.') text += '.';
    return text;
}

}  // namespace orvalt
