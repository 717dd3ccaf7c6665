// SPDX-License-Identifier: GPL-3.0-or-later
// The window's controls at design size, with their texts, fonts, anchors and
// initial states. Every geometry is the design one; AnchoredChildren keeps
// them in place as the window is resized.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include "anchored_children.h"
#include "form_controls.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/ui/artwork.h"
#include "tarnwick/ui/export_report.h"
#include "tarnwick/ui/main_window.h"
#include "tarnwick/ui/png_image_button.h"
#include "tarnwick/ui/results_model.h"
#include "tarnwick/version_number.h"

namespace tarnwick {

namespace {

constexpr int StatusBarHeight = 19;
constexpr QSize ClientDesignSize(TfrmTarnwick::DesignWidth,
                                 TfrmTarnwick::DesignHeight - StatusBarHeight);

// Every text of the form is designed in Tahoma at 11 pixels; set-up keeps the
// size and style and takes only the desktop font's family.
QFont designFont(int pixels = 11) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixels);
    // Set explicitly, so that a control does not take its group's bold caption font.
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    return font;
}

QFont boldDesignFont() {
    QFont font = designFont();
    font.setBold(true);
    return font;
}

template <typename W> W* withDesignFont(W* widget, const QFont& font = designFont()) {
    widget->setFont(font);
    return widget;
}

QPushButton* button(const QString& text, QWidget* parent) {
    return withDesignFont(new QPushButton(text, parent));
}

} // namespace

const char* const TfrmTarnwick::CaptionNotice = "free software, no warranty";

// The construction order matters. host_ must be filled before createResultsGroup, because the
// viewer is built from it, and before createContextMenu, because AddExportMenu receives it.
// clientAnchors_ must exist before any create call adds to it. FormCreate comes last, since it
// grows labels and enables or disables the groups.
TfrmTarnwick::TfrmTarnwick(const QString& version, const QString& buildDate, QWidget* parent)
    : QMainWindow(parent), version_(version), buildDate_(buildDate) {
    setObjectName(QStringLiteral("frmTarnwick"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    setWindowIcon(applicationIcon());
    setFont(designFont());

    // results_ is owned by the window. The list shows it, and the callbacks in host_ capture this,
    // so they are valid only while the window lives.
    results_ = new ResultsModel(this);
    host_.window = this;
    host_.model = results_;
    host_.setStatus = [this](const QString& text) { setStatusText(text); };
    host_.selectedRow = [this] { return selectedRow(); };
    host_.fixWidth = [this] { FixWidth(); };
    // Commands run through host_ only while neither a scan nor another command is active. beginRun
    // and endRun switch the controls through beginCommand and endCommand.
    host_.canStart = [this] { return activity_ == Activity::Idle; };
    host_.beginRun = [this](CommandProgress& progress) { beginCommand(progress); };
    host_.endRun = [this] { endCommand(); };

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    // Each child gets a design rectangle in ClientDesignSize coordinates. The client size excludes
    // the status bar, which is why StatusBarHeight is subtracted from the design height.
    clientAnchors_ = new AnchoredChildren(client, ClientDesignSize);
    createHeader(client);
    createOptionsGroup(client);
    createResultsGroup(client);
    createStatusBar();
    createContextMenu();
    // This runs after all three create calls, because the order list names controls from the
    // header and both groups.
    arrangeTabOrder();
    connectHandlers();

    // The window is centred by subtracting half the design size from the centre of the screen's
    // available area. For example, with an available area of 1920 by 1040 at the origin, the
    // top-left corner lands at 960 minus half of DesignWidth. Without a screen the window keeps
    // its default position.
    setMinimumSize(MinimumWidth, MinimumHeight);
    resize(DesignWidth, DesignHeight);
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(DesignWidth / 2, DesignHeight / 2));
    }
    FormCreate();
}

