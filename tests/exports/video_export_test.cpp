// Video export of real recording databases, read back through GStreamer and gst-discoverer.

#include "exports/video_export.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "exports/export_test_util.h"

namespace movarix {
namespace {

using test::entriesOf;
using test::fileBytes;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;

class VideoExportTest : public ::testing::Test {
 protected:
  // Two recordings a day apart, with quiet rows between the pictures and one picture of
  // another size:
  //   1 first A      2 quiet 0.5   3 alarm B 1.25   4 quiet 2   5 alarm C 3.5 (64 x 48)
  //   6 first D      7 alarm E 0.1 8 quiet 1        9 alarm F 2
  void SetUp() override {
    for (int i = 0; i < 6; ++i)
      jpeg_.push_back(test::seededJpeg(i, i == 2 ? 64 : 96, i == 2 ? 48 : 72));
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9));
    ASSERT_TRUE(rec_.first(t, jpeg_[0]));
    ASSERT_TRUE(rec_.quiet(t, 0.5));
    ASSERT_TRUE(rec_.alarm(t.addSecs(1), 1.25, jpeg_[1]));
    ASSERT_TRUE(rec_.quiet(t.addSecs(2), 2));
    ASSERT_TRUE(rec_.alarm(t.addSecs(3), 3.5, jpeg_[2]));
    const QDateTime u = t.addDays(1);
    ASSERT_TRUE(rec_.first(u, jpeg_[3]));
    ASSERT_TRUE(rec_.alarm(u, 0.1, jpeg_[4]));
    ASSERT_TRUE(rec_.quiet(u.addSecs(1), 1));
    ASSERT_TRUE(rec_.alarm(u.addSecs(2), 2, jpeg_[5]));
  }

  // The frames of the file as (time, bytes), checking that each lasts until the next.
  static std::vector<std::pair<std::int64_t, QByteArray>> framesOf(const QString& path) {
    std::vector<std::pair<std::int64_t, QByteArray>> frames;
    for (const test::MkvFrame& f : test::readMkvFrames(path)) frames.push_back({f.pts, f.bytes});
    return frames;
  }

  test::RecordingBuilder rec_;
  std::vector<QByteArray> jpeg_;
};

TEST_F(VideoExportTest, EveryPictureAtItsTimeWithItsOwnBytes) {
  const QString out = rec_.path("video.mkv");
  const VideoExportResult r = exportVideo(rec_.db(), out);
  ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
  EXPECT_EQ(r.frames, 6);
  // The second recording follows the first one's last picture after the hold, not a day later.
  const std::int64_t second = 3500 * kMs + kSecond;
  const std::vector<std::pair<std::int64_t, QByteArray>> expected = {
      {0, jpeg_[0]},      {1250 * kMs, jpeg_[1]},         {3500 * kMs, jpeg_[2]},
      {second, jpeg_[3]}, {second + 100 * kMs, jpeg_[4]}, {second + 2000 * kMs, jpeg_[5]},
  };
  EXPECT_EQ(framesOf(out), expected);
  EXPECT_EQ(r.durationNs, second + 2000 * kMs + kSecond);

  const test::Discovered d = test::discover(out);
  ASSERT_FALSE(d.report.isEmpty()) << "gst-discoverer-1.0 is missing (scripts/setup.sh)";
  EXPECT_EQ(d.durationNs, r.durationNs) << d.report.toStdString();
  EXPECT_TRUE(d.report.contains("Motion JPEG") || d.report.contains("JPEG"))
      << d.report.toStdString();
  // Only the video is left in the folder: no temporary file.
  EXPECT_EQ(entriesOf(rec_.folder()), (QStringList{"video.mkv", "录像"}));
}

