// The control box: a small tool window beside Lumeview's main window that
// changes the picture while it plays (the equalizer's live cells), the volume,
// the aspect ratio, the vertical flip and the three demonstration hooks.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace corvane {

class TfrmPlayer;

class TfrmControlBox : public QWidget {
    Q_OBJECT

  public:
    // Owned by Owner; deletes itself once closed.
    explicit TfrmControlBox(TfrmPlayer* Owner);

    QGroupBox* grpEqualizer;
    QSlider* trbBrightness;
    QPushButton* btnBrightness;
    QSlider* trbContrast;
    QPushButton* btnContrast;
    QSlider* trbSaturation;
    QPushButton* btnSaturation;
    QSlider* trbHue;
    QPushButton* btnHue;
    QLabel* lblBrightness;
    QLabel* lblContrast;
    QLabel* lblSaturation;
    QLabel* lblHue;
    QGroupBox* grpAudioVolume;
    QSlider* trbAudioVolume;
    QGroupBox* grpOther;
    QLabel* lblAspectRatio;
    QComboBox* cboAspectRatio;
    QCheckBox* chkVerticalFlip;
    QCheckBox* chkFrameHook;
    QCheckBox* chkVideoHook;
    QCheckBox* chkAudioHook;

    // The equalizer's bars and reset buttons work only with the equalizer filters.
    void SetEqualizerEnabled(bool Enabled);
    bool Closing() const { return FClosing; }

  protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

  private:
    void FormCreate();
    void FormShow();
    void trbAudioVolumeChange();
    void cboAspectRatioChange();

    TfrmPlayer* FOwner;
    bool FShowing = false;  // FormShow sets the controls: their handlers stay quiet
    bool FClosing = false;
};

}  // namespace corvane
