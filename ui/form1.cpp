// SPDX-License-Identifier: GPL-3.0-or-later
#include "form1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QFileInfo>
#include <QFontInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>

#include "archive.h"
#include "archive_csv.h"
#include "archive_use.h"
#include "audio_actions.h"
#include "channel_grid.h"
#include "channel_statistics.h"
#include "chart_panel.h"
#include "configuration.h"
#include "csv.h"
#include "history_window.h"
#include "info_window.h"
#include "input_box.h"
#include "log_use.h"
#include "look.h"
#include "plausibility_use.h"
#include "reception_time.h"
#include "recording_copy.h"
#include "recording_use.h"
#include "report.h"
#include "satnogs_dialog.h"
#include "shown_record.h"
#include "sids_dialog.h"
#include "signal_window.h"
#include "snapshot_action.h"
#include "text_records.h"

namespace orvalt {

namespace {

constexpr QSize ClientSize{769, 665};
constexpr QRect Text3Place{8, 8, 753, 113};
constexpr QRect Frame1Place{8, 128, 753, 217};
constexpr QRect Frame3Place{8, 352, 753, 281};
constexpr QRect Label2Place{56, 568, 449, 17};
constexpr QRect Text4Place{624, 568, 49, 19};
constexpr QRect HScroll1Place{680, 568, 73, 25};
constexpr QRect Command1Place{8, 640, 33, 17};
// The free band right of "S", to the client area's right edge less the
// margin the other elements keep.
constexpr QRect QualityLinePlace{48, 640, 713, 17};

// After every ingest the window charts this channel, "IHU Reset Counter".
constexpr int IngestChannel = 2;

QString Counter(int position, int count) { return QStringLiteral("#%1 / %2").arg(position).arg(count); }

QString IgnoredRecordsText(std::size_t ignored) {
    return QStringLiteral("%1 records beyond 100 ignored").arg(ignored);
}

}  // namespace

Form1::Form1(const QString& programFolder, const QLocale& locale, QWidget* parent)
    : QMainWindow(parent),
      programFolder_(programFolder.toStdString()),
      locale_(locale),
      decimalSeparator_(locale.decimalPoint().toStdString()) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Orvalt"));
    setWindowIcon(SatelliteIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(WindowFont());
    QPalette palette = this->palette();
    for (const auto role : {QPalette::Window, QPalette::Button, QPalette::Base}) {
        palette.setColor(role, WindowGrey);
    }
    setPalette(palette);

    BuildClientArea();
    BuildMenus();
    LoadConfigurationFile();
    LoadHistory();
    // The snapshot buffer is set up once the configuration has named its folder.
    SnapshotSettings snapshotSettings;
    snapshotSettings.ImagePath = QString::fromStdString(imagePath_);
    snapshotSettings.ProgramFolder = QString::fromStdString(programFolder_);
    snapshotSettings.Today = [] { return QDate::currentDate(); };
    snapshot_ = new SnapshotAction(centralWidget(), snapshotSettings, this);
    connect(snapshot_, &SnapshotAction::StatusChanged, this, &Form1::SetStatus);

    // Client area below the menu bar fixed at its designed size.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    if (const QScreen* screen = this->screen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void Form1::BuildClientArea() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Form1Client"));
    client->setFixedSize(ClientSize);
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    text3_ = new InputBox(client);
    text3_->setObjectName(QStringLiteral("Text3"));
    text3_->setGeometry(Text3Place);
    text3_->setFont(InputFont());
    text3_->setToolTip(QStringLiteral("copy and paste the telemetry here - one record per line"));
    // Tab leaves the box for the grid and the navigator; pasted tabs stay.
    text3_->setTabChangesFocus(true);

    grid_ = new ChannelGrid(client);
    grid_->setGeometry(Frame1Place);

    chart_ = new ChartPanel(locale_, client);
    chart_->setGeometry(Frame3Place);

    // Made after the chart panel, so these lie above its lower band.
    label2_ = new QLabel(client);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setGeometry(Label2Place);
    label2_->setTextFormat(Qt::PlainText);
    SetTextColour(label2_, CaptionGrey);

    text4_ = new QLineEdit(client);
    text4_->setObjectName(QStringLiteral("Text4"));
    text4_->setGeometry(Text4Place);
    text4_->setFrame(false);
    // The widest counter, "#100 / 100", must show whole in the designed
    // 49 pixels; the window font is a little too wide for it here.
    QFont counterFont = text4_->font();
    counterFont.setPixelSize(QFontInfo(counterFont).pixelSize());
    while (!TextFits(text4_, Counter(FrameStoreCapacity, FrameStoreCapacity)) &&
           counterFont.pixelSize() > 8) {
        counterFont.setPixelSize(counterFont.pixelSize() - 1);
        text4_->setFont(counterFont);
    }

    hscroll1_ = new QScrollBar(Qt::Horizontal, client);
    hscroll1_->setObjectName(QStringLiteral("HScroll1"));
    hscroll1_->setGeometry(HScroll1Place);
    hscroll1_->setRange(1, 1);
    hscroll1_->setValue(1);
    hscroll1_->setSingleStep(1);
    hscroll1_->setPageStep(1);
    hscroll1_->setTracking(false);               // only completed moves show a record
    hscroll1_->setInvertedControls(false);       // scroll bars invert keys by default: Right must go forward
    hscroll1_->setEnabled(false);                // no record to show before the first ingest
    hscroll1_->setFocusPolicy(Qt::StrongFocus);  // Tab reaches it, the arrow keys step it

    command1_ = new QPushButton(QStringLiteral("S"), client);
    command1_->setObjectName(QStringLiteral("Command1"));
    command1_->setGeometry(Command1Place);

    qualityLine_ = new QLabel(client);
    qualityLine_->setObjectName(QStringLiteral("QualityLine"));
    qualityLine_->setGeometry(QualityLinePlace);
    qualityLine_->setTextFormat(Qt::PlainText);
    SetTextColour(qualityLine_, DoubtfulRed);

    // The hidden raw-line holder starts with its designer text, which the
    // report carries until the first ingest.
    shown_.RawLine = "Text1";
    text1_ = new QLineEdit(QString::fromStdString(shown_.RawLine), client);
    text1_->setObjectName(QStringLiteral("Text1"));
    text1_->setMaxLength(std::numeric_limits<int>::max());  // a raw line is never cut
    text1_->hide();

    connect(text3_, &QPlainTextEdit::textChanged, this, &Form1::Text3_Change);
    connect(text3_, &InputBox::DoubleClicked, this, &Form1::Text3_DblClick);
    connect(text3_, &InputBox::FileDropped, this, &Form1::OpenFile);
    connect(text3_, &InputBox::EditRefused, this, &Form1::SetStatus);
    connect(text3_, &InputBox::StampsMoved, this, &Form1::TakeMovedStamps);
    connect(hscroll1_, &QScrollBar::valueChanged, this, &Form1::HScroll1_Change);
    connect(grid_, &ChannelGrid::OptionClicked, this, &Form1::Option1_Click);
    connect(command1_, &QPushButton::clicked, this, &Form1::TakeSnapshot);
}

void Form1::BuildMenus() {
    // Every menu and item has a mnemonic, unique within its menu (Alt+F,
    // then O); Qt shows the "&" as an underline. S stays free in both menus,
    // and Ctrl+G among the shortcuts, for the signal window's item.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("MnuFile"));
    QAction* open = file->addAction(QStringLiteral("&Open\u2026"));
    open->setObjectName(QStringLiteral("MnuFileOpen"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    exit->setObjectName(QStringLiteral("MnuFileExit"));
    // "Open recording…", "Listen" and "Input" go before the separator; the
    // chosen input is kept in the user's own settings, never in conf.ini.
    auto* userSettings =
        new QSettings(QSettings::UserScope, QStringLiteral("Orvalt"), QStringLiteral("Orvalt"), this);
    audio_ = new AudioActions(file, userSettings, this, this);
    connect(audio_, &AudioActions::RecordingCopied, this, &Form1::TakeRecordingCopy);
    connect(audio_, &AudioActions::RecordingFailed, this, &Form1::SetStatus);
    connect(audio_, &AudioActions::ListenRecord, this, &Form1::TakeListenedRecord);
    connect(audio_, &AudioActions::ListenText, this,
            [this](const QString& text) { text3_->AppendLines(text); });
    connect(audio_, &AudioActions::StatusChanged, this, &Form1::SetStatus);
    connect(audio_, &AudioActions::WaterfallMade, this, &Form1::TakeLiveWaterfall);
    connect(audio_, &AudioActions::LiveViewed, this, [this](const audio::LiveView& view) {
        if (signal_ == nullptr) return;
        signal_->SetLiveStatus(QString::fromStdString(view.Record), view.Wpm.value_or(0.0), view.SnrDb,
                               view.LevelDbfs, view.ToneHz, view.Locked);
    });
    // The Signal window goes with the sound items, before the separator.
    QAction* signal = new QAction(QStringLiteral("&Signal\u2026"), file);
    signal->setObjectName(QStringLiteral("MnuFileSignal"));
    signal->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    QAction* separator = nullptr;
    for (QAction* action : file->actions()) {
        if (action->isSeparator()) {
            separator = action;
            break;
        }
    }
    file->insertAction(separator, signal);
    connect(signal, &QAction::triggered, this, &Form1::MnuSignal_Click);
    // The network's recordings go with the sound items too; S is Signal's, so N.
    QAction* satnogs = new QAction(QStringLiteral("Sat&NOGS observations\u2026"), file);
    satnogs->setObjectName(QStringLiteral("MnuFileSatnogs"));
    file->insertAction(separator, satnogs);
    connect(satnogs, &QAction::triggered, this, &Form1::MnuFileSatnogs_Click);
    // Frames back to the network beside the ones taken from it; S is Signal's, so H.
    QAction* sids = new QAction(QStringLiteral("S&hare frames (SiDS)\u2026"), file);
    sids->setObjectName(QStringLiteral("MnuFileSids"));
    file->insertAction(separator, sids);
    connect(sids, &QAction::triggered, this, &Form1::MnuFileSids_Click);

    QMenu* tlmFile = menuBar()->addMenu(QStringLiteral("&TLMFile"));
    tlmFile->setObjectName(QStringLiteral("MnuTLMFile"));
    QAction* writeTextfile = tlmFile->addAction(QStringLiteral("Write &Textfile"));
    writeTextfile->setObjectName(QStringLiteral("MnuWriteTextfile"));
    QAction* writeCsvFile = tlmFile->addAction(QStringLiteral("Write &CSV file\u2026"));
    writeCsvFile->setObjectName(QStringLiteral("MnuWriteCsvFile"));
    writeCsvFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    QAction* addToArchive = tlmFile->addAction(QStringLiteral("&Add to archive"));
    addToArchive->setObjectName(QStringLiteral("MnuAddToArchive"));
    connect(addToArchive, &QAction::triggered, this, &Form1::MnuAddToArchive_Click);
    QAction* history = tlmFile->addAction(QStringLiteral("&History\u2026"));
    history->setObjectName(QStringLiteral("MnuHistory"));
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(history, &QAction::triggered, this, &Form1::MnuHistory_Click);

    // A menu-bar entry that acts itself, without a menu; Alt+I triggers it.
    QAction* info = menuBar()->addAction(QStringLiteral("&Info"));
    info->setObjectName(QStringLiteral("MnuInfo"));

    connect(open, &QAction::triggered, this, &Form1::MnuFileOpen_Click);
    connect(exit, &QAction::triggered, this, &Form1::MnuFileExit_Click);
    connect(writeTextfile, &QAction::triggered, this, &Form1::MnuWriteTextfile_Click);
    connect(writeCsvFile, &QAction::triggered, this, &Form1::MnuWriteCsvFile_Click);
    connect(info, &QAction::triggered, this, &Form1::MnuInfo_Click);

    // Records step from anywhere in the window, as tabs do in a browser.
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), this);
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), this);
    connect(previous, &QShortcut::activated, this, [this] { StepRecord(-1); });
    connect(next, &QShortcut::activated, this, [this] { StepRecord(1); });
}

