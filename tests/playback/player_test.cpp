// The player on real recording databases: preparation, the playback tick, seeking and the
// only-picture mode. Ticks are run by calling the handler, one at a time.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QPointer>
#include <optional>

#include "playback/playback_window.h"
#include "playback_support.h"
#include "support/fakes.h"

namespace movarix {
namespace {

using test::appendRows;
using test::makeJpeg;
using test::near;
using test::pictureRow;
using test::quietRow;
using test::RecordedRow;
using test::titleOfRow;
using test::writeRecording;

// Set as the title before every tick: a tick that leaves it showed nothing.
const QString kUntouched = QStringLiteral("(untouched)");

// Each test gets its own PlayerWorld, so the temporary run folder, the table database and the
// player's state start fresh. returnsToMonitoring counts how often a window calls the callback it
// was built with.
class PlayerTest : public ::testing::Test {
 protected:
  // The same file name every time, so record() and the tests that create a database by hand with
  // other fields write the one file openPlayer() later opens.
  QString path() const { return world.runDir.filePath(QStringLiteral("录像.edb")); }

  // Writes the rows as the recording database and points dbPath at it.
  void record(const std::vector<RecordedRow>& rows) {
    ASSERT_TRUE(writeRecording(world.database, path(), rows))
        << world.database.errorText().toStdString();
    // links() hands dbPath to the window when it is built, so record() has to run before
    // openPlayer().
    world.dbPath = path();
  }

  // A playback window whose preparation has run.
  std::unique_ptr<PlaybackWindow> openPlayer() {
    // Closing the window calls this callback; RecordingOnWhenThePlayerOpens expects exactly one
    // call.
    auto window =
        std::make_unique<PlaybackWindow>(world.links(), [this] { ++returnsToMonitoring; });
    // Preparation opens the database at dbPath, goes to its first row and takes the row count into
    // world.playback, as the next test checks.
    window->preparePlayback();
    return window;
  }

  // One playback tick; the title it set, or nothing when it showed no row.
  std::optional<QString> tick(PlaybackWindow& window) {
    // playNextRow sets the title only when it shows a row, so a sentinel title that is still there
    // afterwards means the tick showed nothing.
    window.setWindowTitle(kUntouched);
    window.playNextRow();
    if (window.windowTitle() == kUntouched) return std::nullopt;
    return window.windowTitle();
  }