void TfrmTarnwick::createHeader(QWidget* client) {
    // A white band across the top 65 pixels, anchored left and right so it widens with the window.
    // The 8-pixel bevel below it starts at y 65.
    shpTitle = new TShape(client, Qt::white, Qt::white);
    shpTitle->setObjectName(QStringLiteral("shpTitle"));
    clientAnchors_->add(shpTitle, {0, 0, 729, 65}, AnchorLeftTop | AnchorRight);

    imgLogo = new QLabel(client);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setPixmap(QPixmap::fromImage(programLogo(48)));
    imgLogo->setAlignment(Qt::AlignCenter);
    clientAnchors_->add(imgLogo, {8, 8, 48, 48});

    bvlTitle = new TBevelTopLine(client);
    bvlTitle->setObjectName(QStringLiteral("bvlTitle"));
    clientAnchors_->add(bvlTitle, {0, 65, 729, 8}, AnchorLeftTop | AnchorRight);

    // The release as people name it ("Tarnwick 2.0"), from the project's one
    // version number; the caption carries the full version text.
    lblTitle = withDesignFont(new QLabel(QStringLiteral("Tarnwick %1.%2")
                                             .arg(TARNWICK_VERSION_MAJOR)
                                             .arg(TARNWICK_VERSION_MINOR),
                                         client),
                              designFont(19));
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    // x 64 places the title just right of the logo: its 8-pixel margin, plus 48 pixels of logo,
    // plus 8 pixels of gap.
    clientAnchors_->add(lblTitle, {64, 8, 142, 23});

    lblDescription = withDesignFont(
        new QLabel(
            QStringLiteral("The ultimate Alternate Data Streams management and diagnostic tool"),
            client),
        boldDesignFont());
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    // In a narrow window it wraps onto a second line beside the buttons.
    lblDescription->setWordWrap(true);
    lblDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Only the WindowText role is changed, so the description's text turns green while the other
    // roles keep the palette's colours.
    QPalette green = lblDescription->palette();
    green.setColor(QPalette::WindowText, QColor(0, 128, 0));
    lblDescription->setPalette(green);
    // The description spans 64 to 463, stopping just left of btnAttach at 466. Anchored left and
    // right, it narrows as the window narrows.
    clientAnchors_->add(lblDescription, {64, 36, 399, 28}, AnchorLeftTop | AnchorRight);

    PNGImageButton1 = new TPNGImageButton(client);
    PNGImageButton1->setObjectName(QStringLiteral("PNGImageButton1"));
    PNGImageButton1->setCursor(Qt::PointingHandCursor);
    QFont buttonFont(QStringLiteral("MS Shell Dlg 2"));
    buttonFont.setPixelSize(13);
    PNGImageButton1->setFont(buttonFont);
    QPalette white = PNGImageButton1->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    PNGImageButton1->setPalette(white);
    QFont headerFont(QStringLiteral("MS Sans Serif"));
    headerFont.setPixelSize(11);
    PNGImageButton1->setHeaderFont(headerFont);
    PNGImageButton1->setMarginLeft(-1);
    PNGImageButton1->setMarginRight(0);
    PNGImageButton1->setMarginSpacing(0);
    PNGImageButton1->setCaptionHeaderAlign(TAlignment::taLeftJustify);
    PNGImageButton1->setCaptionTextAlign(TAlignment::taLeftJustify);
    PNGImageButton1->setWordWrap(true);
    PNGImageButton1->setSelected(false);
    PNGImageButton1->setFullHover(true);
    PNGImageButton1->setAutoSize(false);
    PNGImageButton1->setPictureNormal(headerButtonPicture());
    // The design geometry is registered before setSizeFromImage runs. The anchors keep it
    // top-right at its design distance from the right edge.
    clientAnchors_->add(PNGImageButton1, {568, 16, 148, 39}, AnchorTop | AnchorRight);
    PNGImageButton1->setSizeFromImage(true);

    // Where drive letters stand for attached images and devices, the window
    // must be able to attach one. It sits in the free part of the header, so
    // it stays usable while both groups are disabled; during a scan the
    // progress bar takes its place.
    btnAttach = button(QStringLiteral("Attach image..."), client);
    btnAttach->setObjectName(QStringLiteral("btnAttach"));
    btnAttach->setToolTip(QStringLiteral("Attach an NTFS disk image or block device"));
    // btnAttach spans 466 to 562 and the image button starts at 568. Both are anchored top-right,
    // so the 6-pixel gap holds at any width.
    clientAnchors_->add(btnAttach, {466, 12, 96, 23}, AnchorTop | AnchorRight);
    btnAttach->setVisible(platform::canAttachSources());

    ProgressBar1 = new QProgressBar(client);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    // The bar spans 288 to 713, lying over both btnAttach and the image button. enterScanning and
    // beginCommand hide those two before they show it.
    clientAnchors_->add(ProgressBar1, {288, 16, 425, 17}, AnchorLeftTop | AnchorRight);
    ProgressBar1->hide();
    // During a command, the timer polls the running command's percentage every 100 ms.
    // beginCommand starts it and sets run_. endCommand stops it and clears run_, and the null
    // check skips a tick that arrives after that.
    runTimer_ = new QTimer(this);
    runTimer_->setInterval(100);
    connect(runTimer_, &QTimer::timeout, this, [this] {
        if (run_ != nullptr)
            ProgressBar1->setValue(run_->percent());
    });
}

