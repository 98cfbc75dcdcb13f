/*
 * Builds a dialog in which the user picks a DVD source, sees its titles and sets chapters, streams
 * and flags for each. A source chosen in the menu goes through ListSource, which fills the tree
 * from a TDVDListing; selecting a row loads that title's stored selection into the controls. A
 * change in a control is written both to the selection and to the row's text, and the addresses
 * handed to the caller are built from the selection alone. FUpdating is raised while code fills
 * the controls, so that their signals are not taken for the user's edits. One dialog instance
 * serves both single and multiple choice.
 */
#include <corvane/DVDPlugIn.h>
#include <corvane/Format.h>
#include <corvane/qt/DVDSelectFrm.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>

namespace corvane {
namespace {

// The order is that of the header labels in FormCreate and of the cells that ListSource fills; a
// new column has to be added in all of these and in the widths.
enum { colTitle, colChapters, colFrom, colTo, colAudio, colSubtitle, colDeinterlace };

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// The name sits in a fixed array that may be filled to its end without a zero; strnlen stops at
// Size, so the read stays inside it.
std::string Field(const char* Text, size_t Size) {
    return std::string(Text, strnlen(Text, Size));
}

// Counts a nested update of the controls by the dialog itself.
class TUpdating {
  public:
    // A counter and not a flag, because updates nest: ListSource selects a row under its own
    // guard, which runs lvTitlesSelectItem with a second one. The inner guard's end must not let
    // the outer update's signals through.
    explicit TUpdating(int& Counter) : FCounter(Counter) { ++FCounter; }
    ~TUpdating() { --FCounter; }

  private:
    int& FCounter;
};

}  // namespace

TfrmDVDSelect::TfrmDVDSelect(QWidget* Parent) : QDialog(Parent) {
    FormCreate();
}

// The rows go before the listing, since they hold indexes into it and clearing a selection can
// still run the slots that look a block up.
TfrmDVDSelect::~TfrmDVDSelect() {
    lvTitles->clear();
    FListing = {};
}

void TfrmDVDSelect::FormCreate() {
    setWindowTitle("Select a DVD device or a DVD folder or an ISO file");
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);
    setFont(QFont("Tahoma", 8));

    btnOpen = new QPushButton("Open", this);
    btnOk = new QPushButton("OK", this);
    btnCancel = new QPushButton("Cancel", this);
    btnOk->setEnabled(false);
    // Qt makes push buttons in a dialog auto-default, so Enter could press Open or Cancel; with
    // both off, OK is the one left to take it.
    btnOpen->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects as well
    PopupMenu1 = new QMenu(this);
    // The drives are listed here, once for the life of the dialog.
    FillSourceMenu(PopupMenu1, [this](QAction* Item) { SourceMenuClick(Item); });
    connect(btnOpen, &QPushButton::clicked, this, &TfrmDVDSelect::btnOpenClick);

    lblFrom = new QLabel("Chapter From", this);
    lblTo = new QLabel("To", this);
    lblAudio = new QLabel("Audio", this);
    lblSubtitle = new QLabel("Subtitle", this);
    updFrom = new QSpinBox(this);
    updTo = new QSpinBox(this);
    for (QSpinBox* Up : {updFrom, updTo}) {
        Up->findChild<QLineEdit*>()->setReadOnly(true);  // only the arrows change it
        Up->setRange(0, 0);
        Up->setValue(0);
    }
    cboAudio = new QComboBox(this);
    cboSubtitle = new QComboBox(this);
    chkDeinterlace = new QCheckBox("Deinterlace", this);
    chkDisableVideo = new QCheckBox("Disable Video", this);

    lvTitles = new QTreeWidget(this);
    lvTitles->setRootIsDecorated(false);
    lvTitles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvTitles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvTitles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvTitles->setHeaderLabels({"Title", "Chapters", "From", "To", "Audio", "Subtitle", "Deinterlace"});
    const int Widths[] = {180, 60, 50, 50, 100, 100, 80};
    // The 7 has to match Widths, the header labels and the column enum.
    for (int C = 0; C < 7; ++C) lvTitles->setColumnWidth(C, Widths[C]);

