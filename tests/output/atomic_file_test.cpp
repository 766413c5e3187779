// SPDX-License-Identifier: GPL-3.0-or-later
// The one atomic writer: what it replaces, what it refuses, and how every
// failing step leaves the folder as it was. Each failure also happens for root.
#include "atomic_file.h"
#include "full_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace orvalt {
namespace {

namespace fs = std::filesystem;

// Ends in CR LF, so reading it back shows that the writer stores the bytes unchanged.
constexpr std::string_view NewContent = "new content\r\n";

// Reads the whole file in binary mode. A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Writes the content unchanged; the file is closed when the statement ends.
void WriteFile(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Every entry below a folder: links as links, files with content and mode.
std::map<std::string, std::string> FolderState(const fs::path& folder) {
    // Keyed by path relative to the folder, so two states compare equal only when the same entries
    // exist with the same contents, modes, link targets or types.
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // symlink_status does not follow links, so a link is recorded as a link rather than as the
        // file it reaches.
        const fs::file_status status = fs::symlink_status(entry.path());
        // The mode is stored in decimal: 0644 becomes "420", which is the text
        // LongestFileNameWorks expects.
        const auto mode = std::to_string(static_cast<unsigned>(status.permissions()));
        if (fs::is_symlink(status)) {
            state[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(status)) {
            state[name] = ReadFile(entry.path()) + " mode " + mode;
        } else {
            // Other entries are recorded by type number, so replacing a FIFO with a socket, for
            // example, would still change the state.
            state[name] = "type " + std::to_string(static_cast<int>(status.type()));
        }
    }
    return state;
}

// Each test gets its own empty temporary folder. A fixed umask of 022 makes newly created files
// 0644 whatever the caller's umask is.
class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvalt-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // umask returns the old mask, which TearDown puts back so later tests see the process
        // unchanged.
        previousUmask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(previousUmask_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
    mode_t previousUmask_ = 0;
};

// What the write reaches: rows name the entry found at the path written to.
struct ReplaceCase {
    const char* Name;
    // Prepares the folder; returns the path to write to.
    fs::path (*Prepare)(const fs::path& folder);
    const char* Written;     // the file, relative to the folder, that must hold the new content
    unsigned Mode;           // its permission bits afterwards
    const char* LinkOrNull;  // a path that must still be a symbolic link
};

// Lets googletest print a row by its name rather than by its raw bytes.
void PrintTo(const ReplaceCase& row, std::ostream* out) { *out << row.Name; }

class AtomicReplace : public AtomicFileTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(AtomicReplace, WritesTheFileAndLeavesNothingElse) {
    const ReplaceCase& row = GetParam();
    const fs::path path = row.Prepare(folder_);

    const AtomicFileResult result = ReplaceFileAtomically(path.string(), NewContent);

    ASSERT_TRUE(result.Written()) << result.Error;
    EXPECT_EQ(result.Errno, 0);
    const fs::path written = folder_ / row.Written;
    // symlink_status checks the entry itself: the written path must be a plain regular file, not a
    // link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written)));
    EXPECT_EQ(ReadFile(written), NewContent);
    // status follows links, but the written entry is already the final file, so this reads that
    // file's own mode.
    EXPECT_EQ(static_cast<unsigned>(fs::status(written).permissions()), row.Mode);
    if (row.LinkOrNull != nullptr) {
        EXPECT_TRUE(fs::is_symlink(folder_ / row.LinkOrNull));
    }
    // No temporary file left anywhere below the folder.
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
        // Temporary names are taken to start with a dot, so any dot-named entry left behind fails
        // the test.
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

const ReplaceCase ReplaceCases[] = {
    {"NewFileFollowsTheUmask", [](const fs::path& f) { return f / "report.txt"; }, "report.txt", 0644,
     nullptr},
    {"ReplacedFileKeepsItsMode",
     [](const fs::path& f) {
         // A file that already exists keeps its own mode: 0600 must stay 0600 and not become the
         // umask's 0644.
         WriteFile(f / "report.txt", "old");
         fs::permissions(f / "report.txt", fs::perms(0600));
         return f / "report.txt";
     },
     "report.txt", 0600, nullptr},
    {"ExecutableBitsKept",
     [](const fs::path& f) {
         WriteFile(f / "report.txt", "old");
         // Execute bits survive the replacement too.
         fs::permissions(f / "report.txt", fs::perms(0750));
         return f / "report.txt";
     },
     "report.txt", 0750, nullptr},
    {"LinkToFileStaysALink",
     [](const fs::path& f) {
         WriteFile(f / "real.txt", "old");
         fs::permissions(f / "real.txt", fs::perms(0640));
         // A relative link target is resolved against the link's folder. The write must land in
         // real.txt and leave report.txt a link.
         fs::create_symlink("real.txt", f / "report.txt");
         return f / "report.txt";
     },
     "real.txt", 0640, "report.txt"},
    // The temporary file lies beside the real file, so the rename never
    // crosses a file system.
    {"LinkIntoAnotherFolderReplacesThere",
     [](const fs::path& f) {
         fs::create_directories(f / "a");
         fs::create_directories(f / "b");
         WriteFile(f / "b" / "real.txt", "old");
         // The link in a/ points into b/, so the new content and its temporary file belong in b/.
         // real.txt was created under umask 022, so it expects 0644.
         fs::create_symlink("../b/real.txt", f / "a" / "report.txt");
         return f / "a" / "report.txt";
     },
     "b/real.txt", 0644, "a/report.txt"},
    {"ChainOfLinks",
     [](const fs::path& f) {
         WriteFile(f / "real.txt", "old");
         fs::create_symlink("real.txt", f / "middle");
         // report.txt links by absolute path to middle, which links relatively to real.txt. The
         // whole chain is followed to the end.
         fs::create_symlink(f / "middle", f / "report.txt");
         return f / "report.txt";
     },
     "real.txt", 0644, "middle"},
    {"DanglingLinkCreatesItsTarget",
     [](const fs::path& f) {
         // The link's target does not exist yet. The write creates made.txt with the umask's 0644,
         // and the link stays as it was.
         fs::create_symlink("made.txt", f / "report.txt");
         return f / "report.txt";
     },
     "made.txt", 0644, "report.txt"},
};

// Each instance is named after its row's Name.
INSTANTIATE_TEST_SUITE_P(Targets, AtomicReplace, ::testing::ValuesIn(ReplaceCases),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) {
                             return std::string(info.param.Name);
                         });

// The temporary name must fit wherever the name itself fits.
TEST_F(AtomicFileTest, LongestFileNameWorks) {
    // 255 bytes is the longest name many Linux file systems allow. A temporary name derived from
    // it must still fit.
    const std::string name(255, 'n');
    ASSERT_TRUE(ReplaceFileAtomically((folder_ / name).string(), NewContent).Written());
    // The second call replaces the file made by the first, which exercises the temporary name
    // beside an existing file of maximal length.
    ASSERT_TRUE(ReplaceFileAtomically((folder_ / name).string(), NewContent).Written());
    // Exactly one entry remains, the file at mode 420 (0644), so no temporary survives either
    // call.
    EXPECT_EQ(FolderState(folder_),
              (std::map<std::string, std::string>{{name, std::string(NewContent) + " mode 420"}}));
}

// Anything but a regular file is refused and stays exactly what it was.
struct RefusalCase {
    const char* Name;
    // Makes the entry at folder/target; false when this machine cannot.
    bool (*Make)(const fs::path& target);
    int Errno;
    const char* Error;
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.Name; }

class AtomicRefusal : public AtomicFileTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AtomicRefusal, LeavesTheEntryAlone) {
    const fs::path target = folder_ / "target";
    // A false from Make means this machine cannot create the entry, for example a device node
    // without privilege. The row is then skipped, not failed.
    if (!GetParam().Make(target)) {
        GTEST_SKIP() << "cannot make this kind of entry here";
    }
    // The state and type are taken before the call, so any change the refused write makes shows up
    // in the comparisons below.
    const auto before = FolderState(folder_);
    const fs::file_type type = fs::symlink_status(target).type();

