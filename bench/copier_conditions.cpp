// SPDX-License-Identifier: GPL-3.0-or-later
// The copier on sound it was not designed around: every condition of each
// signal model and of the third-party generators, copied as a user would
// (a file through CopyRecording, sound in tenth-second chunks through the
// streaming copier). Reported per condition: character error rate over the
// sent records (a missed record counts all its characters), records made up
// (copied where none was sent), the share of characters without a doubt mark
// that are wrong, and how well the marks' digits match the share of right
// characters. A table per model follows the benchmark's own output.
// ORVALT_BENCH_CONDITIONS=regex runs only the conditions whose name matches;
// ORVALT_BENCH_CONDITIONS_DIR=folder keeps each trial's sound there (a WAV, or
// the file a generator wrote);
// ORVALT_BENCH_CONDITIONS_SHOW=1 prints each record sent above its copy, and
// each record made up.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "conditions.h"
#include "copier.h"
#include "edit_distance.h"

namespace {

using namespace orvalt;
using namespace orvalt::bench;

struct Tally {
    std::size_t Sent = 0, Errors = 0, MadeUp = 0, Missed = 0, Trials = 0;
    std::size_t Unmarked = 0, UnmarkedWrong = 0;
    // By the digit a mark shows (confidence in tenths): characters, right ones.
    std::array<std::size_t, 10> MarkCount{}, MarkRight{};
    double MarkConfidence = 0.0;  // summed over the marked characters
    double Seconds = 0.0;
    std::string Failure;
};

std::vector<audio::CopiedItem> Copy(const TestSound& sound) {
    if (!sound.File.empty()) {
        audio::CopyResult result = audio::CopyRecording(sound.File);
        if (!result.Error.empty()) throw std::runtime_error(result.Error);
        return std::move(result.Items);
    }
    audio::StreamCopier copier(sound.SampleRate);
    std::vector<audio::CopiedItem> items;
    const auto chunk = static_cast<std::size_t>(sound.SampleRate / 10.0);
    for (std::size_t at = 0; at < sound.Samples.size(); at += chunk)
        for (audio::CopiedItem& item :
             copier.Feed(sound.Samples.data() + at, std::min(chunk, sound.Samples.size() - at)))
            items.push_back(std::move(item));
    for (audio::CopiedItem& item : copier.Finish()) items.push_back(std::move(item));
    return items;
}

// Pairs sent records with copies, the closest pair first, so a missed
// record cannot take the copy of the next one; the rest of the copies are
// made up.
void Score(const TestSound& sound, const std::vector<audio::CopiedItem>& items, Tally& tally) {
    std::vector<const audio::CopiedItem*> copies;
    for (const audio::CopiedItem& item : items)
        if (item.Type == audio::CopiedItem::Kind::Record) copies.push_back(&item);
    struct Pair {
        std::size_t Distance, Sent, Copy;
    };
    std::vector<Pair> pairs;
    for (std::size_t r = 0; r < sound.Records.size(); ++r) {
        tally.Sent += sound.Records[r].size();
        // A copy of another record, or of keying that is none, shares about
        // a tenth of its characters with this one beyond the header; a copy
        // sharing under 30 % is not this record's.
        for (std::size_t c = 0; c < copies.size(); ++c) {
            const std::size_t d = EditDistance(copies[c]->Text, sound.Records[r]);
            if (d <= sound.Records[r].size() * 7 / 10) pairs.push_back({d, r, c});
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.Distance < b.Distance; });
    std::vector<bool> taken(copies.size(), false), paired(sound.Records.size(), false);
    for (const Pair& p : pairs) {
        if (taken[p.Copy] || paired[p.Sent]) continue;
        taken[p.Copy] = paired[p.Sent] = true;
        tally.Errors += p.Distance;
        const std::string& sent = sound.Records[p.Sent];
        const audio::CopiedItem& copy = *copies[p.Copy];
        if (std::getenv("ORVALT_BENCH_CONDITIONS_SHOW") != nullptr) {
            // Sent above copied, a caret under each character that differs
            // and the doubt digit of each marked one.
            std::string marks;
            for (std::size_t i = 0; i < copy.Text.size(); ++i) {
                const double c = i < copy.Confidence.size() ? copy.Confidence[i] : 1.0;
                marks += c < audio::DoubtThreshold ? static_cast<char>('0' + static_cast<int>(c * 10.0))
                         : (i < sent.size() && copy.Text[i] != sent[i]) ? '^'
                                                                        : ' ';
            }
            std::printf("sent   %s\ncopied %s\n       %s\n", sent.c_str(), copy.Text.c_str(), marks.c_str());
        }
        if (copy.Text.size() != sent.size()) continue;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const bool right = copy.Text[i] == sent[i];
            const double confidence = i < copy.Confidence.size() ? copy.Confidence[i] : 1.0;
            if (confidence >= audio::DoubtThreshold) {
                ++tally.Unmarked;
                tally.UnmarkedWrong += right ? 0 : 1;
            } else {
                const auto digit =
                    static_cast<std::size_t>(std::clamp(static_cast<int>(confidence * 10.0), 0, 9));
                ++tally.MarkCount[digit];
                tally.MarkRight[digit] += right ? 1 : 0;
                tally.MarkConfidence += confidence;
            }
        }
    }
    for (std::size_t r = 0; r < sound.Records.size(); ++r) {
        if (paired[r]) continue;
        tally.Errors += sound.Records[r].size();
        ++tally.Missed;
    }
    for (std::size_t c = 0; c < copies.size(); ++c) {
        if (taken[c]) continue;
        ++tally.MadeUp;
        if (std::getenv("ORVALT_BENCH_CONDITIONS_SHOW") != nullptr)
            std::printf("made up at %.1f s: %s\n", copies[c]->OffsetSeconds, copies[c]->Text.c_str());
    }
}

