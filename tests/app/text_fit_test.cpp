// Every text of both windows fits its control at the form's sizes, in the font it is drawn in:
// each label, button and check box is measured with QFontMetrics against its rectangle (word-
// wrapped where the control wraps), with the texts the program writes at run time at their
// longest. A text that does not fit is cut or hidden on screen.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTextDocumentFragment>
#include <map>
#include <vector>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "playback/playback_window.h"
#include "support/fakes.h"
#include "support/form_controls.h"

namespace movarix {
namespace {

// Where a text does not fit, and why; empty when it fits.
QString misfit(QWidget* w, const QString& shown) {
  const QFontMetrics fm(w->font());
  const int h = w->height();
  auto outOfBounds = [&](const QRect& area, int lineTop, const QString& text) -> QString {
    const QRect ink = fm.tightBoundingRect(text);
    const int width = std::max(fm.horizontalAdvance(text), ink.right() + 1);
    const int inkTop = lineTop + fm.ascent() + ink.top();
    const int inkBottom = lineTop + fm.ascent() + ink.bottom();
    if (width > area.width()) {
      return QStringLiteral("%1 px wide in %2 px").arg(width).arg(area.width());
    }
    if (inkTop < 0 || inkBottom >= h) {
      return QStringLiteral("ink rows %1..%2 outside 0..%3").arg(inkTop).arg(inkBottom).arg(h - 1);
    }
    return {};
  };

  if (auto* label = qobject_cast<QLabel*>(w)) {
    const QString text = label->textFormat() == Qt::RichText || Qt::mightBeRichText(shown)
                             ? QTextDocumentFragment::fromHtml(shown).toPlainText()
                             : shown;
    const QRect area = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                      -label->margin(), -label->margin());
    if (label->wordWrap() || text.contains(u'\n')) {
      const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
      const QRect used = fm.boundingRect(QRect(0, 0, area.width(), 100000), flags, text);
      if (used.width() > area.width() || used.height() > area.height()) {
        return QStringLiteral("%1 x %2 px of lines in %3 x %4 px")
            .arg(used.width())
            .arg(used.height())
            .arg(area.width())
            .arg(area.height());
      }
      return {};
    }
    return outOfBounds(area, area.top(), text);
  }
  QStyleOptionButton option;
  option.initFrom(w);
  option.text = shown;
  QStyle::SubElement contents = QStyle::SE_PushButtonContents;
  if (qobject_cast<QCheckBox*>(w)) contents = QStyle::SE_CheckBoxContents;
  const QRect area = w->style()->subElementRect(contents, &option, w);
  return outOfBounds(area, area.top() + (area.height() - fm.height()) / 2, shown);
}

// Checks the text every control shows now and the other texts it may be given.
void expectAllFit(QWidget* window, const std::map<QString, QStringList>& runtimeTexts) {
  std::vector<QWidget*> controls;
  for (QLabel* l : window->findChildren<QLabel*>()) controls.push_back(l);
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) controls.push_back(b);
  ASSERT_FALSE(controls.empty());
  for (QWidget* w : controls) {
    QStringList texts;
    if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
    const auto more = runtimeTexts.find(w->objectName());
    if (more != runtimeTexts.end()) texts += more->second;
    for (const QString& text : texts) {
      if (text.isEmpty()) continue;
      const QString why = misfit(w, text);
      EXPECT_TRUE(why.isEmpty()) << w->objectName().toStdString() << " \"" << text.toStdString()
                                 << "\" in " << w->font().family().toStdString() << " "
                                 << w->font().pixelSize() << " px: " << why.toStdString();
    }
  }
}

TEST(TextsFit, MonitorWindow) {
  test::AppWorld world;
  MonitorWindow window(*world.ctx);
  window.show();
  const std::map<QString, QStringList> runtime = {
      // The slider labels at their longest, the motion strength at its widest (every pixel of
      // the picture counted, either way), the recording button's captions.
      {QStringLiteral("标签4"), {QStringLiteral("过滤噪点: 255"), QStringLiteral("过滤噪点: 50")}},
      {QStringLiteral("标签3"), {QStringLiteral("允许噪点:500"), QStringLiteral("允许噪点:1")}},
      {QStringLiteral("标签1"), {QStringLiteral("-88704"), QStringLiteral("88704")}},
      {QStringLiteral("录像_按钮"),
       {QStringLiteral("停止录像"), QStringLiteral("开始录像"), QStringLiteral("8640000")}},
  };
  expectAllFit(&window, runtime);

  // The nine blanks of the recording-time caption leave room for the edit box: the text before
  // them ends left of the box, 分钟 starts right of it.
  const QLabel* caption = test::control<QLabel>(window, "标签9");
  const QFontMetrics fm(caption->font());
  const QString text = caption->text();
  const int before = fm.horizontalAdvance(text.left(text.indexOf(u' ')));
  const int minutesAt = fm.horizontalAdvance(text.left(text.indexOf(QStringLiteral("分钟"))));
  const QRect box = test::control<QLineEdit>(window, "录像时间_编辑框")->geometry();
  EXPECT_LE(caption->x() + before, box.left()) << "录像时间： runs under the edit box";
  EXPECT_GE(caption->x() + minutesAt, box.right() + 1) << "分钟 hides behind the edit box";
}

TEST(TextsFit, PlaybackWindow) {
  test::AppWorld world;
  PlaybackWindow window(PlaybackLinks{&world.ctx->database, &world.ctx->playback,
                                      &world.ctx->runtime, &world.keys, QString()},
                        {});
  window.show();
  expectAllFit(&window, {{QStringLiteral("全屏播放_按钮"), {QStringLiteral("退出全屏")}}});
}

}  // namespace
}  // namespace movarix
