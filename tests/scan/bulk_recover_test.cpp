// The folder scanner on real folders in a temporary directory: picking, counting, limits,
// heartbeat, abort, and the platform rules for hidden entries, special files and link loops.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BulkRecover.h"
#include "FailingSectors.h"
#include "FileReader.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace vantrel::test {
namespace {

// A small camera photo whose Exif thumbnail (72x51) makes every copy of it a result file.
TByteVector CameraPhoto() {
  // The photo is read from the corpus once, on the first call, and kept in a function-level
  // static; each call returns a copy of those bytes, so callers may change what they get.
  static const TByteVector bytes =
      ReadFileBytes(vantrel::test::CorpusDir() / "exif-samples/jpg/Olympus_C8080WZ.jpg");
  return bytes;
}

// A picked file in which nothing is found.
const TByteVector kNoImage(700, 0x5A);

// Plain values copied out of one callback, so that the tests can check them after ScanFolder has
// returned.
struct TCall {
  std::int32_t Index;
  std::string FileName;
  std::int32_t AnalysisResult;
  std::int32_t ThumbnailCount;
};

// Records every callback; asks for the abort at call number AbortAt (1-based; 0 never).
struct TRecorder {
  // Every callback in call order, heartbeats and reports of files without results included.
  std::vector<TCall> Calls;
  // 1-based number of the call that asks for the abort; 0 never asks.
  std::size_t AbortAt = 0;

  // The lambda captures this, so the recorder must outlive the scan that uses the callback.
  TBulkScanCallback Callback() {
    return [this](std::int32_t index, const TBulkImageInfo& info, std::int32_t& abort) {
      Calls.push_back({index, info.FileName, info.AnalysisResult, info.ThumbnailCount});
      // The abort flag is written on every call: with AbortAt = 2 the first call leaves 0 and the
      // second and any later call set 1.
      abort = (AbortAt != 0 && Calls.size() >= AbortAt) ? 1 : 0;
    };
  }
  // The index of each recorded call in call order, including -1 for files without results and -2
  // for skipped result files.
  std::vector<std::int32_t> Indexes() const {
    std::vector<std::int32_t> out;
    for (const TCall& c : Calls)
      out.push_back(c.Index);
    return out;
  }
  // How many recorded calls carried the given index.
  std::size_t CountOf(std::int32_t index) const {
    return static_cast<std::size_t>(std::count_if(
        Calls.begin(), Calls.end(), [&](const TCall& c) { return c.Index == index; }));
  }
};

// Writes Count copies of the camera photo named Stem0.jpg, Stem1.jpg and so on, each one a result
// file.
void WritePhotos(const fs::path& folder, int count, const std::string& stem = "photo") {
  for (int i = 0; i < count; ++i)
    WriteFileBytes(folder / (stem + std::to_string(i) + ".jpg"), CameraPhoto());
}

// Neither a folder that is missing nor a path that names a plain file is walked; both give
// kFolderMissing before any callback.
TEST(BulkRecoverScan, MissingFolderCallsNothing) {
  TTempDir dir;
  TBulkRecover scanner;
  TRecorder recorder;
  EXPECT_EQ(scanner.ScanFolder((dir / "absent").string(), true, 0, 0, recorder.Callback()),
            TBulkRecover::kFolderMissing);
  WriteFileBytes(dir / "file.jpg", CameraPhoto());
  EXPECT_EQ(scanner.ScanFolder((dir / "file.jpg").string(), true, 0, 0, recorder.Callback()),
            TBulkRecover::kFolderMissing);
  EXPECT_TRUE(recorder.Calls.empty());
}

// An empty folder returns 0 and makes no call, so no heartbeat comes without unpicked files.
TEST(BulkRecoverScan, EmptyFolderCompletesWithoutCallback) {
  TTempDir dir;
  TBulkRecover scanner;
  TRecorder recorder;
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), true, 0, 0, recorder.Callback()), 0);
  EXPECT_TRUE(recorder.Calls.empty());
}

