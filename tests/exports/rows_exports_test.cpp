// Runs the built movarix-rows program's --video and --timeline on real databases.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>

#include "exports/export_test_util.h"
#include "exports/timeline.h"

namespace movarix {
namespace {

using test::entriesOf;
using test::fileBytes;

using test::ToolRun;

// Both helpers come from the test support: the path of the built movarix-rows and a run of it.
QString toolPath() { return test::builtRowsTool(); }
ToolRun runTool(const QStringList& args) { return test::runRowsTool(args); }

class RowsExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFileInfo(toolPath()).isExecutable()) << toolPath().toStdString();
    const QByteArray jpeg = test::seededJpeg(4);
    // The rows cross midnight: thirty rows follow the first frame at 5 s steps, the last 150 s
    // later.
    const QDateTime t(QDate(2024, 3, 5), QTime(23, 58, 30));
    ASSERT_TRUE(rec_.first(t, jpeg));
    for (int i = 1; i <= 30; ++i) {
      const QDateTime at = t.addSecs(i * 5);
      // Every third row (i = 3, 6, ..., 30) is an alarm with a picture, so there are 10 alarms
      // and, with the first frame, 11 picture rows among 31.
      ASSERT_TRUE(i % 3 ? rec_.quiet(at, i * 5) : rec_.alarm(at, i * 5, jpeg));
    }
    rec_.db().close();  // the tool opens the file itself
  }

  test::RecordingBuilder rec_;
};

TEST_F(RowsExportsTest, WritesTheVideoAndTheTimeline) {
  const QString video = rec_.path("alarms.mkv");
  const QString timeline = rec_.path("alarms.png");
  const QByteArray before = fileBytes(rec_.dbPath());
  const ToolRun r = runTool({rec_.dbPath(), "--video", video, "--timeline", timeline});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();  // no progress: not a terminal
  // The video holds the 11 picture rows, the timeline counts only the 10 alarms.
  EXPECT_EQ(r.out,
            video + ": 11 pictures, 151.000 s\n" + timeline + ": 10 alarms, 1 minute(s) per bar\n");
  EXPECT_EQ(test::readMkvFrames(video).size(), 11u);
  // The duration gst-discoverer reads from the file must agree with the 151 s the tool printed.
  EXPECT_EQ(test::discover(video).durationNs, 151'000'000'000LL);
  EXPECT_EQ(QImage(timeline).size(), QSize(kTimelineWidth, kTimelineHeight));
  EXPECT_EQ(fileBytes(rec_.dbPath()), before);
}

TEST_F(RowsExportsTest, BadInputGivesOneLineAnErrorCodeAndNoFile) {
  ASSERT_TRUE(test::writeFile(rec_.path("notes.txt"), "words"));
  const QString video = rec_.path("v.mkv");
  const QString png = rec_.path("t.png");
  // Record 2 (i = 1) and record 30 (i = 29) are quiet rows, so a range of just one of them has no
  // picture to write; every case must exit 1 with a single line and change nothing.
  const struct {
    QStringList args;
    const char* says;
  } cases[] = {
      {{rec_.path("notes.txt"), "--video", video}, "not a table database"},
      {{rec_.dbPath(), "--video", video, "--from", "9", "--to", "3"}, "after"},
      {{rec_.dbPath(), "--timeline", png, "--from", "9", "--to", "3"}, "after"},
      {{rec_.dbPath(), "--video", video, "--from", "2", "--to", "2"}, "no picture rows"},
      {{rec_.dbPath(), "--timeline", png, "--from", "30", "--to", "30"}, "no picture rows"},
      {{rec_.dbPath(), "--video", "/proc/movarix-v.mkv"}, "cannot write"},
      {{rec_.dbPath(), "--timeline", rec_.path("none/t.png")}, "does not exist"},
      {{rec_.dbPath(), "--video", rec_.dbPath()}, "the database itself"},
  };
  const QByteArray before = fileBytes(rec_.dbPath());
  // Both the test folder and the database's own folder are listed, since the database may lie
  // below the test folder.
  const QStringList entries = entriesOf(rec_.folder());
  const QStringList recordEntries = entriesOf(QFileInfo(rec_.dbPath()).path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const ToolRun r = runTool(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("movarix-rows: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    EXPECT_EQ(entriesOf(rec_.folder()), entries);
    EXPECT_EQ(entriesOf(QFileInfo(rec_.dbPath()).path()), recordEntries);
    EXPECT_EQ(fileBytes(rec_.dbPath()), before);
  }
}

}  // namespace
}  // namespace movarix