void Form1::LoadConfigurationFile() {
    const Configuration configuration = LoadConfiguration(programFolder_);
    imagePath_ = configuration.ImagePath;
    archivePath_ = configuration.ArchivePath;
    switch (configuration.SnapshotButton) {
        case SnapshotButtonChoice::Show:
            command1_->show();
            break;
        case SnapshotButtonChoice::Hide:
            command1_->hide();
            break;
        case SnapshotButtonChoice::NotGiven:
            break;
    }
}

void Form1::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program, an open Info window with it.
    event->accept();
    QCoreApplication::quit();
}

void Form1::Text3_Change() {
    text_ = text3_->IngestText();
    copy_.reset();  // an edited copy is read as text
    ingest_ = IngestTelemetryText(text_, store_);
    JudgeRecords();
    // Any change, moving stamps included, comes here first; a move says so after.
    stampsMoved_ = false;
    ReportIgnoredRecords(ingest_.IgnoredRecords);
    NavigatorFollowUp();
}

void Form1::TakeMovedStamps() {
    stampsMoved_ = true;
    ShowRecord(shown_.Number);  // the quality line now tells what moving left
}

void Form1::Text3_DblClick() {
    text3_->EmptyUndoably();
    SetBoxOrigin("paste");
}

void Form1::SetBoxOrigin(std::string origin) {
    sourceText_ = origin;
    origin_ = std::move(origin);
    timeSource_ = TimeSource::Stamp;
    timeNote_.clear();
    copy_.reset();
}

