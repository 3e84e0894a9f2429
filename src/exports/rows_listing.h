#pragma once
// The rows tool's listing (movarix-rows without --video or --timeline): a header line and one
// tab-separated line per row on standard output (record number, indicator, date, duration, the
// picture's size in bytes and the objects the person detector found in it), and, when asked, each picture row's JPEG written as
// DIR/<record number>.jpg.

#include <QString>
#include <climits>

#include "recording/table_database.h"

namespace movarix {

struct RowsListingRequest {
  int from = 1;  // record numbers, both ends included
  int to = INT_MAX;
  QString exportDir;  // empty: the pictures are not written
};

// Lists records from..to of the current database of db. The export folder is made when
// missing; a file or link already at a picture's name is left alone and counts as a failure,
// and a picture not written completely is removed. A row that cannot be read is told on
// standard error with its record number and the listing goes on. Returns the exit code: 0 when
// every row was listed and every picture written, else 1.
int listRows(TableDatabase& db, const RowsListingRequest& request);

}  // namespace movarix
