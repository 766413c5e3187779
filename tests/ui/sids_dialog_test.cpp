// SPDX-License-Identifier: GPL-3.0-or-later
// File > Share frames (SiDS)… against the stand-in server on the loopback
// address: a preview lists the station's own frames and posts nothing, a
// send posts each of them once in the callsign's name and place, a refused
// frame is named and goes with the next send, the callsign and place are
// kept in the user's settings for the next dialog, and fields that cannot be
// used are refused with the reason before anything is sent.
#include "sids_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "archive.h"
#include "fake_network.h"
#include "form1.h"
#include "sample_lines.h"
#include "wait_until.h"

namespace orvalt {
namespace {

// Bounds only against a hang; a run of a few posts takes well under a second.
constexpr int RunWaitMs = 60000;
constexpr std::int64_t Hour = 3600;
constexpr std::int64_t T0 = 1714558320;  // 2024-05-01T10:12:00Z

std::string ReadText(const QString& path) {
    std::ifstream in(path.toStdString());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example record with one channel's characters changed, so each copy is
// a frame of its own.
std::string Line(char mark) {
    std::string line(testkit::ExampleLine);
    line[40] = mark;
    return line;
}

// The line as the "frame" field carries it.
std::string Hex(const std::string& line) {
    constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : line) {
        hex += Digits[static_cast<unsigned char>(c) >> 4];
        hex += Digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

struct Copy {
    char Mark;
    TimeSource Source;
    const char* Origin;
    bool Doubtful;
};

// An hour apart from T0 on, in this order.
const Copy Copies[] = {
    {'A', TimeSource::AudioClock, "pass.wav", false},                    // own recording
    {'E', TimeSource::AudioClock, "sound card", true},                   // own listening, doubtful
    {'N', TimeSource::Stamp, "paste", false},                            // a friend's log
    {'T', TimeSource::AudioClock, "ALPHA (SatNOGS station 11)", false},  // another station
    {'U', TimeSource::FileDate, "old.mp3", false},                       // own, time from the file's date
};

// One post the stand-in took: its answer and the form fields that matter here.
struct Post {
    int Status = 0;
    char Mark = '?';  // which copy's frame
    std::string Source, Longitude, Latitude;
};

// The stand-in server, on a port of its own, stopped at the end.
class FakeServer {
  public:
    FakeServer(const QString& folder, const std::string& config)
        : network_(ORVALT_FAKE_SATNOGS, folder.toStdString(), config),
          url_(network_.Url().empty() ? QString()
                                      : QString::fromStdString(network_.Url() + "/api/telemetry/")) {}
    const QString& Url() const { return url_; }
    // Every request it answered, in order; a request that was no post has no form.
    std::vector<Post> Requests() const {
        std::vector<Post> posts;
        for (const std::string& line : network_.Requests()) {
            const QJsonObject entry = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            const QJsonObject form = entry.value(QStringLiteral("form")).toObject();
            const auto field = [&form](const char* name) {
                return form.value(QLatin1String(name)).toArray().at(0).toString().toStdString();
            };
            Post post;
            post.Status = entry.value(QStringLiteral("status")).toInt();
            for (const Copy& c : Copies)
                if (field("frame") == Hex(Line(c.Mark))) post.Mark = c.Mark;
            post.Source = field("source");
            post.Longitude = field("longitude");
            post.Latitude = field("latitude");
            posts.push_back(post);
        }
        return posts;
    }

  private:
    testkit::FakeNetwork network_;
    QString url_;
};

class SidsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // The user's settings go to the test's folder, not to the real ones.
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, SettingsFolder());
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("ORVALT_SIDS_URL");
        // The window's archive is the test's own.
        std::ofstream(ConfIni().toStdString()) << "ARCHIVE = archive.sqlite\n";
        auto archive = Archive::Open(folder_.filePath(QStringLiteral("archive.sqlite")).toStdString());
        ASSERT_TRUE(archive) << archive.Error();
        std::vector<std::string> lines;
        for (const Copy& c : Copies) lines.push_back(Line(c.Mark));
        std::vector<NewRecord> batch;
        for (std::size_t k = 0; k < std::size(Copies); ++k) {
            NewRecord r;
            r.Line = lines[k];
            r.Time = ReceptionTime::FromUtc(T0 + static_cast<std::int64_t>(k) * Hour);
            r.Source = Copies[k].Source;
            r.Origin = Copies[k].Origin;
            CharacterDoubts doubts;
            doubts.fill(NoDoubt);
            if (Copies[k].Doubtful) doubts[50] = 4;
            r.Doubts = doubts;
            batch.push_back(r);
        }
        const auto added = archive->Add(batch, T0 + 10 * Hour);
        ASSERT_TRUE(added) << added.Error();
        MakeForm();
    }
    void TearDown() override {
        form_.reset();
        qunsetenv("ORVALT_SIDS_URL");
    }