    mmoLog = new QPlainTextEdit(this);
    mmoLog->setReadOnly(true);
    mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoLog->setFont(QFont("Courier New", 9));
    mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* Buttons = new QVBoxLayout;
    Buttons->addWidget(btnOpen);
    Buttons->addWidget(btnOk);
    Buttons->addWidget(btnCancel);
    Buttons->addStretch();
    auto* Top = new QHBoxLayout;
    Top->addWidget(lvTitles, 1);
    Top->addLayout(Buttons);
    auto* Details = new QHBoxLayout;
    Details->addWidget(lblFrom);
    Details->addWidget(updFrom);
    Details->addWidget(lblTo);
    Details->addWidget(updTo);
    Details->addSpacing(12);
    Details->addWidget(lblAudio);
    Details->addWidget(cboAudio, 1);
    Details->addWidget(lblSubtitle);
    Details->addWidget(cboSubtitle, 1);
    Details->addWidget(chkDeinterlace);
    Details->addWidget(chkDisableVideo);
    auto* Main = new QVBoxLayout(this);
    Main->addLayout(Top, 2);
    Main->addLayout(Details);
    Main->addWidget(mmoLog, 3);

    // The details are loaded first, then the OK button is decided for the new selection.
    connect(lvTitles, &QTreeWidget::itemSelectionChanged, this, [this] {
        lvTitlesSelectItem();
        lvTitlesChange();
    });
    // Fires for a tick but also for each text that SetColumn changes. That is harmless, as
    // lvTitlesChange only sets the OK button and alters no item.
    connect(lvTitles, &QTreeWidget::itemChanged, this, [this] { lvTitlesChange(); });
    // The other box is pushed along first, then this one's value is stored, so From is not above
    // To once both slots are done.
    connect(updFrom, &QSpinBox::valueChanged, this, [this](int V) {
        updFromChangingEx(V);
        txtFromChange();
    });
    connect(updTo, &QSpinBox::valueChanged, this, [this](int V) {
        updToChangingEx(V);
        txtToChange();
    });
    connect(cboAudio, &QComboBox::currentIndexChanged, this, &TfrmDVDSelect::cboAudioChange);
    connect(cboSubtitle, &QComboBox::currentIndexChanged, this, &TfrmDVDSelect::cboSubtitleChange);
    connect(chkDeinterlace, &QCheckBox::toggled, this, &TfrmDVDSelect::chkDeinterlaceClick);
    connect(chkDisableVideo, &QCheckBox::toggled, this, &TfrmDVDSelect::chkDisableVideoClick);

    resize(660, 437);
    if (QScreen* Screen = QGuiApplication::primaryScreen())
        move(Screen->availableGeometry().center() - rect().center());
    lvTitlesSelectItem();  // no title yet: the details are off
    btnOpen->setFocus();
}

// The mode is remembered for the rows that ListSource adds later, and applied to the rows already
// there. Switching on also drops earlier ticks. The guard holds back the itemChanged signal that
// each row sends.
void TfrmDVDSelect::SetCheckBoxes(bool On) {
    FCheckBoxes = On;
    TUpdating Guard(FUpdating);
    for (int I = 0; I < lvTitles->topLevelItemCount(); ++I) {
        QTreeWidgetItem* Item = lvTitles->topLevelItem(I);
        if (On)
            Item->setCheckState(colTitle, Qt::Unchecked);
        else
            Item->setData(colTitle, Qt::CheckStateRole, QVariant());
    }
}

void TfrmDVDSelect::btnOpenClick() {
    PopupMenu1->popup(btnOpen->mapToGlobal(QPoint(0, btnOpen->height())));
}