TEST_F(VideoExportTest, ASpanStartsAtItsFirstPicture) {
  const QString out = rec_.path("part.mkv");
  // From a quiet row inside the first recording up to the second recording's first alarm.
  const VideoExportResult r = exportVideo(rec_.db(), out, 2, 7);
  ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
  const std::int64_t second = 2250 * kMs + kSecond;
  const std::vector<std::pair<std::int64_t, QByteArray>> expected = {
      {0, jpeg_[1]}, {2250 * kMs, jpeg_[2]}, {second, jpeg_[3]}, {second + 100 * kMs, jpeg_[4]}};
  EXPECT_EQ(framesOf(out), expected);
  EXPECT_EQ(test::discover(out).durationNs, second + 100 * kMs + kSecond);
}

TEST_F(VideoExportTest, DamagedPicturesAreLeftOutAndTimesStillFollowTheirRecording) {
  // A third recording whose first picture is damaged and whose durations are out of order.
  const QDateTime v(QDate(2024, 3, 7), QTime(9, 0, 0));
  ASSERT_TRUE(rec_.first(v, QByteArray("not a jpeg")));
  ASSERT_TRUE(rec_.alarm(v, 0.5, jpeg_[0]));
  ASSERT_TRUE(rec_.alarm(v, 0.25, jpeg_[1]));  // smaller: a recording whose start was lost
  ASSERT_TRUE(rec_.alarm(v, 0.25, jpeg_[2]));  // same time: one time unit later
  const QString out = rec_.path("damaged.mkv");
  const VideoExportResult r = exportVideo(rec_.db(), out, 9);
  ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
  EXPECT_EQ(r.unreadablePictures, 1);
  const std::vector<std::pair<std::int64_t, QByteArray>> expected = {
      {0, jpeg_[5]},
      {kSecond + 500 * kMs, jpeg_[0]},
      {2 * kSecond + 500 * kMs, jpeg_[1]},
      {2 * kSecond + 501 * kMs, jpeg_[2]},
  };
  EXPECT_EQ(framesOf(out), expected);
}

// Every kind of damage costs its own row only, the first picture of a recording included: the
// codec's refusal of one header does not make it refuse the good pictures after it.
TEST_F(VideoExportTest, EachDamagedPictureCostsItsRowOnly) {
  const QByteArray huge = test::withDeclaredSize(jpeg_[0], 65535, 65535);
  ASSERT_FALSE(huge.isEmpty());
  const QByteArray damaged[] = {
      QByteArray("\xff\xd8", 2) + QByteArray(300, '1'),  // start marker and garbage
      huge,                                              // 65535 x 65535
      jpeg_[1].left(jpeg_[1].size() / 3),                // truncated
      QByteArray("not a jpeg"),
  };
  // Records 10 on: the damaged first picture, then good and damaged pictures in turn.
  const QDateTime v(QDate(2024, 3, 8), QTime(8, 0, 0));
  ASSERT_TRUE(rec_.first(v, damaged[0]));
  std::vector<int> expectedDropped = {10};
  int record = 10;
  double elapsed = 0;
  for (const QByteArray& bad : damaged) {
    ASSERT_TRUE(rec_.alarm(v, elapsed += 0.5, jpeg_[3]));
    ASSERT_TRUE(rec_.alarm(v, elapsed += 0.5, bad));
    record += 2;
    expectedDropped.push_back(record);
  }
  ASSERT_TRUE(rec_.alarm(v, elapsed += 0.5, jpeg_[4]));
  const VideoExportResult r = exportVideo(rec_.db(), rec_.path("damaged-kinds.mkv"), 10);
  ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
  EXPECT_EQ(r.frames, 5);
  EXPECT_EQ(r.unreadablePictures, 5);
  EXPECT_EQ(r.unreadableRecords, expectedDropped);
  const auto frames = framesOf(rec_.path("damaged-kinds.mkv"));
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames.back().second, jpeg_[4]);
}