// The callback copies the thumbnail bytes while it runs, and the test then checks that the copy is
// a complete JPEG found inside the photo.
TEST(BulkRecoverScan, DeliversEmbeddedImagesWithOwnedCopies) {
  TTempDir dir;
  WriteFileBytes(dir / "a.jpg", CameraPhoto());
  TBulkRecover scanner;
  std::vector<TByteVector> thumbnails;
  const TBulkScanCallback callback = [&](std::int32_t index, const TBulkImageInfo& info,
                                         std::int32_t& abort) {
    // Set first: a failed ASSERT returns from the lambda at once, and the flag must still hold a
    // value then.
    abort = 0;
    // The first result file of a scan gets index 1.
    ASSERT_EQ(index, 1);
    EXPECT_EQ(info.FileName, (dir / "a.jpg").string());
    ASSERT_EQ(info.ThumbnailCount, 1);
    ASSERT_EQ(info.Thumbnails.size(), 1u);
    const TBulkThumbnail& t = info.Thumbnails[0];
    EXPECT_EQ(t.Width, 72);
    EXPECT_EQ(t.Height, 51);
    ASSERT_NE(t.Stream, nullptr);
    // The reported Size matches the stream it comes with.
    EXPECT_EQ(t.Size, static_cast<std::uint32_t>(t.Stream->Size()));
    thumbnails.emplace_back(t.Stream->Bytes().begin(), t.Stream->Bytes().end());
  };
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), false, 0, 0, callback), 0);
  ASSERT_EQ(thumbnails.size(), 1u);
  // The copy is the thumbnail's own bytes inside the file, SOI to EOI.
  const TByteVector photo = CameraPhoto();
  // Searching from offset 2 passes over the photo's own SOI, so a match must be the embedded
  // thumbnail and not a prefix of the main image.
  const auto at =
      std::search(photo.begin() + 2, photo.end(), thumbnails[0].begin(), thumbnails[0].end());
  EXPECT_NE(at, photo.end());
  EXPECT_EQ(thumbnails[0][0], 0xFF);
  EXPECT_EQ(thumbnails[0][1], 0xD8);
  EXPECT_EQ(thumbnails[0][thumbnails[0].size() - 2], 0xFF);
  EXPECT_EQ(thumbnails[0].back(), 0xD9);
  // After ScanFolder returns, the scanner holds no engine.
  EXPECT_EQ(scanner.FEngine, nullptr);  // the engine lives only inside a call
}

// Max and Skip go to ScanFolder; Indexes are the expected callback indexes with every -1 left out,
// and Result is its return value.
struct TLimitCase {
  std::int32_t Max;
  std::int32_t Skip;
  std::vector<std::int32_t> Indexes;
  std::int32_t Result;
};

class BulkRecoverLimits : public ::testing::TestWithParam<TLimitCase> {};

// Six photos give six result files; the two files of kNoImage only ever produce index -1, which is
// filtered out so that just result files and the -2 of skipped ones are compared.
TEST_P(BulkRecoverLimits, SkipAndMaximumCountResultFilesOnly) {
  const TLimitCase& c = GetParam();
  TTempDir dir;
  WritePhotos(dir.Path(), 6);
  // Files without results never count: unreadable-by-size, nothing found.
  WriteFileBytes(dir / "empty0.jpg", kNoImage);
  WriteFileBytes(dir / "empty1.jpg", kNoImage);
  TBulkRecover scanner;
  TRecorder recorder;
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), false, c.Max, c.Skip, recorder.Callback()),
            c.Result);
  std::vector<std::int32_t> delivered;
  for (std::int32_t index : recorder.Indexes()) {
    if (index != -1) delivered.push_back(index);
  }
  EXPECT_EQ(delivered, c.Indexes);
}

// Skipped result files still take a number: after three skips the next delivered ones are 4 and 5.
// With maximum 1 and skip 6 all six are skipped, the maximum is never reached and the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BulkRecoverLimits,
    ::testing::Values(
        // Skip 3, maximum 2: three skipped, then 4 and 5, then the walk stops.
        TLimitCase{2, 3, {-2, -2, -2, 4, 5}, -1},
        // Maximum 0 means no limit; skip -5 means none.
        TLimitCase{0, -5, {1, 2, 3, 4, 5, 6}, 0},
        // Reaching the maximum on the last result file of the tree still reports the maximum.
        TLimitCase{6, 0, {1, 2, 3, 4, 5, 6}, -1}, TLimitCase{7, 0, {1, 2, 3, 4, 5, 6}, 0},
        TLimitCase{1, 6, {-2, -2, -2, -2, -2, -2}, 0}));

