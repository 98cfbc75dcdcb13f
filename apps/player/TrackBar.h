// The position bar: a slider that also shows a selection (the part played so
// far, which keeps moving while the user drags the slider elsewhere), can hide
// its slider (nothing to seek in), jumps to where it is clicked, and tells
// when the user lets go of it.
#pragma once

#include <QSlider>

namespace corvane {

class TTrackBar : public QSlider {
    Q_OBJECT

  public:
    explicit TTrackBar(QWidget* Parent = nullptr);

    int SelStart() const { return FSelStart; }
    int SelEnd() const { return FSelEnd; }
    void SetSelStart(int Value);
    void SetSelEnd(int Value);
    bool SliderVisible() const { return FSliderVisible; }
    // Without the slider the bar takes no clicks.
    void SetSliderVisible(bool Value);
    // The left mouse button went down on the bar and is still down.
    bool Held() const { return FPressed; }

  signals:
    // The mouse button that moved the slider was released.
    void Released();

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

  private:
    int FSelStart = 0;
    int FSelEnd = 0;
    bool FSliderVisible = true;
    bool FPressed = false;
};

}  // namespace corvane