    const AtomicFileResult result = ReplaceFileAtomically(target.string(), NewContent);

    EXPECT_FALSE(result.Written());
    EXPECT_EQ(result.Errno, GetParam().Errno);
    // The error only has to contain the row's text, so a path or other words around it are
    // allowed.
    EXPECT_NE(result.Error.find(GetParam().Error), std::string::npos) << result.Error;
    EXPECT_EQ(fs::symlink_status(target).type(), type);
    EXPECT_EQ(FolderState(folder_), before);
}

const RefusalCase RefusalCases[] = {
    {"Folder",
     [](const fs::path& t) {
         // The folder holds a file, so emptying or replacing the folder would show up in
         // FolderState.
         fs::create_directories(t);
         WriteFile(t / "kept.txt", "kept");
         return true;
     },
     EISDIR, "Is a directory"},
    {"Fifo", [](const fs::path& t) { return ::mkfifo(t.c_str(), 0644) == 0; }, EINVAL,
     "is a FIFO, not a regular file"},
    // What /dev/null is, made in the test's own folder: root may make it.
    {"CharacterDevice",
     [](const fs::path& t) { return ::mknod(t.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, EINVAL,
     "is a device, not a regular file"},
    {"Socket",
     [](const fs::path& t) {
         // SOCK_CLOEXEC keeps the descriptor from passing to any program started meanwhile.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // A path that does not fit in sun_path with its terminating NUL cannot be bound, so the
         // row is skipped instead.
         if (t.string().size() >= sizeof address.sun_path) return false;
         // Copying at most sun_path - 1 bytes into the zeroed address leaves the name
         // NUL-terminated.
         t.string().copy(address.sun_path, sizeof address.sun_path - 1);
         const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
     },
     EINVAL, "is a socket, not a regular file"},
    {"LinkToFifo",
     [](const fs::path& t) {
         // The link is made before its target. The refusal names the entry the link reaches, hence
         // the expected text "fifo is a FIFO".
         fs::create_symlink("fifo", t);
         return ::mkfifo((t.parent_path() / "fifo").c_str(), 0644) == 0;
     },
     EINVAL, "fifo is a FIFO"},
};

INSTANTIATE_TEST_SUITE_P(NoRegularFile, AtomicRefusal, ::testing::ValuesIn(RefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.Name);
                         });

// The write-failure seam: each failing step keeps the old file and the
// folder as they were, and names the reason.
struct FailureCase {
    const char* Name;
    // Prepares the folder and the calls; returns the path to write to.
    fs::path (*Prepare)(const fs::path& folder, AtomicFileCalls& calls);
    // The errno expected in the result. Its generic_category message is also the exact Error text
    // expected.
    int Errno;
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.Name; }

class AtomicFailure : public AtomicFileTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AtomicFailure, KeepsTheOldFileAndSaysWhy) {
    // An existing report in every case, so each failure can be shown to leave the old content in
    // place.
    WriteFile(folder_ / "report.txt", "previous report\r\n");
    AtomicFileCalls calls;
    const fs::path path = GetParam().Prepare(folder_, calls);
    // The state is taken after Prepare, so whatever Prepare created counts as the folder's state
    // before the write.
    const auto before = FolderState(folder_);

