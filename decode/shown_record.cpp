// SPDX-License-Identifier: GPL-3.0-or-later
#include "shown_record.h"

#include "diagnostics.h"
#include "frame_view.h"

namespace orvalt {

namespace {

// What the judgement says of record `number` (in 1..FrameCount).
void AddJudgement(const StoreJudgement& judgement, const FrameRecord& record, int number,
                  std::string_view decimalSeparator, ShownRecord& shown) {
    // Record numbers are 1-based, so record 1's judgement sits at index 0.
    const auto index = static_cast<std::size_t>(number - 1);
    // A judgement with fewer entries than this record's index leaves the record without unusual
    // marks or counter verdict.
    if (index >= judgement.Unusual.size() || index >= judgement.CounterVerdicts.size()) return;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const auto c = static_cast<std::size_t>(channel);
        // A doubtful channel keeps its diagnosis tooltip and is never also marked unusual. Bit
        // `channel` of the mask picks the channel: a mask of 0b100 marks channel 2 only.
        if (shown.Doubtful[c] || ((judgement.Unusual[index] >> channel) & 1U) == 0) continue;
        shown.Unusual[c] = true;
        shown.UnusualTooltips[c] =
            UnusualTooltip(channel, record.Values[c], &judgement.Ranges, decimalSeparator);
    }
    // The counter verdict concerns channel 0 alone and is set whatever the other channels hold.
    const CounterVerdict& verdict = judgement.CounterVerdicts[index];
    shown.InferredCounter = verdict.Inferred;
    shown.CounterBreaksRun = verdict.BreaksRun;
    const std::string run = CounterRunTooltip(judgement.Counters[index], verdict);
    // An empty run tooltip means nothing to add; InferredCounter and CounterBreaksRun are already
    // set by now.
    if (run.empty()) return;
    if (shown.Doubtful[0]) {
        // Before the diagnosis: what the copy most likely held comes first.
        shown.Tooltips[0] = shown.Tooltips[0].empty() ? run : run + '\n' + shown.Tooltips[0];
    } else {
        // A firm counter is in range, so the run is all that is unusual about it.
        shown.UnusualTooltips[0] = run;
    }
}

}  // namespace

ShownRecord MakeShownRecord(const FrameStore& store, int number, std::string_view decimalSeparator,
                            const IngestResult& ingest, bool stampsMoved, std::string_view timeNote,
                            const StoreJudgement* judgement) {
    ShownRecord shown;
    // Zero, negative numbers and numbers past FrameCount leave Number at 0 and every text empty,
    // but still get a quality line.
    const bool inText = number >= 1 && number <= store.FrameCount;
    // This value-initialised diagnosis is what QualityLine receives when no record is shown.
    RecordDiagnosis diagnosis{};
    if (inText) {
        shown.Number = number;
        FrameTexts texts = ShowFrame(static_cast<std::int16_t>(number), store, decimalSeparator);
        shown.BoxTexts = std::move(texts.BoxTexts);
        shown.RawLine = std::move(texts.RawLine);
        // Doubtful must be filled before AddJudgement, which skips doubtful channels.
        diagnosis = DiagnoseRecord(store.Record(number));
        for (std::size_t channel = 0; channel < diagnosis.size(); ++channel) {
            shown.Doubtful[channel] = diagnosis[channel].Doubtful();
            shown.Tooltips[channel] = DiagnosisTooltip(diagnosis[channel]);
        }
        // Without a judgement, no channel is unusual and no counter is inferred.
        if (judgement != nullptr)
            AddJudgement(*judgement, store.Record(number), number, decimalSeparator, shown);
    }
    const std::optional<ReceptionTime> time = inText ? store.Record(number).Time : std::nullopt;
    shown.QualityLine =
        QualityLine(shown.Number, store.FrameCount, diagnosis, ingest, time, stampsMoved, timeNote);
    return shown;
}

}  // namespace orvalt
