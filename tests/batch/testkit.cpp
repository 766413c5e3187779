// SPDX-License-Identifier: GPL-3.0-or-later
#include "testkit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "sample_lines.h"

// Declared here so that posix_spawn below hands the child the test process's own environment.
extern char** environ;

namespace orvalt::testkit {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable string; on
    // success it holds the new folder's name.
    std::string pattern = (fs::temp_directory_path() / "orvalt-batch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The error_code overload keeps the destructor from throwing when removal fails; a folder left
    // behind is ignored.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check after the write covers both a file that failed to open and a write that failed.
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads every byte unchanged; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

ProgramRun RunOrvaltDecode(const std::vector<std::string>& arguments, const fs::path& workFolder,
                           const std::optional<std::string>& input, const std::string& outputPath) {
    const fs::path inputPath = workFolder / "child-stdin";
    const fs::path errorsPath = workFolder / "child-stderr";
    // A given outputPath receives the child's output directly, and then run.Output stays empty.
    const std::string stdoutPath = outputPath.empty() ? (workFolder / "child-stdout").string() : outputPath;
    if (input) WriteFile(inputPath, *input);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    // The three opens replace descriptors 0, 1 and 2 in the child only, leaving the test's own
    // streams untouched.
    posix_spawn_file_actions_addopen(&actions, 0, input ? inputPath.c_str() : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> words{ORVALT_DECODE_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must stay alive until posix_spawn has
    // returned.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    ProgramRun run;
    pid_t child = 0;
    const int spawnError = ::posix_spawn(&child, ORVALT_DECODE_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) throw std::system_error(spawnError, std::generic_category(), "posix_spawn");
    int status = 0;
    // A signal can interrupt waitpid with EINTR; it is retried until the child has actually been
    // reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (outputPath.empty()) run.Output = ReadFile(stdoutPath);
    run.Errors = ReadFile(errorsPath);
    return run;
}

// Example: the text a,"b""c" followed by CR LF gives one row with the fields a and b"c; empty text
// gives an empty table.
std::optional<CsvTable> ParseCsv(std::string_view text) {
    CsvTable table;
    std::vector<std::string> row;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        field.clear();
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;  // quote never closed
                if (text[i] != '"') {
                    field += text[i];
                } else if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        } else {
            for (; i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n'; ++i) {
                if (text[i] == '"') return std::nullopt;  // quote inside an unquoted field
                field += text[i];
            }
        }
        row.push_back(field);
        // substr at the end of the text returns an empty view rather than throwing, so a final
        // field falls through to the CR LF check.
        if (text.substr(i, 1) == ",") {
            ++i;
            continue;
        }
        // This also rejects text after a closing quote, such as "a"x, and a bare LF line ending.
        if (text.substr(i, 2) != "\r\n") return std::nullopt;  // only CR LF ends a row
        i += 2;
        table.push_back(std::move(row));
        row.clear();
    }
    if (!row.empty()) return std::nullopt;  // last row without its CR LF
    return table;
}

std::string SpacedRecord() { return orvalt::testkit::SpacedExampleLine(); }

}  // namespace orvalt::testkit