void TfrmDVDSelect::SourceMenuClick(QAction* Item) {
    // The tags are those FillSourceMenu sets: -1 for the folder entry, -2 for the image entry. A
    // drive's entry has no data and comes out as 0.
    const int Tag = Item->data().isValid() ? Item->data().toInt() : 0;
    if (Tag == -1) {
        // FLastFolder is both the starting point and the result, and keeps its value when the user
        // cancels.
        if (BrowseForFolder("Select DVD Folder", "", FLastFolder)) ListSource(FLastFolder);
    } else if (Tag == -2) {
        QString File = QFileDialog::getOpenFileName(
            this, QString(), QString(), "ISO Files(*.iso);;All Files(*.*)", nullptr, QFileDialog::ReadOnly);
        if (!File.isEmpty()) ListSource(File.toStdString());
    } else {
        // The entry's text is the device's path; an ampersand in it would be a shortcut mark of
        // the menu and no part of the path.
        ListSource(Item->text().remove('&').toStdString());
    }
}

// Lists into a local record first, so a source without titles gives a message and leaves the
// titles shown before, and their settings, as they were.
void TfrmDVDSelect::ListSource(const std::string& Source) {
    TDVDListing Listing;
    std::string Reason;
    if (!ListDVDSource(Source, Listing, &Reason)) {
        QMessageBox Box(QMessageBox::Information, "Message", NoDVDTitlesMessage, QMessageBox::Ok, this);
        Box.setInformativeText(Q(Reason));  // why, when the plug-in tells
        Box.exec();
        return;
    }
    btnOk->setEnabled(false);
    {
        // Clearing the tree and selecting the first row both send signals. Under the guard they
        // cannot write control values into a block or switch OK on halfway. The old rows are
        // removed before FListing is replaced, because their indexes belong to the old list.
        TUpdating Guard(FUpdating);
        lvTitles->clear();
        FListing = std::move(Listing);
        mmoLog->clear();
        for (const std::string& Line : FListing.Lines) mmoLog->appendPlainText(Q(Line));
        for (size_t I = 0; I < FListing.Items.size(); ++I) {
            const TDVDListItem& L = FListing.Items[I];
            auto* Item = new QTreeWidgetItem(lvTitles);
            Item->setText(colTitle, Q(L.Caption));
            // Columns starts with the cell after the caption, hence the shift by one: Columns[0]
            // goes to colChapters.
            for (size_t C = 0; C < L.Columns.size(); ++C) Item->setText(int(C) + 1, Q(L.Columns[C]));
            // The row carries its index in FListing.Items; SelectedBlock and CheckedAddresses find
            // the title by it.
            Item->setData(colTitle, Qt::UserRole, static_cast<int>(I));
            if (FCheckBoxes) Item->setCheckState(colTitle, Qt::Unchecked);
        }
        if (lvTitles->topLevelItemCount() > 0) lvTitles->setCurrentItem(lvTitles->topLevelItem(0));
    }
    // Repeated after the guard has ended: lvTitlesChange returned at once while it was held, and
    // an empty list may send no selection signal at all.
    lvTitlesSelectItem();
    lvTitlesChange();
}

// Null when no row is current, when the current row is not selected, or when its item has no
// block. The slots ask anew each time and treat null as nothing to edit.
TDVDTitleBlock* TfrmDVDSelect::SelectedBlock() const {
    QTreeWidgetItem* Item = lvTitles->currentItem();
    if (!Item || !Item->isSelected()) return nullptr;
    int Index = Item->data(colTitle, Qt::UserRole).toInt();
    return Index >= 0 && Index < int(FListing.Items.size()) ? FListing.Items[Index].Block : nullptr;
}

// Changes only what the row shows; the caller stores the value in the block's selection itself.
void TfrmDVDSelect::SetColumn(int Column, const std::string& Text) {
    if (QTreeWidgetItem* Item = lvTitles->currentItem()) Item->setText(Column, Q(Text));
}