  test::PlayerWorld world;
  int returnsToMonitoring = 0;
};

// writeRecording leaves the database closed, so nothing is current until preparation opens it.
// After preparation there is a count of 4, row 1 is current, and no dialog or exit code appears.
TEST_F(PlayerTest, PreparationOpensGoesFirstAndCounts) {
  record({quietRow(1), quietRow(2), quietRow(3), quietRow(4)});
  ASSERT_FALSE(world.database.hasCurrent());
  auto player = openPlayer();
  EXPECT_TRUE(world.database.hasCurrent());
  EXPECT_EQ(world.playback.recordCount, 4);
  EXPECT_EQ(world.database.recordNumber(), 1);
  EXPECT_TRUE(world.dialogs.boxes.empty());
  EXPECT_TRUE(world.exit.codes.empty());
  // Until the first tick: no title, no picture.
  EXPECT_EQ(player->windowTitle(), QString());
  EXPECT_TRUE(player->backgroundImage().isNull());
}

// With one row, progress is 1 of 1, so 100. The tick then moves past the last row. The next tick
// only rewinds, and the third one shows row 1 again.
TEST_F(PlayerTest, OneRowShowsThenRewindsThenShowsAgain) {
  const QByteArray red = makeJpeg(337, 265, Qt::red);
  record({pictureRow(1, red)});
  auto player = openPlayer();

  EXPECT_EQ(tick(*player), titleOfRow(1));
  EXPECT_EQ(player->播放进度_滑块条->position(), 100);
  EXPECT_EQ(world.playback.recordNo, 1);
  EXPECT_TRUE(near(test::centreOf(player->backgroundImage()), Qt::red));
  EXPECT_TRUE(world.database.isAfterLast());

  // The rewinding tick shows nothing and leaves progress, number and picture alone.
  player->播放进度_滑块条->setPosition(7);
  // Progress was set to 7 beforehand, so an unchanged 7 proves the rewinding tick did not write
  // it.
  EXPECT_EQ(tick(*player), std::nullopt);
  EXPECT_EQ(player->播放进度_滑块条->position(), 7);
  EXPECT_EQ(world.playback.recordNo, 1);
  EXPECT_FALSE(world.database.isAfterLast());
  EXPECT_EQ(world.database.recordNumber(), 1);

  EXPECT_EQ(tick(*player), titleOfRow(1));
  EXPECT_EQ(player->播放进度_滑块条->position(), 100);
  EXPECT_EQ(tick(*player), std::nullopt);
}

// Progress is row over count, cut down to a whole number: 1/3 gives 33, 2/3 gives 66, 3/3 gives
// 100. The fourth tick rewinds, and the fifth shows row 1.
TEST_F(PlayerTest, ThreeRowsProgress) {
  record({quietRow(1), quietRow(2), quietRow(3)});
  auto player = openPlayer();
  const int expected[] = {33, 66, 100};
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(tick(*player), titleOfRow(n));
    EXPECT_EQ(world.playback.recordNo, n);
    EXPECT_EQ(player->播放进度_滑块条->position(), expected[n - 1]);
  }
  EXPECT_EQ(tick(*player), std::nullopt);
  EXPECT_EQ(tick(*player), titleOfRow(1));
}

TEST_F(PlayerTest, HundredRowsProgress) {
  std::vector<RecordedRow> rows;
  for (int n = 1; n <= 100; ++n) rows.push_back(quietRow(n));
  record(rows);
  auto player = openPlayer();
  for (int n = 1; n <= 100; ++n) {
    ASSERT_EQ(tick(*player), titleOfRow(n));
    // Position n is expected for every row except 29, 57 and 58, which are one lower. That is what
    // truncating n / 100.0 * 100 gives in double arithmetic, for example 28.999999999999996 for
    // row 29.
    const int expected = (n == 29 || n == 57 || n == 58) ? n - 1 : n;
    EXPECT_EQ(player->播放进度_滑块条->position(), expected) << "row " << n;
  }
}

// With an empty duration, the title is the date and the pause hint with nothing after them.
TEST_F(PlayerTest, TitleWithEmptyDuration) {
  record({{QString(), QStringLiteral("2024年3月5日14时7分9秒"), QString(), {}},
          {QString(), QStringLiteral("2024年3月5日14时7分9秒"), QStringLiteral("12.345"), {}}});
  auto player = openPlayer();
  EXPECT_EQ(tick(*player), QStringLiteral("2024年3月5日14时7分9秒按空格暂停"));
  EXPECT_EQ(tick(*player), QStringLiteral("2024年3月5日14时7分9秒按空格暂停12.345"));
}

// One seek: the number of quiet rows, the slider value the user sets, and the row the following
// tick must show.
struct SeekCase {
  int rows;
  int position;
  int shownRow;
};

// The cases cover both ends and the rounding: 0, 1 and 2 of 100 all show row 1; 29 and 57 show 28
// and 56; 50 of 7 rows shows row 3; 100 shows the last row.
TEST_F(PlayerTest, SeekingShowsTheRowAtTheNextTick) {
  const SeekCase cases[] = {{100, 29, 28},   {100, 1, 1},   {100, 2, 1}, {100, 0, 1},
                            {100, 100, 100}, {100, 57, 56}, {7, 50, 3},  {7, 100, 7}};
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " of " << c.rows);
    // Each case has its own world, so its file, database and recordNo do not carry over from the
    // case before.
    test::PlayerWorld fresh;
    std::vector<RecordedRow> rows;
    for (int n = 1; n <= c.rows; ++n) rows.push_back(quietRow(n));
    const QString file = fresh.runDir.filePath(QStringLiteral("录像.edb"));
    ASSERT_TRUE(writeRecording(fresh.database, file, rows));
    fresh.dbPath = file;
    PlaybackWindow player(fresh.links(), {});
    player.preparePlayback();
    player.playNextRow();
    player.playNextRow();  // now at row 3
    // The user moves the slider; the program's own writes never seek.
    player.播放进度_滑块条->setPosition(c.position == 50 ? 51 : 50);
    EXPECT_EQ(fresh.database.recordNumber(), 3);
    // setValue stands for the user's move, which is the only kind of write that seeks.
    player.播放进度_滑块条->setValue(c.position);
    player.setWindowTitle(kUntouched);
    EXPECT_EQ(player.windowTitle(), kUntouched);  // seeking shows nothing by itself
    player.playNextRow();
    EXPECT_EQ(fresh.playback.recordNo, c.shownRow);
    EXPECT_EQ(player.windowTitle(), titleOfRow(c.shownRow));
  }
}

