// SPDX-License-Identifier: GPL-3.0-or-later
// The Info window: title, version line, contact texts, disclaimer and the
// satellite picture. Modeless; it changes nothing elsewhere.
#pragma once

#include <QDialog>

namespace orvalt {

class InfoWindow : public QDialog {
    Q_OBJECT

  public:
    explicit InfoWindow(QWidget* parent = nullptr);
};

}  // namespace orvalt