// Does not test FUpdating, so it also works inside ListSource's guard. Its own guard covers the
// whole method: emptying and refilling the controls would otherwise overwrite the selection being
// shown.
void TfrmDVDSelect::lvTitlesSelectItem() {
    TUpdating Guard(FUpdating);
    cboAudio->clear();
    cboSubtitle->clear();
    TDVDTitleBlock* Block = SelectedBlock();
    if (Block) ShowDetails(*Block);
    for (QWidget* W : std::initializer_list<QWidget*>{lblFrom, updFrom, lblTo, updTo, lblAudio, cboAudio,
                                                      lblSubtitle, cboSubtitle, chkDeinterlace})
        W->setEnabled(Block != nullptr);
    // The picture can be dropped only where there is sound to play instead. The box is cleared
    // under the guard, so this does not touch the block.
    chkDisableVideo->setEnabled(Block && Block->Record.AudioCount > 0);
    if (!chkDisableVideo->isEnabled()) chkDisableVideo->setChecked(false);
}

// Must run with FUpdating raised, as lvTitlesSelectItem does, or the first setValue would write
// back into the block.
void TfrmDVDSelect::ShowDetails(const TDVDTitleBlock& Block) {
    const dvd::TDVDTitleRecord& R = Block.Record;
    const TDVDSelection& S = Block.Selection;
    // The range comes before the value, because a spin box clamps a value to its current range.
    // With a chapter count of 0, Qt keeps the minimum and 1 is the only value.
    updTo->setRange(1, R.ChapterCount);
    updTo->setValue(S.ToChapter);
    updFrom->setRange(1, R.ChapterCount);
    updFrom->setValue(S.FromChapter);

    // Adds the streams and then one last entry for none, so index Count means off. With IDs 0x80
    // and 0x81, a chosen 0x81 picks index 1, while a chosen 0 matches neither and picks index 2,
    // "Disable". Without streams the single entry is "N/A".
    auto Fill = [](QComboBox* Box, int Count, auto&& Entry, int Chosen) {
        int Pick = -1;
        for (int I = 0; I < Count; ++I) {
            const auto& E = Entry(I);
            Box->addItem(Q(Format("%s[0x%x]", Field(E.LanguageName, 64), E.ID)));
            if (E.ID == Chosen) Pick = I;
        }
        Box->addItem(Count > 0 ? "Disable" : "N/A");
        Box->setCurrentIndex(Pick >= 0 ? Pick : Count);
    };
    // The counts come from the plug-in's record and are cut to the number of entries kept.
    // cboAudioChange and cboSubtitleChange apply the same cut to tell a stream from the last
    // entry.
    const int Audio = std::min<int>(R.AudioCount, dvd::MaxAudioStreams);
    const int Subtitles = std::min<int>(R.SubtitleCount, dvd::MaxSubtitleStreams);
    Fill(
        cboAudio, Audio, [&](int I) -> const dvd::TDVDAudioEntry& { return R.Audio[I]; }, S.AudioID);
    Fill(
        cboSubtitle, Subtitles, [&](int I) -> const dvd::TDVDSubtitleEntry& { return R.Subtitles[I]; },
        S.SubtitleID);
    chkDeinterlace->setChecked(S.Deinterlace);
    chkDisableVideo->setChecked(S.DisableVideo);
}

// Without check boxes a selected row is enough for OK; with them at least one row must be ticked,
// and the loop ends at the first one found.
void TfrmDVDSelect::lvTitlesChange() {
    if (FUpdating) return;
    bool Enable = false;
    if (!FCheckBoxes) {
        Enable = lvTitles->currentItem() && lvTitles->currentItem()->isSelected();
    } else {
        for (int I = 0; I < lvTitles->topLevelItemCount() && !Enable; ++I)
            Enable = lvTitles->topLevelItem(I)->checkState(colTitle) == Qt::Checked;
    }
    btnOk->setEnabled(Enable);
}

void TfrmDVDSelect::txtFromChange() {
    TDVDTitleBlock* Block = FUpdating ? nullptr : SelectedBlock();
    if (!Block) return;
    Block->Selection.FromChapter = updFrom->value();
    SetColumn(colFrom, std::to_string(updFrom->value()));
}

void TfrmDVDSelect::txtToChange() {
    TDVDTitleBlock* Block = FUpdating ? nullptr : SelectedBlock();
    if (!Block) return;
    Block->Selection.ToChapter = updTo->value();
    SetColumn(colTo, std::to_string(updTo->value()));
}

