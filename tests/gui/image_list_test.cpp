// The tree's image list: every index of the layout has a visible image at any scale, and the
// images that tell states apart differ.
#include "gui/tree/image_list.h"

#include <gtest/gtest.h>

#include <QImage>

#include "tree/tree_display.h"

namespace torvin {
namespace {

QImage Image(int index, int size = 16, qreal dpr = 1.0) {
    return CImageList::Paint(index, size, dpr).toImage();
}

int OpaquePixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 128) ++n;
    return n;
}

TEST(ImageList, EveryIndexHasAVisibleImageAtEachScale) {
    for (int i = 0; i < CImageList::kCount; ++i) {
        const QImage small = Image(i);
        ASSERT_EQ(small.size(), QSize(16, 16)) << i;
        EXPECT_GT(OpaquePixels(small), 40) << i;
        const QImage sharp = Image(i, 16, 2.0);
        EXPECT_EQ(sharp.size(), QSize(32, 32)) << i;  // drawn for the scale, not scaled up
        EXPECT_GT(OpaquePixels(sharp), 4 * 40) << i;
    }
    CImageList list;
    EXPECT_FALSE(list.Icon(0).isNull());
    EXPECT_EQ(list.Icon(-1).pixmap(16).toImage(), list.Icon(0).pixmap(16).toImage());
    EXPECT_EQ(list.Icon(CImageList::kCount).pixmap(16).toImage(),
              list.Icon(0).pixmap(16).toImage());
}

TEST(ImageList, StatesThatMeanDifferentThingsLookDifferent) {
    for (const IconBlock block : {kGroupIcons, kDeviceIcons, kObjectIcons, kInstanceIcons}) {
        // No level, the three bands, unavailable, the placeholder level and the state icon.
        const std::vector<int> distinct = {block.base + 0, block.base + 2,  block.base + 5,
                                           block.base + 8, block.base + 10, block.base + 11,
                                           block.base + 12};
        for (std::size_t a = 0; a < distinct.size(); ++a)
            for (std::size_t b = a + 1; b < distinct.size(); ++b)
                EXPECT_NE(Image(distinct[a]), Image(distinct[b]))
                    << distinct[a] << " " << distinct[b];
        // Within each four event icons the event severity shows; the five groups differ too.
        for (int group = 0; group < 5; ++group)
            for (int s = 1; s < 4; ++s)
                EXPECT_NE(Image(block.event + group * 4 + s - 1),
                          Image(block.event + group * 4 + s))
                    << block.event << " " << group << " " << s;
        EXPECT_NE(Image(block.event), Image(block.event + 16));
        EXPECT_NE(Image(block.event + 4), Image(block.event + 8));
    }
    for (int oos : {kDeviceOutOfServiceIcon, kObjectOutOfServiceIcon, kInstanceOutOfServiceIcon})
        EXPECT_NE(Image(oos), Image(oos - 13)) << oos;
    // The kinds differ at the same level, and the keyword devices from the ordinary ones.
    EXPECT_NE(Image(kGroupIcons.base + 2), Image(kDeviceIcons.base + 2));
    EXPECT_NE(Image(kObjectIcons.base + 2), Image(kInstanceIcons.base + 2));
    EXPECT_NE(Image(kKeywordDeviceIcons + 2), Image(kDeviceIcons.base + 2));
}

}  // namespace
}  // namespace torvin
