#pragma once
// The INI text of QSettings::IniFormat, read from bytes in memory: QSettings reads only by file
// name, so a file opened and checked once (runtime/file_read_once.h) is parsed from the bytes
// of that one read. Keys and values come out as QSettings hands them back: a key of a section
// other than [General] as "Section/key", %XX and %UXXXX escapes in keys decoded, a value
// unquoted and unescaped, and a value with a comma outside quotes (a list in QSettings) joined
// again with commas. Typed values ("@Variant(...)", "@Rect(...)") are no text and come out
// empty; "@@" stands for one "@".

#include <QByteArray>
#include <QString>
#include <map>

namespace movarix {

struct IniValue {
  QString text;  // as above
  QString raw;   // the text after "=" as written, blanks around it removed
};

struct IniText {
  // False where QSettings reports a format error (a "[" without "]"); a line without "=" is
  // left out.
  bool ok = true;
  // By key; a key given twice keeps its last value.
  std::map<QString, IniValue> values;
};

IniText readIniText(const QByteArray& bytes);

}  // namespace movarix
