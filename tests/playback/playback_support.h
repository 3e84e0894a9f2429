#pragma once
// What the playback tests share: recording databases written with the table database in a
// temporary folder, real JPEG pictures made with TurboJPEG, and colour checks on decoded
// pictures.

#include <turbojpeg.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "playback/playback_window.h"
#include "recording/recording_store.h"
#include "recording/table_database.h"
#include "support/fakes.h"
#include "support/jpeg_bytes.h"

namespace movarix::test {

// What a playback window works on, with faked services: the program's table database, the
// player's state and the path of the recording database to open.
struct PlayerWorld : FakeWorld {
  FormRuntime runtime{services};
  TableDatabase database;
  PlaybackState playback;
  QString dbPath;

  PlaybackLinks links() { return {&database, &playback, &runtime, &keys, dbPath}; }
};

// A JPEG file of the given size, quality 90, 4:4:4. With four colours the picture has four
// quadrants: top-left, top-right, bottom-left, bottom-right.
inline QByteArray makeJpeg(int width, int height, QColor topLeft, QColor topRight,
                           QColor bottomLeft, QColor bottomRight) {
  QImage image(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      const QColor c = bottom ? (right ? bottomRight : bottomLeft) : (right ? topRight : topLeft);
      image.setPixelColor(x, y, c);
    }
  }
  return test::jpegOf(image, TJSAMP_444, 90);
}

inline QByteArray makeJpeg(int width, int height, QColor colour) {
  return makeJpeg(width, height, colour, colour, colour, colour);
}

// True when the colours differ by at most tolerance in each component (JPEG is lossy).
inline bool near(QColor a, QColor b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

inline QColor centreOf(const QImage& image) {
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

// One row as the recording store writes it: indicator "1" with a picture, or a quiet row.
struct RecordedRow {
  QString indicator;
  QString date;
  QString duration;
  QByteArray picture;  // written only when not empty
};

inline RecordedRow pictureRow(int n, const QByteArray& jpeg) {
  return {QStringLiteral("1"), QStringLiteral("2024年3月5日14时7分%1秒").arg(n),
          QStringLiteral("%1.5").arg(n), jpeg};
}

inline RecordedRow quietRow(int n) {
  return {QString(),
          QStringLiteral("2024年3月5日14时7分%1秒").arg(n),
          QStringLiteral("%1.5").arg(n),
          {}};
}

// The date of row n as pictureRow and quietRow write it, followed by the pause hint and the
// duration: the title the player shows for that row.
inline QString titleOfRow(int n) {
  return QStringLiteral("2024年3月5日14时7分%1秒按空格暂停%1.5").arg(n);
}

// Appends the rows to the current database; false at the first failure.
inline bool appendRows(TableDatabase& db, const std::vector<RecordedRow>& rows) {
  for (const RecordedRow& r : rows) {
    if (!db.addRecord()) return false;
    if (!db.writeField(QStringLiteral("指示"), FieldValue::ofText(r.indicator))) return false;
    if (!db.writeField(QStringLiteral("日期"), FieldValue::ofText(r.date))) return false;
    if (!db.writeField(QStringLiteral("时长"), FieldValue::ofText(r.duration))) return false;
    if (!r.picture.isEmpty() &&
        !db.writeField(QStringLiteral("内容"), FieldValue::ofBytes(r.picture))) {
      return false;
    }
  }
  return true;
}

// Creates a recording database with the rows at path and leaves it closed in db.
inline bool writeRecording(TableDatabase& db, const QString& path,
                           const std::vector<RecordedRow>& rows) {
  if (!db.create(path, recordingSchema())) return false;
  if (!db.open(path)) return false;
  const bool ok = appendRows(db, rows);
  db.close();
  return ok;
}

}  // namespace movarix::test
