#pragma once
// The page's read-only answers about the recording: which days have rows, the alarms of a day
// with their counts a minute, pictures and thumbnails, and a span of rows to play. Each answer
// reads the recording database through the recording store on a connection of its own,
// read-only, while the recording goes on. Called on the server's threads; each call is whole in
// itself (no state shared between calls but a bounded thumbnail cache).

#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>

namespace movarix {

// One answer of the page's server: a status code, its content type and its body.
struct WebAnswer {
  int status = 200;
  QByteArray contentType;
  QByteArray body;
};

class WebLibrary {
 public:
  virtual ~WebLibrary() = default;
  // GET /api/days -> {"days":["2026-12-14",...]} newest first.
  virtual WebAnswer days() = 0;
  // GET /api/alarms?day=YYYY-MM-DD -> {"day":..., "minutes":[{"minute":"14:07","count":3},...],
  //   "alarms":[{"record":123,"time":"2026-12-14T14:07:09"},...] newest first}.
  virtual WebAnswer alarms(QDate day) = 0;
  // GET /api/picture/<record> -> image/jpeg, the row's own bytes; 404 for a row without one.
  virtual WebAnswer picture(std::int64_t record) = 0;
  // GET /api/thumb/<record> -> image/jpeg, at most 160 px wide.
  virtual WebAnswer thumbnail(std::int64_t record) = 0;
  // GET /api/span?from=N&to=M -> {"rows":[{"record":N,"time":"...","at":ms from the span's
  //   first row,"picture":true},...]}, at most a bounded number of rows an answer.
  virtual WebAnswer span(std::int64_t from, std::int64_t to) = 0;
};

}  // namespace movarix

#include <memory>
namespace movarix {
// The library over the recording database at dbPath, read-only.
std::unique_ptr<WebLibrary> makeRecordingLibrary(const QString& dbPath);
}  // namespace movarix
