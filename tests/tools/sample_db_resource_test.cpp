#include <QFile>

#include <gtest/gtest.h>

TEST(SampleDbResources, NationalDatabaseOfSample2020IsEmbedded) {
    QFile file(QStringLiteral(":/assets/db/Sample 2020/National.db"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(16).startsWith("SQLite format 3"));
}
