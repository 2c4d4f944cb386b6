// Where Alaska and Hawaii go below the mainland, and how their outlines are fitted there.

#include "core/geometry/national_insets.h"

#include "geometry_text.h"

#include <gtest/gtest.h>

using namespace ballotra::geometry;

namespace {

// A mainland 100 wide and 60 high whose top-left corner is at (-50, -40): bottom edge y = 20.
const QRectF kMainland(-50, -40, 100, 60);

// Containment with a 1e-9 allowance on each side, so an outline that ends on a slot edge after
// rounding still counts as inside.
bool contains(const QRectF &outer, const QRectF &inner) {
    constexpr double e = 1e-9;
    return inner.left() >= outer.left() - e && inner.top() >= outer.top() - e && inner.right() <= outer.right() + e &&
           inner.bottom() <= outer.bottom() + e;
}

TEST(NationalInsets, OnlyAlaskaAndHawaiiHaveSlots) {
    struct Case {
        qint64 id;
        bool inset;
    };
    // Ids 2 and 15 are the only ones here with slots. isInsetState, slotFor and placement must
    // agree on each id.
    const Case cases[] = {{2, true}, {15, true}, {6, false}, {11, false}, {72, false}, {0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(NationalInsets::isInsetState(c.id), c.inset);
        EXPECT_EQ(NationalInsets::slotFor(c.id, kMainland).has_value(), c.inset);
        if (!c.inset) {
            // An id without a slot stays where it is: its placement is the identity, whatever the
            // outline.
            EXPECT_TRUE(NationalInsets::placement(c.id, kMainland, QRectF(0, 0, 5, 5)).isIdentity());
        }
    }
}

TEST(NationalInsets, SlotsLieSideBySideUnderTheSouthWestOfTheMainland) {
    const QRectF alaska = *NationalInsets::slotFor(NationalInsets::kAlaskaId, kMainland);
    const QRectF hawaii = *NationalInsets::slotFor(NationalInsets::kHawaiiId, kMainland);
    for (const QRectF &slot : {alaska, hawaii}) {
        SCOPED_TRACE(::testing::PrintToString(slot));
        // In the western half, reaching below the mainland but only a little into it.
        EXPECT_GE(slot.left(), kMainland.left());
        EXPECT_LE(slot.right(), kMainland.center().x());
        EXPECT_GT(slot.bottom(), kMainland.bottom());
        // kMainland's bottom is at 20 and its height is 60, so a slot's top may rise no higher
        // than 14.
        EXPECT_GE(slot.top(), kMainland.bottom() - 0.1 * kMainland.height() - 1e-9);
    }
    // Alaska's slot starts at the mainland's left edge, −50. Hawaii's lies strictly to its right
    // and has the smaller area.
    EXPECT_EQ(alaska.left(), kMainland.left());
    EXPECT_FALSE(alaska.intersects(hawaii));
    EXPECT_LT(alaska.right(), hawaii.left()) << "Hawaii sits to the right of Alaska";
    EXPECT_GT(alaska.width() * alaska.height(), hawaii.width() * hawaii.height());
}

TEST(NationalInsets, PlacementFitsTheOutlineIntoItsSlotKeepingItsShape) {
    struct Case {
        const char *what;
        qint64 id;
        QRectF outline;
    };
    // The outlines sit far from their slots, so the transform must translate as well as scale. The
    // last outline, 0.5 × 0.4, needs a scale above 1.
    const Case cases[] = {
        {"a wide Alaska (Aleutians) fills the slot's width", NationalInsets::kAlaskaId, QRectF(-30, -80, 60, 20)},
        {"a tall Alaska fills the slot's height", NationalInsets::kAlaskaId, QRectF(-30, -80, 10, 40)},
        {"Hawaii far to the west and south", NationalInsets::kHawaiiId, QRectF(-300, 140, 8, 5)},
        {"an outline smaller than its slot is enlarged", NationalInsets::kHawaiiId, QRectF(0, 0, 0.5, 0.4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QRectF slot = *NationalInsets::slotFor(c.id, kMainland);
        const QTransform t = NationalInsets::placement(c.id, kMainland, c.outline);
        ASSERT_TRUE(t.isAffine());
        // Equal diagonal terms and zero off-diagonal terms mean a uniform scale plus a
        // translation, with no rotation or shear.
        EXPECT_DOUBLE_EQ(t.m11(), t.m22()) << "uniform scale";
        EXPECT_EQ(t.m12(), 0);
        EXPECT_EQ(t.m21(), 0);
        const QRectF placed = t.mapRect(c.outline);
        EXPECT_TRUE(contains(slot, placed)) << ::testing::PrintToString(placed) << " outside " << ::testing::PrintToString(slot);
        // The placed outline is pinned to the slot's top-left corner, not centred in it.
        EXPECT_NEAR(placed.left(), slot.left(), 1e-9);
        EXPECT_NEAR(placed.top(), slot.top(), 1e-9);
        // One side meets the slot's edge: the largest scale that fits.
        EXPECT_TRUE(std::abs(placed.width() - slot.width()) < 1e-9 || std::abs(placed.height() - slot.height()) < 1e-9);
        // The width-to-height ratio is unchanged, for example 3 for the 60 × 20 outline.
        EXPECT_NEAR(placed.width() / placed.height(), c.outline.width() / c.outline.height(), 1e-9);
    }
}

TEST(NationalInsets, DegenerateInputLeavesTheOutlineWhereItIs) {
    const QRectF outline(1, 2, 3, 4);
    // A null mainland, a zero-height mainland and a zero-width outline each give the identity
    // instead of a fitted transform.
    EXPECT_TRUE(NationalInsets::placement(2, QRectF(), outline).isIdentity()) << "no mainland";
    EXPECT_TRUE(NationalInsets::placement(2, QRectF(0, 0, 10, 0), outline).isIdentity()) << "flat mainland";
    EXPECT_TRUE(NationalInsets::placement(2, kMainland, QRectF(1, 2, 0, 4)).isIdentity()) << "outline without area";
    // Without a mainland there is no slot, even for an id that normally has one.
    EXPECT_FALSE(NationalInsets::slotFor(15, QRectF()).has_value());
}

} // namespace