// The size limit is inclusive: one byte under the photo's size reports it as kTooLarge with index
// -1 and no thumbnails, and since it is not counted the maximum of 1 is not reached and the result
// is 0.
TEST(BulkRecoverScan, SizeLimitAndUnreadableFilesAreReportedAndNotCounted) {
  TTempDir dir;
  WriteFileBytes(dir / "big.jpg", CameraPhoto());
  TBulkRecover scanner;
  scanner.FMaxFileSize = static_cast<std::int64_t>(CameraPhoto().size()) - 1;
  TRecorder recorder;
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), false, 1, 0, recorder.Callback()), 0);
  ASSERT_EQ(recorder.Calls.size(), 1u);
  EXPECT_EQ(recorder.Calls[0].Index, -1);
  EXPECT_EQ(recorder.Calls[0].AnalysisResult, TBulkRecover::kTooLarge);
  EXPECT_EQ(recorder.Calls[0].ThumbnailCount, 0);

  // At exactly the photo's size it is read and delivered as index 1, which reaches the maximum of
  // 1 and gives -1.
  scanner.FMaxFileSize = static_cast<std::int64_t>(CameraPhoto().size());
  recorder.Calls.clear();
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), false, 1, 0, recorder.Callback()), -1);
  EXPECT_EQ(recorder.Indexes(), (std::vector<std::int32_t>{1}));
}

// One buffer is reused for files that grow, shrink, become empty and grow again; from 5000 to 4999
// bytes a kept last byte would show, so the buffer must end at exactly each file's size.
TEST(BulkRecoverScan, LoadWholeFileGivesExactlyTheFileWhateverTheBufferHeld) {
  TTempDir dir;
  TByteVector bytes;
  for (const std::size_t size : {3000, 100, 5000, 4999, 0, 2}) {
    TByteVector file(size);
    for (std::size_t i = 0; i < size; ++i)
      file[i] = static_cast<std::uint8_t>(i * 7 + size);
    const fs::path path = dir / ("file" + std::to_string(size));
    WriteFileBytes(path, file);
    ASSERT_TRUE(TBulkRecover::LoadWholeFile(path.string(), bytes)) << size;
    EXPECT_EQ(bytes, file) << "after a file of " << size << " bytes";
  }
}

// A sysfs attribute that stat reports as a 4096-byte regular file but that reads shorter.
const char* const kShortReadFile = "/sys/kernel/mm/transparent_hugepage/enabled";
// A sysfs attribute that opens but whose read fails with an input/output error.
const char* const kFailingReadFile = "/sys/devices/software/power/autosuspend_delay_ms";

// Checked through a symbolic link named .jpg; the test is skipped where the attribute cannot be
// read. The short read makes the file unreadable, reported with index -1, and the walk still
// completes with 0.
TEST(BulkRecoverScan, FileThatCannotBeReadWholeIsUnreadable) {
  if (::access(kShortReadFile, R_OK) != 0) GTEST_SKIP() << kShortReadFile << " is not available";
  TTempDir dir;
  fs::create_symlink(kShortReadFile, dir / "short.jpg");
  TBulkRecover scanner;
  TRecorder recorder;
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), false, 0, 0, recorder.Callback()), 0);
  ASSERT_EQ(recorder.Calls.size(), 1u);
  EXPECT_EQ(recorder.Calls[0].Index, -1);
  EXPECT_EQ(recorder.Calls[0].AnalysisResult, TBulkRecover::kUnreadable);
}

