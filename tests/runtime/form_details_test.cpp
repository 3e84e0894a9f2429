// Details of the form runtime a user meets: timers that never tick early, a recording limit
// beyond the 64-bit range that saturates, and input-method text in the whole-number boxes.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QWindow>
#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "runtime/form_widgets.h"
#include "runtime/text_number.h"
#include "support/fakes.h"

namespace movarix {
namespace {

// Timers of a second started at moments spread over more than half a second: Qt's coarse
// timers move their wake-up to a nearby half second, up to 5% early, so several of these would
// tick before 1,000 ms had passed if form timers were coarse. Lower bounds only: a loaded
// machine makes ticks late, never early.
TEST(FormTimer, FirstTickNeverComesBeforeItsPeriod) {
  constexpr int kTimers = 8;
  constexpr qint64 kPeriodNs = 1'000'000'000;
  std::vector<std::unique_ptr<FormTimer>> timers;
  std::vector<QElapsedTimer> started(kTimers);
  std::vector<qint64> firstTickNs(kTimers, -1);
  for (int i = 0; i < kTimers; ++i) {
    timers.push_back(std::make_unique<FormTimer>());
    FormTimer* timer = timers.back().get();
    QObject::connect(timer, &FormTimer::tick, [&, i] {
      if (firstTickNs[i] < 0) firstTickNs[i] = started[i].nsecsElapsed();
    });
    started[i].start();
    timer->setPeriod(1000);
    test::spin(67);
  }
  ASSERT_TRUE(test::waitFor([&] {
    for (qint64 ns : firstTickNs) {
      if (ns < 0) return false;
    }
    return true;
  }));
  for (int i = 0; i < kTimers; ++i) {
    EXPECT_GE(firstTickNs[i], kPeriodNs)
        << "timer " << i << " ticked after " << firstTickNs[i] / 1e6 << " ms";
  }
}

// The strength's label paints numbers from glyphs laid out once: pixel for pixel what a plain
// label paints, at the form's size and at another, after a change of font too; other text goes
// the plain label's way.
TEST(NumberLabel, PaintsExactlyAsAPlainLabel) {
  QFont large(QStringLiteral("WenQuanYi Micro Hei"));
  large.setPixelSize(24);
  QFont small = large;
  small.setPixelSize(11);
  NumberLabel number{QString()};
  QLabel plain;
  for (QLabel* label : {static_cast<QLabel*>(&number), &plain}) {
    label->resize(88, 24);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(palette);
  }
  for (const QFont& font : {large, small}) {
    number.setFont(font);
    plain.setFont(font);
    for (const char* text : {"0", "-88704", "1234567890", "-", "", "12 3", "运动"}) {
      SCOPED_TRACE(std::string(text) + " at " + std::to_string(font.pixelSize()) + " px");
      number.setText(QString::fromUtf8(text));
      plain.setText(QString::fromUtf8(text));
      EXPECT_EQ(number.grab().toImage(), plain.grab().toImage());
    }
  }
}

TEST(SaturatingTruncate, TruncatesTowardZeroWithinTheRangeAndSaturatesBeyond) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    double value;
    std::int64_t result;
  };
  const Case cases[] = {
      {0.0, 0},
      {59.999, 59},
      {-59.999, -59},
      {120.0, 120},
      // The largest double below 2^63 still converts exactly.
      {9223372036854774784.0, 9223372036854774784},
      {9223372036854775808.0, kMax},  // 2^63: one beyond the range
      {5.999999999999999e20, kMax},   // a 20-digit limit in minutes times 60
      {1e300, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
      {-9223372036854775808.0, kMin},  // -2^63 is in the range
      {-9223372036854777856.0, kMin},  // the next double below it is not
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(saturatingTruncate(c.value), c.result) << c.value;
}

// A committed input-method string is typed text: only its digits and minus signs get in, at the
// cursor, and a commit with nothing allowed changes nothing.
TEST(WholeNumberEdit, FiltersCommittedInputMethodText) {
  struct Case {
    const char* before;
    const char* commit;
    const char* after;
  };
  const Case cases[] = {
      {"2", "汉a", "2"}, {"2", "3", "23"}, {"2", "汉1a-2", "21-2"},
      {"", "５", ""},    {"7", "", "7"},   {"1", "-", "1-"},
  };
  QWidget window;
  auto* edit = new WholeNumberEdit(&window);
  window.show();
  for (const Case& c : cases) {
    edit->setText(QString::fromUtf8(c.before));
    QSignalSpy changes(edit, &QLineEdit::textChanged);
    QInputMethodEvent event(QString(), {});
    event.setCommitString(QString::fromUtf8(c.commit));
    QCoreApplication::sendEvent(edit, &event);
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.after)) << c.commit;
    EXPECT_EQ(changes.count(), qstrcmp(c.before, c.after) == 0 ? 0 : 1) << c.commit;
  }
  // While composing, the input method shows its pre-edit text; only a commit changes the text.
  edit->setText(QStringLiteral("4"));
  QInputMethodEvent composing(QStringLiteral("han"), {});
  QCoreApplication::sendEvent(edit, &composing);
  QInputMethodEvent committed(QString(), {});
  committed.setCommitString(QStringLiteral("汉"));
  QCoreApplication::sendEvent(edit, &committed);
  EXPECT_EQ(edit->text(), QStringLiteral("4"));
}

// Switching always-on-top tells the shown window its new hint; it keeps its native window (a
// new one would have a new identity on the screen, and whatever held the old one would lose
// it) and stays shown.
// Counts the events of the kinds given that reach the object it watches.
class EventCounter : public QObject {
 public:
  explicit EventCounter(std::vector<QEvent::Type> types) : types_(std::move(types)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (std::find(types_.begin(), types_.end(), event->type()) != types_.end()) ++count;
    return false;
  }
  int count = 0;

 private:
  std::vector<QEvent::Type> types_;
};

TEST(FormWindowOnTop, KeepsItsNativeWindowAndStaysShown) {
  FormWindow window;
  EventCounter hiddenOrRemade({QEvent::Hide, QEvent::WinIdChange});
  window.resize(200, 100);
  window.setAlwaysOnTop(true);  // before it exists: only the flags
  EXPECT_TRUE(window.alwaysOnTop());
  window.show();
  ASSERT_TRUE(window.windowHandle());
  EXPECT_TRUE(window.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
  const WId native = window.winId();
  window.installEventFilter(&hiddenOrRemade);
  for (const bool on : {false, true, false}) {
    window.setAlwaysOnTop(on);
    EXPECT_EQ(window.alwaysOnTop(), on);
    EXPECT_EQ(bool(window.windowHandle()->flags() & Qt::WindowStaysOnTopHint), on);
    EXPECT_EQ(window.winId(), native);
    EXPECT_TRUE(window.isVisible());
  }
  EXPECT_EQ(hiddenOrRemade.count, 0);
}

}  // namespace
}  // namespace movarix