    void MakeForm() {
        form_.reset();
        form_ = std::make_unique<Form1>(folder_.path(), QLocale::c());
        form_->show();
    }
    QString SettingsFolder() const { return folder_.filePath(QStringLiteral("settings")); }
    QString ConfIni() const { return folder_.filePath(QStringLiteral("conf.ini")); }

    std::unique_ptr<FakeServer> Serve(const std::string& sids) {
        auto server = std::make_unique<FakeServer>(folder_.path(), "{\"observations\":[]" + sids + "}");
        EXPECT_FALSE(server->Url().isEmpty()) << "the stand-in did not start";
        qputenv("ORVALT_SIDS_URL", server->Url().toUtf8());
        return server;
    }

    // Opens the dialog from the File menu.
    SidsDialog* OpenDialog() {
        form_->findChild<QAction*>(QStringLiteral("MnuFileSids"))->trigger();
        auto* dialog = form_->findChild<SidsDialog*>(QStringLiteral("SidsDialog"));
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) {
            EXPECT_TRUE(dialog->isVisible());
        }
        return dialog;
    }

    template <class T>
    static T* Find(const QObject* parent, const char* name) {
        T* child = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static void Fill(const SidsDialog* dialog, const char* callsign, const char* locator,
                     const char* position) {
        Find<QLineEdit>(dialog, "SidsCallsign")->setText(QString::fromUtf8(callsign));
        Find<QLineEdit>(dialog, "SidsLocator")->setText(QString::fromUtf8(locator));
        Find<QLineEdit>(dialog, "SidsPosition")->setText(QString::fromUtf8(position));
    }
    static void Click(const SidsDialog* dialog, const char* button) {
        QTest::mouseClick(Find<QPushButton>(dialog, button), Qt::LeftButton);
    }
    // Clicks the button and waits for the run it started to end.
    static bool Run(SidsDialog* dialog, const char* button) {
        QSignalSpy finished(dialog, &SidsDialog::Finished);
        Click(dialog, button);
        // The click came back with the run started, not done.
        EXPECT_TRUE(dialog->IsSending()) << button;
        return testkit::WaitUntil([&] { return finished.size() == 1; }, RunWaitMs);
    }
    static QStringList Outcomes(const SidsDialog* dialog) {
        QStringList lines;
        const auto* list = Find<QListWidget>(dialog, "SidsOutcomes");
        for (int k = 0; k < list->count(); ++k) lines << list->item(k)->text();
        return lines;
    }
    static std::string Summary(const SidsDialog* dialog) {
        return Find<QLabel>(dialog, "SidsSummary")->text().toStdString();
    }

    QTemporaryDir folder_;
    std::unique_ptr<Form1> form_;
};

// The preview lists the station's own frames, the doubtful one only when
// asked for, and the server hears nothing.
TEST_F(SidsDialogTest, PreviewListsOwnFramesAndPostsNothing) {
    const auto server = Serve("");
    SidsDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    Fill(dialog, "N0CALL", "JO65", "");
    struct Row {
        bool Doubtful;
        std::string Listed;  // the copies' marks
    };
    for (const Row& row : {Row{false, "AU"}, Row{true, "AEU"}}) {
        Find<QCheckBox>(dialog, "SidsDoubtful")->setChecked(row.Doubtful);
        ASSERT_TRUE(Run(dialog, "SidsPreview"));
        const QStringList outcomes = Outcomes(dialog);
        ASSERT_EQ(outcomes.size(), static_cast<qsizetype>(row.Listed.size())) << row.Listed;
        for (std::size_t k = 0; k < row.Listed.size(); ++k)
            EXPECT_TRUE(outcomes[static_cast<qsizetype>(k)].contains(
                QString::fromStdString("frame=" + Hex(Line(row.Listed[k])))))
                << row.Listed[k] << ": " << outcomes[static_cast<qsizetype>(k)].toStdString();
        EXPECT_EQ(Summary(dialog).rfind("Preview only, nothing was sent: a Send would send " +
                                            std::to_string(row.Listed.size()) + " frames;",
                                        0),
                  0U)
            << Summary(dialog);
    }
    EXPECT_TRUE(server->Requests().empty());
}

// Every second frame new to the server is refused with 503 the first time:
// the send names it and a second send posts just that one.
TEST_F(SidsDialogTest, SendPostsEachOwnFrameOnceAndRetriesWhatFailed) {
    const auto server = Serve(",\"sids_fail_every\":2");
    SidsDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    Fill(dialog, "N0CALL", "JO65", "");

    ASSERT_TRUE(Run(dialog, "SidsSend"));
    EXPECT_TRUE(Outcomes(dialog)
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("The frame of 2024-05-01T14:12:00Z was not taken: HTTP 503")))
        << Outcomes(dialog).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(Summary(dialog).rfind("1 frame sent, 1 held back as doubtful, 0 sent before, 1 failed.", 0), 0U)
        << Summary(dialog);