void Form1::TakeRecordingCopy(const session::RecordingOutcome& copy) {
    // The Signal window shows what was heard, found or not: that is how a
    // user sees why nothing was.
    shownCopy_ = copy;
    ShowCopyInSignal();
    if (copy.Records.empty()) {
        // Nothing the box had is worth losing to a copy without a record.
        SetStatus(QString::fromStdString(session::OutcomeText(copy, std::string(BoxLeftAsItWas))));
        return;
    }
    // One undoable edit, as Open of a log; it drops the copy before, so this
    // one is kept after it.
    text3_->ReplaceTextUndoably(QString::fromStdString(copy.Text));
    SetBoxOrigin(copy.Name);
    sourceText_ = copy.SourceText();
    timeSource_ = copy.Source();
    timeNote_ = session::StartKindText(copy.Start);
    copy_ = copy;
    ShowRecord(shown_.Number);  // the quality line names the start time's source
    SetStatus(QString::fromStdString(session::OutcomeText(copy)));
}

void Form1::NavigatorFollowUp() {
    const int count = store_.FrameCount;
    {
        // The follow-up writes the counter and shows the record itself below.
        const QSignalBlocker blocker(hscroll1_);
        if (hscroll1_->maximum() != std::max(count, 1)) {
            hscroll1_->setRange(1, std::max(count, 1));  // repaints even when equal
        }
        if (count == 0) {
            hscroll1_->setValue(1);
        }
    }
    hscroll1_->setEnabled(count >= 1);
    if (count >= 1) {
        const int position = hscroll1_->value();
        SetBoxText(text4_, Counter(position, count));
        ShowRecord(position);
    } else {
        SetBoxText(text4_, Counter(0, 0));
        ShowRecord(0);
    }
    Option1_Click(IngestChannel);
}