struct Entry {
    std::string Model;
    Condition What;
    Tally Result;
};

std::vector<Entry>& Entries() {
    static std::vector<Entry> entries;
    return entries;
}

void Run(benchmark::State& state, Entry* entry) {
    const auto scratch = std::filesystem::temp_directory_path() /
                         ("orvalt_conditions_" + std::to_string(::getpid()) + "_" + entry->What.Name);
    for (auto _ : state) {
        Tally tally;
        try {
            for (int trial = 0; trial < entry->What.Trials; ++trial) {
                std::filesystem::create_directories(scratch);
                const TestSound sound = entry->What.Make(trial, scratch);
                if (const char* keep = std::getenv("ORVALT_BENCH_CONDITIONS_DIR"); keep != nullptr) {
                    const std::string name = entry->What.Name + "_" + std::to_string(trial);
                    if (sound.File.empty())
                        audio::synth::WriteAudio(std::filesystem::path(keep) / (name + ".wav"), sound.Samples,
                                                 sound.SampleRate, audio::synth::FileKind::Wav16);
                    else
                        std::filesystem::copy_file(
                            sound.File,
                            std::filesystem::path(keep) / (name + sound.File.extension().string()),
                            std::filesystem::copy_options::overwrite_existing);
                }
                Score(sound, Copy(sound), tally);
                tally.Seconds += sound.Seconds;
                ++tally.Trials;
                std::filesystem::remove_all(scratch);
            }
        } catch (const std::exception& e) {
            tally.Failure = e.what();
            state.SkipWithError(e.what());
        }
        entry->Result = tally;
    }
    std::filesystem::remove_all(scratch);
    const Tally& t = entry->Result;
    state.counters["CER_percent"] =
        t.Sent == 0 ? 0.0 : 100.0 * static_cast<double>(t.Errors) / static_cast<double>(t.Sent);
    state.counters["made_up"] = static_cast<double>(t.MadeUp);
    state.counters["missed"] = static_cast<double>(t.Missed);
    state.counters["unmarked_wrong_percent"] =
        t.Unmarked == 0 ? 0.0
                        : 100.0 * static_cast<double>(t.UnmarkedWrong) / static_cast<double>(t.Unmarked);
    state.counters["sound_minutes"] = t.Seconds / 60.0;
}

