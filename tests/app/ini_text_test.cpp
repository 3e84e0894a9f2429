// The INI reader gives what QSettings gives for the same file: the same keys, the same values as
// text (a list joined with commas), and a format error for the same files.

#include "app/ini_text.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace movarix {
namespace {

// A value of QSettings as text, a list joined with commas, as the settings reader takes it.
QString textOf(const QVariant& v) {
  return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(','))
                                              : v.toString();
}

TEST(IniText, ReadsAsQSettingsReads) {
  QFile sample(QStringLiteral(MOVARIX_SOURCE_DIR "/resources/movarix.ini"));
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  const QByteArray cases[] = {
      sample.readAll(),
      "a=1\nb = two words \n\tc\t=\t3\t\n",
      "[General]\na=1\n[Other]\nb=2\n[general]\nc=3\n[%General]\nd=4\n[ Spaced ]\ne=5\n",
      "x=0\n[Sec%20tion]\ny=1\n[A\\B]\nz=2\n",
      "; comment\na=1 ; after\n;b=2\nc=x;y\n   ; indented\nd=\"in;quotes\"\n",
      "a=\" spaced \"\nb=\"x,y\",z\nc=\"\"\"q\"\"\"\nd=\"two\nlines\"\ne=\"\"\n",
      "a=1,2 , 3\nb=,\nc=x,\nd= , \ne=\"a\" , b\n",
      "a=tab\\there\nb=\\x41\\102c\nc=back\\\\slash\nd=line\\\ncontinued\ne=\\q\\\"\nf=end\\",
      "a=\\x4g\nb=\\777\nc=\\xffff41\nd=\\a\\b\\f\\v\\?\\'\n",
      "a=1\r\nb=2\r\n[S]\r\nc=3\r\nd=x\\\r\ny\r\n",
      "\xef\xbb\xbf"
      "a=1\n",
      "my%20key=1\nsub\\key=2\n%U0041b=3\n%zz=4\n%4=5\nk%=6\n",
      "a=@@at\nb=@ByteArray(bytes)\nc=@Invalid()\nd=@String(s)\ne=@@x,y\nf=@ByteArray(x),y\n"
      "g=@Rect(1 2 3 4)\nh=@nothing\n",
      "a=\xe6\x97\xa5\xe6\x9c\xac\nb=\"\xe5\xbc\x95\xe7\x94\xa8\" \n",
      "a=1\na=2\n[S]\nb=1\n[T]\nb=2\n[S]\nb=3\n",
      "a=\nb=   \nc= = \nd==\n",
      "k=\x1b[31m\x07\x01\n",
      "source=http://cam:pw@10.0.0.5/a,b\nonAlarm=/bin/a,b c\n",
      "a=1\nno equals here\n",
      "[broken\na=1\n",
      "\n\n   \n",
      "",
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("t.ini"));
  int compared = 0;
  for (const QByteArray& text : cases) {
    SCOPED_TRACE(text.left(200).toStdString());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    const QSettings qt(path, QSettings::IniFormat);
    const IniText ours = readIniText(text);
    ASSERT_EQ(ours.ok, qt.status() == QSettings::NoError);
    if (!ours.ok) continue;
    QStringList keys;
    for (const auto& [key, value] : ours.values) keys << key;
    QStringList qtKeys = qt.allKeys();
    qtKeys.sort();
    EXPECT_EQ(keys, qtKeys);
    for (const auto& [key, value] : ours.values) {
      EXPECT_EQ(value.text, textOf(qt.value(key))) << key.toStdString();
      ++compared;
    }
  }
  EXPECT_GE(compared, 70);  // every row was read, none skipped by mistake
}

// The text after "=" as written, for a command line whose quotes group words.
TEST(IniText, KeepsTheRawValue) {
  const IniText ini =
      readIniText("onAlarm = \"/my dir/on alarm.sh\" \"\"\"q\"\"\" a,b \nnext=1\n[S]\nk=v\n");
  ASSERT_TRUE(ini.ok);
  ASSERT_EQ(ini.values.count(QStringLiteral("onAlarm")), 1u);
  EXPECT_EQ(ini.values.at(QStringLiteral("onAlarm")).raw,
            QStringLiteral("\"/my dir/on alarm.sh\" \"\"\"q\"\"\" a,b"));
  EXPECT_EQ(ini.values.at(QStringLiteral("S/k")).raw, QStringLiteral("v"));
}

}  // namespace
}  // namespace movarix