// Slider value 20 lands on row 2 of 10. With only pictures shown, the tick passes over quiet rows
// 2 to 4 and shows row 5, so progress is 5/10, which is 50.
TEST_F(PlayerTest, SeekInOnlyPictureModeShowsTheNextPictureRow) {
  const QByteArray jpeg = makeJpeg(64, 48, Qt::blue);
  record({pictureRow(1, jpeg), quietRow(2), quietRow(3), quietRow(4), pictureRow(5, jpeg),
          quietRow(6), quietRow(7), quietRow(8), quietRow(9), quietRow(10)});
  auto player = openPlayer();
  player->播放方式_选择框->setChecked(true);
  player->播放进度_滑块条->setValue(20);  // row 2
  EXPECT_EQ(tick(*player), titleOfRow(5));
  EXPECT_EQ(player->播放进度_滑块条->position(), 50);
}

// Every tick scans all three quiet rows, finds no indicator "1" and rewinds. That is why row 1 is
// current again each time, while progress, recordNo and the picture keep their starting values.
TEST_F(PlayerTest, OnlyPictureModeWithoutPictureRowsNeverChangesAnything) {
  record({quietRow(1), quietRow(2), quietRow(3)});
  auto player = openPlayer();
  player->播放方式_选择框->setChecked(true);
  const QImage before = player->backgroundImage();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tick(*player), std::nullopt);
    EXPECT_EQ(player->播放进度_滑块条->position(), 0);
    EXPECT_EQ(world.playback.recordNo, 0);
    EXPECT_TRUE(player->backgroundImage().isNull());
    EXPECT_EQ(world.database.recordNumber(), 1);  // scanned to the end and rewound
  }
}

// Rows 2 and 4 carry pictures. Row 2 gives 2/6, so 33. After row 4, the last picture row, the next
// tick finds nothing before the end. recordNo stays 4 and progress stays at 4/6, which is 66.
TEST_F(PlayerTest, OnlyPictureModeAfterTheLastPictureRow) {
  const QByteArray red = makeJpeg(64, 48, Qt::red);
  const QByteArray green = makeJpeg(64, 48, Qt::green);
  record({quietRow(1), pictureRow(2, red), quietRow(3), pictureRow(4, green), quietRow(5),
          quietRow(6)});
  auto player = openPlayer();
  player->播放方式_选择框->setChecked(true);
  EXPECT_EQ(tick(*player), titleOfRow(2));
  EXPECT_EQ(player->播放进度_滑块条->position(), 33);
  EXPECT_TRUE(near(test::centreOf(player->backgroundImage()), Qt::red));
  EXPECT_EQ(tick(*player), titleOfRow(4));
  EXPECT_TRUE(near(test::centreOf(player->backgroundImage()), Qt::green));
  // Rows 5 and 6 are passed over and the tick rewinds without showing anything.
  EXPECT_EQ(tick(*player), std::nullopt);
  EXPECT_EQ(world.playback.recordNo, 4);
  EXPECT_EQ(player->播放进度_滑块条->position(), 66);
  EXPECT_EQ(world.database.recordNumber(), 1);
  EXPECT_EQ(tick(*player), titleOfRow(2));
}

