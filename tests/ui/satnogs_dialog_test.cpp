// SPDX-License-Identifier: GPL-3.0-or-later
// File > SatNOGS observations… against a stand-in for the SatNOGS Network API
// on the loopback address: the fetch runs while the window keeps answering,
// each observation's outcome is listed as it comes, the summary is shown,
// the records reach the window's archive and its History window, Cancel
// stops a run between observations, and fields that cannot be used are
// refused with the reason before anything is asked of the network.
#include "satnogs_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive_use.h"
#include "copy_format.h"
#include "fake_network.h"
#include "form1.h"
#include "synth.h"
#include "wait_until.h"

namespace orvalt {
namespace {

namespace synth = audio::synth;

// Bounds only against a hang; a run of a few short recordings takes seconds.
constexpr int RunWaitMs = 120000;
// How long the stand-in holds a "stall" recording before it lets go; the
// fetch then resumes the download, so the run is under way that long.
constexpr int StallSeconds = 3;

struct Station {
    long Id;
    const char* Name;
};
const Station Alpha{11, "ALPHA-UHF"};
const Station Bravo{22, "BRAVO"};

struct FakeObservation {
    long Id;
    const char* Start;
    Station At;
    const char* Behaviour;  // see fake_satnogs.py
    int Records;            // beacon records in its recording
};

class SatnogsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // The window's archive and the download folder are the test's own.
        std::ofstream(folder_.filePath(QStringLiteral("conf.ini")).toStdString())
            << "ARCHIVE = archive.sqlite\n";
        qputenv("XDG_CACHE_HOME", folder_.filePath(QStringLiteral("cache")).toUtf8());
        qputenv("SATNOGS_API_TOKEN", Token);
        qunsetenv("SSL_CERT_FILE");
        form_ = std::make_unique<Form1>(folder_.path(), QLocale::c());
        form_->show();
    }
    void TearDown() override {
        form_.reset();
        for (const char* name : {"ORVALT_SATNOGS_URL", "SATNOGS_API_TOKEN", "XDG_CACHE_HOME"})
            qunsetenv(name);
    }

    // Writes each observation's recording and starts the stand-in serving them.
    std::unique_ptr<testkit::FakeNetwork> Serve(const std::vector<FakeObservation>& observations) {
        std::string items;
        for (const FakeObservation& o : observations) {
            const QString name = QStringLiteral("%1.ogg").arg(o.Id);
            const QString file = folder_.filePath(QStringLiteral("made_") + name);
            std::mt19937_64 rng(static_cast<std::uint64_t>(o.Id));
            std::vector<synth::Piece> pieces;
            Sent& sent = sent_[o.Id];
            sent.Origin = std::string(o.At.Name) + " (SatNOGS station " + std::to_string(o.At.Id) + ")";
            for (int r = 0; r < o.Records; ++r) {
                sent.Records.push_back(audio::GroupedRecord(synth::RandomRecord(rng)));
                pieces.push_back({sent.Records.back(), 3.0});
            }
            if (pieces.empty()) pieces.push_back({"", 20.0});
            synth::Keying keying;
            keying.SnrDb = 10.0;
            const auto sound = synth::Synthesize(pieces, 1.0, keying);
            EXPECT_EQ(synth::WriteAudio(file.toStdString(), sound.Samples, keying.SampleRate,
                                        synth::FileKind::OggVorbis),
                      "");
            if (!items.empty()) items += ",";
            items += "{\"id\":" + std::to_string(o.Id) + ",\"start\":\"" + o.Start +
                     "\",\"station_id\":" + std::to_string(o.At.Id) + ",\"station_name\":\"" + o.At.Name +
                     "\",\"behaviour\":\"" + o.Behaviour + "\",\"file\":\"" + file.toStdString() +
                     "\",\"file_name\":\"" + name.toStdString() + "\"}";
        }
        auto network = std::make_unique<testkit::FakeNetwork>(
            ORVALT_FAKE_SATNOGS, folder_.path().toStdString(),
            "{\"observations\":[" + items +
                "],\"page_size\":2,\"stall_seconds\":" + std::to_string(StallSeconds) + "}");
        EXPECT_FALSE(network->Url().empty()) << "the stand-in did not start";
        qputenv("ORVALT_SATNOGS_URL", QByteArray::fromStdString(network->Url()));
        return network;
    }

