// The sample elections as the program carries them: read from the resources, copied out the way
// the first start copies them, and checked in full (Pennsylvania included).

#include "sample_db_checks.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace ballotra::test;

namespace {

// Copies every resource under :/assets/db into `target`, keeping the relative paths.
std::set<std::string> copyResources(const QString &target) {
    std::set<std::string> copied;
    QDirIterator it(QStringLiteral(":/assets/db"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cuts off the ":/assets/db/" prefix so each key is the path inside the election folders,
        // such as "Sample 2020/DE.db", which is the form the file-set test compares against.
        const QString relative = path.mid(QStringLiteral(":/assets/db/").size());
        const QString out = target + QLatin1Char('/') + relative;
        // Creates the election subfolder first, since opening the output file for writing does not
        // create missing directories.
        QDir().mkpath(QFileInfo(out).path());
        QFile in(path);
        // Open failures are only expectations, so the copy goes on and the relative path is still
        // recorded; the file-set test then reports every other file as usual.
        EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << path.toStdString();
        QFile file(out);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(in.readAll());
        copied.insert(relative.toStdString());
    }
    return copied;
}

} // namespace

TEST(SampleDbResources, NationalDatabaseOfSample2020IsEmbedded) {
    QFile file(QStringLiteral(":/assets/db/Sample 2020/National.db"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Every SQLite 3 database starts with the 16-byte header "SQLite format 3" followed by a NUL,
    // and startsWith compares only the visible text.
    EXPECT_TRUE(file.read(16).startsWith("SQLite format 3"));
}

class EmbeddedSamples : public ::testing::Test {
protected:
    // Copies the resources once per suite into one temporary folder shared by all three tests;
    // resetting dir_ in TearDownTestSuite deletes the folder.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QTemporaryDir>();
        files_ = copyResources(dir_->path());
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::filesystem::path root() { return dir_->path().toStdString(); }

    static inline std::unique_ptr<QTemporaryDir> dir_;
    static inline std::set<std::string> files_;
};

TEST_F(EmbeddedSamples, BothElectionsAreThereWithNationalAndThreeStates) {
    EXPECT_EQ(files_, (std::set<std::string>{
                          "Sample 2016/National.db", "Sample 2016/de-2016.db", "Sample 2016/ia-2016.db", "Sample 2016/meta.json",
                          "Sample 2016/pa-2016.db", "Sample 2020/DE.db", "Sample 2020/IA.db", "Sample 2020/National.db",
                          "Sample 2020/PA.db", "Sample 2020/meta.json"}));
    // The 2020 and 2016 file names differ, but both must yield the same state code: "DE.db" and
    // "de-2016.db" both give "DE".
    for (const auto &[a, b] : {std::pair{"DE.db", "de-2016.db"}, std::pair{"IA.db", "ia-2016.db"}, std::pair{"PA.db", "pa-2016.db"}}) {
        EXPECT_EQ(stateCodeOf(a), stateCodeOf(b)) << a;
    }
    EXPECT_EQ(stateCodeOf("National.db"), "");
}

TEST_F(EmbeddedSamples, Sample2020) {
    // In order, each expectation gives the state name, approximate precinct count, counties,
    // districts, whether a "US Senate" contest is present and whether a special House contest is
    // present.
    checkElection(root() / "Sample 2020", {{"DE.db", {"Delaware", 430, 3, 1, true, false}},
                                          {"IA.db", {"Iowa", 1700, 99, 4, true, false}},
                                          {"PA.db", {"Pennsylvania", 9000, 67, 17, false, true}}});
}

TEST_F(EmbeddedSamples, Sample2016) {
    checkElection(root() / "Sample 2016", {{"de-2016.db", {"Delaware", 415, 3, 1, false, false}},
                                          {"ia-2016.db", {"Iowa", 1660, 99, 4, false, false}},
                                          {"pa-2016.db", {"Pennsylvania", 8800, 67, 17, false, false}}});
}