// A real file that opens but of which no byte can be read: it is skipped and named, and the walk
// goes on to the photo beside it.
TEST(BulkRecoverScan, FileWithNoReadableByteIsSkippedAndNamed) {
  TByteVector bytes;
  // The attribute is probed first: the test only runs where a one-byte read really fails.
  const int fd = ::open(kFailingReadFile, O_RDONLY);
  char probe = 0;
  const bool fails = fd >= 0 && ::read(fd, &probe, 1) < 0;
  if (fd >= 0) ::close(fd);
  if (!fails) GTEST_SKIP() << kFailingReadFile << " does not fail on read here";

  TTempDir dir;
  const fs::path link = dir / "failing.jpg";
  fs::create_symlink(kFailingReadFile, link);
  WritePhotos(dir.Path(), 1);
  TBulkRecover scanner;
  // Index and ReadProblem of each call; sorting puts the failing file's -1 before the photo's 1.
  std::vector<std::pair<std::int32_t, std::string>> calls;  // index and read problem
  EXPECT_EQ(
      scanner.ScanFolder(dir.Path().string(), false, 0, 0,
                         [&](std::int32_t index, const TBulkImageInfo& info, std::int32_t& abort) {
                           abort = 0;
                           calls.emplace_back(index, info.ReadProblem);
                           if (info.FileName == link.string()) {
                             EXPECT_EQ(info.AnalysisResult, TBulkRecover::kUnreadable);
                           }
                         }),
      TBulkRecover::kScanCompleted);
  ASSERT_EQ(calls.size(), 2u);
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls[0].first, -1);
  // The read problem starts with the file's path and says that no byte could be read, naming the
  // error in parentheses before ", skipped".
  EXPECT_THAT(calls[0].second, ::testing::StartsWith(link.string() + ": no byte readable ("));
  EXPECT_THAT(calls[0].second, ::testing::EndsWith("), skipped"));
  // The photo beside it is delivered as usual with no read problem.
  EXPECT_EQ(calls[1], std::make_pair(1, std::string()));
  // Called directly, a read that fails throws EScanReadError, while a file that does not exist
  // gives false.
  EXPECT_THROW(TBulkRecover::LoadWholeFile(kFailingReadFile, bytes), EScanReadError);
  EXPECT_FALSE(TBulkRecover::LoadWholeFile((dir / "absent").string(), bytes));
}

// One whole-file read through TFailingSectors: the file's size, its 1-based failing sectors and
// the expected problem text.
struct TSectorCase {
  const char* What;
  std::size_t Size;
  std::vector<std::int64_t> Failing;
  const char* Problem;  // after "FILE: "; "" for none
};

// Whole-file reads around failing sectors: each unreadable sector is zeros, every other byte is
// the file's, and the problem names the sectors.
TEST(BulkRecoverRead, UnreadableSectorsAreGivenAsZeros) {
  // Runs of consecutive sectors are joined, so 4, 5 and 6 read as 4-6; when every sector fails the
  // file counts as having no byte readable.
  const TSectorCase cases[] = {
      {"no error", 3000, {}, ""},
      {"one sector", 3000, {2}, "sector 2 unreadable, read as zeros (Input/output error)"},
      {"runs",
       5120,
       {1, 4, 5, 6, 9},
       "sectors 1, 4-6, 9 unreadable, read as zeros (Input/output error)"},
      {"the short last sector",
       1300,
       {3},
       "sector 3 unreadable, read as zeros (Input/output error)"},
      {"every sector", 1300, {1, 2, 3}, "no byte readable (Input/output error), skipped"},
  };
  TTempDir dir;
  // Larger than every file and full of 0xEE, so each read must resize the buffer and must write
  // its zeros rather than leave old bytes.
  TByteVector bytes(7000, 0xEE);  // a kept buffer with other bytes in it
  for (const TSectorCase& c : cases) {
    TByteVector file(c.Size);
    for (std::size_t i = 0; i < c.Size; ++i)
      file[i] = static_cast<std::uint8_t>(1 + i % 251);
    const fs::path path = dir / (std::string(c.What) + ".jpg");
    WriteFileBytes(path, file);
    const TFailingSectors reader(path, c.Failing);
    const TWholeFileRead read = ReadWholeFile(reader, path.string(), bytes);
    EXPECT_TRUE(read.Opened && read.Whole) << c.What;
    EXPECT_EQ(read.UnreadableSectors, c.Failing) << c.What;
    const std::string problem = ReadProblemText(path.string(), read);
    // A case without failing sectors expects an empty problem; otherwise the path, ": " and the
    // case's text.
    EXPECT_EQ(problem, *c.Problem == '\0' ? "" : path.string() + ": " + c.Problem) << c.What;
    for (const std::int64_t sector : c.Failing) {
      // Sector numbers start at 1: sector s covers bytes (s - 1) * kReadSectorSize up to s *
      // kReadSectorSize, cut at the file's end for a short last sector.
      const auto from = static_cast<std::size_t>((sector - 1) * kReadSectorSize);
      const std::size_t to = std::min(from + kReadSectorSize, c.Size);
      std::fill(file.begin() + static_cast<std::ptrdiff_t>(from),
                file.begin() + static_cast<std::ptrdiff_t>(to), 0);
    }
    EXPECT_EQ(bytes, file) << c.What;
  }
}

