// SPDX-License-Identifier: GPL-3.0-or-later
#include "sids_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "archive_use.h"
#include "look.h"
#include "run_panel.h"
#include "sids.h"

namespace orvalt {

namespace {

// The user's own settings, never conf.ini: the place of one's station is
// personal, the program folder's conf.ini may be shared.
const QString CallsignKey = QStringLiteral("sids/callsign");
const QString LocatorKey = QStringLiteral("sids/locator");
const QString PositionKey = QStringLiteral("sids/position");

std::string Environment(const char* name) { return qEnvironmentVariable(name).toStdString(); }

// "2024-05-01T10:12:00Z: HTTP 503" as the list tells it.
QString FailureText(const std::string& failure) {
    // The split is at the first colon followed by a blank, so colons inside a time, which have no
    // blank after them, stay in the first part. Without any such colon, npos makes the whole
    // string the first part, and the reason becomes "no answer".
    const std::size_t colon = failure.find(": ");
    const std::string when = failure.substr(0, colon);
    const std::string why = colon == std::string::npos ? std::string("no answer") : failure.substr(colon + 2);
    return QString::fromStdString("The frame of " + when + " was not taken: " + Sentence(why) +
                                  " The next Send tries it again.");
}

}  // namespace

// What a run's thread hands back.
struct SidsDialog::Run {
    // Copied from the share so that Finish, on the dialog's thread, knows whether to list a
    // preview or report a send.
    bool DryRun = false;
    // Kept only so the send's outcome can name where the frames went.
    std::string Server;
    // When this is set, the thread returned before sharing, and Summary keeps its default values.
    std::string ArchiveError;  // the archive could not be opened: why
    session::ShareSummary Summary;
};

// The QSettings is parented to the dialog, so Qt deletes it with the dialog. It reads and writes
// the per-user store, not a file beside the program.
SidsDialog::SidsDialog(std::filesystem::path archiveFile, QWidget* parent)
    : QDialog(parent),
      archiveFile_(std::move(archiveFile)),
      settings_(
          new QSettings(QSettings::UserScope, QStringLiteral("Orvalt"), QStringLiteral("Orvalt"), this)) {
    setObjectName(QStringLiteral("SidsDialog"));
    setWindowTitle(QStringLiteral("Share frames (SiDS)"));

    callsign_ = new QLineEdit(this);
    callsign_->setObjectName(QStringLiteral("SidsCallsign"));
    callsign_->setPlaceholderText(QStringLiteral("such as N0CALL"));
    callsign_->setToolTip(QStringLiteral("The frames are sent in this callsign's name."));
    locator_ = new QLineEdit(this);
    locator_->setObjectName(QStringLiteral("SidsLocator"));
    locator_->setPlaceholderText(QStringLiteral("such as JO65HT"));
    locator_->setToolTip(
        QStringLiteral("Your station's Maidenhead locator; or leave it empty and give the "
                       "latitude and longitude."));
    position_ = new QLineEdit(this);
    position_->setObjectName(QStringLiteral("SidsPosition"));
    position_->setPlaceholderText(QStringLiteral("LAT,LON in degrees, such as 55.5,13.0"));
    position_->setToolTip(QStringLiteral("North and east positive; or leave it empty and give the locator."));
    doubtful_ = new QCheckBox(QStringLiteral("Send frames with &doubtful characters too"), this);
    doubtful_->setObjectName(QStringLiteral("SidsDoubtful"));
    doubtful_->setToolTip(
        QStringLiteral("Unticked: a frame goes only when every character of it was copied surely."));

    previewButton_ = new QPushButton(QStringLiteral("&Preview"), this);
    previewButton_->setObjectName(QStringLiteral("SidsPreview"));
    previewButton_->setToolTip(QStringLiteral("Lists what a Send would post, and sends nothing."));
    // Without this, Enter in a line edit would press the button and start a run.
    previewButton_->setAutoDefault(false);
    sendButton_ = new QPushButton(QStringLiteral("S&end"), this);
    sendButton_->setObjectName(QStringLiteral("SidsSend"));
    sendButton_->setAutoDefault(false);
    panel_ = std::make_unique<RunPanel>(this, QStringLiteral("Sids"));

    auto* fields = new QFormLayout;
    // The buddy makes the & letter in each caption move the focus to its field.
    const auto addRow = [this, fields](const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        fields->addRow(label, field);
    };
    addRow(QStringLiteral("C&allsign:"), callsign_);
    addRow(QStringLiteral("L&ocator:"), locator_);
    addRow(QStringLiteral("or la&titude, longitude:"), position_);
    fields->addRow(doubtful_);
    panel_->LayOut(fields, {previewButton_, sendButton_});

    connect(previewButton_, &QPushButton::clicked, this, [this] { Start(true); });
    connect(sendButton_, &QPushButton::clicked, this, [this] { Start(false); });
    // Close goes through reject, so a running send is cancelled first instead of the dialog
    // vanishing under its thread.
    connect(panel_->Cancel, &QPushButton::clicked, this, &SidsDialog::Cancel);
    connect(panel_->Close, &QPushButton::clicked, this, &SidsDialog::reject);

    // On a first run the keys are missing; their values convert to empty strings, and the fields
    // start blank.
    RestoreFields();
}

SidsDialog::~SidsDialog() {
    // Set before the wait, so the thread's cancel check stops the sharing after the current frame
    // instead of letting it run to the end.
    cancel_ = true;
    if (worker_ != nullptr) {
        // Its finished signal then reaches nobody: the summary dies here.
        worker_->disconnect(this);
        // The thread's lambda uses this dialog's cancel_, so the dialog must outlive the thread.
        // The wait ensures that, and the worker can then be deleted directly.
        worker_->wait();
        delete worker_;
    }
}

void SidsDialog::reject() {
    if (!IsSending()) {
        QDialog::reject();
        return;
    }
    // Finish sees this flag and closes the dialog once the thread has ended.
    closeWhenDone_ = true;
    Cancel();
}

void SidsDialog::RestoreFields() {
    callsign_->setText(settings_->value(CallsignKey).toString());
    locator_->setText(settings_->value(LocatorKey).toString());
    position_->setText(settings_->value(PositionKey).toString());
}

void SidsDialog::KeepFields() {
    settings_->setValue(CallsignKey, callsign_->text().trimmed());
    settings_->setValue(LocatorKey, locator_->text().trimmed());
    settings_->setValue(PositionKey, position_->text().trimmed());
    // Written at once, so a second dialog opened right away reads the new values.
    settings_->sync();
}

bool SidsDialog::ReadFields(session::SidsShare& share) {
    // Every refusal puts its reason in the summary line and returns false. The share may already
    // be partly filled then, but Start discards it.
    const auto refuse = [this](const QString& why) {
        panel_->Summary->setText(QStringLiteral("Nothing was sent. %1").arg(why));
        return false;
    };
    // A test points the dialog at a stand-in for the server.
    const std::string server = Environment("ORVALT_SIDS_URL");
    // When the variable is unset, share.Server keeps whatever default the session gives it.
    if (!server.empty()) {
        if (!server.starts_with("http://") && !server.starts_with("https://"))
            return refuse(QStringLiteral("ORVALT_SIDS_URL is '%1', which is no http or https address: "
                                         "set it to the server's address or unset it.")
                              .arg(QString::fromStdString(server)));
        share.Server = server;
    }

    const QString callsign = callsign_->text().trimmed();
    if (callsign.isEmpty())
        return refuse(QStringLiteral("Give your callsign: the frames are sent in its name."));
    if (!net::IsCallsign(callsign.toStdString()))
        return refuse(QStringLiteral("'%1' is no callsign: write it with letters, digits, '/' and '-' only, "
                                     "at most %2 of them, such as N0CALL or N0CALL/P.")
                          .arg(callsign)
                          .arg(net::LongestCallsign));
    share.Callsign = callsign.toStdString();

    const QString locator = locator_->text().trimmed();
    // Blanks after the comma are as people write it; the parse takes none.
    const QString position = position_->text().simplified().remove(QLatin1Char(' '));
    // Equal emptiness means both fields are empty or both are filled; the message tells which of
    // the two cases applies.
    if (locator.isEmpty() == position.isEmpty())
        return refuse(locator.isEmpty()
                          ? QStringLiteral("Give your station's place: a Maidenhead locator such as JO65HT, "
                                           "or the latitude and longitude such as 55.5,13.0.")
                          : QStringLiteral("Give either the locator or the latitude and longitude, not both: "
                                           "clear one of the two fields."));
    const std::optional<net::StationPosition> place = locator.isEmpty()
                                                          ? net::ParsePosition(position.toStdString())
                                                          : net::FromLocator(locator.toStdString());
    if (!place)
        return refuse(
            locator.isEmpty()
                ? QStringLiteral("'%1' is no position: give the latitude and the longitude in degrees, "
                                 "apart by a comma, north and east positive, such as 55.5,13.0.")
                      .arg(position_->text().trimmed())
                : QStringLiteral("'%1' is no Maidenhead locator: give its 2, 4, 6 or 8 characters, such "
                                 "as JO65 or JO65HT.")
                      .arg(locator));
    share.Position = *place;
    share.Doubtful = doubtful_->isChecked();
    // An unset variable gives an empty path, left for the session to interpret.
    share.CaFile = Environment("SSL_CERT_FILE");
    return true;
}

void SidsDialog::Start(bool dryRun) {
    // A second click during a run does nothing; the buttons are also disabled while it runs.
    if (IsSending()) return;
    session::SidsShare share;
    if (!ReadFields(share)) return;
    // Kept once they proved usable, so the next dialog opens with them.
    KeepFields();
    share.DryRun = dryRun;
    // Clears the previous run's list and flags, so its cancel or close request cannot carry over
    // into this run.
    panel_->Outcomes->clear();
    cancel_ = false;
    closeWhenDone_ = false;
    SetSending(true);
    panel_->Summary->setText(dryRun ? QStringLiteral("Reading the archive\u2026")
                                    : QStringLiteral("Sending\u2026"));

    // The worker's lambda and the finished slot each hold this pointer, so Run lives until both
    // are done, whichever ends last.
    auto run = std::make_shared<Run>();
    run->DryRun = dryRun;
    run->Server = share.Server;
    // Read once here, so every frame in the run is judged against the same moment.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // The archive is opened on the run's thread: an Archive keeps to one
    // thread. A preview changes nothing, so it only reads.
    worker_ = QThread::create([this, share = std::move(share), file = archiveFile_, run, now] {
        ArchiveResult<Archive> archive = share.DryRun ? session::OpenToRead(file) : session::OpenToAdd(file);
        if (!archive) {
            run->ArchiveError = archive.Error();
            return;
        }
        // The session polls this callback; once Cancel or the destructor sets the flag, it stops
        // between frames.
        run->Summary = session::ShareFrames(share, archive.Value(), now, [this] { return cancel_.load(); });
    });
    worker_->setObjectName(QStringLiteral("SidsSender"));
    // With the dialog as context and the signal sent from the worker thread, the slot runs queued
    // on the dialog's thread.
    connect(worker_, &QThread::finished, this, [this, run] { Finish(run); });
    worker_->start();
}

void SidsDialog::Cancel() {
    if (!IsSending()) return;
    // Only raises the flag; the thread finishes its current frame, and Finish then restores the
    // widgets.
    cancel_ = true;
    panel_->Cancel->setEnabled(false);
    panel_->Summary->setText(QStringLiteral("Stopping after the frame under way\u2026"));
}

void SidsDialog::Finish(const std::shared_ptr<Run>& run) {
    // finished is sent while the thread is still winding down; the wait ensures it has fully
    // returned. deleteLater is used because this slot was called from the worker's own signal.
    worker_->wait();
    worker_->deleteLater();
    worker_ = nullptr;
    SetSending(false);
    const session::ShareSummary& s = run->Summary;
    const auto tell = [this](const QString& text, bool failed) { panel_->Tell(text, failed); };
    std::string text;
    if (!run->ArchiveError.empty()) {
        text = "Nothing was sent, since the archive could not be opened: " + Sentence(run->ArchiveError);
    } else if (run->DryRun) {
        // Each post a Send would make, as it would go.
        for (std::size_t at = 0; at < s.DryRun.size();) {
            const std::size_t end = s.DryRun.find('\n', at);
            tell(QString::fromStdString(s.DryRun.substr(at, end - at)), false);
            at = end == std::string::npos ? s.DryRun.size() : end + 1;
        }
        text = "Preview only, nothing was sent: a Send would send " + CountText(s.Sent, "frame", "frames") +
               "; " + CountText(s.HeldBack, "frame is", "frames are") + " held back as doubtful, " +
               CountText(s.SentBefore, "frame was", "frames were") + " sent before.";
        if (!s.Error.empty()) text += " The archive could not be read whole: " + Sentence(s.Error);
    } else {
        // The entries go in this order: what was taken, each failed frame, frames held back, then
        // an archive failure.
        if (s.Sent > 0)
            tell(QString::fromStdString(CountText(s.Sent, "frame was", "frames were") + " taken by " +
                                        run->Server + "."),
                 false);
        for (const std::string& failure : s.Failures) tell(FailureText(failure), true);
        if (s.HeldBack > 0)
            tell(QString::fromStdString(CountText(s.HeldBack, "frame was", "frames were") +
                                        " held back as doubtful: tick \"Send frames with doubtful characters "
                                        "too\" to send them as well."),
                 false);
        if (!s.Error.empty())
            tell(QString::fromStdString("Stopped, since the archive failed: " + Sentence(s.Error) +
                                        " The frames not yet sent are sent by the next Send."),
                 true);
        // The cancel note goes above the session's summary text.
        if (cancel_.load())
            text = "Cancelled: the frames after the one under way were not sent; the next Send sends them.\n";
        text += session::ShareSummaryText(s);
    }
    panel_->Summary->setText(QString::fromStdString(text));
    emit Finished();
    // Reset before closing, so a later reopening of the same dialog closes only when asked again.
    if (closeWhenDone_) {
        closeWhenDone_ = false;
        QDialog::reject();
    }
}

void SidsDialog::SetSending(bool sending) {
    // The fields cannot change mid-run, and neither button can start a second run.
    for (QWidget* field : std::initializer_list<QWidget*>{callsign_, locator_, position_, doubtful_,
                                                          previewButton_, sendButton_})
        field->setEnabled(!sending);
    panel_->SetRunning(sending);
}

}  // namespace orvalt
