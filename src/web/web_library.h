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

#include "recording/alarm_episodes.h"

namespace movarix {

// The most rows one answer of span() holds; a longer span is asked for again from the answer's
// "next" record. 2000 rows are 400 s of playing at the player's pace, some 100 KB of JSON.
inline constexpr int kMaxSpanRows = 2000;
// The most alarms one answer of alarms() lists, the newest; "total" says how many the day had.
// Ten alarms a second for a few minutes, as a busy room gives, stays within it.
inline constexpr int kMaxAlarmsListed = 2000;
// The most episodes one answer of episodes() lists, newest first; "next" asks for the older
// ones. A screen holds a dozen cards; a busy day some hundreds of episodes.
inline constexpr int kMaxEpisodesListed = 100;
// The most days days() lists (ten years); each costs a few reads, never a scan of the rows.
inline constexpr int kMaxDaysListed = 3660;
// Thumbnails are at most this wide (and never wider than the picture).
inline constexpr int kThumbnailWidth = 160;
// The thumbnails kept once made: a day's page of them, some 5 KB each.
inline constexpr int kThumbnailCacheEntries = 256;
// The player shows one row per tick of its timer, whose period is 200 ms at the speed it
// starts with (playback's kMiddleSpeedPeriodMs): each row of a span plays this long at 1x.
inline constexpr int kSpanRowPeriodMs = 200;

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
  //   "alarms":[{"record":123,"time":"2026-12-14T14:07:09"},...] newest first, "total":N,
  //   "first":R,"last":S} (the day's first and last records; 0 and -1 for a day without rows).
  // The minutes with alarms only, counted as movarix-rows --timeline counts them.
  virtual WebAnswer alarms(QDate day) = 0;
  // GET /api/episodes?day=YYYY-MM-DD[&before=R] -> the day's alarm rows grouped into episodes
  //   (recording/alarm_episodes.h, with the library's gap): {"day","minutes","total","first",
  //   "last"} as alarms() gives them, "episodes":[{"record":R (its first alarm row, whose
  //   picture stands for it),"last":S (its last alarm row),"start":"2026-12-14T14:07:09",
  //   "end":...,"seconds":length,"alarms":N (its alarm rows),"label":null (what a detector saw
  //   in it, once one tells)},...] newest first, at most kMaxEpisodesListed, from the newest that
  //   starts before record R when before is given; "next":K when older ones remain (ask again
  //   with before=K); "episodesTotal":E, "gapSeconds":G. One pass over the day's rows.
  virtual WebAnswer episodes(QDate day, std::int64_t before) = 0;
  // GET /api/picture/<record> -> image/jpeg, the row's own bytes; 404 for a row without one.
  virtual WebAnswer picture(std::int64_t record) = 0;
  // GET /api/thumb/<record> -> image/jpeg, at most 160 px wide.
  virtual WebAnswer thumbnail(std::int64_t record) = 0;
  // GET /api/span?from=N&to=M -> {"from":N,"to":M,"rows":[{"record":N,"time":"..."|null,
  //   "elapsed":1.5|null (时长),"at":ms from the answer's first row,"picture":true},...],
  //   "periodMs":200} with at most kMaxSpanRows rows; "next":K when rows after them remain
  //   (ask again from K: its "at" counts from K). Each row plays at its "at" as the player
  //   plays it: one row a tick, a quiet row keeping the picture before it. 404 for a span
  //   holding no record.
  virtual WebAnswer span(std::int64_t from, std::int64_t to) = 0;
};

}  // namespace movarix

#include <memory>
namespace movarix {
// The library over the recording database at dbPath, read-only. Alarms closer together than
// episodeGapMs (at least a second) are one episode.
std::unique_ptr<WebLibrary> makeRecordingLibrary(const QString& dbPath,
                                                 std::int64_t episodeGapMs = kPageEpisodeGapMs);
}  // namespace movarix