// A scan over a photo with failing sectors: the photo is read around them and still delivered,
// named with its sectors; the walk goes on. The photo whose every sector fails is skipped, named.
TEST(BulkRecoverRead, ScanReadsAroundFailingSectorsAndGoesOn) {
  // The first pass fails sectors 6 and 7 of photo0.jpg; the second fails every one of its sectors.
  for (const bool everySector : {false, true}) {
    TTempDir dir;
    WritePhotos(dir.Path(), 2);
    const fs::path failing = dir / "photo0.jpg";
    std::vector<std::int64_t> sectors = {6, 7};
    // Sectors in the photo, rounded up: a file one byte longer than two sectors has three.
    const auto count =
        static_cast<std::int64_t>((CameraPhoto().size() + kReadSectorSize - 1) / kReadSectorSize);
    if (everySector) {
      sectors.clear();
      for (std::int64_t s = 1; s <= count; ++s)
        sectors.push_back(s);
    }
    const TFailingSectors reader(failing, sectors);
    // The scanner reads through the given reader, so only photo0.jpg meets failing sectors.
    TBulkRecover scanner(reader);
    std::map<std::string, TBulkImageInfo> seen;
    std::map<std::string, std::int32_t> indexes;
    EXPECT_EQ(scanner.ScanFolder(
                  dir.Path().string(), false, 0, 0,
                  [&](std::int32_t index, const TBulkImageInfo& info, std::int32_t& abort) {
                    abort = 0;
                    // Callbacks are keyed by file name, because the order in which the two photos
                    // are met is not fixed.
                    indexes[info.FileName] = index;
                    seen[info.FileName].UnreadableSectors = info.UnreadableSectors;
                    seen[info.FileName].ReadProblem = info.ReadProblem;
                  }),
              TBulkRecover::kScanCompleted)
        << everySector;
    ASSERT_EQ(seen.size(), 2u);
    const TBulkImageInfo& bad = seen[failing.string()];
    const TBulkImageInfo& good = seen[(dir / "photo1.jpg").string()];
    EXPECT_EQ(bad.UnreadableSectors, sectors);
    EXPECT_THAT(bad.ReadProblem,
                ::testing::StartsWith(failing.string() +
                                      (everySector ? ": no byte readable" : ": sectors 6-7 ")));
    // The zeros fall in the photo's scan data: its Exif thumbnail is still found.
    EXPECT_EQ(indexes[failing.string()] > 0, !everySector);
    EXPECT_GT(indexes[(dir / "photo1.jpg").string()], 0);
    EXPECT_TRUE(good.ReadProblem.empty() && good.UnreadableSectors.empty());
  }
}

// Number of unpicked files written and the number of heartbeat callbacks expected for them.
struct THeartbeatCase {
  int Unpicked;
  std::size_t Heartbeats;
};

class BulkRecoverHeartbeat : public ::testing::TestWithParam<THeartbeatCase> {};

// A heartbeat comes after each 101st unpicked file: 100 give none, 101 and 201 give one, 202 give
// two. A heartbeat has index -1, no file name and no thumbnails.
TEST_P(BulkRecoverHeartbeat, OneCallbackPer101UnpickedFiles) {
  TTempDir dir;
  for (int i = 0; i < GetParam().Unpicked; ++i)
    WriteFileBytes(dir / ("note" + std::to_string(i) + ".txt"), {1});
  TBulkRecover scanner;
  TRecorder recorder;
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), false, 0, 0, recorder.Callback()), 0);
  EXPECT_EQ(recorder.Calls.size(), GetParam().Heartbeats);
  for (const TCall& call : recorder.Calls) {
    EXPECT_EQ(call.Index, -1);
    EXPECT_TRUE(call.FileName.empty());
    EXPECT_EQ(call.ThumbnailCount, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BulkRecoverHeartbeat,
                         ::testing::Values(THeartbeatCase{100, 0}, THeartbeatCase{101, 1},
                                           THeartbeatCase{201, 1}, THeartbeatCase{202, 2}));

// 150 unpicked notes and three photos; whichever callback comes first asks for the abort, and the
// scan returns -2 after that single call.
TEST(BulkRecoverScan, HeartbeatCanAbort) {
  TTempDir dir;
  for (int i = 0; i < 150; ++i)
    WriteFileBytes(dir / ("note" + std::to_string(i) + ".txt"), {1});
  WritePhotos(dir.Path(), 3);
  TBulkRecover scanner;
  TRecorder recorder;
  recorder.AbortAt = 1;
  const std::int32_t result =
      scanner.ScanFolder(dir.Path().string(), false, 0, 0, recorder.Callback());
  EXPECT_EQ(result, -2);
  EXPECT_EQ(recorder.Calls.size(), 1u);
}

// An abort asked for inside a subfolder ends the walk of the whole tree at that call with -2.
TEST(BulkRecoverScan, AbortInSubfolderStopsTheWholeWalk) {
  TTempDir dir;
  WritePhotos(dir / "one", 3);
  WritePhotos(dir / "two", 3);
  WritePhotos(dir.Path(), 3);
  TBulkRecover scanner;
  TRecorder recorder;
  recorder.AbortAt = 2;
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), true, 0, 0, recorder.Callback()), -2);
  EXPECT_EQ(recorder.Calls.size(), 2u);
  // The next call starts afresh.
  recorder.Calls.clear();
  recorder.AbortAt = 0;
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), true, 0, 0, recorder.Callback()), 0);
  EXPECT_EQ(recorder.Calls.size(), 9u);
}

