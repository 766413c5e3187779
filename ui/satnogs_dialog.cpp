// SPDX-License-Identifier: GPL-3.0-or-later
#include "satnogs_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "archive_use.h"
#include "look.h"
#include "reception_time.h"
#include "run_panel.h"
#include "satnogs_api.h"

namespace orvalt {

namespace {

// The dialog opens on the last week.
constexpr int DefaultDaysBack = 7;

std::string Environment(const char* name) { return qEnvironmentVariable(name).toStdString(); }

// Seconds from the epoch to the day's midnight UTC: the days since 1970-01-01 times SecondsPerDay.
// For 1970-01-03 that is 2 × SecondsPerDay; a day before 1970 gives a negative start.
std::int64_t DayStartUtc(const QDate& day) { return QDate(1970, 1, 1).daysTo(day) * SecondsPerDay; }

// One list line per observation. For example, Id 42 at station "X" with 3 records copied reads
// "Observation 42 (X): copied, 3 records archived."
QString OutcomeText(const session::ObservationOutcome& outcome) {
    using Kind = session::ObservationOutcome::Kind;
    const std::string who = "Observation " + std::to_string(outcome.Id) + " (" + outcome.Station + ")";
    std::string text;
    switch (outcome.What) {
        case Kind::Copied:
            text = who + ": copied, " + CountText(outcome.Records, "record", "records") + " archived.";
            break;
        case Kind::NoBeacon:
            text = who + ": copied, but its recording holds no beacon.";
            break;
        case Kind::Skipped:
            text = who + ": skipped, it is archived already.";
            break;
        // A failure that came after some records were already archived says how many, so the list
        // does not suggest that nothing was kept.
        case Kind::Failed:
            // Failed observations are not noted in the archive: the next fetch tries them again.
            text = outcome.Records > 0
                       ? who + ": " + CountText(outcome.Records, "record was", "records were") +
                             " archived, but it failed: " + Sentence(outcome.Why)
                       : who + " failed: " + Sentence(outcome.Why);
            text += " It is tried again by the next fetch.";
            break;
    }
    return QString::fromStdString(text);
}

// "1866, 2134" as station numbers; blanks and empty items are passed over.
std::optional<std::vector<long>> ParseStations(const QString& text, QString& problem) {
    std::vector<long> stations;
    for (const QString& item : text.split(QLatin1Char(','))) {
        const std::string word = item.trimmed().toStdString();
        if (word.empty()) continue;
        long station = 0;
        // from_chars must use up the whole word and give a positive value, so "12a", "-3", "0" and
        // a number too large for long are all refused.
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), station);
        if (error != std::errc{} || end != word.data() + word.size() || station <= 0) {
            // The message names the first bad item, and the stations read before it are dropped
            // along with it.
            problem = QStringLiteral(
                          "'%1' is no ground station number: give the stations' numbers apart by commas, "
                          "such as 1866, 2134, or leave the field empty for every station.")
                          .arg(item.trimmed());
            return std::nullopt;
        }
        stations.push_back(station);
    }
    // An empty or all-blank field gives an empty list, which is what the placeholder offers as
    // every station.
    return stations;
}

}  // namespace

// What a fetch's thread hands back.
struct SatnogsDialog::Run {
    std::string ArchiveError;  // the archive could not be opened: why
    // Keeps its default when ArchiveError is set, because the fetch never ran. Run is shared
    // through a shared_ptr, so it outlives the thread's lambda until Finish has read it.
    session::FetchSummary Summary;
};

