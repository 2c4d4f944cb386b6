#include "core/platform/pending_wake_ups.h"

#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("BallotraTests"));
    QApplication::setApplicationName(QStringLiteral("BallotraTests"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // What the tests' stores left waiting ends here, as it does when the program exits.
    ballotra::platform::deliverPendingWakeUps();
    return result;
}
