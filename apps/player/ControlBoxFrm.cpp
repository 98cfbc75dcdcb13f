/*
 * Builds a small tool window whose controls act on a running player, and fills them from the
 * player's state when the window is shown. The four equalizer bars write straight into the live
 * cells the owner lends by reference; the other controls go through the owner's RADedizi.
 * FormCreate makes and connects the controls once, and FormShow later copies the current values
 * into them with FShowing set, which keeps the volume and aspect handlers from writing them back.
 * Closing ties in with the owner's check box, and FClosing tells the owner that a close is already
 * under way.
 */
#include "ControlBoxFrm.h"

#include <corvane/Format.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "PlayerFrm.h"

namespace corvane {
namespace {

struct TAspectEntry {
    const char* Caption;
    float Value;
};
// The index here is the index in cboAspectRatio. "keeping original (0)" has to stay first, since
// FormShow falls back to entry 0 and starts its search at 1.
const TAspectEntry AspectEntries[] = {
    {"keeping original (0)", 0.0f},
    {"scaling to fit (-1)", -1.0f},
    {"4:3", 4.0f / 3.0f},
    {"16:9", 16.0f / 9.0f},
    {"1.85:1", 1.85f},
    {"2.35:1", 2.35f},
};

}  // namespace

// WA_DeleteOnClose makes a close end the object itself, so a pointer to the box must not be used
// after the close.
TfrmControlBox::TfrmControlBox(TfrmPlayer* Owner) : QWidget(Owner, Qt::Tool), FOwner(Owner) {
    setAttribute(Qt::WA_DeleteOnClose);
    FormCreate();
}

void TfrmControlBox::FormCreate() {
    setWindowTitle("Control Box");

    grpEqualizer = new QGroupBox("Software Video Equalizer", this);
    auto* Equalizer = new QGridLayout(grpEqualizer);
    Equalizer->setHorizontalSpacing(8);
    // The pointers come in by reference because this helper fills the members in. The cell's
    // address stays in the bar's handler, so the owner's cells must exist for as long as the bar
    // can move.
    auto Row = [&](int Index, const char* Caption, QLabel*& Label, QSlider*& Bar, QPushButton*& Reset,
                   TLiveCell& Cell) {
        Label = new QLabel(Caption, grpEqualizer);
        Bar = new QSlider(Qt::Horizontal, grpEqualizer);
        Bar->setRange(-100, 100);
        Bar->setTickInterval(10);
        Bar->setTickPosition(QSlider::NoTicks);
        Bar->setPageStep(10);
        Bar->setMinimumWidth(200);
        Reset = new QPushButton("Reset", grpEqualizer);
        Reset->setAutoDefault(false);
        auto* Value = new QLabel("0", grpEqualizer);
        // Room for the widest text, "-100", so that the column keeps its width while a bar moves.
        Value->setMinimumWidth(fontMetrics().horizontalAdvance("-100") + 4);
        Value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Equalizer->addWidget(Label, Index, 0);
        Equalizer->addWidget(Bar, Index, 1);
        Equalizer->addWidget(Value, Index, 2);
        Equalizer->addWidget(Reset, Index, 3);
        // The filters read the cell with their next picture.
        connect(Bar, &QSlider::valueChanged, this, [&Cell, Value](int Position) {
            Cell = Position;
            Value->setText(QString::number(Position));
        });
        // Resetting goes through the bar, so the handler above updates both the cell and the
        // number. A bar already at 0 emits nothing.
        connect(Reset, &QPushButton::clicked, Bar, [Bar] { Bar->setValue(0); });
    };
    Row(0, "Brightness", lblBrightness, trbBrightness, btnBrightness, FOwner->Brightness());
    Row(1, "Contrast", lblContrast, trbContrast, btnContrast, FOwner->Contrast());
    Row(2, "Saturation", lblSaturation, trbSaturation, btnSaturation, FOwner->Saturation());
    Row(3, "Hue", lblHue, trbHue, btnHue, FOwner->Hue());
    Equalizer->setColumnStretch(1, 1);

    grpAudioVolume = new QGroupBox("Audio Volume", this);
    trbAudioVolume = new QSlider(Qt::Vertical, grpAudioVolume);
    // The position counts down from full volume: the volume is MaxAudioVolume minus the position,
    // here and in FormShow.
    trbAudioVolume->setRange(0, MaxAudioVolume);
    trbAudioVolume->setPageStep(10);
    trbAudioVolume->setTickInterval(20);
    trbAudioVolume->setTickPosition(QSlider::TicksBothSides);
    // Position 0 (full volume) at the top, and the up key turns it up.
    trbAudioVolume->setInvertedAppearance(true);
    trbAudioVolume->setInvertedControls(true);
    auto* Volume = new QHBoxLayout(grpAudioVolume);
    Volume->addWidget(trbAudioVolume, 0, Qt::AlignHCenter);

    grpOther = new QGroupBox("Other Options", this);
    lblAspectRatio = new QLabel("Aspect Ratio", grpOther);
    cboAspectRatio = new QComboBox(grpOther);
    for (const TAspectEntry& Entry : AspectEntries) cboAspectRatio->addItem(Entry.Caption);
    cboAspectRatio->setCurrentIndex(0);
    chkVerticalFlip = new QCheckBox("Vertical Flip", grpOther);
    chkFrameHook = new QCheckBox("Frame Hook (Demo)", grpOther);
    chkVideoHook = new QCheckBox("Video Hook (Demo)", grpOther);
    chkAudioHook = new QCheckBox("Audio Hook (Demo)", grpOther);
    auto* Other = new QVBoxLayout(grpOther);
    Other->addWidget(lblAspectRatio);
    Other->addWidget(cboAspectRatio);
    Other->addSpacing(6);
    for (QCheckBox* Check : {chkVerticalFlip, chkFrameHook, chkVideoHook, chkAudioHook})
        Other->addWidget(Check);
    Other->addStretch(1);

    auto* Main = new QHBoxLayout(this);
    Main->setContentsMargins(10, 10, 10, 10);
    Main->setSpacing(10);
    Main->addWidget(grpEqualizer, 1);
    Main->addWidget(grpAudioVolume);
    Main->addWidget(grpOther);

    // The connections come after the list and its first index are set, so building the window
    // changes nothing in the player.
    TRADedizi* Player = FOwner->RADedizi.get();
    connect(trbAudioVolume, &QSlider::valueChanged, this, &TfrmControlBox::trbAudioVolumeChange);
    connect(cboAspectRatio, &QComboBox::currentIndexChanged, this, &TfrmControlBox::cboAspectRatioChange);
    connect(chkVerticalFlip, &QCheckBox::toggled, this, [Player](bool On) { Player->SetVerticalFlip(On); });
    connect(chkFrameHook, &QCheckBox::toggled, this, [Player](bool On) { Player->SetFrameHook(On); });
    connect(chkVideoHook, &QCheckBox::toggled, this, [Player](bool On) { Player->SetVideoHook(On); });
    connect(chkAudioHook, &QCheckBox::toggled, this, [Player](bool On) { Player->SetAudioHook(On); });
}

void TfrmControlBox::SetEqualizerEnabled(bool Enabled) {
    for (QWidget* Control :
         std::initializer_list<QWidget*>{trbBrightness, btnBrightness, trbContrast, btnContrast,
                                         trbSaturation, btnSaturation, trbHue, btnHue})
        Control->setEnabled(Enabled);
}

void TfrmControlBox::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // A spontaneous event comes from the window system, for example when a minimised window
    // returns. The values and the place the user gave the window are then left alone.
    if (Event->spontaneous()) return;
    FormShow();
    // Centred on the main window.
    adjustSize();
    // With a 1000 x 800 owner frame at (100, 100) and a 400 x 300 box: (599, 499) - (199, 149)
    // puts the box at (400, 350).
    move(FOwner->frameGeometry().center() - rect().center());
}

