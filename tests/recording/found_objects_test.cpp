// The objects the person detector found, kept beside the records: written and read by record,
// gone with their record whoever deletes it, invisible to the records' own reading.

#include <gtest/gtest.h>

#include <QRect>
#include <QTemporaryDir>

#include "recording/recording_test_util.h"
#include "recording/sqlite_test_util.h"
#include "recording/table_database.h"

namespace movarix {
namespace {

using test::textField;

class FoundObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("t.edb"));
    ASSERT_TRUE(db_.create(path_, {textField("Name", 20)}));
    ASSERT_TRUE(db_.open(path_));
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(db_.appendRecord({{"Name", FieldValue::ofText(QStringLiteral("r%1").arg(i))}}));
    }
  }

  static FoundInRecord object(int record, const char* label, double score) {
    return {record, QString::fromLatin1(label), score, 1, 2, 30, 40};
  }

  // "record:label" of each object of records from..to.
  QStringList labels(int from, int to) {
    std::vector<FoundInRecord> found;
    EXPECT_TRUE(db_.foundIn(from, to, &found)) << db_.errorText().toStdString();
    QStringList out;
    for (const FoundInRecord& f : found) out << QStringLiteral("%1:%2").arg(f.record).arg(f.label);
    return out;
  }

  QTemporaryDir dir_;
  QString path_;
  TableDatabase db_;
};

TEST_F(FoundObjectsTest, ObjectsComeBackByRecordBestFirst) {
  EXPECT_EQ(labels(1, 5), QStringList()) << "a file without the table has none";
  ASSERT_TRUE(db_.addFound(2, {object(2, "cat", 0.6), object(2, "person", 0.9)}));
  ASSERT_TRUE(db_.addFound(4, {object(4, "dog", 0.7)}));
  EXPECT_EQ(labels(1, 5), (QStringList{"2:person", "2:cat", "4:dog"}));
  EXPECT_EQ(labels(3, 99), QStringList{"4:dog"});
  std::vector<FoundInRecord> found;
  ASSERT_TRUE(db_.foundIn(4, 4, &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_DOUBLE_EQ(found[0].score, 0.7);
  EXPECT_EQ(QRect(found[0].x, found[0].y, found[0].width, found[0].height), QRect(1, 2, 30, 40));
  // No record 6, and nothing is written for it.
  EXPECT_FALSE(db_.addFound(6, {object(6, "person", 0.9)}));
  EXPECT_FALSE(db_.addFound(0, {object(0, "person", 0.9)}));
  EXPECT_EQ(labels(1, 99).size(), 3);
}

TEST_F(FoundObjectsTest, DeletingRecordsTakesTheirObjectsAlong) {
  ASSERT_TRUE(db_.addFound(1, {object(1, "person", 0.9)}));
  ASSERT_TRUE(db_.addFound(3, {object(3, "cat", 0.8)}));
  ASSERT_TRUE(db_.deleteOldest(2));
  // Record 3 is record 1 now, its object with it; record 1's object is gone from the file.
  EXPECT_EQ(labels(1, 3), QStringList{"1:cat"});
  EXPECT_EQ(test::sqliteCount(path_, "SELECT count(*) FROM found"), 1);
  // Another writer's deletion (SQLite's own client, say) takes them along too.
  db_.close();
  test::sqlOn(path_, "DELETE FROM records");
  ASSERT_TRUE(db_.open(path_));
  EXPECT_EQ(test::sqliteCount(path_, "SELECT count(*) FROM found"), 0);
}

TEST_F(FoundObjectsTest, TheRecordsReadAsBeforeAndReadOnlyFilesAreNotWritten) {
  ASSERT_TRUE(db_.addFound(2, {object(2, "person", 0.9)}));
  db_.close();
  ASSERT_TRUE(db_.openReadOnly(path_)) << db_.errorText().toStdString();
  EXPECT_EQ(db_.recordCount(), 5);
  db_.goTo(2);
  EXPECT_EQ(db_.readField("Name").text, QStringLiteral("r2"));
  EXPECT_EQ(labels(1, 5), QStringList{"2:person"});
  EXPECT_FALSE(db_.addFound(3, {object(3, "person", 0.9)}));
  EXPECT_EQ(labels(1, 5), QStringList{"2:person"});
}

}  // namespace
}  // namespace movarix