void Form1::HScroll1_Change(int position) {
    SetBoxText(text4_, Counter(position, store_.FrameCount));
    if (position > 0) {
        ShowRecord(position);
    }
}

void Form1::StepRecord(int by) {
    if (hscroll1_->isEnabled()) hscroll1_->setValue(hscroll1_->value() + by);
}

void Form1::ShowRecord(int record) {
    shown_ =
        MakeShownRecord(store_, record, decimalSeparator_, ingest_, stampsMoved_, timeNote_, &judgement_);
    grid_->Show(shown_);
    text1_->setText(QString::fromStdString(shown_.RawLine));
    SetLabelText(qualityLine_, QString::fromStdString(shown_.QualityLine));
}

void Form1::Option1_Click(int channel) {
    grid_->MarkChannel(channel);
    grid_->UnselectAllBut(channel);
    ChartChannel(channel);
}

void Form1::ChartChannel(int channel) {
    chartedChannel_ = channel;
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
    chart_->SetCaption(QString::fromUtf8(info.Name.data(), static_cast<qsizetype>(info.Name.size())));
    const ChannelSeries series = MakeChannelSeries(store_, channel, judgement_.Doubtful, judgement_.Unusual);
    if (series.Values.empty()) {
        chart_->Empty();
        chart_->SetStatistics(QString());
        return;
    }
    const std::string_view unit = HasUnitLabel(channel) ? info.Unit : std::string_view();
    chart_->ShowSeries(series, QString::fromUtf8(unit.data(), static_cast<qsizetype>(unit.size())));
    chart_->SetStatistics(QString::fromStdString(ChannelStatisticsText(series, decimalSeparator_)));
}

