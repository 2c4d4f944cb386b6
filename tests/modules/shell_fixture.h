#pragma once
// A main shell over real stores in a temporary data folder, with URL opening captured.

#include "core/platform/app_paths.h"
#include "modules/common/url_opener.h"
#include "providers/app_settings_store.h"
#include "providers/stores.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace ballotra::test {

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AppPaths::setSupportDirOverride(dir_.path());
        setUrlHandler([this](const QUrl &url) {
            opened_.push_back(url);
            return openSucceeds_;
        });
        auto settings = std::make_unique<AppSettingsStore>();
        settings->load(nullptr);
        stores_ = std::make_unique<Stores>(std::move(settings));
    }
    void TearDown() override {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            w->close();
        }
        stores_.reset();
        setUrlHandler({});
        AppPaths::setSupportDirOverride(QString());
    }

    // Runs the event loop until `done` holds or ten seconds pass.
    template <typename Pred>
    static bool waitFor(Pred done) {
        return QTest::qWaitFor(done, 10000);
    }

    TempDir dir_;
    std::unique_ptr<Stores> stores_;
    std::vector<QUrl> opened_;
    bool openSucceeds_ = true;
};

} // namespace ballotra::test