// Of the nine indicators only rows 3 and 9 hold exactly "1". Zero, a doubled one, one with spaces,
// a full-width one and "01" are all passed over.
TEST_F(PlayerTest, OnlyPictureModeTakesExactlyTheTextOne) {
  // Indicators that merely look like "1" are passed over like empty ones.
  const QByteArray jpeg = makeJpeg(32, 32, Qt::white);
  const QString indicators[] = {QString(),
                                QStringLiteral("0"),
                                QStringLiteral("1"),
                                QStringLiteral("11"),
                                QStringLiteral(" 1"),
                                QStringLiteral("1 "),
                                QStringLiteral("１"),
                                QStringLiteral("01"),
                                QStringLiteral("1")};
  std::vector<RecordedRow> rows;
  for (int n = 1; n <= int(std::size(indicators)); ++n) {
    RecordedRow r = pictureRow(n, jpeg);
    r.indicator = indicators[n - 1];
    rows.push_back(r);
  }
  record(rows);
  auto player = openPlayer();
  player->播放方式_选择框->setChecked(true);
  EXPECT_EQ(tick(*player), titleOfRow(3));
  EXPECT_EQ(tick(*player), titleOfRow(9));
  EXPECT_EQ(tick(*player), std::nullopt);
  EXPECT_EQ(tick(*player), titleOfRow(3));
}

// The box is read at each tick. Turned on after row 2, it makes the next tick skip quiet row 3 and
// show row 4. Turned off after row 4, the next tick is past the end and only rewinds.
TEST_F(PlayerTest, ModeChangeTakesEffectAtTheNextTick) {
  const QByteArray jpeg = makeJpeg(32, 32, Qt::white);
  record({pictureRow(1, jpeg), quietRow(2), quietRow(3), pictureRow(4, jpeg)});
  auto player = openPlayer();
  EXPECT_EQ(tick(*player), titleOfRow(1));
  EXPECT_EQ(tick(*player), titleOfRow(2));
  player->播放方式_选择框->setChecked(true);
  EXPECT_EQ(tick(*player), titleOfRow(4));
  player->播放方式_选择框->setChecked(false);
  EXPECT_EQ(tick(*player), std::nullopt);
  EXPECT_EQ(tick(*player), titleOfRow(1));
  EXPECT_EQ(tick(*player), titleOfRow(2));
}

// A row without picture bytes leaves the last decoded picture in place. Only progress, 2/3 giving
// 66, and the title change.
TEST_F(PlayerTest, QuietRowKeepsThePreviousPicture) {
  record({pictureRow(1, makeJpeg(337, 265, Qt::red)), quietRow(2),
          pictureRow(3, makeJpeg(337, 265, Qt::blue))});
  auto player = openPlayer();
  EXPECT_EQ(tick(*player), titleOfRow(1));
  EXPECT_EQ(player->backgroundImage().size(), QSize(337, 265));
  EXPECT_TRUE(near(test::centreOf(player->backgroundImage()), Qt::red));
  EXPECT_EQ(tick(*player), titleOfRow(2));
  EXPECT_EQ(player->播放进度_滑块条->position(), 66);
  EXPECT_TRUE(near(test::centreOf(player->backgroundImage()), Qt::red));
  EXPECT_EQ(tick(*player), titleOfRow(3));
  EXPECT_TRUE(near(test::centreOf(player->backgroundImage()), Qt::blue));
}