void TfrmTarnwick::createOptionsGroup(QWidget* client) {
    gbOptions =
        withDesignFont(new QGroupBox(QStringLiteral("  Scan Options  "), client), boldDesignFont());
    gbOptions->setObjectName(QStringLiteral("gbOptions"));
    clientAnchors_->add(gbOptions, {16, 80, 697, 105}, AnchorLeftTop | AnchorRight);
    // The group gets its own anchors, with its design size equal to its design geometry. Its
    // children are placed in group coordinates and follow the group's size.
    optionsAnchors_ = new AnchoredChildren(gbOptions, {697, 105});

    rbFindOnWindowsFolder =
        withDesignFont(new QRadioButton(QStringLiteral("Find ADS on Windows folder"), gbOptions));
    rbFindOnWindowsFolder->setObjectName(QStringLiteral("rbFindOnWindowsFolder"));
    // This is the default location. handLocationToScanner treats any state other than "all drives"
    // or "folder" as the Windows folder.
    rbFindOnWindowsFolder->setChecked(true);
    optionsAnchors_->add(rbFindOnWindowsFolder, {16, 24, 201, 17});

    rbFindOnAllNTFSDrives =
        withDesignFont(new QRadioButton(QStringLiteral("Find ADS on all NTFS drives"), gbOptions));
    rbFindOnAllNTFSDrives->setObjectName(QStringLiteral("rbFindOnAllNTFSDrives"));
    optionsAnchors_->add(rbFindOnAllNTFSDrives, {16, 48, 201, 17});

    rbFindOnFolder = withDesignFont(
        new QRadioButton(QStringLiteral("Find ADS on the following folder:"), gbOptions));
    rbFindOnFolder->setObjectName(QStringLiteral("rbFindOnFolder"));
    optionsAnchors_->add(rbFindOnFolder, {16, 72, 201, 17});

    edtPath = withDesignFont(new QLineEdit(gbOptions));
    edtPath->setObjectName(QStringLiteral("edtPath"));
    // The edit ends at 489 and the browse button starts at 496. Both are anchored right, so the
    // edit stretches and the button follows.
    optionsAnchors_->add(edtPath, {216, 70, 273, 21}, AnchorLeftTop | AnchorRight);

    btnBrowse = button(QStringLiteral("..."), gbOptions);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    optionsAnchors_->add(btnBrowse, {496, 69, 33, 22}, AnchorTop | AnchorRight);

    btnCancel = button(QStringLiteral("Stop"), gbOptions);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Stop starts disabled. enterScanning and beginCommand enable it; leaveScanning and endCommand
    // disable it again.
    btnCancel->setEnabled(false);
    optionsAnchors_->add(btnCancel, {472, 16, 75, 25}, AnchorTop | AnchorRight);

    btnScan = withDesignFont(new QPushButton(QStringLiteral("Scan"), gbOptions), boldDesignFont());
    btnScan->setObjectName(QStringLiteral("btnScan"));
    optionsAnchors_->add(btnScan, {552, 16, 131, 25}, AnchorTop | AnchorRight);

    cbIgonreADS =
        withDesignFont(new TWrapCheckBox(QStringLiteral("Ignore safe ADS content"), gbOptions));
    cbIgonreADS->setObjectName(QStringLiteral("cbIgonreADS"));
    // btnScanClick reads both boxes at the start of each scan. This one becomes the scanner's
    // IgnoreSafeStreams; cbHideKnown, unchecked here, becomes hideKnown_.
    cbIgonreADS->setChecked(true);
    optionsAnchors_->add(cbIgonreADS, {560, 48, 121, 25}, AnchorTop | AnchorRight);

    cbHideKnown =
        withDesignFont(new TWrapCheckBox(QStringLiteral("Hide known harmless streams"), gbOptions));
    cbHideKnown->setObjectName(QStringLiteral("cbHideKnown"));
    cbHideKnown->setToolTip(
        QStringLiteral("Leave out the streams the catalogue of known streams calls benign"));
    optionsAnchors_->add(cbHideKnown, {560, 74, 121, 25}, AnchorTop | AnchorRight);
}