void Form1::ReportIgnoredRecords(std::size_t ignored) {
    // Only a change is told, so typing does not overwrite a report message.
    if (ignored == ignoredRecords_) {
        return;
    }
    ignoredRecords_ = ignored;
    if (ignored > 0) {
        SetStatus(IgnoredRecordsText(ignored));
        statusTellsIgnored_ = true;
    } else if (statusTellsIgnored_) {
        SetStatus(QString());  // no longer true
    }
}

void Form1::SetStatus(const QString& text) {
    SetLabelText(label2_, text);
    statusTellsIgnored_ = false;
}

void Form1::MnuFileOpen_Click() {
    const QString path = dialogs_.ChooseLogFile(this);
    if (!path.isEmpty()) {
        OpenLogFile(path);
    }
}

void Form1::OpenLogFile(const QString& path) {
    const session::OpenedLog log = session::OpenLog(path.toStdString());
    if (!log.Ok) {
        SetStatus(QString::fromStdString(log.Message));
        return;
    }
    // The change event ingests the new text as it does a paste.
    text3_->ReplaceTextUndoably(QString::fromStdString(log.Text));
    SetBoxOrigin(QFileInfo(path).fileName().toStdString());
    if (log.Moved > 0) {
        TakeMovedStamps();
        SetStatus(QString::fromStdString(log.Message));
    }
}

void Form1::OpenFile(const QString& path) {
    if (session::IsRecordingFile(path.toStdString())) {
        audio_->OpenRecording(path);
    } else {
        OpenLogFile(path);
    }
}

void Form1::TakeListenedRecord(const session::CopiedRecord& record) {
    // The navigator follows the newest record as it comes, unless the user
    // went back to read an older one: that stays, and the counter tells.
    const bool atNewest = hscroll1_->value() == hscroll1_->maximum();
    if (!text3_->AppendLines(QString::fromStdString(record.Text()))) return;
    if (atNewest) hscroll1_->setValue(hscroll1_->maximum());
    // Its span in the live picture leads to it.
    liveNumbers_.push_back(store_.FrameCount);
    if (signal_ != nullptr) signal_->SetRecordNumbers(liveNumbers_);
    // Every record copied from the sound card is archived as it comes.
    const ArchiveResult<std::filesystem::path> file = ArchiveFile();
    ArchiveResult<Archive> archive =
        file ? session::OpenToAdd(file.Value()) : ArchiveResult<Archive>::Failure(file.Error());
    const ArchiveResult<AddCounts> added =
        archive
            ? session::AddCopies(archive.Value(), {&record, 1}, static_cast<std::int64_t>(std::time(nullptr)))
            : ArchiveResult<AddCounts>::Failure(archive.Error());
    if (!added) {
        SetStatus(QStringLiteral("Copied, but not archived: %1").arg(QString::fromStdString(added.Error())));
    } else {
        emit Archived();
    }
}

