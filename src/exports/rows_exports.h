#pragma once
// The exports of the rows tool (movarix-rows --video / --timeline): runs them on an open
// recording database, shows progress on standard error when it is a terminal, and prints one
// line per outcome.

#include <QString>
#include <climits>

#include "recording/table_database.h"

namespace movarix {

struct RowsExportRequest {
  QString databasePath;  // the file db has open, so that no export overwrites it
  QString videoPath;     // empty: no video
  QString timelinePath;  // empty: no timeline
  int from = 1;
  int to = INT_MAX;
};

// Writes the asked-for files from the current database of db. A failure prints one line
// "movarix-rows: <what went wrong>" on standard error and leaves no file behind; each file
// written gets one line on standard output. Returns the exit code: 0 when every export was
// written, else 1. The timeline needs a QGuiApplication.
int runRowsExports(TableDatabase& db, const RowsExportRequest& request);

}  // namespace movarix
