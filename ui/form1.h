// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: wires the input box, channel grid, chart panel, navigator,
// status line, quality line and menus to the decoder, its diagnostics, the
// report and CSV writers, the log file reader and the configuration. It owns
// the frame store and the settings as plain values.
#pragma once

#include <QCoreApplication>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive.h"
#include "copied_record.h"
#include "file_dialogs.h"
#include "frame_store.h"
#include "plausibility.h"
#include "recording_use.h"
#include "shown_record.h"
#include "store_judgement.h"
#include "waterfall.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace orvalt {

class ChannelGrid;
class ChartPanel;
class AudioActions;
class HistoryWindow;
class SignalWindow;
class InfoWindow;
class InputBox;
class SatnogsDialog;
class SidsDialog;
class SnapshotAction;

class Form1 : public QMainWindow {
    Q_OBJECT

  public:
    // programFolder holds conf.ini and receives the report; locale gives the
    // decimal separator of the value texts.
    explicit Form1(const QString& programFolder = QCoreApplication::applicationDirPath(),
                   const QLocale& locale = QLocale(), QWidget* parent = nullptr);

    const std::string& ImagePath() const { return imagePath_; }

    // Replaces the open and save dialogs, so tests answer them without a user.
    void SetFileDialogs(FileDialogs dialogs) { dialogs_ = std::move(dialogs); }

    // Replaces the input box's text by the file's as one undoable edit, or
    // tells on the status line why the file was refused.
    void OpenLogFile(const QString& path);

    // Opens a log or a recording, told apart by content: what a drop on the
    // box and the command line hand over.
    void OpenFile(const QString& path);

  signals:
    // Records of the box went into the archive.
    void Archived();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void BuildClientArea();
    void BuildMenus();
    void LoadConfigurationFile();

    void Text3_Change();
    void Text3_DblClick();
    void HScroll1_Change(int position);
    void Option1_Click(int channel);
    void ChartChannel(int channel);
    void MnuFileOpen_Click();
    void MnuFileExit_Click();
    void MnuWriteTextfile_Click();
    void MnuWriteCsvFile_Click();
    void MnuAddToArchive_Click();
    void MnuFileSatnogs_Click();
    void MnuFileSids_Click();
    // Records went into the archive: the box is judged by the new ranges
    // and the History window reads them.
    void ArchiveChanged();
    void MnuHistory_Click();
    void MnuSignal_Click();
    // Rows heard live, kept for the last minute whether the Signal window is open or not.
    void TakeLiveWaterfall(const audio::Waterfall& delta, double startUtc);
    // The recording copied last, in the Signal window when it is open.
    void ShowCopyInSignal();
    // A record copied from the sound card: appended, shown and archived.
    void TakeListenedRecord(const session::CopiedRecord& record);
    // A recording's copy replaces the box's text; its records are kept as values.
    void TakeRecordingCopy(const session::RecordingOutcome& copy);
    // The box's text now comes from origin (a file name or "paste").
    void SetBoxOrigin(std::string origin);
    // The archive conf.ini names, else the default in the user's data.
    ArchiveResult<std::filesystem::path> ArchiveFile() const;
    // Reads the usual ranges from the archive's recent records; without a
    // readable archive there are none, and values are judged by their groups.
    void LoadHistory();
    // Judges the store's records anew: after an ingest or new ranges.
    void JudgeRecords();
    void MnuInfo_Click();
    void TakeSnapshot();

    void NavigatorFollowUp();
    // Moves the navigator by `by` records, within its range.
    void StepRecord(int by);
    // Shows record n of the store, or none for 0.
    void ShowRecord(int record);
    // The text is what putting time stamps on lines of their own left.
    void TakeMovedStamps();
    void ReportIgnoredRecords(std::size_t ignored);
    void SetStatus(const QString& text);

    std::string programFolder_;
    QLocale locale_;
    std::string decimalSeparator_;
    std::string imagePath_;
    std::string archivePath_;           // from conf.ini; empty for the default
    std::string origin_ = "paste";      // where the box's text came from, for the archive
    std::string sourceText_ = "paste";  // the same as the CSV's Source column gives it
    // How the times of the box's text count in the archive: stamps, or a
    // recording's clock when the text is its copy.
    TimeSource timeSource_ = TimeSource::Stamp;
    std::string timeNote_;  // where a recording's start time came from, for the quality line
    // The records of the recording copied into the box, as values, until
    // the box's text changes.
    std::optional<session::RecordingOutcome> copy_;
    FrameStore store_;
    std::string text_;                   // the box's text as the ingest read it last
    IngestResult ingest_;                // what the latest ingest found
    bool stampsMoved_ = false;           // the text is as moving stamps left it
    ShownRecord shown_;                  // what the grid, quality line and report show
    ChannelRanges ranges_{};             // the archive's usual ranges, read at the start and after an add
    StoreJudgement judgement_;           // of the store's records, by ranges_
    std::optional<int> chartedChannel_;  // the channel the chart shows, once it shows one
    std::size_t ignoredRecords_ = 0;     // as last told on the status line
    bool statusTellsIgnored_ = false;
    FileDialogs dialogs_ = StandardFileDialogs();

    InputBox* text3_ = nullptr;
    ChannelGrid* grid_ = nullptr;
    ChartPanel* chart_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* qualityLine_ = nullptr;
    QLineEdit* text4_ = nullptr;
    QScrollBar* hscroll1_ = nullptr;
    QPushButton* command1_ = nullptr;
    QLineEdit* text1_ = nullptr;
    QPointer<InfoWindow> info_;
    QPointer<HistoryWindow> history_;
    QPointer<SignalWindow> signal_;
    // Kept while the window lives, so it opens again with the user's choices.
    QPointer<SatnogsDialog> satnogs_;
    QPointer<SidsDialog> sids_;
    audio::Waterfall live_;                               // the last minute heard
    double liveStartUtc_ = -1.0;                          // when the listening that made live_ started
    std::vector<int> liveNumbers_;                        // the box's number of each record heard since
    std::optional<session::RecordingOutcome> shownCopy_;  // the recording copied last
    AudioActions* audio_ = nullptr;                       // recordings and the sound card
    SnapshotAction* snapshot_ = nullptr;                  // owns the snapshot buffer
};

}  // namespace orvalt