std::string Percent(std::size_t part, std::size_t whole) {
    if (whole == 0) return "–";
    char text[32];
    const double p = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    std::snprintf(text, sizeof text, p == 0.0 ? "0 %%" : (p < 0.1 ? "%.2f %%" : "%.1f %%"), p);
    return text;
}

void PrintTables() {
    std::map<std::string, std::vector<const Entry*>> byModel;
    for (const Entry& e : Entries())
        if (e.Result.Trials > 0 || !e.Result.Failure.empty()) byModel[e.Model].push_back(&e);
    for (const auto& [model, entries] : byModel) {
        std::printf(
            "\n### %s\n\n| Condition | CER | Goal | Records made up | Unmarked wrong | Marked right "
            "(marks say) |\n|---|---|---|---|---|---|\n",
            model.c_str());
        Tally total;
        for (const Entry* e : entries) {
            const Tally& t = e->Result;
            std::string goal = "no record";
            if (e->What.GoalPercent >= 0.0) {
                char text[32];
                std::snprintf(text, sizeof text, "≤ %g %%", e->What.GoalPercent);
                goal = text;
            }
            if (!t.Failure.empty()) {
                std::printf("| %s | failed: %s | %s | | | |\n", e->What.Label.c_str(), t.Failure.c_str(),
                            goal.c_str());
                continue;
            }
            char minutes[32];
            std::snprintf(minutes, sizeof minutes, "%zu in %.0f min", t.MadeUp, t.Seconds / 60.0);
            // How far the marks are right against what their digits say.
            std::size_t marked = 0, markedRight = 0;
            for (std::size_t d = 0; d < 10; ++d) {
                marked += t.MarkCount[d];
                markedRight += t.MarkRight[d];
            }
            char marks[64] = "–";
            if (marked > 0)
                std::snprintf(marks, sizeof marks, "%s of %zu (%.0f %%)",
                              Percent(markedRight, marked).c_str(), marked,
                              100.0 * t.MarkConfidence / static_cast<double>(marked));
            std::printf("| %s | %s | %s | %s | %s | %s |\n", e->What.Label.c_str(),
                        t.Sent == 0 ? "–" : Percent(t.Errors, t.Sent).c_str(), goal.c_str(), minutes,
                        Percent(t.UnmarkedWrong, t.Unmarked).c_str(), marks);
            total.Unmarked += t.Unmarked;
            total.UnmarkedWrong += t.UnmarkedWrong;
            for (std::size_t d = 0; d < 10; ++d) {
                total.MarkCount[d] += t.MarkCount[d];
                total.MarkRight[d] += t.MarkRight[d];
            }
        }
        std::printf(
            "\nCharacters without a doubt mark that are wrong: %s of %zu. Marks by digit "
            "(characters, share right):",
            Percent(total.UnmarkedWrong, total.Unmarked).c_str(), total.Unmarked);
        for (std::size_t d = 0; d < 10; ++d)
            if (total.MarkCount[d] > 0)
                std::printf(" %zu: %zu, %s;", d, total.MarkCount[d],
                            Percent(total.MarkRight[d], total.MarkCount[d]).c_str());
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* only = std::getenv("ORVALT_BENCH_CONDITIONS");
    const std::regex filter(only != nullptr ? only : ".*");
    const std::pair<const char*, std::vector<Condition> (*)()> models[] = {
        {"First signal model", FirstModelConditions},
        {"Second signal model", SecondModelConditions},
        {"CW generators from Debian packages", ThirdPartyConditions},
    };
    for (const auto& [model, make] : models)
        for (Condition& c : make())
            if (std::regex_search(c.Name, filter)) Entries().push_back({model, std::move(c), {}});
    for (Entry& e : Entries())
        benchmark::RegisterBenchmark(("BM_Condition/" + e.What.Name).c_str(), Run, &e)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTables();
    return 0;
}
