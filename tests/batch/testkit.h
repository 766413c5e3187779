// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the batch and CSV tests: a folder per test, files, running
// orvalt-decode as a child process, and an independent CSV reader.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalt::testkit {

// A fresh folder under the system's temporary folder, removed with everything
// in it at the end of the test, so tests run in parallel.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

struct ProgramRun {
    int ExitCode = -1;  // -1 when it did not exit normally
    std::string Output;
    std::string Errors;
};

// Runs the built orvalt-decode in workFolder with the arguments, standard input read from
// `input` (empty: /dev/null) and standard output sent to `outputPath` (empty:
// a file in workFolder). Returns what it wrote.
ProgramRun RunOrvaltDecode(const std::vector<std::string>& arguments, const std::filesystem::path& workFolder,
                           const std::optional<std::string>& input = std::nullopt,
                           const std::string& outputPath = {});

using CsvTable = std::vector<std::vector<std::string>>;

// Reads CSV the RFC 4180 way: fields quoted or not, doubled quotes inside
// quotes, every row ended by CR LF. Nothing when the text breaks those rules.
std::optional<CsvTable> ParseCsv(std::string_view text);

// The example record with its groups written apart, as an operator copies it.
std::string SpacedRecord();

}  // namespace orvalt::testkit