// Each bad case plays good, bad, good in a fresh world. The bad row still sets its title and
// progress, but clears the picture, and the third row brings a picture back.
TEST_F(PlayerTest, BadPictureShowsNoPictureUntilTheNextGoodOne) {
  const QByteArray good = makeJpeg(337, 265, Qt::green);
  QImage png(8, 8, QImage::Format_RGB32);
  png.fill(Qt::red);
  QByteArray pngBytes;
  {
    QBuffer buffer(&pngBytes);
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");
  }
  QByteArray corrupt = good;
  // Writes 0xFF into every seventh byte from a third of the way in. It stops before the final two
  // bytes, where a JPEG ends with its end-of-image marker.
  for (qsizetype i = corrupt.size() / 3; i < corrupt.size() - 2; i += 7) corrupt[i] = char(0xFF);
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"empty", QByteArray()},
      {"truncated", good.left(good.size() / 2)},
      {"header only", good.left(20)},
      {"start of image marker only", QByteArray("\xFF\xD8", 2)},
      {"not a picture", QByteArray("not a picture at all")},
      {"a PNG", pngBytes},
      {"corrupt scan", corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayerWorld fresh;
    RecordedRow bad = pictureRow(2, c.bytes);
    const QString file = fresh.runDir.filePath(QStringLiteral("录像.edb"));
    ASSERT_TRUE(
        writeRecording(fresh.database, file, {pictureRow(1, good), bad, pictureRow(3, good)}));
    fresh.dbPath = file;
    PlaybackWindow player(fresh.links(), {});
    player.preparePlayback();
    player.playNextRow();
    ASSERT_FALSE(player.backgroundImage().isNull());
    player.playNextRow();
    EXPECT_EQ(player.windowTitle(), titleOfRow(2));
    EXPECT_EQ(player.播放进度_滑块条->position(), 66);
    EXPECT_TRUE(player.backgroundImage().isNull());
    player.playNextRow();
    EXPECT_TRUE(near(test::centreOf(player.backgroundImage()), Qt::green));
  }
}

// The player's field names are kept, but every type is changed. The fields are still read, without
// failing the tick.
TEST_F(PlayerTest, OtherFieldTypesPlayWithoutACrash) {
  // Number fields read as their decimal text, a bytes field as empty text, a text field in
  // the picture's place as bytes that do not decode.
  const std::vector<FieldDef> schema = {{QStringLiteral("指示"), FieldType::Number},
                                        {QStringLiteral("日期"), FieldType::Number},
                                        {QStringLiteral("内容"), FieldType::Text, 100},
                                        {QStringLiteral("时长"), FieldType::Bytes}};
  TableDatabase& db = world.database;
  ASSERT_TRUE(db.create(path(), schema));
  ASSERT_TRUE(db.open(path()));
  // Rows 1 and 4 hold the number 1; rows 2 and 3 hold 0 and 1.5.
  const double indicators[] = {1, 0, 1.5, 1};
  for (int n = 1; n <= 4; ++n) {
    ASSERT_TRUE(db.addRecord());
    ASSERT_TRUE(db.writeField(QStringLiteral("指示"), FieldValue::ofNumber(indicators[n - 1])));
    ASSERT_TRUE(db.writeField(QStringLiteral("日期"), FieldValue::ofNumber(20240305 + n)));
    ASSERT_TRUE(db.writeField(QStringLiteral("内容"), FieldValue::ofText(QStringLiteral("jpeg?"))));
    ASSERT_TRUE(db.writeField(QStringLiteral("时长"), FieldValue::ofBytes("12.5")));
  }
  db.close();
  world.dbPath = path();
  auto player = openPlayer();
  // The date of row 1 reads as 20240305 + 1. The bytes duration reads as empty text, so the title
  // ends at the hint. The text in the picture field does not decode.
  EXPECT_EQ(tick(*player), QStringLiteral("20240306按空格暂停"));
  EXPECT_TRUE(player->backgroundImage().isNull());
  player->播放方式_选择框->setChecked(true);
  // The number 1 reads as "1": rows 1 and 4 carry pictures, 0 and 1.5 do not.
  EXPECT_EQ(tick(*player), QStringLiteral("20240309按空格暂停"));
  EXPECT_EQ(tick(*player), std::nullopt);
  EXPECT_EQ(tick(*player), QStringLiteral("20240306按空格暂停"));
}

