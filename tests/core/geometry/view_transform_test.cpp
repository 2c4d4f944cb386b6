/*
 * Checks that ViewTransform emits transformChanged only when setTransform gets a different matrix:
 * the identity and a repeated translation emit nothing, the first new translation emits once.
 */
#include "core/geometry/view_transform.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace ballotra::geometry;

namespace {

TEST(ViewTransform, NotifiesOnlyWhenTheMatrixChanges) {
    ViewTransform view;
    QSignalSpy spy(&view, &ViewTransform::transformChanged);
    view.setTransform(QTransform());
    EXPECT_EQ(spy.count(), 0);
    view.setTransform(QTransform::fromTranslate(3, 4));
    view.setTransform(QTransform::fromTranslate(3, 4));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(view.transform(), QTransform::fromTranslate(3, 4));
}

} // namespace
