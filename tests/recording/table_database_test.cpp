/*
 * Exercises TableDatabase through a fixture that creates a database file in a fresh temporary
 * folder, opens it and fills records with addRecord and writeField. The tests pin down the cursor
 * rules. On an open database the record number starts at 1 and may stand one past the last record,
 * where reads give empty values and writes fail. They also cover typed field values and the
 * byte-based cutting of text, the open list that refuses a second open of the same file, and the
 * rules create applies to a schema. They check that seekTextFrom stops exactly where a row-by-row
 * scan with readField and skip would. Errors are checked by comparing errorText with the class's
 * own constants.
 */
#include "recording/table_database.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <random>

#include "recording/recording_test_util.h"

namespace movarix {
namespace {

using test::bytesField;
using test::numberField;
using test::textField;

// readField, writeField and seekTextFrom set errorText to these texts, so the constants are
// converted to QString once for comparison.
const QString kNoCurrent = QString::fromUtf8(TableDatabase::kNoCurrentDatabase);
const QString kNoField = QString::fromUtf8(TableDatabase::kNoSuchField);

class TableDatabaseTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, so t.edb never collides between tests; no file is created here,
  // and each test calls create with the schema it needs.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("t.edb"));
  }

  // Name (text 20), Data (bytes), Amount (number), Note (text 5).
  std::vector<FieldDef> schema() const {
    return {textField("Name", 20), bytesField("Data"), numberField("Amount"), textField("Note", 5)};
  }

  // A database with `count` records whose Name is "r<number>", open and current.
  void openWithRecords(int count) {
    // create only writes the file; open is needed to make it current, and an error text is
    // streamed to make a failure readable.
    ASSERT_TRUE(db_.create(path_, schema())) << db_.errorText().toStdString();
    ASSERT_TRUE(db_.open(path_)) << db_.errorText().toStdString();
    for (int i = 1; i <= count; ++i) {
      // addRecord appends and makes the new record current, so the writeField after it fills that
      // record; after the loop the cursor stands on record `count`.
      ASSERT_TRUE(db_.addRecord());
      ASSERT_TRUE(db_.writeField("Name", FieldValue::ofText(QStringLiteral("r%1").arg(i))));
    }
  }

  QString nameHere() { return db_.readField("Name").text; }

  QTemporaryDir dir_;
  QString path_;
  TableDatabase db_;
};

TEST_F(TableDatabaseTest, NothingIsCurrentAtStart) {
  // With nothing open, the record number and count are 0 and every move or append fails instead of
  // clamping.
  EXPECT_FALSE(db_.hasCurrent());
  EXPECT_EQ(db_.recordNumber(), 0);
  EXPECT_EQ(db_.recordCount(), 0);
  EXPECT_FALSE(db_.isAfterLast());
  EXPECT_FALSE(db_.addRecord());
  EXPECT_FALSE(db_.skip());
  EXPECT_FALSE(db_.goLast());
  EXPECT_FALSE(db_.goTo(1));
  // goFirst and close return nothing; with nothing current they must simply do nothing, and
  // fields() is then empty.
  db_.goFirst();
  db_.close();
  EXPECT_TRUE(db_.fields().empty());
}

TEST_F(TableDatabaseTest, EmptyDatabase) {
  openWithRecords(0);
  // An empty open database stands after the last record at number 1, the position after record 0.
  EXPECT_TRUE(db_.isAfterLast());
  EXPECT_EQ(db_.recordNumber(), 1);
  EXPECT_EQ(db_.recordCount(), 0);
  db_.goFirst();
  EXPECT_EQ(db_.recordNumber(), 1);
  EXPECT_TRUE(db_.goLast());
  EXPECT_EQ(db_.recordNumber(), 1);
  // goTo still succeeds with no records, clamping 7 to 1, the only position there is.
  EXPECT_TRUE(db_.goTo(7));
  EXPECT_EQ(db_.recordNumber(), 1);

  // Reading after the last record is not an error: the value has the field's declared type, is
  // empty, and errorText stays empty.
  const FieldValue name = db_.readField("Name");
  EXPECT_EQ(name.type, FieldType::Text);
  EXPECT_TRUE(name.text.isEmpty());
  const FieldValue data = db_.readField("Data");
  EXPECT_EQ(data.type, FieldType::Bytes);
  EXPECT_TRUE(data.bytes.isEmpty());
  EXPECT_TRUE(db_.errorText().isEmpty());

  // skip from after the last record fails and leaves the number at 1; the refused write also adds
  // no record.
  EXPECT_FALSE(db_.skip());
  EXPECT_EQ(db_.recordNumber(), 1);
  EXPECT_FALSE(db_.writeField("Name", FieldValue::ofText("x")));
}