// There are two rows and none of the player's fields. Each title is the hint alone, and progress
// after row 1 is 1/2, so 50. With only pictures shown, no row has indicator "1", so the ticks show
// nothing.
TEST_F(PlayerTest, DatabaseWithoutThePlayersFieldsPlaysEmptyTitles) {
  TableDatabase& db = world.database;
  ASSERT_TRUE(db.create(path(), {{QStringLiteral("其他"), FieldType::Text, 20}}));
  ASSERT_TRUE(db.open(path()));
  ASSERT_TRUE(db.addRecord());
  ASSERT_TRUE(db.addRecord());
  db.close();
  world.dbPath = path();
  auto player = openPlayer();
  EXPECT_EQ(tick(*player), QStringLiteral("按空格暂停"));
  EXPECT_EQ(player->播放进度_滑块条->position(), 50);
  player->播放方式_选择框->setChecked(true);
  EXPECT_EQ(tick(*player), std::nullopt);
  EXPECT_EQ(tick(*player), std::nullopt);
}

// Preparation goes to row 1 even though recording left row 5 current. Row 2 of 5 gives progress
// 40.
TEST_F(PlayerTest, RecordingOnWhenThePlayerOpens) {
  record({quietRow(1), quietRow(2), quietRow(3), quietRow(4), quietRow(5)});
  // Recording has the database open and current, its current row at the end.
  ASSERT_TRUE(world.database.open(path()));
  // Row 5 current, as recording would leave it after appending.
  ASSERT_TRUE(world.database.goTo(5));
  auto player = openPlayer();
  EXPECT_EQ(world.playback.recordCount, 5);
  EXPECT_EQ(world.database.recordNumber(), 1);
  EXPECT_EQ(tick(*player), titleOfRow(1));
  EXPECT_EQ(tick(*player), titleOfRow(2));
  EXPECT_EQ(player->播放进度_滑块条->position(), 40);
  player->close();
  EXPECT_EQ(returnsToMonitoring, 1);
  // The same database stays open and recording goes on appending at the end.
  ASSERT_TRUE(appendRows(world.database, {quietRow(6)}));
  // After the window closes, the append goes to the end of the same open database and becomes
  // current, row 6. The earlier rows are still there to read.
  EXPECT_EQ(world.database.recordCount(), 6);
  EXPECT_EQ(world.database.recordNumber(), 6);
  ASSERT_TRUE(world.database.goTo(2));
  EXPECT_EQ(world.database.readField(QStringLiteral("日期")).text,
            QStringLiteral("2024年3月5日14时7分2秒"));
}

// The count of 2 is taken at preparation. Rows appended later are still played, because goFirst
// puts the cursor back on row 1. Row 3 works out as 3/2, which is 150, and the slider holds it at
// 100.
TEST_F(PlayerTest, TheCountIsTakenOnceWhenTheWindowOpens) {
  record({quietRow(1), quietRow(2)});
  auto player = openPlayer();
  ASSERT_TRUE(appendRows(world.database, {quietRow(3), quietRow(4)}));
  world.database.goFirst();
  EXPECT_EQ(world.playback.recordCount, 2);
  EXPECT_EQ(tick(*player), titleOfRow(1));
  EXPECT_EQ(player->播放进度_滑块条->position(), 50);
  EXPECT_EQ(tick(*player), titleOfRow(2));
  EXPECT_EQ(tick(*player), titleOfRow(3));
  // Rows added later go beyond 100 percent; the slider keeps to its range.
  EXPECT_EQ(player->播放进度_滑块条->position(), 100);
}

