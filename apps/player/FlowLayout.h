// A layout that sets its items side by side and goes on in a new row when the
// width runs out, so that a window's controls wrap instead of keeping it wide.
// Items keep their size hints; rows are as high as their highest item.
#pragma once

#include <QLayout>
#include <QList>

namespace corvane {

class TFlowLayout : public QLayout {
  public:
    explicit TFlowLayout(QWidget* Parent = nullptr, int HorizontalSpacing = 12, int VerticalSpacing = 6);
    ~TFlowLayout() override;

    void addItem(QLayoutItem* Item) override;
    int count() const override { return int(FItems.size()); }
    QLayoutItem* itemAt(int Index) const override;
    QLayoutItem* takeAt(int Index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int Width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& Rect) override;

  private:
    // Lays the items out in Rect (or only measures, with Place false); the height taken.
    int Arrange(const QRect& Rect, bool Place) const;

    QList<QLayoutItem*> FItems;
    int FHorizontal, FVertical;
};

}  // namespace corvane