void TfrmControlBox::FormShow() {
    TRADedizi* Player = FOwner->RADedizi.get();
    // The bars are set before FShowing, because their handler has to run to refresh the number
    // beside each bar; it writes the value just read back into its cell.
    trbBrightness->setValue(FOwner->Brightness());
    trbContrast->setValue(FOwner->Contrast());
    trbSaturation->setValue(FOwner->Saturation());
    trbHue->setValue(FOwner->Hue());
    FShowing = true;
    trbAudioVolume->setValue(MaxAudioVolume - Player->AudioVolume());
    chkVerticalFlip->setChecked(Player->VerticalFlip());
    chkFrameHook->setChecked(Player->FrameHook());
    chkVideoHook->setChecked(Player->VideoHook());
    chkAudioHook->setChecked(Player->AudioHook());
    // The entry whose value prints like the player's; "keeping original (0)" for any other.
    const std::string Aspect = Format("%0.2f", Player->AspectRatio());
    int Entry = 0;
    // The texts are compared because the floats need not be equal: 4:3 prints as 1.33 and 16:9 as
    // 1.78. A value of 1.50 matches nothing and shows entry 0, while the player keeps 1.50.
    for (int I = 1; I < int(std::size(AspectEntries)); ++I)
        if (Format("%0.2f", AspectEntries[I].Value) == Aspect) Entry = I;
    cboAspectRatio->setCurrentIndex(Entry);
    FShowing = false;
}

void TfrmControlBox::trbAudioVolumeChange() {
    if (FShowing) return;
    FOwner->RADedizi->SetAudioVolume(trbAudioVolume->maximum() - trbAudioVolume->value());
}

void TfrmControlBox::cboAspectRatioChange() {
    // Showing the box never changes the player's value.
    if (FShowing) return;
    const int Entry = cboAspectRatio->currentIndex();
    if (Entry >= 0 && Entry < int(std::size(AspectEntries)))
        FOwner->RADedizi->SetAspectRatio(AspectEntries[Entry].Value);
}

void TfrmControlBox::closeEvent(QCloseEvent* Event) {
    // Set first: unticking the box runs the owner's chkControlBoxClick at once, which would
    // otherwise call close() again from inside this close.
    FClosing = true;
    FOwner->chkControlBox->setChecked(false);
    Event->accept();
}

}  // namespace corvane