TEST_F(TableDatabaseTest, GoToClampsToTheRecordsThatExist) {
  openWithRecords(3);
  struct Case {
    int target;
    int expected;
  };
  // Targets below 1 clamp to 1 and targets above the count clamp to 3, with INT_MIN and INT_MAX
  // included, so clamping must not overflow; goTo never lands after the last record.
  for (const Case c : {Case{0, 1}, Case{-7, 1}, Case{INT_MIN, 1}, Case{1, 1}, Case{2, 2},
                       Case{3, 3}, Case{4, 3}, Case{3 + 5, 3}, Case{INT_MAX, 3}}) {
    SCOPED_TRACE(c.target);
    EXPECT_TRUE(db_.goTo(c.target));
    EXPECT_EQ(db_.recordNumber(), c.expected);
    EXPECT_EQ(nameHere(), QStringLiteral("r%1").arg(c.expected));
    EXPECT_FALSE(db_.isAfterLast());
  }
  db_.goFirst();
  EXPECT_EQ(nameHere(), "r1");
  EXPECT_TRUE(db_.goLast());
  EXPECT_EQ(nameHere(), "r3");
}

TEST_F(TableDatabaseTest, SkipPastTheLastRecord) {
  openWithRecords(3);
  db_.goFirst();
  // From record 1, three skips reach 2, 3 and then 4, which is one past the 3 records.
  for (int expected = 2; expected <= 4; ++expected) {
    EXPECT_TRUE(db_.skip());
    EXPECT_EQ(db_.recordNumber(), expected);
  }
  EXPECT_TRUE(db_.isAfterLast());
  // A further skip fails and keeps the cursor at 4: skip never goes more than one past the last
  // record.
  EXPECT_FALSE(db_.skip());
  EXPECT_EQ(db_.recordNumber(), 4);
  EXPECT_TRUE(db_.isAfterLast());

  // After the last record: empty values, no writes.
  EXPECT_TRUE(nameHere().isEmpty());
  EXPECT_EQ(db_.readField("Amount").number, 0);
  EXPECT_FALSE(db_.writeField("Name", FieldValue::ofText("x")));
  // The refused write did not append a record.
  EXPECT_EQ(db_.recordCount(), 3);
}

TEST_F(TableDatabaseTest, AddRecordAppendsAfterTheLastWhateverThePosition) {
  openWithRecords(3);
  db_.goFirst();
  // The cursor is on record 1, yet the new record becomes number 4 after the last one rather than
  // being inserted at the cursor.
  ASSERT_TRUE(db_.addRecord());
  EXPECT_EQ(db_.recordCount(), 4);
  EXPECT_EQ(db_.recordNumber(), 4);
  EXPECT_FALSE(db_.isAfterLast());
  // The new record is empty in every field; record 1 is untouched.
  EXPECT_EQ(db_.readField("Name").text, "");
  EXPECT_EQ(db_.readField("Data").bytes, QByteArray());
  EXPECT_EQ(db_.readField("Amount").number, 0);
  db_.goFirst();
  EXPECT_EQ(nameHere(), "r1");

  // From after the last record as well.
  db_.goLast();
  db_.skip();
  ASSERT_TRUE(db_.isAfterLast());
  // From position 4, after the last record, the new record fills position 5, so no gap is left.
  ASSERT_TRUE(db_.addRecord());
  EXPECT_EQ(db_.recordNumber(), 5);
  EXPECT_FALSE(db_.isAfterLast());
}

TEST_F(TableDatabaseTest, ValuesOfEachTypeRoundTripAndOmittedValuesEmptyAField) {
  openWithRecords(1);
  // The explicit length of 11 keeps the leading NUL; built from the pointer alone, the array would
  // end at the first NUL and be empty.
  const QByteArray bytes("\x00\x01\xff\xfe binary", 11);
  ASSERT_TRUE(db_.writeField("Data", FieldValue::ofBytes(bytes)));
  ASSERT_TRUE(db_.writeField("Amount", FieldValue::ofNumber(-12.5)));
  ASSERT_TRUE(db_.writeField("Note", FieldValue::ofText("abc")));
  EXPECT_EQ(db_.readField("Data").bytes, bytes);
  EXPECT_EQ(db_.readField("Data").type, FieldType::Bytes);
  EXPECT_EQ(db_.readField("Amount").number, -12.5);
  EXPECT_EQ(db_.readField("Amount").type, FieldType::Number);

  for (const QString field : {"Name", "Data", "Amount", "Note"}) {
    SCOPED_TRACE(field.toStdString());
    // std::nullopt, an omitted value, empties a field of any type, and the emptied value reads
    // back with text, bytes and number all empty or zero.
    ASSERT_TRUE(db_.writeField(field, std::nullopt));
    const FieldValue v = db_.readField(field);
    EXPECT_TRUE(v.text.isEmpty());
    EXPECT_TRUE(v.bytes.isEmpty());
    EXPECT_EQ(v.number, 0);
  }
}

