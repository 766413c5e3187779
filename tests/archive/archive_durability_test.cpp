// SPDX-License-Identifier: GPL-3.0-or-later
// The archive under harm: a writer killed mid-add, a full disk, damaged and
// foreign files, a newer schema, two writers at once, times edited by hand.
#include <errno.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "archive_csv.h"
#include "archive_testkit.h"

namespace orvalt {
namespace {

using testkit::BaseTime;
using testkit::RecordLine;
using testkit::TempFolder;

// archive_writer as a child process whose output comes through a pipe.
class WriterProcess {
  public:
    // Forks a child that runs the writer binary with the archive path, origin, first, batch count
    // and batch size as its arguments, its standard output going into a pipe whose read end the
    // parent keeps as `output_`. If `pipe` fails, `pid_` stays -1, so `Started` reports false.
    WriterProcess(const std::filesystem::path& file, const std::string& origin, long first, long batches,
                  long size) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        // In the child: the pipe's write end becomes standard output, so each line the writer
        // prints reaches the parent's `NextCommitted`. Both original descriptors are closed after
        // the `dup2`.
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            // The arguments are held in strings here so the `c_str` pointers stay valid through
            // `execl`.
            const std::string args[] = {file.string(), origin, std::to_string(first), std::to_string(batches),
                                        std::to_string(size)};
            execl(ORVALT_ARCHIVE_WRITER_PATH, ORVALT_ARCHIVE_WRITER_PATH, args[0].c_str(), args[1].c_str(),
                  args[2].c_str(), args[3].c_str(), args[4].c_str(), static_cast<char*>(nullptr));
            // Reached only when `execl` fails. `_exit` skips the exit handlers and stdio buffers
            // inherited from the test process. Exit status 127 fails both the signal check and the
            // exit-zero check of the tests below.
            _exit(127);
        }
        // The parent closes its copy of the write end. Otherwise `fgets` would never see end of
        // file after the child ends, because the parent itself would still hold a writer.
        close(fds[1]);
        output_ = fdopen(fds[0], "r");
    }
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;
    // A child not yet waited for, for example after an ASSERT returned early, is killed and
    // reaped, so no writer keeps running on the folder after the test.
    ~WriterProcess() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (output_) std::fclose(output_);
    }

    // True only when `fork` gave a child and the read end opened as a stream.
    bool Started() const { return pid_ > 0 && output_ != nullptr; }

    // The next batch the child reports committed; false once it has ended.
    bool NextCommitted() {
        // Each call consumes one line. A line longer than 63 characters would be read in pieces,
        // each counted as a batch. `fgets` returns null at end of file, which comes once the child
        // has ended.
        char line[64];
        return std::fgets(line, sizeof line, output_) != nullptr;
    }

    // SIGKILL gives the child no chance to finish its current add or to tidy up.
    void Kill() const { kill(pid_, SIGKILL); }

    // The wait status.
    int Wait() {
        // Blocks until the child ends. `waited_` keeps the destructor from killing and waiting
        // again.
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return status;
    }

  private:
    pid_t pid_ = -1;
    bool waited_ = false;
    FILE* output_ = nullptr;
};

// Empty when the file cannot be opened.
std::string FileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    // The temporary stream truncates, writes and closes within this one statement.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Every archived record as one text line, for comparing whole archives.
std::vector<std::string> Dump(const Archive& archive) {
    // The rows keep the cursor's order, so comparing two dumps checks order as well as content. A
    // cursor error is reported as a test failure, not returned.
    std::vector<std::string> rows;
    auto cursor = archive.Records();
    EXPECT_TRUE(cursor) << cursor.Error();
    if (!cursor) return rows;
    while (cursor->Next()) {
        const auto& row = cursor->Record();
        rows.push_back(std::to_string(row.Time) + " " + std::string(row.RawLine) + " " +
                       std::string(row.Origin));
    }
    EXPECT_EQ(cursor->Error(), "");
    return rows;
}