void TfrmTarnwick::createResultsGroup(QWidget* client) {
    gbScan =
        withDesignFont(new QGroupBox(QStringLiteral("  Scan Results  "), client), boldDesignFont());
    gbScan->setObjectName(QStringLiteral("gbScan"));
    // Anchored on all sides, so the results group takes all the height and width the window gains.
    clientAnchors_->add(gbScan, {16, 200, 697, 305}, AnchorAll);
    resultsAnchors_ = new AnchoredChildren(gbScan, {697, 305});

    // Created bottom to top: later siblings lie above earlier ones. The link
    // is anchored to the bottom like the buttons beside it; left at the top it
    // would end up beneath the growing list.
    imgWhatAreADS = new TClickLabel(gbScan);
    imgWhatAreADS->setObjectName(QStringLiteral("imgWhatAreADS"));
    imgWhatAreADS->setCursor(Qt::PointingHandCursor);
    imgWhatAreADS->setToolTip(QStringLiteral("What are Alternate Data Streams (ADS)?"));
    // The style's standard information icon at 16 pixels, centred in the 21 by 16 box.
    imgWhatAreADS->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16));
    imgWhatAreADS->setAlignment(Qt::AlignCenter);
    resultsAnchors_->add(imgWhatAreADS, {12, 280, 21, 16}, AnchorLeft | AnchorBottom);

    QFont linkFont = designFont();
    linkFont.setUnderline(true);
    lblWhatAreADS = withDesignFont(new TClickLabel(gbScan), linkFont);
    lblWhatAreADS->setText(QStringLiteral("What are Alternate Data Steams (ADS)?"));
    lblWhatAreADS->setObjectName(QStringLiteral("lblWhatAreADS"));
    lblWhatAreADS->setCursor(Qt::PointingHandCursor);
    QPalette link = lblWhatAreADS->palette();
    // The palette's Link colour is copied into WindowText, so the label is drawn in the link
    // colour.
    link.setColor(QPalette::WindowText, link.color(QPalette::Link));
    lblWhatAreADS->setPalette(link);
    resultsAnchors_->add(lblWhatAreADS, {32, 280, 193, 13}, AnchorLeft | AnchorBottom);

    lvMain = withDesignFont(new QTreeView(gbScan));
    lvMain->setObjectName(QStringLiteral("lvMain"));
    lvMain->setModel(results_);
    lvMain->setRootIsDecorated(false);
    lvMain->setItemsExpandable(false);
    lvMain->setUniformRowHeights(true);
    lvMain->setAllColumnsShowFocus(true);
    // Single row selection lets selectedRow take the first selected row as the only one, or -1
    // when none is selected.
    lvMain->setSelectionMode(QAbstractItemView::SingleSelection);
    lvMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view does not open a menu itself. It emits a request, and pmFiles is shown by a handler.
    lvMain->setContextMenuPolicy(Qt::CustomContextMenu);
    lvMain->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The selected row stays highlighted when the list loses the focus.
    QPalette listPalette = lvMain->palette();
    // The Active highlight colours are copied over the Inactive ones.
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        listPalette.setColor(QPalette::Inactive, role, listPalette.color(QPalette::Active, role));
    lvMain->setPalette(listPalette);
    QHeaderView* header = lvMain->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    // A minimum of 0 lets FitFileColumn shrink the File column to nothing when the list is
    // narrower than the fixed columns.
    header->setMinimumSectionSize(0);
    // Columns 1 and 2 are fixed at 200 and 100. FitFileColumn gives column 0 the rest: the list
    // width minus 304, minus the scroll bar if it is visible. At the design width of 665 with no
    // scroll bar, that is 361.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->resizeSection(1, 200);
    header->resizeSection(2, 100);
    resultsAnchors_->add(lvMain, {16, 24, 665, 241}, AnchorAll);

    pnlNoNTFSDrivesFound = withDesignFont(new QLabel(
        QStringLiteral("No NTFS drives found on your computer. Tarnwick can only work on NTFS "
                       "formatted drives."),
        gbScan));
    pnlNoNTFSDrivesFound->setObjectName(QStringLiteral("pnlNoNTFSDrivesFound"));
    pnlNoNTFSDrivesFound->setAlignment(Qt::AlignCenter);
    pnlNoNTFSDrivesFound->setWordWrap(true);
    // The Base background makes the notice cover the list rows behind it. updateNoNTFSState shows
    // it only when no NTFS drive is found, and then disables both groups.
    pnlNoNTFSDrivesFound->setAutoFillBackground(true);
    pnlNoNTFSDrivesFound->setBackgroundRole(QPalette::Base);
    resultsAnchors_->add(pnlNoNTFSDrivesFound, {18, 128, 661, 41}, AnchorLeftTop | AnchorRight);
    pnlNoNTFSDrivesFound->hide();

    btnRemoveADS = button(QStringLiteral("Remove selected streams"), gbScan);
    btnRemoveADS->setObjectName(QStringLiteral("btnRemoveADS"));
    // Remove stays disabled until the first scan ends; leaveScanning enables it. endCommand
    // restores whatever state beginCommand saved.
    btnRemoveADS->setEnabled(false);
    resultsAnchors_->add(btnRemoveADS, {384, 272, 155, 25}, AnchorRight | AnchorBottom);

    btnViewStreamContents = button(QStringLiteral("View Stream Contents"), gbScan);
    btnViewStreamContents->setObjectName(QStringLiteral("btnViewStreamContents"));
    // ScannerStreamFound enables View once a first row is added, and enterScanning disables it
    // again.
    btnViewStreamContents->setEnabled(false);
    resultsAnchors_->add(btnViewStreamContents, {552, 272, 131, 25}, AnchorRight | AnchorBottom);

    // The viewer stays hidden until it is opened over the list.
    pnlViewADSContents = withDesignFont(new TStreamViewer(host_, gbScan));
    pnlViewADSContents->setObjectName(QStringLiteral("pnlViewADSContents"));
}

