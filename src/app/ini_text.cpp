#include "app/ini_text.h"

#include <QStringList>

namespace movarix {
namespace {

// The bytes the line reader stops at, and those it skips before a line; as QSettings has them.
constexpr unsigned kBlank = 1;
constexpr unsigned kStop = 2;
unsigned kind(char c) {
  switch (c) {
    case '\t':
    case ' ':
      return kBlank;
    case '\n':
    case '\r':
      return kBlank | kStop;
    case '"':
    case ';':
    case '=':
    case '\\':
      return kStop;
    default:
      return 0;
  }
}

struct Line {
  qsizetype start = 0;
  qsizetype end = 0;
  qsizetype equals = -1;  // the first "=" outside quotes; -1: none
};

// The next line from pos on, comments (lines that begin with ";") skipped. A line goes on past
// an end of line inside double quotes or after a backslash; outside quotes a ";" ends it (the
// rest is a comment). False at the end of the text.
bool nextLine(const QByteArray& data, qsizetype& pos, Line& line) {
  const qsizetype size = data.size();
  bool quoted = false;
  line.equals = -1;
  qsizetype start = pos;
  while (start < size && (kind(data[start]) & kBlank)) ++start;
  qsizetype i = start;
  while (i < size) {
    const char c = data[i++];
    if (!(kind(c) & kStop)) continue;
    if (c == '=') {
      if (!quoted && line.equals < 0) line.equals = i - 1;
    } else if (c == '\n' || c == '\r') {
      if (i == start + 1) {
        ++start;
      } else if (!quoted) {
        --i;
        break;
      }
    } else if (c == '\\') {
      // The next byte is taken as it is; an escaped end of line joins the next line, CR LF and
      // LF CR counting as one.
      if (i < size) {
        const char next = data[i++];
        if (i < size && ((next == '\n' && data[i] == '\r') || (next == '\r' && data[i] == '\n')))
          ++i;
      }
    } else if (c == '"') {
      quoted = !quoted;
    } else if (i == start + 1) {  // ";" opening a line: a comment to its end
      while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
      while (i < size && (kind(data[i]) & kBlank)) ++i;
      start = i;
    } else if (!quoted) {
      --i;
      break;
    }
  }
  pos = i;
  line.start = start;
  line.end = i;
  return i > start;
}

// A key or section name: "\" stands for "/", %XX and %UXXXX for the character of that code.
QString unescapedKey(const QByteArray& bytes) {
  const QString key = QString::fromUtf8(bytes);
  QString out;
  out.reserve(key.size());
  qsizetype i = 0;
  while (i < key.size()) {
    const QChar c = key[i];
    if (c == QLatin1Char('\\')) {
      out += QLatin1Char('/');
      ++i;
      continue;
    }
    if (c == QLatin1Char('%') && i + 1 < key.size()) {
      const bool wide = key[i + 1] == QLatin1Char('U');
      const qsizetype first = i + (wide ? 2 : 1);
      const qsizetype digits = wide ? 4 : 2;
      if (first + digits <= key.size()) {
        bool ok = false;
        const ushort code = QStringView(key).mid(first, digits).toUShort(&ok, 16);
        if (ok) {
          out += QChar(code);
          i = first + digits;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// Removes blanks (spaces and tabs) from the end of text, not before index limit.
void chopBlanks(QString& text, qsizetype limit) {
  qsizetype n = text.size();
  while (n > limit && (text[n - 1] == QLatin1Char(' ') || text[n - 1] == QLatin1Char('\t'))) --n;
  text.truncate(n);
}

// A value: its parts (more than one when a comma stands outside quotes), each unquoted, with
// its C-like backslash escapes (\n, \t, \x41, \101, ...) decoded and the blanks around an
// unquoted part removed.
QStringList valueParts(QByteArrayView value) {
  QStringList parts;
  QString part;
  bool quoted = false;
  bool partQuoted = false;  // a quote has been met in this part: its blanks are kept
  qsizetype keep = 0;       // blanks at the end of part before this index are its own
  qsizetype i = 0;
  const qsizetype size = value.size();
  const auto skipBlanks = [&] {
    while (i < size && (value[i] == ' ' || value[i] == '\t')) ++i;
    keep = part.size();
  };
  skipBlanks();
  while (i < size) {
    const char c = value[i];
    if (c == '\\') {
      if (++i >= size) break;
      const char e = value[i++];
      static constexpr char kNamed[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                           {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                           {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
      bool named = false;
      for (const auto& n : kNamed) {
        if (e == n[0]) {
          part += QLatin1Char(n[1]);
          named = true;
          break;
        }
      }
      if (named) {
        keep = part.size();
        continue;
      }
      const auto hexDigit = [](char d) {
        return d >= '0' && d <= '9'   ? d - '0'
               : d >= 'a' && d <= 'f' ? d - 'a' + 10
               : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                      : -1;
      };
      if (e == 'x' && i < size && hexDigit(value[i]) >= 0) {
        char16_t code = 0;
        while (i < size && hexDigit(value[i]) >= 0)
          code = char16_t(code * 16 + hexDigit(value[i++]));
        part += QChar(code);
      } else if (e >= '0' && e <= '7') {
        char16_t code = char16_t(e - '0');
        while (i < size && value[i] >= '0' && value[i] <= '7')
          code = char16_t(code * 8 + (value[i++] - '0'));
        part += QChar(code);
      } else if ((e == '\n' || e == '\r') && i < size && (value[i] == '\n' || value[i] == '\r') &&
                 value[i] != e) {
        ++i;  // an escaped CR LF (or LF CR): joins the lines, as one
      }
      // Any other escaped byte (an end of line among them) is dropped.
      keep = part.size();
      continue;
    }
    if (c == '"') {
      ++i;
      partQuoted = true;
      quoted = !quoted;
      if (!quoted) skipBlanks();
      continue;
    }
    if (c == ',' && !quoted) {
      if (!partQuoted) chopBlanks(part, keep);
      parts << part;
      part.clear();
      partQuoted = false;
      ++i;
      skipBlanks();
      continue;
    }
    qsizetype j = i + 1;
    while (j < size && value[j] != '\\' && value[j] != '"' && value[j] != ',') ++j;
    part += QString::fromUtf8(value.sliced(i, j - i));
    i = j;
  }
  if (!partQuoted) chopBlanks(part, keep);
  parts << part;
  return parts;
}

// A part as text: typed values ("@Rect(...)") are none; "@@" stands for "@".
QString partText(const QString& part, bool* typed) {
  *typed = false;
  if (!part.startsWith(QLatin1Char('@'))) return part;
  if (part.startsWith(QLatin1String("@@"))) return part.mid(1);
  if (part.endsWith(QLatin1Char(')'))) {
    for (const char* wrapper : {"@ByteArray(", "@String("}) {
      if (part.startsWith(QLatin1String(wrapper))) {
        const qsizetype n = qsizetype(qstrlen(wrapper));
        return part.mid(n, part.size() - n - 1);
      }
    }
    *typed = true;
    return {};
  }
  return part;
}

QString valueText(const QStringList& parts) {
  bool typed = false;
  if (parts.size() == 1) return partText(parts.constFirst(), &typed);
  QStringList texts;
  for (const QString& part : parts) {
    // A list with a typed or wrapped member is a list of values, which is no text at all.
    if (part.startsWith(QLatin1Char('@')) && !part.startsWith(QLatin1String("@@"))) return {};
    texts << partText(part, &typed);
  }
  return texts.join(QLatin1Char(','));
}

}  // namespace

IniText readIniText(const QByteArray& bytes) {
  IniText ini;
  qsizetype pos = bytes.startsWith("\xef\xbb\xbf") ? 3 : 0;
  QString section;  // "" for [General] and before any section, else "Name/"
  Line line;
  while (nextLine(bytes, pos, line)) {
    const QByteArrayView text = QByteArrayView(bytes).sliced(line.start, line.end - line.start);
    if (text.front() == '[') {
      const qsizetype close = text.indexOf(']');
      if (close < 0) ini.ok = false;
      const QByteArray name =
          text.sliced(1, (close < 0 ? text.size() : close) - 1).trimmed().toByteArray();
      if (name.compare("general", Qt::CaseInsensitive) == 0) {
        section.clear();
      } else if (name.compare("%general", Qt::CaseInsensitive) == 0) {
        section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
      } else {
        section = unescapedKey(name) + QLatin1Char('/');
      }
      continue;
    }
    if (line.equals < 0) continue;  // no setting, and no error for QSettings either
    qsizetype keyEnd = line.equals;
    while (keyEnd > line.start && (bytes[keyEnd - 1] == ' ' || bytes[keyEnd - 1] == '\t')) --keyEnd;
    const QString key = section + unescapedKey(bytes.mid(line.start, keyEnd - line.start));
    const QByteArrayView value =
        QByteArrayView(bytes).sliced(line.equals + 1, line.end - line.equals - 1);
    ini.values[key] = IniValue{valueText(valueParts(value)), QString::fromUtf8(value).trimmed()};
  }
  return ini;
}

}  // namespace movarix
