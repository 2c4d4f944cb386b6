#pragma once
// A temporary folder for one test, removed with its contents when the test ends.

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ballotra::test {

class TempDir {
public:
    TempDir() { EXPECT_TRUE(dir_.isValid()); }
    QString path() const { return dir_.path(); }
    QString file(const QString &relative) const { return QDir(dir_.path()).filePath(relative); }

private:
    QTemporaryDir dir_;
};

} // namespace ballotra::test