    const AtomicFileResult result = ReplaceFileAtomically(path.string(), NewContent, calls);

    EXPECT_FALSE(result.Written());
    EXPECT_EQ(result.Errno, GetParam().Errno);
    // The Error must be exactly the standard message for the errno, with nothing added.
    EXPECT_EQ(result.Error, std::generic_category().message(GetParam().Errno));
    EXPECT_EQ(FolderState(folder_), before);
}

// The plain target used by the rows that only change a call.
fs::path ReportIn(const fs::path& folder, AtomicFileCalls&) { return folder / "report.txt"; }

const FailureCase FailureCases[] = {
    {"MissingFolder", [](const fs::path& f, AtomicFileCalls&) { return f / "absent" / "report.txt"; },
     ENOENT},
    {"PathThroughRegularFile", [](const fs::path& f, AtomicFileCalls&) { return f / "report.txt" / "x.txt"; },
     ENOTDIR},
    {"DiskFull",
     [](const fs::path& f, AtomicFileCalls& calls) {
         // Only the write step is replaced; the rest of the writer runs as usual.
         calls.Write = testkit::WriteToFullDisk;
         return ReportIn(f, calls);
     },
     ENOSPC},
    {"DiskFullAfterPartialWrite",
     [](const fs::path& f, AtomicFileCalls& calls) {
         // The first call writes half the content, and every later call fails with ENOSPC. For the
         // 13-byte NewContent, 6 bytes are written before the failure, so a partly filled
         // temporary file must be removed.
         calls.Write = [wroteHalf = false](int fd, const void* data,
                                           std::size_t size) mutable -> std::ptrdiff_t {
             if (!wroteHalf) {
                 wroteHalf = true;
                 return ::write(fd, data, size / 2);
             }
             errno = ENOSPC;
             return -1;
         };
         return ReportIn(f, calls);
     },
     ENOSPC},
    {"WriteMakesNoProgress",
     [](const fs::path& f, AtomicFileCalls& calls) {
         // A write that keeps returning 0 never progresses. The writer must give up with EIO
         // rather than loop.
         calls.Write = [](int, const void*, std::size_t) -> std::ptrdiff_t { return 0; };
         return ReportIn(f, calls);
     },
     EIO},
    {"SyncFails",
     [](const fs::path& f, AtomicFileCalls& calls) {
         // The sync step fails after the data was written, so the finished temporary file still
         // must not replace the report.
         calls.Sync = [](int) {
             errno = EIO;
             return -1;
         };
         return ReportIn(f, calls);
     },
     EIO},
    // A network folder may report a lost write only when the file is closed.
    {"CloseFails",
     [](const fs::path& f, AtomicFileCalls& calls) {
         // The descriptor is really closed so nothing leaks, and the failure is reported
         // afterwards, as a close that finds a lost write would.
         calls.Close = [](int fd) {
             ::close(fd);
             errno = EDQUOT;
             return -1;
         };
         return ReportIn(f, calls);
     },
     EDQUOT},
};

INSTANTIATE_TEST_SUITE_P(Steps, AtomicFailure, ::testing::ValuesIn(FailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.Name);
                         });

