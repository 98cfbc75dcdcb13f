/*
 * Paints the program's icon in code, with no image file behind it: a teal rounded tile, a disc
 * with a hole, and an amber arrow pointing at a tray line. Each length is a fraction of the
 * requested size, so the same drawing serves any resolution, and the layers go on from back to
 * front, so their order decides what covers what.
 */
#include "DiscfoldArt.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace corvane {

QImage DiscfoldIcon(int Size) {
    // Premultiplied ARGB is a format QPainter composes quickly in; the fill is needed because a
    // new QImage holds uninitialised pixels.
    QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::transparent);
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing);
    const qreal S = Size;

    // At Size 256 the inset is 10.24 pixels a side, leaving a tile about 235.5 wide.
    const qreal Inset = S * 0.04;
    const QRectF Tile(Inset, Inset, S - 2 * Inset, S - 2 * Inset);
    const qreal Corner = S * 0.2;
    QLinearGradient Ground(Tile.topLeft(), Tile.bottomLeft());
    Ground.setColorAt(0.0, QColor(24, 128, 120));
    Ground.setColorAt(1.0, QColor(12, 62, 66));
    P.setPen(Qt::NoPen);
    P.setBrush(Ground);
    P.drawRoundedRect(Tile, Corner, Corner);

    // The disc: silver with a rainbow sheen, its hole showing the ground.
    const QPointF Centre(S * 0.45, S * 0.45);
    const qreal Radius = S * 0.32;
    P.setBrush(QColor(0, 0, 0, 60));
    P.drawEllipse(Centre + QPointF(S * 0.015, S * 0.025), Radius, Radius);
    QConicalGradient Sheen(Centre, 35);
    // The first and last stops share a colour, so the sweep closes without a seam.
    Sheen.setColorAt(0.00, QColor(236, 240, 244));
    Sheen.setColorAt(0.12, QColor(196, 226, 255));
    Sheen.setColorAt(0.25, QColor(232, 206, 255));
    Sheen.setColorAt(0.38, QColor(214, 220, 228));
    Sheen.setColorAt(0.50, QColor(244, 246, 248));
    Sheen.setColorAt(0.62, QColor(255, 236, 196));
    Sheen.setColorAt(0.75, QColor(206, 246, 222));
    Sheen.setColorAt(0.88, QColor(210, 216, 226));
    Sheen.setColorAt(1.00, QColor(236, 240, 244));
    QPainterPath Disc;
    Disc.addEllipse(Centre, Radius, Radius);
    // The second ellipse lies inside the first and a QPainterPath fills odd-even by default, so it
    // stays unpainted as the hole.
    Disc.addEllipse(Centre, Radius * 0.16, Radius * 0.16);
    P.setBrush(Sheen);
    P.drawPath(Disc);
    P.setPen(QPen(QColor(150, 160, 172), S * 0.012));
    P.setBrush(Qt::NoBrush);
    P.drawEllipse(Centre, Radius * 0.36, Radius * 0.36);

    // The fold: an amber arrow leaving the disc for a tray.
    const QPointF Arrow(S * 0.74, S * 0.62);
    const qreal A = S * 0.13;
    QPainterPath Down;
    Down.moveTo(Arrow + QPointF(-A * 0.35, -A * 1.0));
    Down.lineTo(Arrow + QPointF(A * 0.35, -A * 1.0));
    Down.lineTo(Arrow + QPointF(A * 0.35, 0));
    Down.lineTo(Arrow + QPointF(A * 0.8, 0));
    Down.lineTo(Arrow + QPointF(0, A * 0.8));
    Down.lineTo(Arrow + QPointF(-A * 0.8, 0));
    Down.lineTo(Arrow + QPointF(-A * 0.35, 0));
    Down.closeSubpath();
    P.setPen(QPen(QColor(90, 50, 0, 140), S * 0.015, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    P.setBrush(QColor(251, 191, 36));
    P.drawPath(Down);
    P.setPen(QPen(QColor(251, 191, 36), S * 0.035, Qt::SolidLine, Qt::RoundCap));
    P.drawLine(QPointF(S * 0.6, S * 0.84), QPointF(S * 0.88, S * 0.84));
    return Image;
}

}  // namespace corvane
