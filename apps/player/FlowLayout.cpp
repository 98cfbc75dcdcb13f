/*
 * Sets items from left to right and wraps to a new row when the next one would not fit. Arrange
 * does both the measuring for heightForWidth and the placing for setGeometry, so the two use the
 * same arithmetic. The layout owns its items until takeAt hands one to the caller.
 */
#include "FlowLayout.h"

#include <QWidget>
#include <algorithm>

namespace corvane {

TFlowLayout::TFlowLayout(QWidget* Parent, int HorizontalSpacing, int VerticalSpacing)
    : QLayout(Parent), FHorizontal(HorizontalSpacing), FVertical(VerticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt returns null once the list is empty, which ends the loop.
TFlowLayout::~TFlowLayout() {
    while (QLayoutItem* Item = takeAt(0)) delete Item;
}

void TFlowLayout::addItem(QLayoutItem* Item) {
    FItems.append(Item);
}

QLayoutItem* TFlowLayout::itemAt(int Index) const {
    return Index >= 0 && Index < FItems.size() ? FItems[Index] : nullptr;
}

QLayoutItem* TFlowLayout::takeAt(int Index) {
    return Index >= 0 && Index < FItems.size() ? FItems.takeAt(Index) : nullptr;
}

int TFlowLayout::heightForWidth(int Width) const {
    return Arrange(QRect(0, 0, Width, 0), false);
}

QSize TFlowLayout::minimumSize() const {
    // As wide as the widest item; as high as the items are at that width.
    QSize Size;
    for (const QLayoutItem* Item : FItems) Size = Size.expandedTo(Item->minimumSize());
    const QMargins M = contentsMargins();
    Size += QSize(M.left() + M.right(), M.top() + M.bottom());
    return Size;
}

QSize TFlowLayout::sizeHint() const {
    // All in one row.
    int Width = 0, Height = 0;
    for (const QLayoutItem* Item : FItems) {
        if (Item->isEmpty()) continue;
        const QSize Hint = Item->sizeHint();
        // The gap goes between items: widths 50 and 30 with a gap of 12 give 92.
        Width += (Width ? FHorizontal : 0) + Hint.width();
        Height = std::max(Height, Hint.height());
    }
    const QMargins M = contentsMargins();
    return QSize(Width + M.left() + M.right(), Height + M.top() + M.bottom());
}

void TFlowLayout::setGeometry(const QRect& Rect) {
    QLayout::setGeometry(Rect);
    Arrange(Rect, true);
}

int TFlowLayout::Arrange(const QRect& Rect, bool Place) const {
    const QRect Area = Rect.marginsRemoved(contentsMargins());
    int X = Area.x(), Y = Area.y(), RowHeight = 0;
    // The items of the row being laid, to centre them vertically in it.
    QList<QLayoutItem*> Row;
    // An item's vertical place depends on the row's final height, so rows are centred once
    // complete: 20 high in a row of 30 moves down by 5.
    auto FinishRow = [&] {
        if (Place)
            for (QLayoutItem* Item : Row) {
                QRect G = Item->geometry();
                G.moveTop(Y + (RowHeight - G.height()) / 2);
                Item->setGeometry(G);
            }
        Row.clear();
    };
    for (QLayoutItem* Item : FItems) {
        if (Item->isEmpty()) continue;
        const QSize Hint =
            Item->sizeHint().boundedTo(QSize(Area.width(), QWIDGETSIZE_MAX)).expandedTo(Item->minimumSize());
        // The first item of a row stays even if too wide. QRect::right() is the last pixel inside,
        // hence the + 1: in a width of 100, an item of 38 starting at 62 still fits.
        if (X > Area.x() && X + Hint.width() > Area.right() + 1) {
            FinishRow();
            X = Area.x();
            Y += RowHeight + FVertical;
            RowHeight = 0;
        }
        if (Place) {
            Item->setGeometry(QRect(QPoint(X, Y), Hint));
            Row.append(Item);
        }
        X += Hint.width() + FHorizontal;
        RowHeight = std::max(RowHeight, Hint.height());
    }
    // No wrap follows the last row, so it is finished here.
    FinishRow();
    const QMargins M = contentsMargins();
    return Y + RowHeight - Rect.y() + M.bottom();
}

}  // namespace corvane
