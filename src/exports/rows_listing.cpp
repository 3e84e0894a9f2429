#include "exports/rows_listing.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <map>

#include "recording/recording_reader.h"
#include "recording/recording_store.h"

namespace movarix {
namespace {

void printError(const QString& text) {
  std::fprintf(stderr, "movarix-rows: %s\n", text.toUtf8().constData());
}

QByteArray cleanText(const QString& text) {
  QByteArray bytes = text.toUtf8();
  bytes.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
  return bytes;
}

// Writes a picture to a new file at path. NewOnly creates the file exclusively: it fails on
// anything already there, a symbolic link included (dangling or not), so a link planted in the
// folder is never followed and no file is replaced. A picture not written completely, up to
// the flush at close, is removed again.
bool writePicture(const QString& path, const QByteArray& picture, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    *error = file.errorString();
    return false;
  }
  const bool written = file.write(picture) == picture.size() && file.flush();
  file.close();
  if (written && file.error() == QFileDevice::NoError) return true;
  *error = file.errorString();
  file.remove();
  return false;
}

// The fields of record n, or false after reporting what could not be read.
struct Row {
  QString indicator;
  QString date;
  QString duration;
  QByteArray picture;
};

bool readRow(TableDatabase& db, int n, Row& row) {
  db.goTo(n);
  const auto readError = [&](const QString& field) {
    if (db.errorText().isEmpty()) return false;
    printError(QStringLiteral("record %1: cannot read %2: %3").arg(n).arg(field, db.errorText()));
    return true;
  };
  row.indicator = db.readField(kIndicatorField).text;
  if (readError(kIndicatorField)) return false;
  row.date = db.readField(kDateField).text;
  if (readError(kDateField)) return false;
  row.duration = db.readField(kDurationField).text;
  if (readError(kDurationField)) return false;
  row.picture = db.readField(kPictureField).bytes;
  return !readError(kPictureField);
}

// The objects found in each listed record, as the listing's last column shows them: label and
// score, best first, separated by commas ("person 0.87, cat 0.61").
std::map<int, QByteArray> foundTexts(TableDatabase& db, int from, int to) {
  std::map<int, QByteArray> texts;
  std::vector<FoundInRecord> found;
  if (!db.foundIn(from, to, &found)) {
    printError(QStringLiteral("cannot read the objects found: %1").arg(db.errorText()));
    return texts;
  }
  for (const FoundInRecord& f : found) {
    QByteArray& text = texts[f.record];
    if (!text.isEmpty()) text += ", ";
    text += cleanText(f.label) + ' ' + QByteArray::number(f.score, 'f', 2);
  }
  return texts;
}

}  // namespace

int listRows(TableDatabase& db, const RowsListingRequest& request) {
  const bool exporting = !request.exportDir.isEmpty();
  if (exporting && !QDir().mkpath(request.exportDir)) {
    printError(QStringLiteral("cannot make the folder %1").arg(request.exportDir));
    return 1;
  }
  std::fputs("record\tindicator\tdate\tduration\tpicture_bytes\tfound\n", stdout);
  const int last = std::min(request.to, db.recordCount());
  const std::map<int, QByteArray> found = foundTexts(db, request.from, last);
  int failures = 0;
  for (int n = std::max(request.from, 1); n <= last; ++n) {
    Row row;
    if (!readRow(db, n, row)) {
      ++failures;
      continue;
    }
    const auto objects = found.find(n);
    std::fprintf(stdout, "%d\t%s\t%s\t%s\t%lld\t%s\n", n, cleanText(row.indicator).constData(),
                 cleanText(row.date).constData(), cleanText(row.duration).constData(),
                 static_cast<long long>(row.picture.size()),
                 objects == found.end() ? "" : objects->second.constData());
    if (!exporting || !isPictureRow(row.indicator) || row.picture.isEmpty()) continue;
    const QString path = QDir(request.exportDir).filePath(QStringLiteral("%1.jpg").arg(n));
    QString error;
    if (!writePicture(path, row.picture, &error)) {
      printError(QStringLiteral("cannot write %1: %2").arg(path, error));
      ++failures;
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    printError(QStringLiteral("cannot write the listing"));
    return 1;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace movarix
