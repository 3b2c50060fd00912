// The tree's image list: every index of the icon layout drawn by us with QPainter, so the
// icons stay sharp at any size and screen scale.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <vector>

namespace torvin {

class CImageList {
  public:
    // Indexes 0..146: the four kind blocks and the keyword device set at 135.
    static constexpr int kCount = 147;

    CImageList();
    // An icon for `index`; an index out of range gives the neutral group icon.
    const QIcon& Icon(int index) const;
    // One image drawn at `size` logical pixels for a screen scale of `dpr`, for a light or a
    // dark background (the icons' rim follows it).
    static QPixmap Paint(int index, int size, qreal dpr = 1.0, bool onDark = false);
    // Whether the application's palette puts the icons on a dark background.
    static bool OnDarkBackground();

  private:
    std::vector<QIcon> icons_;
};

}  // namespace torvin