// Without recursion only the top photo is seen; with it the three photos are numbered 1 to 3 and
// the two in deeper come one after the other.
TEST(BulkRecoverScan, SubfoldersOnlyWhenAskedDepthFirst) {
  TTempDir dir;
  WritePhotos(dir / "sub" / "deeper", 2);
  WritePhotos(dir.Path(), 1);
  TBulkRecover scanner;
  TRecorder recorder;
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), false, 0, 0, recorder.Callback()), 0);
  EXPECT_EQ(recorder.Calls.size(), 1u);
  recorder.Calls.clear();
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), true, 0, 0, recorder.Callback()), 0);
  ASSERT_EQ(recorder.Calls.size(), 3u);
  EXPECT_EQ(recorder.Indexes(), (std::vector<std::int32_t>{1, 2, 3}));
  // The two files of "deeper" are delivered one after the other.
  std::vector<std::size_t> deep;
  for (std::size_t i = 0; i < recorder.Calls.size(); ++i) {
    if (recorder.Calls[i].FileName.find("/sub/deeper/") != std::string::npos) deep.push_back(i);
  }
  ASSERT_EQ(deep.size(), 2u);
  EXPECT_EQ(deep[1], deep[0] + 1);
}

// Names starting with a dot are scanned, folders as well as files, and a link to a file is
// followed; the dangling link, the FIFO, the socket and target.bin, whose extension is not picked,
// never reach a callback.
TEST(BulkRecoverScan, HiddenEntriesAreScannedSpecialFilesNeverOpened) {
  TTempDir dir;
  WriteFileBytes(dir / ".hidden.jpg", CameraPhoto());
  WritePhotos(dir / ".hidden-folder", 1);
  WriteFileBytes(dir / "target.bin", CameraPhoto());
  fs::create_symlink(dir / "target.bin", dir / "linked.jpg");  // a link to a file is followed
  fs::create_symlink(dir / "absent.jpg", dir / "dangling.jpg");
  // Opening a FIFO for reading would block the walk for good.
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0644), 0);
  // A bound Unix socket leaves a socket file in the folder; it stays open until the scan has
  // finished.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir / "socket.jpg").string();
  // The path must fit sun_path; a longer one could not be bound.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  TBulkRecover scanner;
  TRecorder recorder;
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), true, 0, 0, recorder.Callback()), 0);
  ::close(sock);
  std::vector<std::string> names;
  for (const TCall& call : recorder.Calls)
    names.push_back(fs::path(call.FileName).filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.jpg", "linked.jpg", "photo0.jpg"}));
}

// Both up and root lead back to a folder already being walked and are not entered; side leads to
// a, which is no ancestor of side, so a is walked a second time under that name.
TEST(BulkRecoverScan, FolderLinkLoopsAreNotEnteredTwice) {
  TTempDir dir;
  WritePhotos(dir / "a", 1);
  fs::create_directory_symlink("..", dir / "a" / "up");
  fs::create_directory_symlink(dir.Path(), dir / "a" / "root");
  fs::create_directory_symlink(dir / "a", dir / "side");  // not a loop: entered once more
  TBulkRecover scanner;
  TRecorder recorder;
  EXPECT_EQ(scanner.ScanFolder(dir.Path().string(), true, 0, 0, recorder.Callback()), 0);
  std::vector<std::string> names;
  for (const TCall& call : recorder.Calls)
    names.push_back(call.FileName);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{(dir / "a" / "photo0.jpg").string(),
                                             (dir / "side" / "photo0.jpg").string()}));
}