// Only the archive's path is kept here. The archive itself is opened anew on each fetch's thread.
SatnogsDialog::SatnogsDialog(std::filesystem::path archiveFile, QWidget* parent)
    : QDialog(parent), archiveFile_(std::move(archiveFile)) {
    setObjectName(QStringLiteral("SatnogsDialog"));
    setWindowTitle(QStringLiteral("SatNOGS observations"));

    norad_ = new QSpinBox(this);
    norad_->setObjectName(QStringLiteral("SatnogsNorad"));
    norad_->setRange(1, std::numeric_limits<int>::max());
    norad_->setValue(net::Xw3NoradId);
    norad_->setToolTip(QStringLiteral("The satellite's NORAD catalogue number; XW-3 is 50466."));

    // The default days are counted in UTC to match the "(UTC day)" captions. Opened on day D, the
    // since field shows D − 7 and the until field shows D.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    since_ = new QDateEdit(today.addDays(-DefaultDaysBack), this);
    since_->setObjectName(QStringLiteral("SatnogsSince"));
    until_ = new QDateEdit(today, this);
    until_->setObjectName(QStringLiteral("SatnogsUntil"));
    for (QDateEdit* day : {since_, until_}) {
        day->setCalendarPopup(true);
        day->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    // The until date stays disabled until the checkbox is ticked; the connection below and
    // SetFetching keep it tied to the box.
    until_->setEnabled(false);
    untilGiven_ = new QCheckBox(QStringLiteral("&Until (UTC day):"), this);
    untilGiven_->setObjectName(QStringLiteral("SatnogsUntilGiven"));
    untilGiven_->setToolTip(QStringLiteral("Unticked: up to now."));

    stations_ = new QLineEdit(this);
    stations_->setObjectName(QStringLiteral("SatnogsStations"));
    stations_->setPlaceholderText(QStringLiteral("every station; or numbers such as 1866, 2134"));

    status_ = new QComboBox(this);
    status_->setObjectName(QStringLiteral("SatnogsStatus"));
    status_->addItem(QStringLiteral("good"), QStringLiteral("good"));
    status_->addItem(QStringLiteral("unknown"), QStringLiteral("unknown"));
    // The "all" entry carries an empty string as its data, and ReadFields copies that into
    // Query.Status unchanged.
    status_->addItem(QStringLiteral("all"), QString());

    fetchButton_ = new QPushButton(QStringLiteral("&Fetch"), this);
    fetchButton_->setObjectName(QStringLiteral("SatnogsFetch"));
    fetchButton_->setDefault(true);
    panel_ = std::make_unique<RunPanel>(this, QStringLiteral("Satnogs"));

    auto* fields = new QFormLayout;
    // Each label is made the buddy of its field, so its & shortcut moves focus to the field. The
    // until row uses the checkbox itself as its label.
    const auto addRow = [this, fields](const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        fields->addRow(label, field);
    };
    addRow(QStringLiteral("&Satellite (NORAD number):"), norad_);
    addRow(QStringLiteral("S&ince (UTC day):"), since_);
    fields->addRow(untilGiven_, until_);
    addRow(QStringLiteral("S&tations:"), stations_);
    addRow(QStringLiteral("St&atus:"), status_);
    panel_->LayOut(fields, {fetchButton_});

    connect(untilGiven_, &QCheckBox::toggled, until_, &QWidget::setEnabled);
    connect(fetchButton_, &QPushButton::clicked, this, &SatnogsDialog::Fetch);
    connect(panel_->Cancel, &QPushButton::clicked, this, &SatnogsDialog::Cancel);
    // Close goes through reject, so during a fetch it only cancels; Finish closes the dialog once
    // the thread ends.
    connect(panel_->Close, &QPushButton::clicked, this, &SatnogsDialog::reject);
}

// Setting cancel_ lets the fetch's cancel callback stop the run at its next check, so the wait
// below ends soon after.
SatnogsDialog::~SatnogsDialog() {
    cancel_ = true;
    if (worker_ != nullptr) {
        // Its finished signal then reaches nobody: the summary dies here.
        worker_->disconnect(this);
        worker_->wait();
        delete worker_;
    }
}

// Escape and closing the window also land here. While a fetch runs, the dialog stays open, stops
// the run and remembers to close when Finish comes.
void SatnogsDialog::reject() {
    if (!IsFetching()) {
        QDialog::reject();
        return;
    }
    closeWhenDone_ = true;
    Cancel();
}

// Fills fetch from the fields and the environment. On the first problem it writes the reason into
// the summary and returns false, and Fetch then drops the half-filled fetch.
bool SatnogsDialog::ReadFields(session::SatnogsFetch& fetch) {
    const auto refuse = [this](const QString& why) {
        panel_->Summary->setText(QStringLiteral("Nothing was fetched. %1").arg(why));
        return false;
    };
    // A test points the dialog at a stand-in for the network.
    const std::string network = Environment("ORVALT_SATNOGS_URL");
    // When ORVALT_SATNOGS_URL is unset or empty, fetch.Network keeps the default that SatnogsFetch
    // gives it.
    if (!network.empty()) {
        if (!network.starts_with("http://") && !network.starts_with("https://"))
            return refuse(QStringLiteral("ORVALT_SATNOGS_URL is '%1', which is no http or https address: "
                                         "set it to the network's address or unset it.")
                              .arg(QString::fromStdString(network)));
        fetch.Network = network;
    }
    fetch.Query.NoradId = norad_->value();
    fetch.Query.SinceUtc = DayStartUtc(since_->date());
    // When unticked, UntilUtc keeps its default, which the checkbox's tooltip presents as up to
    // now. Equal since and until days pass the check and cover that one day.
    if (untilGiven_->isChecked()) {
        if (until_->date() < since_->date())
            return refuse(
                QStringLiteral("The until day is before the since day, so no observation lies "
                               "between them: choose an until day on or after the since day."));
        fetch.Query.UntilUtc = DayStartUtc(until_->date()) + SecondsPerDay - 1;  // the whole day
    }
    QString problem;
    const std::optional<std::vector<long>> stations = ParseStations(stations_->text(), problem);
    if (!stations) return refuse(problem);
    fetch.Query.Stations = *stations;
    fetch.Query.Status = status_->currentData().toString().toStdString();
    // The download folder is derived from XDG_CACHE_HOME or HOME. An empty path means neither of
    // them led anywhere, and the fetch is refused.
    fetch.Cache = session::DefaultSatnogsCache(Environment("XDG_CACHE_HOME"), Environment("HOME"));
    if (fetch.Cache.empty())
        return refuse(
            QStringLiteral("The recordings have no download folder, since neither XDG_CACHE_HOME "
                           "nor HOME is set: set one of them and start Orvalt again."));
    // Taken from the environment only, and never shown or written anywhere.
    fetch.Token = Environment("SATNOGS_API_TOKEN");
    fetch.CaFile = Environment("SSL_CERT_FILE");
    // std::thread::hardware_concurrency may return 0 when the count is not known; the value is
    // passed on as it is.
    fetch.Jobs = std::thread::hardware_concurrency();
    return true;
}

// Starting a second fetch while one runs does nothing. The list, the count and both flags are
// reset before the thread starts, so ShowOutcome counts from zero and an earlier cancel does not
// carry over.
void SatnogsDialog::Fetch() {
    if (IsFetching()) return;
    session::SatnogsFetch fetch;
    if (!ReadFields(fetch)) return;
    panel_->Outcomes->clear();
    told_ = 0;
    cancel_ = false;
    closeWhenDone_ = false;
    SetFetching(true);
    panel_->Summary->setText(QStringLiteral("Listing the observations\u2026"));

    auto run = std::make_shared<Run>();
    // The time is read once on this thread, so the whole run works from a single now.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // The archive is opened on the fetch's thread: an Archive keeps to one thread.
    worker_ = QThread::create([this, fetch = std::move(fetch), file = archiveFile_, run, now] {
        ArchiveResult<Archive> archive = session::OpenToAdd(file);
        if (!archive) {
            run->ArchiveError = archive.Error();
            return;
        }
        run->Summary = session::FetchObservations(
            fetch, archive.Value(), now,
            [this](const session::ObservationOutcome& outcome) {
                QMetaObject::invokeMethod(
                    this, [this, outcome] { ShowOutcome(outcome); }, Qt::QueuedConnection);
            },
            [this] { return cancel_.load(); });
    });
    worker_->setObjectName(QStringLiteral("SatnogsFetcher"));
    // Queued after every outcome the run told, so the list is whole when the summary comes.
    connect(worker_, &QThread::finished, this, [this, run] { Finish(run); });
    worker_->start();
}

// Only sets the flag, which the run reads between observations. Disabling Cancel makes a second
// press a no-op until SetFetching runs in Finish.
void SatnogsDialog::Cancel() {
    if (!IsFetching()) return;
    cancel_ = true;
    panel_->Cancel->setEnabled(false);
    panel_->Summary->setText(QStringLiteral("Stopping after the observation under way\u2026"));
}

// The third outcome, for example, sets the summary to "3 observations done; fetching on…". After a
// cancel the summary is left alone, so the stopping notice stays visible.
void SatnogsDialog::ShowOutcome(const session::ObservationOutcome& outcome) {
    QListWidgetItem* item =
        panel_->Tell(OutcomeText(outcome), outcome.What == session::ObservationOutcome::Kind::Failed);
    panel_->Outcomes->scrollToItem(item);
    ++told_;
    if (!cancel_.load())
        panel_->Summary->setText(QStringLiteral("%1 done; fetching on\u2026")
                                     .arg(QString::fromStdString(CountText(static_cast<std::size_t>(told_),
                                                                           "observation", "observations"))));
}

// The thread is already finished here, so wait returns at once. deleteLater is used because this
// slot runs inside the thread object's own finished signal.
void SatnogsDialog::Finish(const std::shared_ptr<Run>& run) {
    worker_->wait();
    worker_->deleteLater();
    worker_ = nullptr;
    SetFetching(false);
    const session::FetchSummary& summary = run->Summary;
    std::string text;
    if (!run->ArchiveError.empty()) {
        text = "Nothing was fetched, since the archive could not be opened: " + Sentence(run->ArchiveError);
    } else {
        // The cancel note leads the summary whenever the flag is set, even if the last observation
        // had already ended when Cancel was pressed.
        if (cancel_.load()) text = "Cancelled: the observations after the one under way were not fetched.\n";
        text += session::FetchSummaryText(summary) +
                "\nIn the archive: " + session::AddedText(summary.Archived) + ".";
    }
    panel_->Summary->setText(QString::fromStdString(text));
    // Archived is emitted only when the run added or improved something, while Finished is emitted
    // after every run, even one the archive refused.
    if (summary.Archived.Added > 0 || summary.Archived.Improved > 0)
        emit Archived(QStringLiteral("SatNOGS observations: %1")
                          .arg(QString::fromStdString(session::AddedText(summary.Archived))));
    emit Finished();
    if (closeWhenDone_) {
        closeWhenDone_ = false;
        QDialog::reject();
    }
}

// until_ comes back on only if its checkbox is ticked, so an unticked until day stays greyed out
// once a fetch ends.
void SatnogsDialog::SetFetching(bool fetching) {
    for (QWidget* field : std::initializer_list<QWidget*>{norad_, since_, untilGiven_, stations_, status_})
        field->setEnabled(!fetching);
    until_->setEnabled(!fetching && untilGiven_->isChecked());
    fetchButton_->setEnabled(!fetching);
    panel_->SetRunning(fetching);
}

}  // namespace orvalt