// The first write is interrupted before writing anything. The writer must try again, and the file
// must end up with the full content.
TEST_F(AtomicFileTest, InterruptedWriteIsRetried) {
    AtomicFileCalls calls;
    calls.Write = [interrupted = false](int fd, const void* data,
                                        std::size_t size) mutable -> std::ptrdiff_t {
        if (!interrupted) {
            interrupted = true;
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, size);
    };
    ASSERT_TRUE(ReplaceFileAtomically((folder_ / "report.txt").string(), NewContent, calls).Written());
    EXPECT_EQ(ReadFile(folder_ / "report.txt"), NewContent);
}

// The temporary file is named before it exists and released once renamed, so
// a program ended by a signal in between can remove it.
TEST_F(AtomicFileTest, TellsTheTemporaryPathWhileItExists) {
    // Temporary is called with each temporary path as it is named, and with an empty string once
    // that path is no longer in use.
    AtomicFileCalls calls;
    std::vector<std::string> told;
    bool existedWhileWriting = false;
    calls.Temporary = [&told](const std::string& path) { told.push_back(path); };
    calls.Write = [&](int fd, const void* data, std::size_t size) -> std::ptrdiff_t {
        // Records, at the time of writing, whether the most recently named temporary path exists.
        existedWhileWriting = !told.empty() && fs::exists(told.back());
        return ::write(fd, data, size);
    };
    ASSERT_TRUE(ReplaceFileAtomically((folder_ / "report.txt").string(), NewContent, calls).Written());
    // Exactly two notices: the temporary path, then its release.
    ASSERT_EQ(told.size(), 2U);
    // The temporary file lies in the target's own folder.
    EXPECT_EQ(fs::path(told[0]).parent_path(), folder_);
    EXPECT_TRUE(existedWhileWriting);
    // An empty path marks the release after the rename.
    EXPECT_EQ(told[1], "");
    // After the rename, the temporary path no longer exists.
    EXPECT_FALSE(fs::exists(told[0]));
}

}  // namespace
}  // namespace orvalt