// One, two or no trailing slashes on the folder all give the same file name with a single
// separator.
TEST(BulkRecoverScan, FileNamesJoinWithOneDelimiter) {
  TTempDir dir;
  WritePhotos(dir.Path(), 1);
  const std::string expected = (dir / "photo0.jpg").string();
  for (const std::string& folder :
       {dir.Path().string(), dir.Path().string() + "/", dir.Path().string() + "//"}) {
    TBulkRecover scanner;
    TRecorder recorder;
    EXPECT_EQ(scanner.ScanFolder(folder, false, 0, 0, recorder.Callback()), 0);
    ASSERT_EQ(recorder.Calls.size(), 1u) << folder;
    EXPECT_EQ(recorder.Calls[0].FileName, expected) << folder;
  }
}

// Slots for SetExtensions, empty to keep the constructor's; a file name and whether it should
// match.
struct TExtensionCase {
  std::vector<std::string> Slots;
  std::string FileName;
  bool Matches;
};

class BulkRecoverExtensions : public ::testing::TestWithParam<TExtensionCase> {};

TEST_P(BulkRecoverExtensions, MatchesExtension) {
  TBulkRecover scanner;
  // An empty Slots list leaves the slots the constructor filled.
  if (!GetParam().Slots.empty()) scanner.SetExtensions(GetParam().Slots);
  EXPECT_EQ(scanner.MatchesExtension(GetParam().FileName), GetParam().Matches);
}

// The constructor's slots match in any case; slots set by the caller are compared exactly with the
// upper-cased extension, "***" matches every name, and an empty slot matches a name with no
// extension.
INSTANTIATE_TEST_SUITE_P(
    Cases, BulkRecoverExtensions,
    ::testing::Values(
        // The constructor's slots.
        TExtensionCase{{}, "IMG_0001.JPG", true}, TExtensionCase{{}, "img_0001.jpg", true},
        TExtensionCase{{}, "raw.Cr2", true}, TExtensionCase{{}, "scan.tif", true},
        TExtensionCase{{}, "photo.jpeg", true}, TExtensionCase{{}, "README", false},
        TExtensionCase{{}, "a.jpg.txt", false}, TExtensionCase{{}, "x.   ", false},
        // Slots given by the caller: compared exactly, so lower-case slots match nothing.
        TExtensionCase{{"jpg"}, "a.jpg", false}, TExtensionCase{{"THM"}, "a.thm", true},
        TExtensionCase{{"THM"}, "a.jpg", false}, TExtensionCase{{"***"}, "photo.jpeg", true},
        TExtensionCase{{"***"}, "README", true}, TExtensionCase{{"JPEG"}, "photo.jpeg", false},
        TExtensionCase{{"JPEG"}, "photo.jpe", true}, TExtensionCase{{""}, "README", true},
        TExtensionCase{{""}, "a.jpg", false}, TExtensionCase{{"JP"}, "a.jp", true},
        // JPG also takes ".jpeg" in any case; no other type has a second spelling.
        TExtensionCase{{"JPG"}, "photo.JpEg", true}, TExtensionCase{{"THM"}, "a.jpeg", false},
        TExtensionCase{{"JPG"}, "photo.jpegs", false}));

// E10 to E31 are 22 entries: E30 is the 21st and is taken, E31 is the 22nd and is dropped. Setting
// {"NEF"} afterwards blanks every slot after the first to three spaces, and "a.nef" matches
// because the file's extension is compared in upper case.
TEST(BulkRecoverExtensions, SetExtensionsFillsAtMost21SlotsAndBlanksTheRest) {
  TBulkRecover scanner;
  std::vector<std::string> many;
  for (int i = 0; i < 22; ++i)
    many.push_back("E" + std::to_string(10 + i));
  scanner.SetExtensions(many);
  EXPECT_TRUE(scanner.MatchesExtension("a.E30"));
  EXPECT_FALSE(scanner.MatchesExtension("a.E31"));  // the 22nd entry is ignored
  scanner.SetExtensions({"NEF"});
  EXPECT_FALSE(scanner.MatchesExtension("a.JPG"));
  EXPECT_TRUE(scanner.MatchesExtension("a.nef"));
  const std::array<char, 3> blank = {' ', ' ', ' '};
  EXPECT_EQ(scanner.FExtensions[1], blank);
  EXPECT_EQ(scanner.FExtensions[20], blank);
}