// A batch of distinct records two minutes apart from `first` on.
struct Batch {
    std::vector<std::string> Lines;
    std::vector<NewRecord> Records;
};
// For example, with `first` = BaseTime and k = 3, the record's line is `RecordLine(seed + 3)` and
// its time is BaseTime + 360. All lines are built before any record is made from them.
Batch MakeBatch(std::uint64_t seed, std::size_t size, std::int64_t first) {
    Batch batch;
    for (std::size_t k = 0; k < size; ++k) batch.Lines.push_back(RecordLine(seed + k));
    for (std::size_t k = 0; k < size; ++k) {
        batch.Records.push_back({batch.Lines[k],
                                 ReceptionTime::FromUtc(first + static_cast<std::int64_t>(k) * 120),
                                 TimeSource::Stamp, "paste"});
    }
    return batch;
}

TEST(ArchiveKillTest, WriterKilledMidAddLeavesEachBatchWholeOrAbsent) {
    TempFolder folder;
    const auto file = folder.Path() / "archive.sqlite";
    constexpr long batchSize = 40;
    // The seed is printed with any failure, so a failing run's kill delays can be replayed by
    // fixing it.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("kill delays from seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // All six rounds append to the same file, so the checks after the loop cover six kills in one
    // archive.
    for (long round = 0; round < 6; ++round) {
        WriterProcess writer(file, "killed", round * 100000, 100000, batchSize);
        ASSERT_TRUE(writer.Started());
        // Once one batch is in, the child is inside its add loop; the kill
        // then lands at any point of a later add.
        ASSERT_TRUE(writer.NextCommitted());
        // A delay of 0 to 29999 microseconds, different on each round.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        writer.Kill();
        const int status = writer.Wait();
        // The child must have died by the kill, not by exiting on its own. With 100000 batches to
        // write, it was still adding.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    auto archive = Archive::Open(file);
    ASSERT_TRUE(archive) << archive.Error();
    const auto check = archive->IntegrityCheck();
    ASSERT_TRUE(check) << check.Error();
    EXPECT_EQ(check.Value(), "ok");
    std::map<std::int64_t, long> perBatch;
    auto cursor = archive->Records();
    ASSERT_TRUE(cursor);
    while (cursor->Next()) ++perBatch[(cursor->Record().Time - BaseTime) / 120 / batchSize];
    // Each round saw one committed batch before its kill, so at least six keys.
    EXPECT_GE(perBatch.size(), 6U);
    for (const auto& [batch, records] : perBatch) EXPECT_EQ(records, batchSize) << "batch " << batch;

    // Ten fresh records from BaseTime - 100000, 120 s apart. All ten must be stored, showing that
    // the kills left nothing that stops a later add.
    const Batch after = MakeBatch(1, 10, BaseTime - 100000);
    const auto added = archive->Add(after.Records, BaseTime);
    ASSERT_TRUE(added) << added.Error();
    EXPECT_EQ(added->Added, 10U);
}

TEST(ArchiveConcurrencyTest, TwoWriterProcessesBothSucceed) {
    TempFolder folder;
    const auto file = folder.Path() / "archive.sqlite";
    constexpr long batches = 15;
    constexpr long batchSize = 40;
    // Neither finds the file made: they also race to create it.
    WriterProcess first(file, "A", 0, batches, batchSize);
    WriterProcess second(file, "B", 0, batches, batchSize);
    ASSERT_TRUE(first.Started() && second.Started());
    // Reading each pipe to end of file waits until that writer has stopped printing. The exit
    // statuses are collected afterwards.
    while (first.NextCommitted()) {
    }
    while (second.NextCommitted()) {
    }
    for (WriterProcess* writer : {&first, &second}) {
        const int status = writer->Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    auto archive = Archive::Open(file);
    ASSERT_TRUE(archive) << archive.Error();
    EXPECT_EQ(archive->Count().Value(), static_cast<std::uint64_t>(2 * batches * batchSize));
    EXPECT_EQ(archive->IntegrityCheck().Value(), "ok");
}

// Unmounts the test's tmpfs when the test ends, whatever happened.
class TmpfsMount {
  public:
    // `mount` needs an existing directory, hence the `create_directory` first. Mounting usually
    // needs root; on failure the `errno` text is kept for the skip message.
    explicit TmpfsMount(std::filesystem::path where) : where_(std::move(where)) {
        std::filesystem::create_directory(where_);
        mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=512k") == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    ~TmpfsMount() {
        // `MNT_DETACH` detaches lazily, so the unmount goes through even while the mount is still
        // busy.
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string error_;
};

TEST(ArchiveFullDiskTest, RefusedAddLeavesArchiveAsItWas) {
    TempFolder folder;
    TmpfsMount disk(folder.Path() / "disk");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a 512 KiB tmpfs here (" << disk.Error()
                     << "); the full-disk case needs root";
    }
    const auto file = folder.Path() / "disk" / "archive.sqlite";
    auto archive = Archive::Open(file);
    ASSERT_TRUE(archive) << archive.Error();
    const Batch small = MakeBatch(1, 20, BaseTime);
    // Twenty records are stored while space remains. `before` is the state a refused add must
    // leave.
    ASSERT_TRUE(archive->Add(small.Records, BaseTime));
    const auto before = Dump(archive.Value());

    const auto filler = folder.Path() / "disk" / "filler";
    {
        std::FILE* out = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string chunk(4096, 'x');
        // Each chunk is flushed, so the write that runs out of space fails at that chunk instead
        // of sitting in the stdio buffer. The loop ends at the first short write or failed flush.
        while (std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size() && std::fflush(out) == 0) {
        }
        std::fclose(out);
    }
    // Two thousand records at times from BaseTime + 100000, far from the small batch, are too many
    // for the space left.
    const Batch big = MakeBatch(1000, 2000, BaseTime + 100000);
    const auto refused = archive->Add(big.Records, BaseTime);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.Error().find("full"), std::string::npos) << refused.Error();
    // The error must be one line and mention the disk being full, and the archive must keep
    // exactly its earlier rows and pass the integrity check.
    EXPECT_EQ(refused.Error().find('\n'), std::string::npos);
    EXPECT_EQ(Dump(archive.Value()), before);
    EXPECT_EQ(archive->IntegrityCheck().Value(), "ok");

    // Removing the filler frees the space again. The 50 records that follow must all be added, so
    // the refusal left the archive usable.
    std::filesystem::remove(filler);
    const Batch next = MakeBatch(5000, 50, BaseTime + 400000);
    const auto added = archive->Add(next.Records, BaseTime);
    ASSERT_TRUE(added) << added.Error();
    EXPECT_EQ(added->Added, 50U);
}

// A valid archive of 50 records, closed.
void MakeArchive(const std::filesystem::path& file) {
    // An ASSERT failing here returns from this helper only. The calling test goes on with whatever
    // file exists.
    auto archive = Archive::Open(file);
    ASSERT_TRUE(archive) << archive.Error();
    const Batch batch = MakeBatch(1, 50, BaseTime);
    ASSERT_TRUE(archive->Add(batch.Records, BaseTime));
}

void ExecuteSql(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    // `sqlite3_open` creates the file when it is missing, which `OtherProgramsDatabase` uses to
    // make a database of its own.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

struct DamageCase {
    // `Name` becomes the suffix of the test instance's name. `Damage` makes the file at the given
    // path.
    const char* Name;
    void (*Damage)(const std::filesystem::path& file);
};

class DamagedFileTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFileTest, RefusedAndLeftUntouched) {
    TempFolder folder;
    const auto file = folder.Path() / "archive.sqlite";
    GetParam().Damage(file);
    // The bytes are taken before opening, so the last check proves `Open` neither repaired,
    // truncated nor replaced the file.
    const std::string bytes = FileBytes(file);

    const auto archive = Archive::Open(file);
    EXPECT_FALSE(archive);
    EXPECT_NE(archive.Error().find("archive.sqlite"), std::string::npos) << archive.Error();
    EXPECT_EQ(archive.Error().find('\n'), std::string::npos) << archive.Error();
    EXPECT_EQ(FileBytes(file), bytes);
}

std::string Garbage(std::size_t size) {
    // A fixed seed gives the same bytes on every run. Each `mt19937` output is cut down to one
    // `char`.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

const DamageCase DamageCases[] = {
    {"GarbageBytes",
     [](const std::filesystem::path& file) {
         MakeArchive(file);
         // The file keeps the size of a real archive but none of its bytes.
         WriteBytes(file, Garbage(std::filesystem::file_size(file)));
     }},
    {"GarbageAfterSqliteHeader",
     [](const std::filesystem::path& file) {
         MakeArchive(file);
         const std::string bytes = FileBytes(file);
         // The first 100 bytes, the SQLite database header, stay intact; every byte after them is
         // garbage.
         WriteBytes(file, bytes.substr(0, 100) + Garbage(bytes.size() - 100));
     }},
    {"CutInHalf",
     [](const std::filesystem::path& file) {
         MakeArchive(file);
         std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
     }},
    {"CutToLastPageMissing",
     [](const std::filesystem::path& file) {
         MakeArchive(file);
         // The file loses its last 8192 bytes, the page size the page arithmetic below also uses.
         std::filesystem::resize_file(file, std::filesystem::file_size(file) - 8192);
     }},
    {"CutInsideHeader",
     [](const std::filesystem::path& file) {
         MakeArchive(file);
         // Fifty bytes is shorter than the 100-byte database header.
         std::filesystem::resize_file(file, 50);
     }},
    {"TextFile",
     [](const std::filesystem::path& file) { WriteBytes(file, "2024-05-01 pass at 10:12 UTC\n"); }},
    {"OtherProgramsDatabase",
     [](const std::filesystem::path& file) {
         ExecuteSql(file, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');");
     }},
};
// Each instance is named after its case, for example
// `Files/DamagedFileTest.RefusedAndLeftUntouched/CutInHalf`.
INSTANTIATE_TEST_SUITE_P(Files, DamagedFileTest, ::testing::ValuesIn(DamageCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The page number of the first leaf of the record table: its root is an
// interior page once the table spans pages, whose first cell names its
// leftmost child.
std::uint32_t FirstRecordLeaf(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::int64_t root = 0;
    // The root page comes from `sqlite_master`, opened read-only so the lookup writes nothing. It
    // stays 0 when the table is not found, and the walk below then returns 0.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'record'", -1, &query,
                           nullptr);
        if (sqlite3_step(query) == SQLITE_ROW) root = sqlite3_column_int64(query, 0);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    const std::string bytes = FileBytes(file);
    std::uint32_t page = static_cast<std::uint32_t>(root);
    // Interior pages (2: index, 5: table) down the leftmost side.
    for (int depth = 0; depth < 8 && page > 0; ++depth) {
        // The byte offset of the page header, taking pages as 8192 bytes. Page 1 gives 100, past
        // the database header; page 3 gives 2 * 8192 = 16384.
        const std::size_t at = (page - 1) * std::size_t{8192} + (page == 1 ? 100 : 0);
        // An interior page header is 12 bytes, followed by the cell pointer array. Bytes 12 and 13
        // are the first pointer, so 14 bytes must exist.
        if (at + 14 > bytes.size()) return 0;
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
        // Any page that is not interior is the leaf reached down the leftmost side.
        if (byte(0) != 2 && byte(0) != 5) return page;
        // The cell pointer counts from the page's start, not from its header, so page 1's 100-byte
        // offset is not added here.
        const std::size_t cell = (page - 1) * std::size_t{8192} + (byte(12) << 8 | byte(13));
        std::uint32_t child = 0;
        // An interior cell begins with its left child's page number, four bytes, big-endian.
        for (int k = 0; k < 4; ++k) child = child << 8 | static_cast<unsigned char>(bytes[cell + k]);
        page = child;
    }
    // At most eight levels are walked, so damaged pages that point in a loop still end the walk.
    return page;
}

// An archive of 2000 records whose first record page is overwritten past
// its first 100 bytes: SQLite reads past such a page without an error.
struct DamagedPage {
    TempFolder Folder;
    std::filesystem::path File = Folder.Path() / "archive.sqlite";
    // Two thousand records make the table span pages, so its root is an interior page and
    // `FirstRecordLeaf` reaches a real leaf.
    Batch Records = MakeBatch(1, 2000, BaseTime);

    DamagedPage() {
        {
            auto archive = Archive::Open(File);
            EXPECT_TRUE(archive) << archive.Error();
            // The archive's scope ends at the end of this block, before the file's bytes are read
            // and rewritten.
            if (archive) {
                EXPECT_TRUE(archive->Add(Records.Records, BaseTime));
            }
        }
        const std::uint32_t leaf = FirstRecordLeaf(File);
        EXPECT_GT(leaf, 1U);
        std::string bytes = FileBytes(File);
        const std::size_t at = (leaf - 1) * std::size_t{8192} + 100;
        // Bytes 100 to 4099 of the leaf page become 'Z'. When the leaf was not found, or the range
        // lies beyond the file, the file is rewritten unchanged, and the `EXPECT_GT` above has
        // already reported it.
        if (leaf > 1 && at + 4000 <= bytes.size()) bytes.replace(at, 4000, std::string(4000, 'Z'));
        WriteBytes(File, bytes);
    }
};

// A read, a pass list and an add that meet the damaged page say so; what the
// read gives is right as far as it goes.
TEST(DamagedPageTest, ReadsPassesAndAddsSayTheArchiveIsDamaged) {
    DamagedPage damaged;
    auto archive = Archive::OpenForReading(damaged.File);
    ASSERT_TRUE(archive) << archive.Error();
    auto cursor = archive->Records();
    ASSERT_TRUE(cursor) << cursor.Error();
    std::size_t read = 0;
    std::optional<std::size_t> firstMissing;
    while (cursor->Next()) {
        const auto& row = cursor->Record();
        // A record's place in the batch comes from its time; for example, BaseTime + 1440 gives k
        // = 12.
        const std::size_t k = static_cast<std::size_t>((row.Time - BaseTime) / 120);
        ASSERT_LT(k, damaged.Records.Lines.size());
        EXPECT_EQ(row.RawLine, damaged.Records.Lines[k]);
        // This records the first index the read skipped. For example, rows 0 to 11 followed by row
        // 40 give 12. When nothing was skipped, the loss is at the tail and `read` is used.
        if (!firstMissing && k != read) firstMissing = read;
        ++read;
    }
    if (!firstMissing) firstMissing = read;
    EXPECT_LT(read, 2000U);
    EXPECT_NE(cursor->Error().find("damaged"), std::string::npos) << cursor->Error();
    EXPECT_NE(cursor->Error().find("could not be read"), std::string::npos) << cursor->Error();

    // The window's export writes what could be read and says what could not.
    const CsvResult csv =
        WriteArchiveCsvFile((damaged.Folder.Path() / "out.csv").string(), archive.Value(), {});
    EXPECT_TRUE(csv.Written) << csv.Error;
    // The CSV must hold exactly the records the cursor returned.
    EXPECT_EQ(csv.Records, static_cast<int>(read));
    EXPECT_NE(CsvStatusText(csv).find("could not be read"), std::string::npos) << CsvStatusText(csv);

    const auto passes = archive->Passes();
    EXPECT_FALSE(passes);
    EXPECT_NE(passes.Error().find("damaged"), std::string::npos) << passes.Error();

    // Among the records the read lost.
    auto writable = Archive::Open(damaged.File);
    ASSERT_TRUE(writable) << writable.Error();
    // Times such as BaseTime + 12 * 120 + 60 = BaseTime + 1500 fall between two lost records, so
    // the add has to reach the damaged page and must be refused as damaged.
    const Batch more = MakeBatch(9000, 5, BaseTime + static_cast<std::int64_t>(*firstMissing) * 120 + 60);
    const auto added = writable->Add(more.Records, BaseTime);
    EXPECT_FALSE(added);
    EXPECT_NE(added.Error().find("damaged"), std::string::npos) << added.Error();
}

// Reading needs no write access: not to the file, nor to its folder (a
// read-only mount, which binds root too).
TEST(ReadOnlyFolderTest, ArchiveIsReadWithoutWriting) {
    TempFolder folder;
    TmpfsMount disk(folder.Path() / "disk");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.Error() << ")";
    const auto file = folder.Path() / "disk" / "archive.sqlite";
    MakeArchive(file);
    // The tmpfs is remounted read-only after the archive is made, so neither the file nor its
    // folder can be written from here on.
    ASSERT_EQ(mount(nullptr, (folder.Path() / "disk").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    auto archive = Archive::OpenForReading(file);
    ASSERT_TRUE(archive) << archive.Error();
    EXPECT_EQ(Dump(archive.Value()).size(), 50U);
    EXPECT_EQ(archive->Passes().Value().size(), 1U);
    // An archive opened for reading must refuse an add.
    const auto added = archive->Add(MakeBatch(900, 1, BaseTime + 99999).Records, BaseTime);
    EXPECT_FALSE(added);
}

// Times edited into the file by hand, beyond the years 1..9999 a date is
// written with, export without a date instead of a garbage one.
TEST(HandEditedTimeTest, ExportedWithoutATime) {
    TempFolder folder;
    const auto file = folder.Path() / "archive.sqlite";
    MakeArchive(file);
    const std::string base = std::to_string(BaseTime);
    // The lowest 64-bit value is written as -9223372036854775807 - 1, since 9223372036854775808 is
    // beyond the signed 64-bit range. -62135596801 is one second before year 1 begins, and
    // 253402300800 is the first second of year 10000. The WHERE clauses pick the batch's first
    // four records.
    const std::string sql = "UPDATE record SET time = -9223372036854775807 - 1 WHERE time = " + base +
                            ";UPDATE record SET time = -62135596801 WHERE time = " + base + " + 120" +
                            ";UPDATE record SET time = 253402300800 WHERE time = " + base + " + 240" +
                            ";UPDATE record SET time = 9223372036854775807 WHERE time = " + base + " + 360;";
    ExecuteSql(file, sql.c_str());

    const auto archive = Archive::Open(file);
    ASSERT_TRUE(archive) << archive.Error();
    std::string csv;
    std::uint64_t rows = 0;
    // The edit bypassed the buckets an add keeps, so the read says so too.
    EXPECT_NE(AppendArchiveCsvRows(csv, archive.Value(), {}, &rows).find("disagree"), std::string::npos);
    EXPECT_EQ(rows, 50U);
    std::size_t withoutTime = 0;
    std::size_t at = 0;
    // Each line of the CSV is one row. The time is the text between its first and second commas.
    for (std::size_t end = csv.find('\n'); end != std::string::npos; at = end + 1, end = csv.find('\n', at)) {
        const std::string_view row(csv.data() + at, end - at);
        const std::size_t comma = row.find(',');
        const std::string_view time = row.substr(comma + 1, row.find(',', comma + 1) - comma - 1);
        if (time.empty()) {
            ++withoutTime;
        } else {
            // The other 46 rows must keep their unedited dates.
            EXPECT_EQ(time.substr(0, 9), "2024-05-0") << row.substr(0, 40);
        }
    }
    EXPECT_EQ(withoutTime, 4U);
}

// A file written by the first schema, kept as it was: four records of two
// logs, one of them doubtful (a stray X in channel 7), one cut short.
TEST(VersionOneTest, ReadAsItIsAndUpgradedByTheFirstAdd) {
    TempFolder folder;
    const auto file = folder.Path() / "archive.sqlite";
    // The fixture is copied, so the test works on its own copy and can compare bytes.
    std::filesystem::copy_file(std::filesystem::path(ORVALT_ARCHIVE_FIXTURES) / "archive-v1.sqlite", file);
    const std::string bytes = FileBytes(file);
    const auto expectRecords = [](const Archive& archive, std::size_t count) {
        auto cursor = archive.Records();
        ASSERT_TRUE(cursor) << cursor.Error();
        std::vector<std::int64_t> times;
        std::vector<std::uint32_t> doubts;
        while (cursor->Next()) {
            times.push_back(cursor->Record().Time);
            doubts.push_back(cursor->Record().DoubtMask);
            // ASSERTs inside this lambda return from the lambda only. Only the first `count`
            // records are compared, so records added later do not disturb the check.
            EXPECT_TRUE(cursor->Record().CharacterDoubts.empty());
        }
        EXPECT_EQ(cursor->Error(), "");
        ASSERT_GE(times.size(), count);
        times.resize(count);
        doubts.resize(count);
        EXPECT_EQ(times, (std::vector<std::int64_t>{1714558320, 1714558340, 1714558360, 1714647600}));
        EXPECT_EQ(doubts[0], 0U);
        EXPECT_EQ(doubts[1], 1U << 7);
        EXPECT_NE(doubts[2], 0U);
    };
    {
        auto archive = Archive::OpenForReading(file);
        ASSERT_TRUE(archive) << archive.Error();
        EXPECT_EQ(archive->Schema(), 1);
        expectRecords(archive.Value(), 4);
    }
    {
        auto archive = Archive::Open(file);
        ASSERT_TRUE(archive) << archive.Error();
        EXPECT_EQ(archive->Schema(), 1);
        expectRecords(archive.Value(), 4);
    }
    // Opening for reading and opening for writing both left schema 1 and every byte as they were;
    // neither open upgrades the file.
    EXPECT_EQ(FileBytes(file), bytes);

    auto archive = Archive::Open(file);
    ASSERT_TRUE(archive) << archive.Error();
    const Batch batch = MakeBatch(70, 2, BaseTime + 200000);
    const auto added = archive->Add(batch.Records, BaseTime);
    ASSERT_TRUE(added) << added.Error();
    EXPECT_EQ(added->Added, 2U);
    // The first successful add upgraded the schema while keeping the four old records and their
    // doubts.
    EXPECT_EQ(archive->Schema(), ArchiveSchemaVersion);
    expectRecords(archive.Value(), 4);
    EXPECT_EQ(archive->Count().Value(), 6U);
    EXPECT_EQ(archive->IntegrityCheck().Value(), "ok");
    // Once: a second add finds the file upgraded.
    ASSERT_TRUE(archive->Add(MakeBatch(80, 1, BaseTime + 300000).Records, BaseTime));
    EXPECT_EQ(Archive::OpenForReading(file).Value().Schema(), ArchiveSchemaVersion);
}

TEST(NewerSchemaTest, OpenedReadOnlyAndLeftUntouched) {
    TempFolder folder;
    const auto file = folder.Path() / "archive.sqlite";
    MakeArchive(file);
    const std::string newer = std::to_string(ArchiveSchemaVersion + 1);
    // `user_version` is raised to one past the version this code writes.
    ExecuteSql(file, ("PRAGMA user_version = " + newer).c_str());
    const std::string bytes = FileBytes(file);
    {
        auto archive = Archive::Open(file);
        ASSERT_TRUE(archive) << archive.Error();
        // `Open` succeeds but read-only, its notice names the newer version, counting still works,
        // an add is refused as read-only, and the file's bytes stay as they were.
        EXPECT_TRUE(archive->ReadOnly());
        EXPECT_NE(archive->Notice().find("version " + newer), std::string::npos) << archive->Notice();
        EXPECT_EQ(archive->Count().Value(), 50U);
        const Batch batch = MakeBatch(100, 5, BaseTime + 100000);
        const auto added = archive->Add(batch.Records, BaseTime);
        EXPECT_FALSE(added);
        EXPECT_NE(added.Error().find("read-only"), std::string::npos) << added.Error();
    }
    EXPECT_EQ(FileBytes(file), bytes);
}

}  // namespace
}  // namespace orvalt