// The test closes the database while the player is open. Every tick then shows nothing and leaves
// progress at 1/3, which is 33, and recordNo at 1. A seek leaves nothing current.
TEST_F(PlayerTest, NoTickReadsAClosedDatabase) {
  const QByteArray jpeg = makeJpeg(64, 48, Qt::red);
  record({pictureRow(1, jpeg), pictureRow(2, jpeg), pictureRow(3, jpeg)});
  auto player = openPlayer();
  EXPECT_EQ(tick(*player), titleOfRow(1));
  // The recording time limit closes the database while the player is open.
  world.database.close();
  ASSERT_EQ(tick(*player), std::nullopt);
  EXPECT_EQ(player->播放进度_滑块条->position(), 33);
  player->播放方式_选择框->setChecked(true);  // would scan for ever on a closed database
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tick(*player), std::nullopt);
    EXPECT_EQ(player->播放进度_滑块条->position(), 33);
    EXPECT_EQ(world.playback.recordNo, 1);
  }
  player->播放进度_滑块条->setValue(90);  // a seek finds nothing to move either
  EXPECT_FALSE(world.database.hasCurrent());
  // Once a database is current again, playback goes on from its current row.
  ASSERT_TRUE(world.database.open(path()));
  // After reopening, row 1 is current, and playback goes on from there.
  EXPECT_EQ(tick(*player), titleOfRow(1));
  EXPECT_EQ(tick(*player), titleOfRow(2));
}

// The queued call runs during the event processing inside playNextRow. Its nested tick must not
// show a row, and the database moves only once, to row 2.
TEST_F(PlayerTest, ATickInsideAnotherTicksEventProcessingDoesNothing) {
  record({quietRow(1), quietRow(2), quietRow(3)});
  auto player = openPlayer();
  int nestedTicks = 0;
  QString nestedTitle;
  // Queued now, delivered by the event processing inside the next tick.
  QMetaObject::invokeMethod(
      player.get(),
      [&] {
        ++nestedTicks;
        nestedTitle = tick(*player).value_or(kUntouched);
      },
      Qt::QueuedConnection);
  player->playNextRow();
  EXPECT_EQ(nestedTicks, 1);
  EXPECT_EQ(nestedTitle, kUntouched);
  // One skip only: no row goes by unseen.
  EXPECT_EQ(world.database.recordNumber(), 2);
  EXPECT_EQ(tick(*player), titleOfRow(2));
  EXPECT_EQ(tick(*player), titleOfRow(3));
}

// Handlers queued for the event loop, such as the pause-key poll, run inside the tick. The tick
// still finishes by showing row 1 and moving to row 2.
TEST_F(PlayerTest, HandlersRunInsideTheTickBeforeItsSkip) {
  record({quietRow(1), quietRow(2), quietRow(3), quietRow(4)});
  auto player = openPlayer();
  bool pausedInside = false;
  QMetaObject::invokeMethod(
      player.get(),
      [&] {
        world.keys.press();
        player->pollPauseKey();
        pausedInside = player->播放录像_时钟->period() == 0;
      },
      Qt::QueuedConnection);
  EXPECT_EQ(tick(*player), titleOfRow(1));
  EXPECT_TRUE(pausedInside);
  // The tick finished normally: it skipped to row 2.
  EXPECT_EQ(world.database.recordNumber(), 2);
}

TEST_F(PlayerTest, WindowDestroyedDuringTheTicksEventProcessing) {
  record({quietRow(1), quietRow(2)});
  // The window is made with new and has no owner, so the queued delete is its only destruction.
  // QPointer turns null when that happens, so the checks afterwards never touch a freed window.
  QPointer<PlaybackWindow> player = new PlaybackWindow(world.links(), {});
  player->preparePlayback();
  // Something inside the event processing destroys the window (its owner going away, say).
  QMetaObject::invokeMethod(
      qApp, [&] { delete player.data(); }, Qt::QueuedConnection);
  player->playNextRow();
  EXPECT_TRUE(player.isNull());
  // Row 1 was shown before the window went away, and the database is left open and current.
  EXPECT_EQ(world.playback.recordNo, 1);
  EXPECT_TRUE(world.database.hasCurrent());
}

}  // namespace
}  // namespace movarix
