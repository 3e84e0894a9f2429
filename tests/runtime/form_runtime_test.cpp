#include "runtime/form_runtime.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include "runtime/form_widgets.h"
#include "runtime/text_number.h"
#include "support/fakes.h"

namespace movarix {
namespace {

TEST(TextToWholeNumber, ReadsLeadingNumberAfterFullWidthConversion) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  const Case cases[] = {
      {"2", 2},
      {"12", 12},
      {"3a", 3},
      {"-5", -5},
      {"+7", 7},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"  42x", 42},
      {"\t-9", -9},
      {"007", 7},
      {"1.5", 1},
      {"００", 0},
      {"５", 5},
      {"－１２", -12},
      {"　３", 3},
      {"１a", 1},
      {"a1", 0},
      {"- 5", 0},
      {"--5", 0},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textToWholeNumber(QString::fromUtf8(c.text)), c.value) << c.text;
  }
}

TEST(TextToWholeNumber, ClampsToInt32AndWritesDecimal) {
  EXPECT_EQ(clampToInt32(5'000'000'000), INT32_MAX);
  EXPECT_EQ(clampToInt32(-5'000'000'000), INT32_MIN);
  EXPECT_EQ(clampToInt32(-4), -4);
  EXPECT_EQ(wholeNumberText(-4), QStringLiteral("-4"));
  EXPECT_EQ(wholeNumberText(0), QStringLiteral("0"));
}

TEST(FormTimer, PeriodProperty) {
  FormTimer timer(nullptr, 0);
  EXPECT_FALSE(timer.isRunning());
  timer.setPeriod(30);
  EXPECT_TRUE(timer.isRunning());
  EXPECT_EQ(timer.period(), 30);
  timer.setPeriod(-1);
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(timer.period(), 0);

  // Writing the period it already has leaves the running timer undisturbed: rewriting it more
  // often than it fires must not keep pushing its tick away.
  int ticks = 0;
  QObject::connect(&timer, &FormTimer::tick, [&] { ++ticks; });
  timer.setPeriod(40);
  QElapsedTimer clock;
  clock.start();
  while (ticks == 0 && clock.elapsed() < 5000) {
    timer.setPeriod(40);
    test::spin(10);
  }
  EXPECT_GT(ticks, 0);
  // A different period restarts it.
  timer.setPeriod(100000);
  const int before = ticks;
  test::spin(60);
  EXPECT_EQ(ticks, before);
}

TEST(FormSlider, OnlyTheUserRaisesPositionChanged) {
  FormSlider slider;
  slider.setFormRange(1, 500);
  slider.setPosition(300);
  QSignalSpy spy(&slider, &FormSlider::positionChanged);
  slider.setPosition(10);
  slider.setFormRange(20, 30);  // clamps the position without an event
  EXPECT_EQ(slider.position(), 20);
  EXPECT_EQ(spy.count(), 0);

  slider.show();
  slider.setFocus();
  QTest::keyClick(&slider, Qt::Key_Right);
  EXPECT_EQ(slider.position(), 21);
  EXPECT_EQ(spy.count(), 1);
  slider.triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(spy.count(), 2);
}

TEST(WholeNumberEdit, FiltersTypingAndRewritesOnFocusOut) {
  QWidget window;
  auto* edit = new WholeNumberEdit(&window);
  window.show();
  QSignalSpy changes(edit, &QLineEdit::textChanged);

  edit->setFocus();
  QTest::keyClicks(edit, QStringLiteral("1a2-"));
  EXPECT_EQ(edit->text(), QStringLiteral("12-"));
  EXPECT_EQ(changes.count(), 3);  // "1", "12", "12-": the letter changes nothing
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), QStringLiteral("12"));

  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {{"007", "7"},
                        {"0", ""},
                        {"-", ""},
                        {"", ""},
                        {"3a", "3"},
                        {"-08", "-8"},
                        {"99999999999", "2147483647"},
                        {"-99999999999", "-2147483648"}};
  for (const Case& c : cases) {
    edit->setText(QString::fromUtf8(c.before));  // pasted text is not filtered
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(edit, &focusOut);
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.after)) << c.before;
  }
}

TEST(FormRuntime, ExitRoutineRunsOnceAndExitFacilityEndsProcess) {
  test::FakeExit exit;
  Services services;
  services.exit = &exit;
  FormRuntime runtime(services);
  int runs = 0;
  runtime.registerExitRoutine([&] { ++runs; });
  runtime.exitProgram(0);
  runtime.runExitRoutine();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(runtime.exitRequested());
  ASSERT_EQ(exit.codes.size(), 1u);
  EXPECT_EQ(exit.codes[0], 0);
}

TEST(FormRuntime, DelayWithEventsLetsTimersTick) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  FormRuntime::delayWithEvents(120);
  EXPECT_GT(ticks, 2);
}

class ProbeWindow : public FormWindow {
 public:
  int createdCount = 0;
  int activatedCount = 0;
  int sizeChanges = 0;
  bool allowClose = true;
  int closeAsks = 0;

 protected:
  void created() override { ++createdCount; }
  void firstActivated() override { ++activatedCount; }
  bool canBeClosed() override {
    ++closeAsks;
    return allowClose;
  }
  void sizeChanged() override { ++sizeChanges; }
};

TEST(FormWindow, EventsFireAsTheProgramExpects) {
  ProbeWindow w;
  w.resize(200, 100);
  w.load();
  EXPECT_EQ(w.createdCount, 1);
  ASSERT_TRUE(test::waitFor([&] { return w.activatedCount > 0; }));
  w.activateWindow();
  w.hide();
  w.show();
  test::spin(50);
  EXPECT_EQ(w.activatedCount, 1);

  const int before = w.sizeChanges;
  w.resize(300, 150);
  EXPECT_GT(w.sizeChanges, before);

  w.allowClose = false;
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  w.setEscCloses(true);
  w.allowClose = true;
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.closeAsks, 2);
}

TEST(FormWindow, BackgroundPictureStretchedOverClientArea) {
  FormWindow w;
  w.resize(80, 60);
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  picture.setPixel(3, 3, qRgb(0, 0, 255));
  w.setBackgroundImage(picture);
  const QImage shot = w.grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(Qt::red));
  EXPECT_EQ(QColor(shot.pixel(78, 58)), QColor(Qt::blue));

  w.setBackgroundPicture(QByteArray("not a picture"));
  EXPECT_TRUE(w.backgroundImage().isNull());
}

TEST(Canvas, CentresShrinksAndTiles) {
  QImage big(400, 200, QImage::Format_RGB32);
  big.fill(Qt::green);
  Canvas centred(Canvas::PictureMode::CentredShrink);
  centred.resize(200, 200);
  centred.setPictureImage(big);
  QImage shot = centred.grab().toImage();
  // 400 x 200 shrunk to 200 x 100, centred vertically.
  EXPECT_EQ(QColor(shot.pixel(100, 100)), QColor(Qt::green));
  EXPECT_NE(QColor(shot.pixel(100, 20)), QColor(Qt::green));

  QImage small(2, 2, QImage::Format_RGB32);
  small.fill(Qt::black);
  small.setPixel(0, 0, qRgb(255, 255, 255));
  Canvas tiled(Canvas::PictureMode::Tiled);
  tiled.resize(6, 6);
  tiled.setPictureImage(small);
  shot = tiled.grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(0, 0)), QColor(Qt::white));
  EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(Qt::white));
  EXPECT_EQ(QColor(shot.pixel(3, 3)), QColor(Qt::black));
}

}  // namespace
}  // namespace movarix