// Runs after the box has taken the new value. With From 4 and To 4, a step to 5 sets To to 5; that
// signal enters updToChangingEx, where 5 is not below From's 5, so the exchange ends there and
// txtToChange stores the new To.
void TfrmDVDSelect::updFromChangingEx(int NewValue) {
    if (FUpdating || !SelectedBlock()) return;
    if (NewValue > updTo->value()) updTo->setValue(NewValue);
}

// The mirror case: with From 3 and To 3, lowering To to 2 takes From down to 2 as well.
void TfrmDVDSelect::updToChangingEx(int NewValue) {
    if (FUpdating || !SelectedBlock()) return;
    if (NewValue < updFrom->value()) updFrom->setValue(NewValue);
}

void TfrmDVDSelect::cboAudioChange() {
    TDVDTitleBlock* Block = FUpdating ? nullptr : SelectedBlock();
    if (!Block) return;
    const dvd::TDVDTitleRecord& R = Block->Record;
    const int Index = cboAudio->currentIndex();
    // An index past the streams is the closing "Disable" or "N/A" entry, stored as ID 0.
    if (Index >= 0 && Index < std::min<int>(R.AudioCount, dvd::MaxAudioStreams)) {
        Block->Selection.AudioID = R.Audio[Index].ID;
        SetColumn(colAudio, DVDStreamColumn(R.Audio[Index].ID, R.Audio[Index].LanguageCode));
    } else {
        Block->Selection.AudioID = 0;
        SetColumn(colAudio, R.AudioCount > 0 ? "Disable" : "N/A");
        // When the box was ticked, this runs chkDisableVideoClick, which stores the change; being
        // unticked, it does not turn back to the audio list.
        chkDisableVideo->setChecked(false);  // neither sound nor picture would be left
    }
}

void TfrmDVDSelect::cboSubtitleChange() {
    TDVDTitleBlock* Block = FUpdating ? nullptr : SelectedBlock();
    if (!Block) return;
    const dvd::TDVDTitleRecord& R = Block->Record;
    const int Index = cboSubtitle->currentIndex();
    if (Index >= 0 && Index < std::min<int>(R.SubtitleCount, dvd::MaxSubtitleStreams)) {
        Block->Selection.SubtitleID = R.Subtitles[Index].ID;
        SetColumn(colSubtitle, DVDStreamColumn(R.Subtitles[Index].ID, R.Subtitles[Index].LanguageCode));
    } else {
        Block->Selection.SubtitleID = 0;
        SetColumn(colSubtitle, R.SubtitleCount > 0 ? "Disable" : "N/A");
    }
}

void TfrmDVDSelect::chkDeinterlaceClick() {
    TDVDTitleBlock* Block = FUpdating ? nullptr : SelectedBlock();
    if (!Block) return;
    Block->Selection.Deinterlace = chkDeinterlace->isChecked();
    SetColumn(colDeinterlace, chkDeinterlace->isChecked() ? "Yes" : "No");
}

void TfrmDVDSelect::chkDisableVideoClick() {
    TDVDTitleBlock* Block = FUpdating ? nullptr : SelectedBlock();
    if (!Block) return;
    Block->Selection.DisableVideo = chkDisableVideo->isChecked();
    // The last entry is the one for no sound: with two streams the list has three entries and
    // index 2 is "Disable". The check box is enabled only for titles with audio, so index 0 is a
    // real stream, and cboAudioChange stores it.
    if (chkDisableVideo->isChecked() && cboAudio->currentIndex() == cboAudio->count() - 1)
        cboAudio->setCurrentIndex(0);  // without picture the sound must stay
}

// Leaves Address alone when no title is selected.
bool TfrmDVDSelect::SelectedAddress(std::string& Address) const {
    TDVDTitleBlock* Block = SelectedBlock();
    if (!Block) return false;
    Address = DVDSelectionAddress(FListing.Source, Block->Selection);
    return true;
}