    // Opens the dialog from the File menu, set to fetch from 2024-05-01 on.
    SatnogsDialog* OpenDialog() {
        form_->findChild<QAction*>(QStringLiteral("MnuFileSatnogs"))->trigger();
        auto* dialog = form_->findChild<SatnogsDialog*>(QStringLiteral("SatnogsDialog"));
        EXPECT_NE(dialog, nullptr);
        if (dialog == nullptr) return nullptr;
        EXPECT_TRUE(dialog->isVisible());
        Find<QDateEdit>(dialog, "SatnogsSince")->setDate(QDate(2024, 5, 1));
        return dialog;
    }

    template <class T>
    static T* Find(const QObject* parent, const char* name) {
        T* child = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    static QStringList Outcomes(const SatnogsDialog* dialog) {
        QStringList lines;
        const auto* list = Find<QListWidget>(dialog, "SatnogsOutcomes");
        for (int k = 0; k < list->count(); ++k) lines << list->item(k)->text();
        return lines;
    }
    static bool Lists(const SatnogsDialog* dialog, const QString& text) {
        return Outcomes(dialog).filter(text).size() == 1;
    }
    static QString Summary(const SatnogsDialog* dialog) {
        return Find<QLabel>(dialog, "SatnogsSummary")->text();
    }
    static void Click(const SatnogsDialog* dialog, const char* button) {
        QTest::mouseClick(Find<QPushButton>(dialog, button), Qt::LeftButton);
    }

    using Lines = std::map<std::string, std::multiset<std::string>>;

    // The records of these observations by their station, as sent.
    Lines SentLines(std::initializer_list<long> ids) const {
        Lines lines;
        for (const long id : ids) {
            const Sent& sent = sent_.at(id);
            lines[sent.Origin].insert(sent.Records.begin(), sent.Records.end());
        }
        return lines;
    }

    // Every archived record by its origin, as its line reads.
    Lines ArchivedLines() const {
        Lines lines;
        ArchiveResult<Archive> archive =
            session::OpenToRead(folder_.filePath(QStringLiteral("archive.sqlite")).toStdString());
        EXPECT_TRUE(archive.Ok()) << archive.Error();
        if (!archive) return lines;
        ArchiveResult<RecordCursor> cursor = archive->Records();
        EXPECT_TRUE(cursor.Ok()) << cursor.Error();
        if (!cursor) return lines;
        while (cursor->Next())
            lines[std::string(cursor->Record().Origin)].insert(std::string(cursor->Record().RawLine));
        EXPECT_EQ(cursor->Error(), "");
        return lines;
    }

    static constexpr const char* Token = "secret-token-123";
    QTemporaryDir folder_;
    std::unique_ptr<Form1> form_;
    struct Sent {
        std::string Origin;  // the station, as its records' source names it
        std::vector<std::string> Records;
    };
    // Each observation's recording, by its id.
    std::map<long, Sent> sent_;
};

// One observation gone (404) while the next one's download is held up: the
// failure is listed while the run goes on, and at the end the summary, the
// archive, the status line and an open History window all have the records.
TEST_F(SatnogsDialogTest, FetchRunsBesideTheWindowAndArchivesWhatItCopied) {
    const auto network = Serve({
        {101, "2024-05-01T10:12:00Z", Alpha, "ok", 2},
        {102, "2024-05-01T11:12:00Z", Bravo, "404", 1},
        {103, "2024-05-02T10:12:00Z", Alpha, "stall", 1},
        {104, "2024-05-02T11:12:00Z", Bravo, "ok", 0},
    });
    form_->findChild<QAction*>(QStringLiteral("MnuHistory"))->trigger();
    auto* historyStatus = form_->findChild<QLabel*>(QStringLiteral("HistoryStatus"));
    ASSERT_NE(historyStatus, nullptr);
    SatnogsDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    QSignalSpy finished(dialog, &SatnogsDialog::Finished);
    QSignalSpy archived(form_.get(), &Form1::Archived);

    Click(dialog, "SatnogsFetch");
    // The click came back with the run started, not done.
    EXPECT_TRUE(dialog->IsFetching());
    EXPECT_FALSE(Find<QPushButton>(dialog, "SatnogsFetch")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(dialog, "SatnogsCancel")->isEnabled());
    const QString gone =
        QStringLiteral("Observation 102 (BRAVO (SatNOGS station 22)) failed: HTTP 404 Not Found.");
    ASSERT_TRUE(testkit::WaitUntil([&] { return Lists(dialog, gone); }, RunWaitMs))
        << Summary(dialog).toStdString();
    EXPECT_TRUE(dialog->IsFetching()) << "the outcome was shown while the run went on";

    ASSERT_TRUE(testkit::WaitUntil([&] { return finished.size() == 1; }, RunWaitMs));
    EXPECT_FALSE(dialog->IsFetching());
    EXPECT_TRUE(Find<QPushButton>(dialog, "SatnogsFetch")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(dialog, "SatnogsCancel")->isEnabled());
    const QStringList outcomes = Outcomes(dialog);
    EXPECT_EQ(outcomes.size(), 4) << outcomes.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(
        Lists(dialog, QStringLiteral("Observation 101 (ALPHA-UHF (SatNOGS station 11)): copied, 2 records "
                                     "archived.")))
        << outcomes.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Lists(dialog, QStringLiteral("Observation 104 (BRAVO (SatNOGS station 22)): copied, but its "
                                             "recording holds no beacon.")))
        << outcomes.join(QLatin1Char('\n')).toStdString();
    const std::string summary = Summary(dialog).toStdString();
    EXPECT_NE(summary.find("4 observations listed, 3 downloaded, 2 copied (3 records), 1 without beacon, 1 "
                           "failed, 0 skipped as already archived."),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("observation 102 (BRAVO (SatNOGS station 22)) failed: HTTP 404 Not Found"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("3 records added"), std::string::npos) << summary;

    // Each record is its station's copy, in the archive the window uses.
    EXPECT_EQ(ArchivedLines(), SentLines({101, 103}));
    EXPECT_EQ(archived.size(), 1);
    EXPECT_TRUE(form_->findChild<QLabel*>(QStringLiteral("Label2"))
                    ->text()
                    .startsWith(QStringLiteral("SatNOGS observations: 3 records added")));
    EXPECT_TRUE(testkit::WaitUntil(
        [&] { return historyStatus->text().startsWith(QStringLiteral("3 records in 2 passes")); }, RunWaitMs))
        << historyStatus->text().toStdString();

    // The token from the environment went to the API, and is shown nowhere.
    bool tokenSent = false;
    for (const std::string& line : network->Requests())
        tokenSent =
            tokenSent || (line.find("/api/") != std::string::npos && line.find(Token) != std::string::npos);
    EXPECT_TRUE(tokenSent);
    EXPECT_FALSE(outcomes.join(QString()).contains(QLatin1String(Token)));
    EXPECT_FALSE(Summary(dialog).contains(QLatin1String(Token)));
}

// Cancel while the second observation downloads: that one is finished and
// archived, the ones after it are never asked for. A fetch again from the
// same dialog takes up where the cancelled one stopped.
TEST_F(SatnogsDialogTest, CancelStopsTheRunAfterTheObservationUnderWay) {
    const auto network = Serve({
        {201, "2024-05-01T10:12:00Z", Alpha, "404", 1},
        {202, "2024-05-01T11:12:00Z", Bravo, "stall", 1},
        {203, "2024-05-02T10:12:00Z", Alpha, "ok", 1},
        {204, "2024-05-02T11:12:00Z", Bravo, "ok", 1},
    });
    SatnogsDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    QSignalSpy finished(dialog, &SatnogsDialog::Finished);

    Click(dialog, "SatnogsFetch");
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return Lists(dialog, QStringLiteral("Observation 201 ")); }, RunWaitMs));
    Click(dialog, "SatnogsCancel");
    ASSERT_TRUE(testkit::WaitUntil([&] { return finished.size() == 1; }, RunWaitMs));
    EXPECT_TRUE(Summary(dialog).startsWith(QStringLiteral("Cancelled:"))) << Summary(dialog).toStdString();
    EXPECT_NE(
        Summary(dialog).indexOf(QStringLiteral("2 observations listed, 1 downloaded, 1 copied (1 record)")),
        -1)
        << Summary(dialog).toStdString();
    EXPECT_EQ(Outcomes(dialog).size(), 2) << Outcomes(dialog).join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(network->WasAskedFor("203.ogg"));
    EXPECT_FALSE(network->WasAskedFor("204.ogg"));
    EXPECT_EQ(ArchivedLines(), SentLines({202}));

    Click(dialog, "SatnogsFetch");
    ASSERT_TRUE(testkit::WaitUntil([&] { return finished.size() == 2; }, RunWaitMs));
    EXPECT_NE(
        Summary(dialog).indexOf(QStringLiteral("4 observations listed, 2 downloaded, 2 copied (2 records), 0 "
                                               "without beacon, 1 failed, 1 skipped as already archived.")),
        -1)
        << Summary(dialog).toStdString();
    EXPECT_TRUE(Lists(dialog, QStringLiteral("Observation 202 (BRAVO (SatNOGS station 22)): skipped")));
    EXPECT_EQ(ArchivedLines(), SentLines({202, 203, 204}));
}

