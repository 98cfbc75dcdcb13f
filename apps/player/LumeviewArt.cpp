/*
 * Draws the program's icon and the video watermark with QPainter into transparent images. Both use
 * PaintEmblem, whose measures are fractions of the square's side, so the emblem scales with the
 * size asked for.
 */
#include "LumeviewArt.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace corvane {
namespace {

// The emblem inside a square of side S at (X, Y): a warm lens with a play mark.
void PaintEmblem(QPainter& P, qreal X, qreal Y, qreal S) {
    const QPointF Centre(X + S * 0.5, Y + S * 0.5);
    const qreal Radius = S * 0.34;

    // The glow fades to full transparency at 0.34 x 1.45 = 0.493 of the side from the centre, so
    // it ends just inside the square.
    QRadialGradient Glow(Centre, Radius * 1.45);
    Glow.setColorAt(0.0, QColor(255, 190, 92, 110));
    Glow.setColorAt(1.0, QColor(255, 150, 60, 0));
    P.setPen(Qt::NoPen);
    P.setBrush(Glow);
    P.drawEllipse(Centre, Radius * 1.45, Radius * 1.45);

    // The gradient's centre lies up and to the left of the lens, which puts the highlight there.
    QRadialGradient Lens(Centre - QPointF(Radius * 0.3, Radius * 0.35), Radius * 1.3);
    Lens.setColorAt(0.0, QColor(255, 222, 140));
    Lens.setColorAt(0.55, QColor(255, 157, 66));
    Lens.setColorAt(1.0, QColor(214, 72, 22));
    P.setBrush(Lens);
    P.drawEllipse(Centre, Radius, Radius);

    // The play mark, optically centred (a little right of the middle).
    QPainterPath Play;
    const qreal H = Radius * 0.95;
    // The triangle is H wide, from 0.38 H left of the centre to 0.62 H right of it.
    const QPointF Tip = Centre + QPointF(H * 0.62, 0);
    Play.moveTo(Tip);
    Play.lineTo(Centre + QPointF(-H * 0.38, -H * 0.58));
    Play.lineTo(Centre + QPointF(-H * 0.38, H * 0.58));
    Play.closeSubpath();
    // The shadow has to be painted before the mark that covers most of it.
    P.setBrush(QColor(0, 0, 0, 50));
    P.drawPath(Play.translated(S * 0.012, S * 0.018));
    P.setBrush(QColor(255, 252, 245));
    P.drawPath(Play);
}

}  // namespace

QImage LumeviewIcon(int Size) {
    QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::transparent);
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing);

    const qreal Inset = Size * 0.04;
    const QRectF Tile(Inset, Inset, Size - 2 * Inset, Size - 2 * Inset);
    const qreal Corner = Size * 0.2;
    QLinearGradient Ground(Tile.topLeft(), Tile.bottomLeft());
    Ground.setColorAt(0.0, QColor(52, 64, 96));
    Ground.setColorAt(1.0, QColor(17, 22, 38));
    P.setPen(Qt::NoPen);
    P.setBrush(Ground);
    P.drawRoundedRect(Tile, Corner, Corner);

    // A faint sheen over the upper half.
    QPainterPath Sheen;
    // Cutting the upper strip with the rounded tile keeps the sheen out of the transparent
    // corners.
    Sheen.addRoundedRect(Tile, Corner, Corner);
    QPainterPath Upper;
    Upper.addRect(QRectF(Tile.left(), Tile.top(), Tile.width(), Tile.height() * 0.45));
    QLinearGradient Light(Tile.topLeft(), QPointF(Tile.left(), Tile.top() + Tile.height() * 0.45));
    Light.setColorAt(0.0, QColor(255, 255, 255, 40));
    Light.setColorAt(1.0, QColor(255, 255, 255, 0));
    P.setBrush(Light);
    P.drawPath(Sheen.intersected(Upper));

    PaintEmblem(P, Tile.left(), Tile.top(), Tile.width());
    return Image;
}

QImage LumeviewWatermark() {
    const int Height = 48;
    QImage Image(188, Height, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::transparent);
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing);
    P.setRenderHint(QPainter::TextAntialiasing);
    P.setOpacity(0.8);
    PaintEmblem(P, 0, 0, Height);

    QFont Font("DejaVu Sans");
    Font.setPixelSize(24);
    Font.setBold(true);
    QPainterPath Text;
    // addText takes the baseline, not the top: the text starts at x = 50 with its baseline at y =
    // 33.
    Text.addText(Height + 2, Height * 0.5 + 9, Font, "Corvane");
    // A dark rim keeps the name readable on light pictures.
    P.setPen(QPen(QColor(0, 0, 0, 150), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    P.setBrush(Qt::NoBrush);
    // The 3 pixel stroke is centred on the outline. The fill drawn after it covers the inner half,
    // so about 1.5 pixels of rim remain outside the letters.
    P.drawPath(Text);
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(255, 250, 240));
    P.drawPath(Text);
    return Image;
}

}  // namespace corvane
