// SPDX-License-Identifier: GPL-3.0-or-later
#include "shown_record.h"

#include "diagnostics.h"
#include "frame_view.h"

namespace orvalt {

ShownRecord MakeShownRecord(const FrameStore& store, int number, std::string_view decimalSeparator,
                            const IngestResult& ingest, bool stampsMoved, std::string_view timeNote) {
    ShownRecord shown;
    const bool inText = number >= 1 && number <= store.FrameCount;
    RecordDiagnosis diagnosis{};
    if (inText) {
        shown.Number = number;
        FrameTexts texts = ShowFrame(static_cast<std::int16_t>(number), store, decimalSeparator);
        shown.BoxTexts = std::move(texts.BoxTexts);
        shown.RawLine = std::move(texts.RawLine);
        diagnosis = DiagnoseRecord(store.Record(number));
        for (std::size_t channel = 0; channel < diagnosis.size(); ++channel) {
            shown.Doubtful[channel] = diagnosis[channel].Doubtful();
            shown.Tooltips[channel] = DiagnosisTooltip(diagnosis[channel]);
        }
    }
    const std::optional<ReceptionTime> time = inText ? store.Record(number).Time : std::nullopt;
    shown.QualityLine =
        QualityLine(shown.Number, store.FrameCount, diagnosis, ingest, time, stampsMoved, timeNote);
    return shown;
}

}  // namespace orvalt