TEST_F(VideoExportTest, BadInputGivesOneLineAndLeavesNoFile) {
  const QString out = rec_.path("video.mkv");
  ASSERT_TRUE(test::writeFile(rec_.path("notes.txt"), "words"));
  TableDatabase other;
  const QString otherPath = rec_.path("other.edb");
  ASSERT_TRUE(other.create(otherPath, {test::textField("name", 10)}));
  ASSERT_TRUE(other.open(otherPath));
  TableDatabase none;

  struct Case {
    const char* name;
    TableDatabase* db;
    QString output;
    int from, to;
    const char* says;
  } cases[] = {
      {"from after to", &rec_.db(), out, 5, 3, "after"},
      {"span past the last row", &rec_.db(), out, 10, 20, "records 1 to 9"},
      {"span of quiet rows", &rec_.db(), out, 8, 8, "no picture rows"},
      {"not a recording", &other, out, 1, INT_MAX, "not a recording"},
      {"no database", &none, out, 1, INT_MAX, TableDatabase::kNoCurrentDatabase},
      {"folder missing", &rec_.db(), rec_.path("missing/video.mkv"), 1, INT_MAX, "does not exist"},
      {"below a file", &rec_.db(), rec_.path("notes.txt/video.mkv"), 1, INT_MAX, "does not exist"},
      {"output is a folder", &rec_.db(), rec_.path("录像"), 1, INT_MAX, "is a folder"},
      {"unwritable place", &rec_.db(), "/proc/movarix-video.mkv", 1, INT_MAX, "cannot write"},
  };
  const QStringList before = entriesOf(rec_.folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VideoExportResult r = exportVideo(*c.db, c.output, c.from, c.to);
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.says))) << r.error.toStdString();
    EXPECT_FALSE(r.error.contains('\n'));
    EXPECT_EQ(r.frames, 0);
    EXPECT_EQ(entriesOf(rec_.folder()), before);
    EXPECT_FALSE(QFileInfo::exists("/proc/movarix-video.mkv"));
  }
}

TEST_F(VideoExportTest, AnOldFileIsReplacedOnlyByAWholeVideo) {
  const QString out = rec_.path("video.mkv");
  ASSERT_TRUE(test::writeFile(out, "old video"));
  EXPECT_FALSE(exportVideo(rec_.db(), out, 8, 8).error.isEmpty());
  EXPECT_EQ(fileBytes(out), "old video");
  ASSERT_TRUE(exportVideo(rec_.db(), out, 1, 3).error.isEmpty());
  EXPECT_EQ(framesOf(out).size(), 2u);
  EXPECT_EQ(entriesOf(rec_.folder()), (QStringList{"video.mkv", "录像"}));
  EXPECT_EQ(QFile::permissions(out) & QFileDevice::ReadOther, QFileDevice::ReadOther);
}

// A full disk in the middle of the video: GStreamer's write error comes back as the one error
// line and nothing is left on the file system. Needs a tmpfs smaller than the video, which only
// root can mount.
TEST_F(VideoExportTest, AFullDiskLeavesNoPartialVideo) {
  // The whole video is larger than the file system.
  ASSERT_TRUE(exportVideo(rec_.db(), rec_.path("whole.mkv")).error.isEmpty());
  ASSERT_GT(QFileInfo(rec_.path("whole.mkv")).size(), 4096);
  QTemporaryDir mountPoint;
  ASSERT_TRUE(mountPoint.isValid());
  if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4k", "tmpfs", mountPoint.path()}) !=
      0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const VideoExportResult r = exportVideo(rec_.db(), mountPoint.filePath("video.mkv"));
  const QStringList left = entriesOf(mountPoint.path());
  QProcess::execute("umount", {mountPoint.path()});
  EXPECT_TRUE(r.error.contains("space")) << r.error.toStdString();
  EXPECT_EQ(r.frames, 0);
  EXPECT_EQ(left, QStringList{});
}

TEST_F(VideoExportTest, ProgressCountsTheRowsOfTheSpan) {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  const VideoExportResult r = exportVideo(rec_.db(), rec_.path("video.mkv"), 2, 9,
                                          [&calls](std::int64_t done, std::int64_t total) {
                                            calls.push_back({done, total});
                                          });
  ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
  ASSERT_FALSE(calls.empty());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second, 8);
    EXPECT_GE(calls[i].first, i == 0 ? 1 : calls[i - 1].first);
  }
  EXPECT_EQ(calls.back().first, 8);
}

}  // namespace
}  // namespace movarix