    ASSERT_TRUE(Run(dialog, "SidsSend"));
    EXPECT_EQ(Summary(dialog), "1 frame sent, 1 held back as doubtful, 1 sent before, 0 failed.");

    const std::vector<Post> posts = server->Requests();
    std::string marks;
    for (const Post& post : posts) {
        marks += post.Mark;
        marks += post.Status == 201 ? "+" : "-";
        EXPECT_EQ(post.Source, "N0CALL");
        // JO65's centre.
        EXPECT_EQ(post.Longitude, "13.00E");
        EXPECT_EQ(post.Latitude, "55.50N");
    }
    EXPECT_EQ(marks, "A+U-U+");
}

// The callsign and the place come back in the next window's dialog, from
// the user's settings and not from the program folder's conf.ini.
TEST_F(SidsDialogTest, CallsignAndPlaceAreKeptForTheNextDialog) {
    SidsDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    Fill(dialog, "N0CALL/P", "", "55.5, 13.0");
    ASSERT_TRUE(Run(dialog, "SidsPreview"));
    EXPECT_EQ(Outcomes(dialog).size(), 2) << Summary(dialog);

    MakeForm();
    dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Find<QLineEdit>(dialog, "SidsCallsign")->text(), QStringLiteral("N0CALL/P"));
    EXPECT_EQ(Find<QLineEdit>(dialog, "SidsLocator")->text(), QString());
    EXPECT_EQ(Find<QLineEdit>(dialog, "SidsPosition")->text(), QStringLiteral("55.5, 13.0"));
    EXPECT_FALSE(Find<QCheckBox>(dialog, "SidsDoubtful")->isChecked());
    EXPECT_EQ(ReadText(ConfIni()).find("N0CALL"), std::string::npos);
}

// Fields that cannot be used are refused with the reason, and no run starts.
struct RefusedCase {
    const char* Name;
    const char* Callsign;
    const char* Locator;
    const char* Position;
    const char* Url;
    const char* Told;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.Name; }

class SidsDialogRefusal : public SidsDialogTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SidsDialogRefusal, TellsWhyAndSendsNothing) {
    const RefusedCase& c = GetParam();
    // Were a run started after all, it would find nobody at this address.
    qputenv("ORVALT_SIDS_URL", c.Url != nullptr ? c.Url : "http://127.0.0.1:9/api/telemetry/");
    SidsDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    Fill(dialog, c.Callsign, c.Locator, c.Position);
    Click(dialog, "SidsSend");
    EXPECT_FALSE(dialog->IsSending());
    EXPECT_EQ(Summary(dialog), std::string("Nothing was sent. ") + c.Told);
    EXPECT_TRUE(Outcomes(dialog).isEmpty());
    EXPECT_TRUE(Find<QPushButton>(dialog, "SidsSend")->isEnabled());
}

const RefusedCase RefusedCases[] = {
    {"NoCallsign", " ", "JO65", "", nullptr, "Give your callsign: the frames are sent in its name."},
    {"CallsignWithBlank", "N0 CALL", "JO65", "", nullptr,
     "'N0 CALL' is no callsign: write it with letters, digits, '/' and '-' only, at most 20 of them, such as "
     "N0CALL or N0CALL/P."},
    {"NoPlace", "N0CALL", "", "", nullptr,
     "Give your station's place: a Maidenhead locator such as JO65HT, or the latitude and longitude such as "
     "55.5,13.0."},
    {"BothPlaces", "N0CALL", "JO65", "55.5,13.0", nullptr,
     "Give either the locator or the latitude and longitude, not both: clear one of the two fields."},
    {"LocatorOutsideTheGrid", "N0CALL", "ZZ99", "", nullptr,
     "'ZZ99' is no Maidenhead locator: give its 2, 4, 6 or 8 characters, such as JO65 or JO65HT."},
    {"LatitudePastThePole", "N0CALL", "", "91,13", nullptr,
     "'91,13' is no position: give the latitude and the longitude in degrees, apart by a comma, north and "
     "east positive, such as 55.5,13.0."},
    {"AddressNotHttp", "N0CALL", "JO65", "", "ftp://127.0.0.1/",
     "ORVALT_SIDS_URL is 'ftp://127.0.0.1/', which is no http or https address: set it to the server's "
     "address or unset it."},
};
INSTANTIATE_TEST_SUITE_P(Fields, SidsDialogRefusal, ::testing::ValuesIn(RefusedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orvalt