// With the constructor's slots a.jpe and b.jpeg are read, each giving its thumbnail, and c without
// an extension is not; with "***" all three are read.
TEST(BulkRecoverScan, OnlyTheChosenTypesAreRead) {
  TTempDir dir;
  WriteFileBytes(dir / "a.jpe", CameraPhoto());
  WriteFileBytes(dir / "b.jpeg", CameraPhoto());
  WriteFileBytes(dir / "c", CameraPhoto());
  TBulkRecover scanner;
  TRecorder recorder;
  ASSERT_EQ(scanner.ScanFolder(dir.Path().string(), false, 0, 0, recorder.Callback()), 0);
  ASSERT_EQ(recorder.Calls.size(), 2u);  // the JPG type takes ".jpeg" too
  std::vector<std::string> names;
  for (const TCall& call : recorder.Calls) {
    names.push_back(fs::path(call.FileName).filename().string());
    EXPECT_EQ(call.ThumbnailCount, 1);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpe", "b.jpeg"}));

  scanner.SetExtensions({"***"});
  recorder.Calls.clear();
  ASSERT_EQ(scanner.ScanFolder(dir.Path().string(), false, 0, 0, recorder.Callback()), 0);
  EXPECT_EQ(recorder.Calls.size(), 3u);
}

// An image record with only the thumbnail sizes set and ThumbnailCount kept in step with them.
TBulkImageInfo WithThumbnails(const std::vector<std::pair<int, int>>& sizes) {
  TBulkImageInfo info;
  for (const auto& [w, h] : sizes) {
    TBulkThumbnail t;
    t.Width = w;
    t.Height = h;
    info.Thumbnails.push_back(std::move(t));
  }
  info.ThumbnailCount = static_cast<std::int32_t>(sizes.size());
  return info;
}

// The first thumbnail of largest area trades places with the first one and the rest keep their
// places: 10, 20, 5, 20 become 20, 10, 5, 20. With every area zero nothing moves.
TEST(BulkRecoverRecords, PutLargestThumbnailFirst) {
  struct TCase {
    std::vector<std::pair<int, int>> Before;
    std::vector<std::pair<int, int>> After;
  };
  const std::vector<TCase> cases = {
      {{{160, 120}, {1600, 1200}, {1600, 1200}}, {{1600, 1200}, {160, 120}, {1600, 1200}}},
      {{{0, 0}, {0, 5}, {7, 0}}, {{0, 0}, {0, 5}, {7, 0}}},
      {{{10, 10}, {20, 20}, {5, 5}, {20, 20}}, {{20, 20}, {10, 10}, {5, 5}, {20, 20}}},
      {{{640, 480}, {160, 120}}, {{640, 480}, {160, 120}}},
      // 65536 x 65536 does not fit 32 bits.
      {{{40000, 40000}, {65536, 65536}}, {{65536, 65536}, {40000, 40000}}},
      {{}, {}},
  };
  for (const TCase& c : cases) {
    TBulkImageInfo info = WithThumbnails(c.Before);
    TBulkRecover::PutLargestThumbnailFirst(info);
    std::vector<std::pair<int, int>> after;
    for (const TBulkThumbnail& t : info.Thumbnails)
      after.emplace_back(t.Width, t.Height);
    EXPECT_EQ(after, c.After);
  }
}

// ClearImageInfo empties the name, the stream, the thumbnails and their count, but leaves Width
// and AnalysisResult as they were.
TEST(BulkRecoverRecords, ClearImageInfoReleasesStreamsAndKeepsPlainFields) {
  TBulkImageInfo info = WithThumbnails({{1, 1}, {2, 2}});
  info.FileName = "x.jpg";
  info.Stream = std::make_unique<TMemoryStream>();
  info.Width = 640;
  info.AnalysisResult = 7;
  TBulkRecover::ClearImageInfo(info);
  EXPECT_TRUE(info.FileName.empty());
  EXPECT_EQ(info.Stream, nullptr);
  EXPECT_TRUE(info.Thumbnails.empty());
  EXPECT_EQ(info.ThumbnailCount, 0);
  EXPECT_EQ(info.Width, 640);
  EXPECT_EQ(info.AnalysisResult, 7);
}

}  // namespace
}  // namespace vantrel::test
