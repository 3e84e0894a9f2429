// Arbitrary bytes as a database file: opening either fails and leaves the file as it was, or
// works and every field of every record reads without a crash.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "recording/table_database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("fuzz.edb"));
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    QFile::remove(path + QLatin1String(suffix));
  }
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return 0;
    file.write(bytes);
  }
  movarix::TableDatabase db;
  if (db.open(path)) {
    const int count = db.recordCount();
    db.goFirst();
    for (int i = 0; i < count && i < 64 && !db.isAfterLast(); ++i) {
      for (const char* field : {"指示", "日期", "内容", "时长", "other"}) {
        (void)db.readField(QString::fromUtf8(field));
      }
      db.skip();
    }
    db.goTo(count + 5);
    db.goTo(0);
    db.close();
  } else {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.readAll() != bytes) __builtin_trap();
  }
  return 0;
}