// Fields the fetch cannot use are refused with the reason, and no fetch starts.
struct RefusedCase {
    const char* Name;
    const char* Stations;
    QDate Until;  // ticked when valid
    const char* Url;
    const char* Told;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.Name; }

class SatnogsDialogRefusal : public SatnogsDialogTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SatnogsDialogRefusal, TellsWhyAndFetchesNothing) {
    const RefusedCase& c = GetParam();
    // Were a fetch started after all, it would find nobody at this address.
    qputenv("ORVALT_SATNOGS_URL", c.Url != nullptr ? c.Url : "http://127.0.0.1:9");
    SatnogsDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    Find<QLineEdit>(dialog, "SatnogsStations")->setText(QString::fromUtf8(c.Stations));
    if (c.Until.isValid()) {
        Find<QCheckBox>(dialog, "SatnogsUntilGiven")->setChecked(true);
        Find<QDateEdit>(dialog, "SatnogsUntil")->setDate(c.Until);
    }
    Click(dialog, "SatnogsFetch");
    EXPECT_FALSE(dialog->IsFetching());
    EXPECT_EQ(Summary(dialog).toStdString(), std::string("Nothing was fetched. ") + c.Told);
    EXPECT_TRUE(Find<QPushButton>(dialog, "SatnogsFetch")->isEnabled());
}

const RefusedCase RefusedCases[] = {
    {"StationNotANumber",
     "1866, BRAVO",
     {},
     nullptr,
     "'BRAVO' is no ground station number: give the stations' numbers apart by commas, such as 1866, 2134, "
     "or leave the field empty for every station."},
    {"UntilBeforeSince", "", QDate(2024, 4, 30), nullptr,
     "The until day is before the since day, so no observation lies between them: choose an until day on or "
     "after the since day."},
    {"AddressNotHttp",
     "",
     {},
     "ftp://127.0.0.1/",
     "ORVALT_SATNOGS_URL is 'ftp://127.0.0.1/', which is no http or https address: set it to the network's "
     "address or unset it."},
};
INSTANTIATE_TEST_SUITE_P(Fields, SatnogsDialogRefusal, ::testing::ValuesIn(RefusedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orvalt