TEST_F(TableDatabaseTest, AValueOfAnotherTypeFailsAndStoresNothing) {
  openWithRecords(1);
  ASSERT_TRUE(db_.writeField("Data", FieldValue::ofBytes("keep")));
  ASSERT_TRUE(db_.writeField("Amount", FieldValue::ofNumber(3)));
  // A value must have the field's type: each mismatch fails and stores nothing, so the values
  // written before are still there.
  EXPECT_FALSE(db_.writeField("Name", FieldValue::ofBytes("bytes")));
  EXPECT_FALSE(db_.writeField("Name", FieldValue::ofNumber(1)));
  EXPECT_FALSE(db_.writeField("Data", FieldValue::ofText("text")));
  EXPECT_FALSE(db_.writeField("Amount", FieldValue::ofText("4")));
  EXPECT_EQ(nameHere(), "r1");
  EXPECT_EQ(db_.readField("Data").bytes, "keep");
  EXPECT_EQ(db_.readField("Amount").number, 3);
}

TEST_F(TableDatabaseTest, TextIsCutToTheMaximumAtACharacterBoundary) {
  ASSERT_TRUE(db_.create(path_, {textField("t20", 20), textField("t1", 1)}));
  ASSERT_TRUE(db_.open(path_));
  ASSERT_TRUE(db_.addRecord());
  struct Case {
    const char* field;
    QString written;
    QString read;
  };
  const QString ascii25 = "abcdefghijklmnopqrstuvwxy";
  // The maximum counts UTF-8 bytes, not characters, and a character that would cross it is dropped
  // whole. The 25 letters are cut to 20, and 20 z's fit exactly. For t1, "中" (3 bytes) leaves
  // nothing, and "x中" keeps only x.
  const Case cases[] = {
      {"t20", ascii25, ascii25.left(20)},
      {"t20", QString(20, 'z'), QString(20, 'z')},
      // 7 three-byte characters are 21 bytes: the seventh does not fit.
      {"t20", QStringLiteral("指示指示指示指"), QStringLiteral("指示指示指示")},
      // 19 bytes + a two-byte character: cut before it; 18 + 2 fits exactly.
      {"t20", QString(19, 'a') + QStringLiteral("é"), QString(19, 'a')},
      {"t20", QString(18, 'a') + QStringLiteral("é"), QString(18, 'a') + QStringLiteral("é")},
      // A four-byte character (outside the basic plane) across the limit.
      {"t20", QString(17, 'a') + QStringLiteral("😀"), QString(17, 'a')},
      {"t20", QString(16, 'a') + QStringLiteral("😀"), QString(16, 'a') + QStringLiteral("😀")},
      {"t1", QStringLiteral("中"), QString()},
      {"t1", QStringLiteral("x中"), QStringLiteral("x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written.toStdString());
    // Cutting is not an error: the write succeeds and only the read shows what was kept.
    ASSERT_TRUE(db_.writeField(c.field, FieldValue::ofText(c.written)));
    EXPECT_EQ(db_.readField(c.field).text, c.read);
  }
}

TEST_F(TableDatabaseTest, FieldNamesIgnoreLetterCase) {
  openWithRecords(1);
  // The value written through "NAME" is read through "name" and "nAmE", so field lookup ignores
  // case in both directions.
  ASSERT_TRUE(db_.writeField("NAME", FieldValue::ofText("upper")));
  EXPECT_EQ(db_.readField("name").text, "upper");
  EXPECT_EQ(db_.readField("nAmE").text, "upper");
}

TEST_F(TableDatabaseTest, ReadingWithoutADatabaseOrFieldGivesEmptyValueAndErrorText) {
  // With nothing open, readField still returns an empty value and sets errorText to kNoCurrent;
  // writeField fails with the same text.
  FieldValue v = db_.readField("Name");
  EXPECT_TRUE(v.text.isEmpty());
  EXPECT_TRUE(v.bytes.isEmpty());
  EXPECT_EQ(db_.errorText(), kNoCurrent);
  EXPECT_FALSE(db_.writeField("Name", FieldValue::ofText("x")));
  EXPECT_EQ(db_.errorText(), kNoCurrent);

  openWithRecords(1);
  // An unknown field still yields an empty value typed Text, with kNoField as the error.
  v = db_.readField("Nope");
  EXPECT_EQ(v.type, FieldType::Text);
  EXPECT_TRUE(v.text.isEmpty());
  EXPECT_EQ(db_.errorText(), kNoField);
  EXPECT_FALSE(db_.writeField("Nope", FieldValue::ofText("x")));
  EXPECT_EQ(db_.errorText(), kNoField);

  // A successful read clears the error text left by the failed calls before it.
  EXPECT_EQ(nameHere(), "r1");
  EXPECT_TRUE(db_.errorText().isEmpty());
}

TEST_F(TableDatabaseTest, OpeningAnOpenDatabaseFailsAndChangesNothing) {
  openWithRecords(3);
  db_.goTo(2);
  // Each of these names resolves to the file already open, so every open fails and the cursor at
  // record 2 stays put.
  const QString sameFile[] = {
      path_,
      path_.toUpper(),  // full paths are compared without regard to case
      dir_.path() + "/./sub/../t.edb",
  };
  for (const QString& p : sameFile) {
    SCOPED_TRACE(p.toStdString());
    EXPECT_FALSE(db_.open(p));
    EXPECT_TRUE(db_.hasCurrent());
    EXPECT_EQ(db_.recordNumber(), 2);
    EXPECT_EQ(db_.recordCount(), 3);
    EXPECT_EQ(nameHere(), "r2");
  }
}

TEST_F(TableDatabaseTest, AFailedOpenKeepsTheCurrentDatabase) {
  openWithRecords(2);
  db_.goTo(2);
  // A failed open neither creates the missing file nor moves the current database's cursor.
  EXPECT_FALSE(db_.open(dir_.filePath("missing.edb")));
  EXPECT_FALSE(QFile::exists(dir_.filePath("missing.edb")));
  EXPECT_EQ(db_.recordNumber(), 2);
  EXPECT_EQ(nameHere(), "r2");
}

TEST_F(TableDatabaseTest, CloseLeavesNothingCurrentEvenWithOthersOpen) {
  openWithRecords(2);
  const QString second = dir_.filePath("second.edb");
  // Opening the second database makes it current while the first stays in the open list.
  ASSERT_TRUE(db_.create(second, schema()));
  ASSERT_TRUE(db_.open(second));
  EXPECT_EQ(db_.recordCount(), 0);  // the newly opened database is current
  db_.close();
  EXPECT_FALSE(db_.hasCurrent());
  EXPECT_EQ(db_.recordCount(), 0);
  EXPECT_EQ(db_.recordNumber(), 0);
  // The first database is still in the open list, so it cannot be opened again.
  EXPECT_FALSE(db_.open(path_));
  EXPECT_FALSE(db_.hasCurrent());
  db_.close();  // nothing current: nothing happens
  // The closed one can be opened again.
  EXPECT_TRUE(db_.open(second));
}

TEST_F(TableDatabaseTest, CreateNeitherOpensNorChangesTheCurrentDatabase) {
  openWithRecords(3);
  db_.goTo(3);
  // create writes a separate file and leaves the open database and its cursor as they were.
  ASSERT_TRUE(db_.create(dir_.filePath("other.edb"), schema()));
  EXPECT_EQ(db_.recordNumber(), 3);
  EXPECT_EQ(db_.recordCount(), 3);
  EXPECT_EQ(nameHere(), "r3");
}

TEST_F(TableDatabaseTest, CreateRules) {
  struct Case {
    const char* what;
    std::vector<FieldDef> fields;
    bool ok;
  };
  // Names may be at most 16 UTF-8 bytes, must not be empty and must differ regardless of case.
  // Text maxima run from 1 to 1024. A byte field's maxLength is not checked, and an unknown type
  // fails.
  const Case cases[] = {
      {"recording-like", {textField("a", 20), bytesField("b"), textField("c", 100)}, true},
      {"no fields", {}, true},
      {"same name", {textField("a", 1), textField("a", 1)}, false},
      {"same name, other case", {textField("Abc", 1), bytesField("aBC")}, false},
      {"16-byte name", {textField(QString(16, 'n'), 1)}, true},
      {"17-byte name", {textField(QString(17, 'n'), 1)}, false},
      // Bytes, not characters: five three-byte characters are 15, six are 18.
      {"15-byte Chinese name", {textField(QStringLiteral("录像日期时"), 1)}, true},
      {"18-byte Chinese name", {textField(QStringLiteral("录像日期时长"), 1)}, false},
      {"empty name", {textField("", 1)}, false},
      {"text length 1", {textField("a", 1)}, true},
      {"text length 1024", {textField("a", 1024)}, true},
      {"text length 0", {textField("a", 0)}, false},
      {"text length 1025", {textField("a", 1025)}, false},
      {"negative text length", {textField("a", -5)}, false},
      {"byte string length ignored", {FieldDef{"b", FieldType::Bytes, 0}}, true},
      {"unknown type", {FieldDef{"x", static_cast<FieldType>(99), 5}}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own file, c1.edb, c2.edb and so on, so a failed create can be shown to
    // leave no file at its name, and the final scan can recognise every file as one of these.
    const QString p = dir_.filePath(QStringLiteral("c%1.edb").arg(++n));
    EXPECT_EQ(db_.create(p, c.fields), c.ok) << db_.errorText().toStdString();
    EXPECT_EQ(QFile::exists(p), c.ok);
    if (c.ok) {
      // The schema reads back from the file unchanged and in order, maxLength included.
      ASSERT_TRUE(db_.open(p));
      const std::vector<FieldDef> read = db_.fields();
      ASSERT_EQ(read.size(), c.fields.size());
      for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].name, c.fields[i].name);
        EXPECT_EQ(read[i].type, c.fields[i].type);
        EXPECT_EQ(read[i].maxLength, c.fields[i].maxLength);
      }
      db_.close();
    }
  }
  // Nothing else was left in the folder: no journals, no half-built files.
  for (const QString& entry : test::entriesOf(dir_.path())) {
    EXPECT_TRUE(entry.startsWith('c') && entry.endsWith(".edb")) << entry.toStdString();
  }
}

