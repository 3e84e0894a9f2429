// The recording button as a user sees it with real timers, and limits of any size in the
// minutes box. Everything goes through the monitor window's controls: 录像_按钮 is clicked,
// 录像时间计时_时钟 ticks by itself, and the button's caption is what the user reads.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <limits>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "support/form_controls.h"

namespace movarix {
namespace {

using test::AppWorld;

class RecordingDetailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QImage still(320, 240, QImage::Format_RGB32);
    still.fill(qRgb(90, 120, 150));
    world.cameras.setFixedFrame(still);
    world.clock.followRealTime();
    window = std::make_unique<MonitorWindow>(*world.ctx);
    window->load();
    ASSERT_TRUE(test::waitFor([&] { return world.ctx->recording.storeReady(); }));
  }
  void TearDown() override {
    if (window) window->close();
  }

  QString caption() const { return test::control<QPushButton>(*window, "录像_按钮")->text(); }

  AppWorld world;
  std::unique_ptr<MonitorWindow> window;
};

// The caption counts whole seconds from the start: the first tick of the recording-time timer
// shows 1, never 0. A few starts at different moments of the clock's second, since an early
// tick shows only when it falls before the second is full.
TEST_F(RecordingDetailsTest, FirstTickOfARealRecordingShowsOneSecond) {
  test::control<QLineEdit>(*window, "录像时间_编辑框")->setText(QStringLiteral("0"));
  for (int start = 0; start < 4; ++start) {
    QString afterFirstTick;
    std::int64_t msAtFirstTick = -1;  // by the program's clock, from the start
    const auto connection = QObject::connect(
        test::control<FormTimer>(*window, "录像时间计时_时钟"), &FormTimer::tick, [&] {
          afterFirstTick = caption();
          msAtFirstTick = world.clock.uptimeMs() - world.ctx->recording.recordStartMs();
        });
    QElapsedTimer elapsed;
    elapsed.start();
    test::control<QPushButton>(*window, "录像_按钮")->click();
    EXPECT_EQ(caption(), QStringLiteral("停止录像"));
    ASSERT_TRUE(test::waitFor([&] { return !afterFirstTick.isEmpty(); }));
    QObject::disconnect(connection);
    EXPECT_GE(elapsed.elapsed(), 1000);
    // At least one whole second, never 0; a loaded machine may deliver the tick late, and the
    // caption then shows the whole seconds passed when it was written, a moment (well under
    // 100 ms) before the clock was read here.
    const int shown = afterFirstTick.toInt();
    EXPECT_GE(shown, 1) << "start " << start << ": " << afterFirstTick.toStdString();
    EXPECT_LE(shown, msAtFirstTick / 1000) << "start " << start;
    EXPECT_GE(shown, (msAtFirstTick - 100) / 1000) << "start " << start;
    test::control<QPushButton>(*window, "录像_按钮")->click();
    EXPECT_EQ(caption(), QStringLiteral("开始录像"));
    test::spin(37 + 71 * start);  // the next start at another moment of the second
  }
}

// Limits whose seconds lie beyond the 64-bit range saturate (under the sanitizer build a plain
// conversion would stop the program); a positive one means the recording runs on, a negative
// one means no limit.
TEST_F(RecordingDetailsTest, HugeLimitsSaturate) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"99999999999999999999", kMax}, {"150000000000000000", 9'000'000'000'000'000'000},
      {"153722867280912931", kMax},  // the first minute count beyond the range
      {"200000000000000000", kMax},   {"-99999999999999999999", kMin},
      {"-200000000000000000", kMin},
  };
  for (const Case& c : cases) {
    test::control<QLineEdit>(*window, "录像时间_编辑框")->setText(QString::fromUtf8(c.text));
    test::control<QPushButton>(*window, "录像_按钮")->click();
    EXPECT_EQ(caption(), QStringLiteral("停止录像")) << c.text;
    EXPECT_EQ(world.ctx->recording.recordLimitSeconds(), c.seconds) << c.text;
    // A tick far into the recording does not stop it.
    world.clock.advance(3'000'000);
    window->showRecordingTime();
    EXPECT_EQ(caption(), QStringLiteral("3000")) << c.text;
    test::control<QPushButton>(*window, "录像_按钮")->click();
    EXPECT_EQ(caption(), QStringLiteral("开始录像")) << c.text;
  }
}

}  // namespace
}  // namespace movarix
