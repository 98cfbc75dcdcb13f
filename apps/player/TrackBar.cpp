/*
 * Draws a slider in layers and adds a selection bar to it, set apart from the slider's own value.
 * The setters store a value and ask for a repaint, and paintEvent then draws groove, selection and
 * handle from the stored state. The mouse handlers track the left button, so that Held() and
 * Released() tell others when a drag is under way and when it has ended.
 */
#include "TrackBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionSlider>

namespace corvane {
namespace {

// A click on the groove puts the slider there instead of paging towards it.
class TJumpStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                  QStyleHintReturn* Return) const override {
        // The hint is a mask of the buttons that set the position directly; other hints go to the
        // base style.
        if (Hint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
        return QProxyStyle::styleHint(Hint, Option, Widget, Return);
    }
};

}  // namespace

TTrackBar::TTrackBar(QWidget* Parent) : QSlider(Qt::Horizontal, Parent) {
    auto* Style = new TJumpStyle;
    // setStyle does not take ownership, so the bar becomes the parent that deletes the style.
    Style->setParent(this);
    setStyle(Style);
}

void TTrackBar::SetSelStart(int Value) {
    if (Value == FSelStart) return;
    FSelStart = Value;
    update();
}

void TTrackBar::SetSelEnd(int Value) {
    if (Value == FSelEnd) return;
    FSelEnd = Value;
    update();
}

void TTrackBar::SetSliderVisible(bool Value) {
    if (Value == FSliderVisible) return;
    FSliderVisible = Value;
    update();
}

void TTrackBar::paintEvent(QPaintEvent*) {
    QPainter P(this);
    QStyleOptionSlider Option;
    initStyleOption(&Option);
    // The handle is left out here and drawn last, so that the selection cannot cover it.
    Option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &Option, &P, this);

    // The selection: a bar of the highlight colour over the groove.
    const QRect Groove = style()->subControlRect(QStyle::CC_Slider, &Option, QStyle::SC_SliderGroove, this);
    const QRect Handle = style()->subControlRect(QStyle::CC_Slider, &Option, QStyle::SC_SliderHandle, this);
    // The handle's centre travels the groove less one handle width. With a groove of 200 from 0, a
    // handle of 10 and a range of 0 to 100, value 50 lands at 5 + 95 = 100.
    const int Span = Groove.width() - Handle.width();
    auto X = [&](int Value) {
        return Groove.left() + Handle.width() / 2 +
               QStyle::sliderPositionFromValue(minimum(), maximum(), Value, Span, Option.upsideDown);
    };
    if (FSelEnd > FSelStart && maximum() > minimum()) {
        const int Height = qMax(4, Groove.height() / 2);
        const QRect Bar(QPoint(X(FSelStart), Groove.center().y() - Height / 2 + 1),
                        QPoint(X(FSelEnd), Groove.center().y() + (Height - 1) / 2 + 1));
        P.setRenderHint(QPainter::Antialiasing);
        P.setPen(Qt::NoPen);
        P.setBrush(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight));
        P.drawRoundedRect(Bar, Height / 2.0, Height / 2.0);
    }

    if (FSliderVisible) {
        Option.subControls = QStyle::SC_SliderHandle;
        if (isSliderDown()) {
            Option.activeSubControls = QStyle::SC_SliderHandle;
            Option.state |= QStyle::State_Sunken;
        }
        style()->drawComplexControl(QStyle::CC_Slider, &Option, &P, this);
    }
}

void TTrackBar::mousePressEvent(QMouseEvent* Event) {
    if (!FSliderVisible) {
        Event->ignore();
        return;
    }
    // Set before the base class acts, because it may emit signals whose receivers ask Held().
    FPressed = Event->button() == Qt::LeftButton;
    QSlider::mousePressEvent(Event);
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* Event) {
    QSlider::mouseReleaseEvent(Event);
    if (FPressed && Event->button() == Qt::LeftButton) {
        // Cleared before the signal, so that a receiver of Released() already finds Held() false.
        FPressed = false;
        emit Released();
    }
}

}  // namespace corvane