TEST_F(TableDatabaseTest, CreateReplacesAFileButNotAnOpenDatabase) {
  openWithRecords(2);
  // create refuses the path of an open database and leaves that database untouched; once it is
  // closed, create replaces the file with the new schema and no records.
  EXPECT_FALSE(db_.create(path_, {textField("Other", 5)}));
  EXPECT_EQ(db_.recordCount(), 2);
  EXPECT_EQ(nameHere(), "r2");
  db_.close();

  ASSERT_TRUE(db_.create(path_, {textField("Other", 5)}));
  ASSERT_TRUE(db_.open(path_));
  EXPECT_EQ(db_.recordCount(), 0);
  ASSERT_EQ(db_.fields().size(), 1u);
  EXPECT_EQ(db_.fields()[0].name, "Other");
}

TEST_F(TableDatabaseTest, RecordsPersistAcrossCloseAndOpen) {
  openWithRecords(5);
  db_.goTo(3);
  // A 50000-byte value, far beyond any text maximum, is written to a record in the middle.
  ASSERT_TRUE(db_.writeField("Data", FieldValue::ofBytes(QByteArray(50000, 'x'))));
  db_.close();

  // A separate TableDatabase reads the file after db_ has closed it; a fresh open starts at record
  // 1.
  TableDatabase other;
  ASSERT_TRUE(other.open(path_));
  EXPECT_EQ(other.recordCount(), 5);
  EXPECT_EQ(other.recordNumber(), 1);
  for (int i = 1; i <= 5; ++i) {
    other.goTo(i);
    EXPECT_EQ(other.readField("Name").text, QStringLiteral("r%1").arg(i));
  }
  other.goTo(3);
  EXPECT_EQ(other.readField("Data").bytes, QByteArray(50000, 'x'));
  // Numbers go on after the records there are.
  ASSERT_TRUE(other.addRecord());
  EXPECT_EQ(other.recordNumber(), 6);
}