ArchiveResult<std::filesystem::path> Form1::ArchiveFile() const {
    return session::ChooseArchiveFile(archivePath_, session::ProcessEnvironment());
}

void Form1::LoadHistory() {
    // Nothing is told when there is none: the window works as without it,
    // and Add to archive and History say what is wrong with the archive.
    ranges_ = {};
    const ArchiveResult<std::filesystem::path> file = ArchiveFile();
    if (!file) return;
    const ArchiveResult<Archive> archive = session::OpenToRead(file.Value());
    if (!archive) return;
    ranges_ = session::RecentChannelRanges(archive.Value(), static_cast<std::int64_t>(std::time(nullptr)));
}

void Form1::JudgeRecords() { judgement_ = JudgeStore(store_, &ranges_); }

void Form1::TakeLiveWaterfall(const audio::Waterfall& delta, double startUtc) {
    // A new listening starts a new picture and a new count of its spans.
    if (startUtc != liveStartUtc_) {
        liveStartUtc_ = startUtc;
        live_ = {};
        liveNumbers_.clear();
    }
    live_.Append(delta, SignalWindow::LiveSeconds);
    if (signal_ != nullptr) signal_->AppendLive(delta, static_cast<std::int64_t>(std::floor(startUtc)));
}

void Form1::ShowCopyInSignal() {
    if (signal_ == nullptr || !shownCopy_) return;
    // The records as the box numbers them: the copy's first 100.
    std::vector<int> numbers(shownCopy_->Picture.Records.size());
    for (std::size_t k = 0; k < numbers.size(); ++k)
        numbers[k] = k < static_cast<std::size_t>(FrameStoreCapacity) ? static_cast<int>(k) + 1 : 0;
    signal_->ShowRecording(shownCopy_->Picture, shownCopy_->StartUtc, numbers,
                           QString::fromStdString(shownCopy_->Name));
}

void Form1::MnuSignal_Click() {
    if (signal_ == nullptr) {
        signal_ = new SignalWindow(this);
        signal_->setWindowFlag(Qt::Window);
        signal_->setAttribute(Qt::WA_DeleteOnClose);  // made anew, from what was kept, on the next opening
        connect(signal_, &SignalWindow::FrequencyChosen, this,
                [this](double hz) { audio_->SetToneLock(hz); });
        connect(signal_, &SignalWindow::AutomaticChosen, this, [this] { audio_->SetToneLock(std::nullopt); });
        connect(signal_, &SignalWindow::RecordChosen, this, [this](int number) {
            if (number >= 1 && number <= store_.FrameCount) hscroll1_->setValue(number);
        });
        if (audio_->IsListening() && live_.Columns > 0) {
            signal_->AppendLive(live_, static_cast<std::int64_t>(std::floor(liveStartUtc_)));
            signal_->SetRecordNumbers(liveNumbers_);
        } else {
            ShowCopyInSignal();
        }
    }
    signal_->show();
    signal_->raise();
    signal_->activateWindow();
}

void Form1::MnuHistory_Click() {
    if (history_ == nullptr) {
        const ArchiveResult<std::filesystem::path> chosen = ArchiveFile();
        if (!chosen) {
            SetStatus(QStringLiteral("No history: %1").arg(QString::fromStdString(chosen.Error())));
            return;
        }
        const std::filesystem::path file = chosen.Value();
        const auto exportCsv = [this, file](std::optional<std::int64_t> since,
                                            std::optional<std::int64_t> until) {
            const QString path =
                dialogs_.ChooseCsvFile(history_, QString::fromStdString(DefaultCsvPath(programFolder_)));
            if (path.isEmpty()) return QString();
            ArchiveResult<Archive> archive = session::OpenToRead(file);
            if (!archive) return QString::fromStdString(archive.Error());
            return QString::fromStdString(
                CsvStatusText(WriteArchiveCsvFile(path.toStdString(), archive.Value(), {since, until})));
        };
        history_ = new HistoryWindow(file, exportCsv, locale_, this);
        history_->setAttribute(
            Qt::WA_DeleteOnClose);  // made anew, reading the archive afresh, on the next opening
        connect(this, &Form1::Archived, history_, &HistoryWindow::Reload);
    }
    history_->show();
    history_->raise();
    history_->activateWindow();
}