void TfrmTarnwick::createStatusBar() {
    sbMain = new QStatusBar(this);
    sbMain->setObjectName(QStringLiteral("sbMain"));
    // The same constant is subtracted in ClientDesignSize, so the client area at design size
    // matches the anchors' design size.
    sbMain->setFixedHeight(StatusBarHeight);
    // Paths run far wider than the window; the text is elided, never the
    // reason for the window to grow.
    statusLabel_ = new TElidedText(sbMain);
    statusLabel_->setObjectName(QStringLiteral("sbMainText"));
    statusLabel_->setText(QStringLiteral("Waiting for user action"));
    // Stretch factor 1 gives the elided label the bar's full width.
    sbMain->addWidget(statusLabel_, 1);
    setStatusBar(sbMain);
}

void TfrmTarnwick::createContextMenu() {
    // The menu is parented to the window. The destructor deletes it explicitly, before the central
    // widget.
    pmFiles = new QMenu(this);
    pmFiles->setObjectName(QStringLiteral("pmFiles"));
    pmFiles->setFont(designFont());
    // The tag is stored as action data only when it is nonzero. The tick items carry 1, 2 and 3,
    // matching SelectAction: 3 inverts the ticks, 2 clears them, and any other value ticks every
    // row.
    auto item = [this](const char* name, const QString& caption, int tag = 0) {
        QAction* action = pmFiles->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        if (tag != 0)
            action->setData(tag);
        return action;
    };
    auto separator = [this](const char* name) {
        QAction* action = pmFiles->addSeparator();
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    miScan = item("miScan", QStringLiteral("Start Scan"));
    // The default action is the one that miScanClick relabels to "Abort Scan" during a scan and
    // back to "Start Scan" afterwards.
    pmFiles->setDefaultAction(miScan);
    miView = item("miView", QStringLiteral("&View ADS Contents"));
    // pmFilesPopup enables this item only when a row is selected and that row's size text is not
    // "0".
    miView->setEnabled(false);
    miSepOne = separator("miSepOne");
    miAll = item("miAll", QStringLiteral("Check All"), 1);
    miNone = item("miNone", QStringLiteral("Check None"), 2);
    miInvert = item("miInvert", QStringLiteral("Invert Selection"), 3);
    miSepTwo = separator("miSepTwo");
    miSaveSelectedToDisk =
        item("miSaveSelectedToDisk", QStringLiteral("Save Selected Item ADS to disk"));
    miSaveCheckedToDisk =
        item("miSaveCheckedToDisk", QStringLiteral("Save Checked Items ADS to disk"));
    miDelete = item("miDelete", QStringLiteral("Delete Checked Items"));
    miSepThree = separator("miSepThree");
    miMD5Hash = item("miMD5Hash", QStringLiteral("Calculate MD5 Hash for Checked Items"), 1);
    // The item is hidden, but setCommandsEnabled still enables and disables it along with the
    // other commands.
    miMD5Hash->setVisible(false);
    miScanLog = item("miScanLog", QStringLiteral("Save Complete Scan Log"), 2);
    // The export entries are appended after the scan log item, and they act through host_.
    AddExportMenu(pmFiles, host_);
}

void TfrmTarnwick::arrangeTabOrder() {
    // Each control is linked to the next one: 15 entries give 14 setTabOrder calls. Hidden
    // controls such as btnAttach, on platforms that cannot attach sources, take no focus and are
    // passed over.
    QWidget* const order[] = {
        rbFindOnWindowsFolder, rbFindOnAllNTFSDrives, rbFindOnFolder, edtPath,   btnBrowse,
        cbIgonreADS,           cbHideKnown,           btnScan,        btnCancel, lvMain,
        btnRemoveADS,          btnViewStreamContents, lblWhatAreADS,  btnAttach, PNGImageButton1};
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace tarnwick