TEST_F(TableDatabaseTest, PathsWithUnusualCharacters) {
  // Characters that mean something in URIs, spaces and Chinese, in folder and file names.
  const QString folder = QStringLiteral("a#b?c%20d 录像");
  ASSERT_TRUE(QDir(dir_.path()).mkdir(folder));
  // The file name adds a space, '#' and '?'; create and both opens must reach exactly this name
  // for the record to read back.
  const QString path = dir_.filePath(folder + QStringLiteral("/录像 #1?.edb"));
  ASSERT_TRUE(db_.create(path, schema())) << db_.errorText().toStdString();
  ASSERT_TRUE(db_.open(path)) << db_.errorText().toStdString();
  ASSERT_TRUE(db_.addRecord());
  ASSERT_TRUE(db_.writeField("Name", FieldValue::ofText("x")));
  db_.close();
  ASSERT_TRUE(db_.open(path));
  EXPECT_EQ(db_.recordCount(), 1);
  EXPECT_EQ(nameHere(), "x");
}

// seekTextFrom must land where a reader that calls readField and skip would.
int seekRowByRow(TableDatabase& db, const QString& field, const QString& text) {
  while (!db.isAfterLast() && db.readField(field).text != text) db.skip();
  // The loop stops at the first record from the current one whose text is equal, or after the
  // last, so when nothing matches the result is the count plus one.
  return db.recordNumber();
}

