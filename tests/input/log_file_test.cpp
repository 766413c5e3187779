// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a log file: what the reader accepts and how it brings the text to
// UTF-8 with LF line ends, and what it refuses without ever blocking.
#include "log_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace orvalt {
namespace {

namespace fs = std::filesystem;

// Makes a fresh, uniquely named folder under the system's temporary folder, and removes it with
// everything in it when destroyed.
class Folder {
  public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "orvalt-log-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why the pattern is a writable string. If
        // it fails, the path stays empty.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

// Writes the bytes unchanged to folder/log.txt and returns its path. Binary mode stops newline
// translation. The temporary stream is closed at the end of the statement, so the file is complete
// before anyone reads it.
std::string FileHolding(const fs::path& folder, const std::string& bytes) {
    const fs::path path = folder / "log.txt";
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// Bytes are what the file holds; Text is exactly what ReadLogFile must return for them.
struct ReadCase {
    const char* Name;
    std::string Bytes;
    std::string Text;
};

class ReadLogFileTest : public ::testing::TestWithParam<ReadCase> {};

// A successful read must also leave Error empty, not just set Ok.
TEST_P(ReadLogFileTest, GivesTheTextWithLfLineEnds) {
    const Folder folder;
    const LogFileResult result = ReadLogFile(FileHolding(folder.Path(), GetParam().Bytes));
    EXPECT_TRUE(result.Ok) << result.Error;
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(result.Text, GetParam().Text);
}

// CR LF counts as one line end, and a lone CR or LF as one each, so "a\r\n\rb\n\nc" gives a, an
// empty line, b, an empty line, c. The byte 0xFC is not valid UTF-8, so it is read as Latin-1 and
// becomes C3 BC. A trailing lone C3 is handled the same way and becomes C3 83. The last argument
// names each instance after its Name.
INSTANTIATE_TEST_SUITE_P(
    LogFile, ReadLogFileTest,
    ::testing::Values(ReadCase{"lf", "one\ntwo\n", "one\ntwo\n"},
                      ReadCase{"cr_lf", "one\r\ntwo\r\n", "one\ntwo\n"},
                      ReadCase{"cr_only", "one\rtwo\r", "one\ntwo\n"},
                      ReadCase{"mixed_with_empty_lines", "a\r\n\rb\n\nc", "a\n\nb\n\nc"},
                      ReadCase{"utf8", "QTH M\xC3\xBCnchen\n", "QTH M\xC3\xBCnchen\n"},
                      ReadCase{"utf8_byte_order_mark_dropped", "\xEF\xBB\xBFone\n", "one\n"},
                      ReadCase{"latin1_where_not_utf8", "QTH M\xFCnchen\n", "QTH M\xC3\xBCnchen\n"},
                      ReadCase{"utf8_cut_inside_its_last_character_is_latin1", "ab\xC3", "ab\xC3\x83"},
                      ReadCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// The limit is inclusive: exactly LogFileLimitBytes bytes are read, and one byte more (the first
// refusal case) is refused.
TEST(LogFile, FileOfExactlyTheLimitIsRead) {
    const Folder folder;
    const LogFileResult result = ReadLogFile(FileHolding(folder.Path(), std::string(LogFileLimitBytes, 'A')));
    EXPECT_TRUE(result.Ok) << result.Error;
    EXPECT_EQ(result.Text.size(), LogFileLimitBytes);
}

// Each row makes one kind of entry that the reader must refuse, together with the reason it must
// give.
struct RefusalCase {
    const char* Name;
    // Makes the thing to open below folder and returns its path.
    std::function<std::string(const fs::path& folder)> Make;
    const char* Error;  // the reason, as the status line gives it
};

class RefusedLogFileTest : public ::testing::TestWithParam<RefusalCase> {};

// A refusal returns no text at all, not a partial read.
TEST_P(RefusedLogFileTest, SaysWhyAtOnce) {
    const Folder folder;
    const LogFileResult result = ReadLogFile(GetParam().Make(folder.Path()));
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Error, GetParam().Error);
    EXPECT_EQ(result.Text, "");
}

// Root reads any file, so the failures are ones that permissions do not make.
// A FIFO with no writer would block a plain open for good.
INSTANTIATE_TEST_SUITE_P(
    LogFile, RefusedLogFileTest,
    ::testing::Values(
        RefusalCase{"one_byte_over_the_limit",
                    [](const fs::path& folder) {
                        // One byte past the limit, which makes this the mirror of
                        // FileOfExactlyTheLimitIsRead.
                        return FileHolding(folder, std::string(LogFileLimitBytes + 1, 'A'));
                    },
                    "it is larger than 5 MB"},
        RefusalCase{"folder", [](const fs::path& folder) { return folder.string(); }, "it is a folder"},
        RefusalCase{"nul_byte",
                    [](const fs::path& folder) {
                        // The explicit length is needed because the literal holds a NUL.
                        // "CAS9DFHDFH" is 10 bytes, \0 is 1 and "123\n" is 4, giving 15. Without
                        // the length, the string would stop at the NUL and hold none.
                        return FileHolding(folder, std::string("CAS9DFHDFH\0"
                                                               "123\n",
                                                               15));
                    },
                    "it is not a text file (it holds NUL bytes)"},
        RefusalCase{"path_through_a_regular_file",
                    [](const fs::path& folder) { return FileHolding(folder, "x") + "/log.txt"; },
                    "Not a directory"},
        RefusalCase{"missing", [](const fs::path& folder) { return (folder / "none.txt").string(); },
                    "No such file or directory"},
        RefusalCase{"fifo_without_writer",
                    [](const fs::path& folder) {
                        // Nothing ever opens this pipe for writing. The case passes only if the
                        // reader refuses it instead of waiting for a writer.
                        const fs::path path = folder / "pipe";
                        // The EXPECT inside the lambda records a failure if the FIFO could not be
                        // made, rather than letting the test pass on a missing path.
                        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                        return path.string();
                    },
                    "it is a FIFO, not a file"},
        RefusalCase{"character_device", [](const fs::path&) { return std::string("/dev/zero"); },
                    "it is a device, not a file"},
        RefusalCase{"socket",
                    [](const fs::path& folder) {
                        const fs::path path = folder / "sock";
                        // Binding a UNIX socket to a path creates a socket entry there. That entry
                        // remains after the descriptor is closed, so the path still names a socket
                        // when the reader sees it.
                        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                        sockaddr_un address{};
                        address.sun_family = AF_UNIX;
                        // Copying at most sun_path - 1 bytes into the zeroed address keeps the
                        // name NUL-terminated.
                        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
                        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
                        ::close(fd);
                        return path.string();
                    },
                    "it is a socket, not a file"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Only the last part of the path appears in the message: "/logs/pass.txt" is named as "pass.txt".
TEST(LogFileErrorText, NamesTheFileAndTheReason) {
    EXPECT_EQ(LogFileErrorText("/logs/pass.txt", "it is a folder"),
              "pass.txt was not opened: it is a folder");
}

}  // namespace
}  // namespace orvalt