// Addresses come in the order of the rows, each with its own title's settings. A ticked row
// without a block is passed over.
std::vector<std::string> TfrmDVDSelect::CheckedAddresses() const {
    std::vector<std::string> Result;
    for (int I = 0; I < lvTitles->topLevelItemCount(); ++I) {
        QTreeWidgetItem* Item = lvTitles->topLevelItem(I);
        const TDVDListItem& L = FListing.Items[Item->data(colTitle, Qt::UserRole).toInt()];
        if (Item->checkState(colTitle) == Qt::Checked && L.Block)
            Result.push_back(DVDSelectionAddress(FListing.Source, L.Block->Selection));
    }
    return Result;
}

// Made on first use, with the window active at that moment as its parent, then reused, so the last
// source and the choices made in it are still there the next time.
TfrmDVDSelect* frmDVDSelect() {
    static TfrmDVDSelect* Instance = nullptr;
    if (!Instance) {
        Instance = new TfrmDVDSelect(QApplication::activeWindow());
        // Kept until the application ends.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            // Deleted while the application object still exists, which Qt requires of widgets; a
            // static object's destructor would run too late.
            delete Instance;
            Instance = nullptr;
        });
    }
    return Instance;
}

// The mode is set before each showing, since the shared dialog may have been left in the other
// one. On Cancel the address stays as it was.
bool SelectDVDTitle(std::string& Address) {
    TfrmDVDSelect* Form = frmDVDSelect();
    Form->SetCheckBoxes(false);
    return Form->exec() == QDialog::Accepted && Form->SelectedAddress(Address);
}

bool SelectDVDTitles(std::vector<std::string>& Addresses) {
    TfrmDVDSelect* Form = frmDVDSelect();
    Form->SetCheckBoxes(true);
    // Cancel leaves the caller's list alone; after OK it is replaced, and the result is false if
    // no address came out.
    if (Form->exec() != QDialog::Accepted) return false;
    Addresses = Form->CheckedAddresses();
    return !Addresses.empty();
}

// Starts in Folder if that exists, else in Root, else where Qt chooses. Folder changes only when
// the user picks one.
bool BrowseForFolder(const std::string& Title, const std::string& Root, std::string& Folder) {
    QString Start;
    if (!Folder.empty() && QFileInfo(Q(Folder)).isDir())
        Start = QFileInfo(Q(Folder)).absoluteFilePath();
    else if (!Root.empty())
        Start = Q(Root);
    QString Chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), Q(Title), Start,
                                                       QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    if (Chosen.isEmpty()) return false;
    Folder = Chosen.toStdString();
    // The result always ends in a slash: "/media/disc" becomes "/media/disc/", while "/" stays.
    // back() needs the test for an empty choice above.
    if (Folder.back() != '/') Folder += '/';
    return true;
}

// Each connection keeps its own copy of Click, so the caller's function object may go after the
// call. Menu is the context object, and the connections end with it.
void FillSourceMenu(QMenu* Menu, const std::function<void(QAction*)>& Click) {
    QMenu* Devices = Menu->addMenu("Select DVD Device");
    std::vector<std::string> Drives;
    if (ListCDROMDrives(&Drives) > 0) {
        for (const std::string& Drive : Drives)
            QObject::connect(Devices->addAction(Q(Drive)), &QAction::triggered, Menu,
                             [Click, Action = Devices->actions().back()] { Click(Action); });
    } else {
        // Disabled, so its text cannot reach the click handler as if it were a device.
        Devices->addAction("No DVD Device found")->setEnabled(false);
    }
    Menu->addSeparator();
    QAction* Folder = Menu->addAction("Select DVD Folder");
    // The tags let a handler tell these two entries from the drives, which carry no data and are
    // known by their text.
    Folder->setData(-1);
    QAction* Image = Menu->addAction("Select ISO File");
    Image->setData(-2);
    for (QAction* A : {Folder, Image})
        QObject::connect(A, &QAction::triggered, Menu, [Click, A] { Click(A); });
}

}  // namespace corvane