TEST_F(TableDatabaseTest, SeekTextFromMatchesReadingRowByRow) {
  // An indexed and a plain text field with the same contents.
  ASSERT_TRUE(db_.create(path_, {textField("Mark", 20, true), textField("Plain", 20)}));
  ASSERT_TRUE(db_.open(path_));
  // The fixed seed gives the same 120 records on every run; three of the six values are empty, so
  // empty text is common.
  std::mt19937 random(7);
  const QString values[] = {"", "", "", "1", "10", "x"};
  const int count = 120;
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(db_.addRecord());
    const QString v = values[random() % 6];
    // When the first draw is 0 and the value is empty, Mark gets an omitted value and Plain is
    // never written; both must then match "" just as a written empty string does.
    if (random() % 2) {
      ASSERT_TRUE(db_.writeField("Mark", FieldValue::ofText(v)));
      ASSERT_TRUE(db_.writeField("Plain", FieldValue::ofText(v)));
    } else if (v.isEmpty()) {  // empty written as an omitted value
      ASSERT_TRUE(db_.writeField("Mark", std::nullopt));
    } else {
      ASSERT_TRUE(db_.writeField("Mark", FieldValue::ofText(v)));
      ASSERT_TRUE(db_.writeField("Plain", FieldValue::ofText(v)));
    }
  }
  // "mark" checks that seekTextFrom ignores the case of field names. "absent" never occurs, and "1
  // " differs from "1" only by a trailing space, so matching must be exact.
  for (const QString field : {"Mark", "Plain", "mark"}) {
    for (const QString text : {"1", "", "x", "10", "absent", "1 "}) {
      // The start runs over every record and over count+1, which is reached by goTo(count) and
      // then skip, because goTo clamps to the last record.
      for (int start = 1; start <= count + 1; ++start) {
        db_.goTo(start);
        if (start == count + 1) db_.skip();
        ASSERT_EQ(db_.recordNumber(), start);
        const int expected = seekRowByRow(db_, field, text);
        db_.goTo(start);
        if (start == count + 1) db_.skip();
        // found must be true exactly when the scan stopped on a record within the count; otherwise
        // the cursor must end after the last record.
        const bool found = db_.seekTextFrom(field, text);
        ASSERT_EQ(db_.recordNumber(), expected)
            << field.toStdString() << " '" << text.toStdString() << "' from " << start;
        ASSERT_EQ(found, expected <= count);
        ASSERT_EQ(db_.isAfterLast(), expected > count);
      }
    }
  }
}

TEST_F(TableDatabaseTest, SeekTextFromRefusesWhatIsNotATextField) {
  EXPECT_FALSE(db_.seekTextFrom("Name", "1"));
  EXPECT_EQ(db_.errorText(), kNoCurrent);
  openWithRecords(3);
  db_.goTo(2);
  // A byte field is refused and the cursor stays at 2; an unknown field also sets kNoField.
  EXPECT_FALSE(db_.seekTextFrom("Data", ""));
  EXPECT_EQ(db_.recordNumber(), 2);
  EXPECT_FALSE(db_.seekTextFrom("Nope", ""));
  EXPECT_EQ(db_.errorText(), kNoField);
  EXPECT_EQ(db_.recordNumber(), 2);
  // Searching from record 2 through "name" finds r3 at record 3.
  EXPECT_TRUE(db_.seekTextFrom("name", "r3"));
  EXPECT_EQ(db_.recordNumber(), 3);
}

}  // namespace
}  // namespace movarix