void Form1::MnuAddToArchive_Click() {
    const auto refused = [this](const std::string& why) {
        SetStatus(QStringLiteral("Nothing was archived: %1").arg(QString::fromStdString(why)));
    };
    const ArchiveResult<std::filesystem::path> file = ArchiveFile();
    if (!file) return refused(file.Error());
    ArchiveResult<Archive> archive = session::OpenToAdd(file.Value());
    if (!archive) return refused(archive.Error());
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // A recording's copy goes in as it was copied while the box holds it
    // unchanged; an edited text is read as any other.
    const ArchiveResult<AddCounts> added =
        copy_ ? session::AddCopies(archive.Value(), copy_->Records, now)
              : session::AddText(archive.Value(), text_, origin_, timeSource_, StampedLines::Passed, now);
    if (!added) return refused(added.Error());
    SetStatus(QString::fromStdString(session::AddedText(added.Value())));
    ArchiveChanged();
}

void Form1::ArchiveChanged() {
    // The new records join the history the box is judged by.
    LoadHistory();
    JudgeRecords();
    ShowRecord(shown_.Number);
    if (chartedChannel_) ChartChannel(*chartedChannel_);
    emit Archived();
}

void Form1::MnuFileSatnogs_Click() {
    if (satnogs_ == nullptr) {
        const ArchiveResult<std::filesystem::path> file = ArchiveFile();
        if (!file) {
            SetStatus(
                QStringLiteral("No SatNOGS observations: %1").arg(QString::fromStdString(file.Error())));
            return;
        }
        satnogs_ = new SatnogsDialog(file.Value(), this);
        connect(satnogs_, &SatnogsDialog::Archived, this, [this](const QString& text) {
            SetStatus(text);
            ArchiveChanged();
        });
    }
    satnogs_->show();
    satnogs_->raise();
    satnogs_->activateWindow();
}

void Form1::MnuFileSids_Click() {
    if (sids_ == nullptr) {
        const ArchiveResult<std::filesystem::path> file = ArchiveFile();
        if (!file) {
            SetStatus(QStringLiteral("No frames shared: %1").arg(QString::fromStdString(file.Error())));
            return;
        }
        sids_ = new SidsDialog(file.Value(), this);
    }
    sids_->show();
    sids_->raise();
    sids_->activateWindow();
}

void Form1::MnuFileExit_Click() { QCoreApplication::quit(); }

void Form1::MnuWriteTextfile_Click() {
    const ReportResult result = WriteTelemetryReport(programFolder_, ReportInputsFor(shown_));
    const QString path = QString::fromStdString(result.Path);
    SetStatus(
        result.Written
            ? QStringLiteral("%1 has been written").arg(path)
            : QStringLiteral("%1 could not be written: %2").arg(path, QString::fromStdString(result.Error)));
}

void Form1::MnuWriteCsvFile_Click() {
    const QString proposed = QString::fromStdString(DefaultCsvPath(programFolder_));
    const QString path = dialogs_.ChooseCsvFile(this, proposed);
    if (path.isEmpty()) {
        return;
    }
    const CsvResult result = WriteCsvFile(path.toStdString(), text_, sourceText_);
    SetStatus(QString::fromStdString(CsvStatusText(result)));
}

void Form1::MnuInfo_Click() {
    if (info_ == nullptr) {
        info_ = new InfoWindow(this);
        info_->setAttribute(Qt::WA_DeleteOnClose);  // made anew on the next opening
    }
    info_->show();
    info_->raise();
    info_->activateWindow();
}

void Form1::TakeSnapshot() { snapshot_->Take(); }

void Form1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (snapshot_ != nullptr) snapshot_->ResizeBuffer(centralWidget()->size());
}

}  // namespace orvalt
