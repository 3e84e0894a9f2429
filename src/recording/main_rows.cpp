// movarix-rows: lists the rows of a recording database and can export its pictures.
//
//   movarix-rows [--from N] [--to M] [--export DIR] DATABASE
//
// Prints a header line and one tab-separated line per row: record number, indicator, date,
// duration and the size of the picture in bytes. With --export, each picture row's JPEG is
// also written as DIR/<record number>.jpg. The database is only read. Exit code 0 on success,
// 1 when the database cannot be read or a picture cannot be written, 2 for a wrong command line.
//
//   movarix-rows [--from N] [--to M] --video FILE.mkv | --timeline FILE.png DATABASE
//
// writes the picture rows as a video, or the alarms per minute as a bar chart, instead of the
// list (see rows_exports.h).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "recording/rows_exports.h"
#include "recording/table_database.h"

namespace {

using movarix::FieldType;
using movarix::TableDatabase;

const QString kIndicator = QStringLiteral("指示");
const QString kDate = QStringLiteral("日期");
const QString kContent = QStringLiteral("内容");
const QString kDuration = QStringLiteral("时长");

void printError(const QString& text) {
  std::fprintf(stderr, "movarix-rows: %s\n", text.toUtf8().constData());
}

int usage(const QString& problem) {
  printError(problem);
  std::fprintf(stderr,
               "usage: movarix-rows [--from N] [--to M] [--export DIR] DATABASE\n"
               "       movarix-rows [--from N] [--to M] [--video FILE.mkv] [--timeline FILE.png]"
               " DATABASE\n");
  return 2;
}

struct Options {
  QString database;
  QString exportDir;
  QString videoPath;
  QString timelinePath;
  int from = 1;
  int to = INT_MAX;
};

// Returns 0 when the arguments are good, else the exit code after a message.
int parse(const QStringList& args, Options& options) {
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool takesValue =
        a == "--from" || a == "--to" || a == "--export" || a == "--video" || a == "--timeline";
    if (takesValue && i + 1 >= args.size()) return usage(a + " needs a value");
    if (a == "--from" || a == "--to") {
      bool ok = false;
      const int n = args[++i].toInt(&ok);
      if (!ok || n < 0) return usage(a + " needs a record number");
      (a == "--from" ? options.from : options.to) = n;
    } else if (a == "--export") {
      options.exportDir = args[++i];
    } else if (a == "--video" || a == "--timeline") {
      (a == "--video" ? options.videoPath : options.timelinePath) = args[++i];
    } else if (a.startsWith("--")) {
      return usage("unknown option " + a);
    } else if (options.database.isEmpty()) {
      options.database = a;
    } else {
      return usage("more than one database given");
    }
  }
  if (options.database.isEmpty()) return usage("no database given");
  return 0;
}

// The four recording fields with their types, whatever else the database has.
bool isRecording(const TableDatabase& db) {
  const struct {
    const QString& name;
    FieldType type;
  } wanted[] = {{kIndicator, FieldType::Text},
                {kDate, FieldType::Text},
                {kContent, FieldType::Bytes},
                {kDuration, FieldType::Text}};
  const auto fields = db.fields();
  for (const auto& w : wanted) {
    bool found = false;
    for (const auto& f : fields) {
      found =
          found || (QString::compare(f.name, w.name, Qt::CaseInsensitive) == 0 && f.type == w.type);
    }
    if (!found) return false;
  }
  return true;
}

QByteArray cleanText(const QString& text) {
  QByteArray bytes = text.toUtf8();
  bytes.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // The timeline's labels need fonts, which come with a QGuiApplication; the tool never shows a
  // window, so it needs no display either.
  bool drawsTimeline = false;
  for (int i = 1; i < argc; ++i)
    drawsTimeline = drawsTimeline || !std::strcmp(argv[i], "--timeline");
  if (drawsTimeline) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::unique_ptr<QCoreApplication> app =
      drawsTimeline ? std::make_unique<QGuiApplication>(argc, argv)
                    : std::make_unique<QCoreApplication>(argc, argv);
  Options options;
  if (const int code = parse(QCoreApplication::arguments(), options)) return code;

  if (!QFileInfo(options.database).isFile()) {
    printError(QStringLiteral("no database file at %1").arg(options.database));
    return 1;
  }
  TableDatabase db;
  if (!db.open(options.database)) {
    printError(QStringLiteral("%1 is not a recording database (%2)")
                   .arg(options.database, db.errorText()));
    return 1;
  }
  if (!isRecording(db)) {
    printError(QStringLiteral("%1 is a table database without the recording fields")
                   .arg(options.database));
    return 1;
  }
  if (!options.videoPath.isEmpty() || !options.timelinePath.isEmpty()) {
    return movarix::runRowsExports(
        db, {options.database, options.videoPath, options.timelinePath, options.from, options.to});
  }
  if (!options.exportDir.isEmpty() && !QDir().mkpath(options.exportDir)) {
    printError(QStringLiteral("cannot make the folder %1").arg(options.exportDir));
    return 1;
  }

  std::fputs("record\tindicator\tdate\tduration\tpicture_bytes\n", stdout);
  const int last = std::min(options.to, db.recordCount());
  int failures = 0;
  for (int n = std::max(options.from, 1); n <= last; ++n) {
    db.goTo(n);
    const QString indicator = db.readField(kIndicator).text;
    const QString date = db.readField(kDate).text;
    const QString duration = db.readField(kDuration).text;
    const QByteArray picture = db.readField(kContent).bytes;
    std::fprintf(stdout, "%d\t%s\t%s\t%s\t%lld\n", n, cleanText(indicator).constData(),
                 cleanText(date).constData(), cleanText(duration).constData(),
                 static_cast<long long>(picture.size()));
    if (options.exportDir.isEmpty() || indicator != QLatin1String("1") || picture.isEmpty()) {
      continue;
    }
    QFile file(QDir(options.exportDir).filePath(QStringLiteral("%1.jpg").arg(n)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(picture) != picture.size()) {
      printError(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
      ++failures;
    }
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
