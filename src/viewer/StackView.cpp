/*
 * Builds and drives the stack viewer panel: a canvas (the scroll view) between a navigation bar
 * and a tool bar, with a turned slice slider, corner texts, a window label and a slice-number
 * bubble lying over it. Stepping runs through StackPositions, so each position is one frame of one
 * file; buttons, keys, wheel, slider and the play timer all end in stepTo or loadImageForPhoto. A
 * stored file is shown through the prefetcher's cache, and a missing one is downloaded, with the
 * fetcher's signals later showing it or reporting the failure. Frame counts from the prefetcher or
 * a decoded slice reshape the positions while keeping the shown image and frame. viewWillAppear
 * must run before stepping: it loads the series, resets the view state and the positions, and
 * shows the first slice.
 */
#include "viewer/StackView.h"

#include "dicom/iiDcmSlice.h"
#include "platform/ActivityIndicator.h"
#include "platform/AlertCodes.h"
#include "platform/AlertPresenter.h"
#include "platform/AlertSink.h"
#include "platform/ElidedLabel.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Pictures.h"
#include "platform/Popover.h"
#include "platform/RecordButton.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"
#include "viewer/AdaptiveBar.h"
#include "viewer/FrameRateButton.h"
#include "viewer/ShortcutsHelp.h"
#include "viewer/MeasurementLayer.h"
#include "viewer/SliceExport.h"
#include "viewer/VantiroScrollView.h"
#include "viewer/WindowTool.h"

#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// Picture names for Pictures::show and the slider's track; setComplete picks the online track for
// a complete series and the partial one otherwise.
const QString kPlayPicture = QStringLiteral("Button-Play.png");
const QString kPausePicture = QStringLiteral("Button-Pause.png");
const QString kTrackOnline = QStringLiteral("scrollbar-online.png");
const QString kTrackPartial = QStringLiteral("scrollbar-partial.png");
const QString kWindowPicture = QStringLiteral("Button-Window.png");
const QString kWindowOnPicture = QStringLiteral("Button-Window-On.png");
const QString kPresetsPicture = QStringLiteral("Button-Presets.png");
const QString kShortcutsPicture = QStringLiteral("Button-Shortcuts.png");

// Height of each bar; layoutForOrientation gives the canvas what is left between two of them.
constexpr int kBarHeight = 44;

// Portrait gives 1 and every other orientation gives 3; the scroll view takes this code rather
// than the enum.
int orientationCode(Orientation o) { return o == Orientation::Portrait ? 1 : 3; }

// The common bar button, owned by its parent. NoFocus keeps clicks from taking focus away from the
// panel, which holds StrongFocus and reads the keyboard shortcuts in keyPressEvent.
QPushButton *barButton(const QString &text, const QString &accessibleName, const QString &objectName, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setAccessibleName(accessibleName);
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumHeight(32);
    return b;
}

// A corner text over the canvas; mouse events pass through it to the canvas below, and its
// background stays transparent so the image shows round the text.
QLabel *infoLabel(const QString &objectName, QWidget *parent)
{
    auto *l = new ElidedLabel(parent);
    // Over the canvas, in its corners.
    l->setProperty("lumoraOverlay", true);
    l->setObjectName(objectName);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->setStyleSheet(QStringLiteral("color: #e8eef5; font-size: 10.5pt; background: transparent;"));
    return l;
}

}

// ---------------------------------------------------------------- slider

SliceSlider::SliceSlider(QWidget *parent) : QSlider(Qt::Vertical, parent)
{
    setObjectName(QStringLiteral("slider"));
    setAccessibleName(QStringLiteral("Slice slider"));
    // Slice 1 at the top, as the turned slider of the tablet has it.
    setInvertedAppearance(true);
    // Controls are inverted as well as the look, so keys and wheel on the slider move the same way
    // as its top-down numbering.
    setInvertedControls(true);
    setMinimum(0);
    setValue(0);
    // With tracking on, valueChanged fires during a drag, which sliderAction needs to move the
    // slice number while the handle is held.
    setTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    // Every slider starts as partial until setComplete says otherwise.
    setTrackPicture(kTrackPartial);
}

// Keeps the name for paintEvent, also exposes it as the pictureName property, and repaints.
void SliceSlider::setTrackPicture(const QString &name)
{
    m_track = name;
    setProperty("pictureName", name);
    update();
}

// Paints the slider by hand rather than through the style: a faint rounded groove 8 wide in the
// middle of the widget, a filled part from the top down to the handle drawn from the track
// picture, and a round handle. The style is only asked where the handle lies.
void SliceSlider::paintEvent(QPaintEvent *)
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // The handle's rectangle comes from the style, so it already follows the value, the range and
    // the inverted appearance.
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int x = width() / 2;
    const QRect track(x - 4, 4, 8, height() - 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(track, 4, 4);
    // The filled part, from slice 1 down to the handle: the track picture turned upright,
    // its 10-point caps kept and its middle stretched.
    const QPixmap picture = Pictures::pixmap(m_track);
    // Filled length in pixels from the groove's top to the handle's centre; 0 when the handle is
    // at or above the top, and then nothing is drawn.
    const int filled = std::max(0, handle.center().y() - track.top());
    if (!picture.isNull() && filled > 0) {
        p.save();
        // The origin moves to the groove's top-right corner and turns 90 degrees, so the picture's
        // x axis runs down the groove and its y axis across it, from the right edge leftwards over
        // the track's width.
        p.translate(track.left() + track.width(), track.top());
        p.rotate(90);
        // Three pieces: the picture's 10-pixel end caps at full size and its middle stretched
        // between them. For a filled length of 100 the caps take 10 each and the middle covers 80
        // pixels of the groove.
        const int cap = 10, w = picture.width(), h = track.width();
        // At least both caps' 20 pixels, so the caps never overlap; a handle 5 pixels down still
        // draws 20 pixels of fill.
        const int length = std::max(filled, 2 * cap);
        p.drawPixmap(QRect(0, 0, cap, h), picture, QRect(0, 0, cap, picture.height()));
        p.drawPixmap(QRect(cap, 0, length - 2 * cap, h), picture, QRect(cap, 0, w - 2 * cap, picture.height()));
        p.drawPixmap(QRect(length - cap, 0, cap, h), picture, QRect(w - cap, 0, cap, picture.height()));
        p.restore();
    }
    // The handle is light blue while held and white otherwise.
    p.setBrush(isSliderDown() ? QColor(0xd8, 0xe6, 0xf2) : QColor(Qt::white));
    p.setPen(QPen(QColor(0, 0, 0, 90), 1));
    // A circle centred on the style's handle rectangle, no wider than 22 pixels.
    const int d = std::min(handle.width(), 22);
    p.drawEllipse(QRect(x - d / 2, handle.center().y() - d / 2, d, d));
}

// ---------------------------------------------------------------- bubble

SliceLabelView::SliceLabelView(QWidget *parent) : QWidget(parent)
{
    // The bubble's content: one centred bold label whose text showSliceLabel sets to the slice
    // number.
    setObjectName(QStringLiteral("SliceLabelView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("sliceLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setStyleSheet(QStringLiteral("color: #1d2733; font-weight: bold; font-size: 9pt;"));
    layout->addWidget(m_label);
}

// ---------------------------------------------------------------- panel

StackView::StackView(RecordStore &store, AlertPresenter *alerts, SliceFetcher::SpaceTest enoughSpace,
                     Orientation orientation, QWidget *parent)
    : QWidget(parent), m_store(store), m_alerts(alerts), m_fetcher(store, std::move(enoughSpace), this),
      m_measurements(store), m_orientation(orientation)
{
    setObjectName(QStringLiteral("StackView"));
    setFocusPolicy(Qt::StrongFocus);
    // The widgets must exist before the connections and the first layout below, which use them.
    buildInterface();
    // The fetcher reports each stored, failed or missing download here; the slots themselves check
    // whether the result is for the image still shown.
    connect(&m_fetcher, &SliceFetcher::sliceStored, this, &StackView::onSliceStored);
    connect(&m_fetcher, &SliceFetcher::saveFailed, this, &StackView::onSaveFailed);
    connect(&m_fetcher, &SliceFetcher::fetchFailed, this, &StackView::onFetchFailed);
    connect(&m_fetcher, &SliceFetcher::sliceMissing, this, &StackView::onSliceMissing);
    // Frame counts read by the prefetcher reshape the positions through setFrames.
    connect(&m_prefetcher, &SlicePrefetcher::framesCounted, this, &StackView::setFrames);
    // Starts at the full-screen size for the orientation and lays the panel out once at that size.
    resize(fullScreenSize(orientation));
    layoutForOrientation();
}

StackView::~StackView()
{
    // The bubble and the help live in the window, not in this panel.
    delete m_popoverController;
    delete m_shortcutsPopover;
}

void StackView::buildInterface()
{
    m_scrollView = new VantiroScrollView(this);
    // The ends of zooming and panning store the canvas's scale and offset, which drawImage puts
    // back on the next slice.
    connect(m_scrollView, &VantiroScrollView::didEndZooming, this, &StackView::saveView);
    connect(m_scrollView, &VantiroScrollView::didEndPanning, this, &StackView::saveView);

    // One stylesheet for both bars, set on each so that it reaches their buttons too.
    const QString barStyle = QStringLiteral(
        "QWidget#navBar, QWidget#toolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2e557a, stop:1 #1f3b57); }"
        "QPushButton { color: white; background: rgba(255,255,255,0.12); border: 1px solid rgba(255,255,255,0.35);"
        " border-radius: 6px; padding: 4px 12px; font-size: 10.5pt; }"
        "QPushButton:pressed { background: rgba(255,255,255,0.3); }"
        "QPushButton:disabled { color: rgba(255,255,255,0.35); border-color: rgba(255,255,255,0.15); }");

    m_navBar = new AdaptiveBar(this);
    m_navBar->setObjectName(QStringLiteral("navBar"));
    m_navBar->setAttribute(Qt::WA_StyledBackground);
    m_navBar->setStyleSheet(barStyle);
    m_backButton = barButton(QStringLiteral("Back"), QStringLiteral("Back"), QStringLiteral("backButton"), m_navBar);
    m_titleLabel = new ElidedLabel(m_navBar);
    m_titleLabel->setObjectName(QStringLiteral("navTitle"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setStyleSheet(QStringLiteral("color: white; font-size: 13pt; font-weight: bold;"));
    // A RecordButton carries a record id; viewWillAppear sets the series id on Grid and the study
    // id on Report, and their clicks emit that id.
    m_gridButton = new RecordButton(QStringLiteral("Grid"), m_navBar);
    m_gridButton->setObjectName(QStringLiteral("gridButton"));
    m_gridButton->setAccessibleName(QStringLiteral("Grid"));
    m_gridButton->setFocusPolicy(Qt::NoFocus);
    m_reportButton = new RecordButton(QStringLiteral("Report"), m_navBar);
    m_reportButton->setObjectName(QStringLiteral("reportButton"));
    m_reportButton->setAccessibleName(QStringLiteral("Report"));
    m_reportButton->setFocusPolicy(Qt::NoFocus);
    m_dicomButton = barButton(QStringLiteral("DICOM"), QStringLiteral("DICOM header"), QStringLiteral("dicomButton"), m_navBar);
    using Side = AdaptiveBar::Side;
    // The numbers rank the buttons within one bar, with the glyph passed for each; Back at 100
    // ranks highest in this bar and Compare at 45 lowest.
    m_navBar->addButton(m_backButton, Side::Leading, 100, QStringLiteral("glyph-back.png"));
    m_navBar->setCentre(m_titleLabel);
    m_navBar->addButton(m_gridButton, Side::Trailing, 80, QStringLiteral("glyph-grid.png"));
    m_navBar->addButton(m_reportButton, Side::Trailing, 70, QStringLiteral("glyph-report.png"));
    m_navBar->addButton(m_dicomButton, Side::Trailing, 60, QStringLiteral("glyph-header.png"));
    m_mprButton = barButton(QStringLiteral("MPR"), QStringLiteral("Reformat (MPR)"), QStringLiteral("mprButton"), m_navBar);
    m_navBar->addButton(m_mprButton, Side::Trailing, 50);
    m_compareButton = barButton(QStringLiteral("Compare"), QStringLiteral("Compare with another series"), QStringLiteral("compareButton"), m_navBar);
    m_navBar->addButton(m_compareButton, Side::Trailing, 45);

    m_toolBar = new AdaptiveBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setAttribute(Qt::WA_StyledBackground);
    m_toolBar->setStyleSheet(barStyle);
    m_rotateLeftButton = barButton(QStringLiteral("Rotate Left"), QStringLiteral("Rotate left"), QStringLiteral("rotateLeftButton"), m_toolBar);
    m_rotateRightButton = barButton(QStringLiteral("Rotate Right"), QStringLiteral("Rotate right"), QStringLiteral("rotateRightButton"), m_toolBar);
    m_flipButton = barButton(QStringLiteral("Flip"), QStringLiteral("Flip"), QStringLiteral("flipButton"), m_toolBar);
    m_invertButton = barButton(QStringLiteral("Invert"), QStringLiteral("Invert"), QStringLiteral("invertButton"), m_toolBar);
    m_previousButton = barButton(QStringLiteral("Previous"), QStringLiteral("Previous slice"), QStringLiteral("previousButton"), m_toolBar);
    // Play has no text, only its picture; onPlay and stopPlay switch picture and accessible name
    // between Play and Pause.
    m_playButton = barButton(QString(), QStringLiteral("Play"), QStringLiteral("playButton"), m_toolBar);
    m_playButton->setToolTip(QStringLiteral("Play"));
    Pictures::show(m_playButton, kPlayPicture);
    m_nextButton = barButton(QStringLiteral("Next"), QStringLiteral("Next slice"), QStringLiteral("nextButton"), m_toolBar);
    m_rateButton = new FrameRateButton(m_toolBar);
    // Stepping stays longest; the rarer tools go to the More menu first.
    m_toolBar->addButton(m_rotateLeftButton, Side::Leading, 60, QStringLiteral("glyph-rotate-left.png"));
    m_toolBar->addButton(m_rotateRightButton, Side::Leading, 60, QStringLiteral("glyph-rotate-right.png"));
    m_toolBar->addButton(m_flipButton, Side::Leading, 50, QStringLiteral("glyph-flip.png"));
    m_toolBar->addButton(m_invertButton, Side::Leading, 50, QStringLiteral("glyph-invert.png"));
    // buildMeasureTools must run before the two addButton calls that follow, since it creates
    // m_measureButton and m_exportButton; buildWindowTools adds its own three buttons here,
    // between the transforms and measuring.
    buildWindowTools();
    buildMeasureTools();
    m_toolBar->addButton(m_measureButton, Side::Leading, 80, QStringLiteral("glyph-measure.png"));
    m_toolBar->addButton(m_exportButton, Side::Leading, 30, QStringLiteral("glyph-export.png"));
    m_toolBar->addButton(m_previousButton, Side::Trailing, 100, QStringLiteral("glyph-previous.png"));
    m_toolBar->addButton(m_playButton, Side::Trailing, 100);
    m_toolBar->addButton(m_nextButton, Side::Trailing, 100, QStringLiteral("glyph-next.png"));
    m_toolBar->addButton(m_rateButton, Side::Trailing, 40);

    // Placed by layoutForOrientation and filled by viewWillAppear.
    m_patientLabel = infoLabel(QStringLiteral("patientLabel"), this);
    m_ageLabel = infoLabel(QStringLiteral("ageLabel"), this);
    m_studyDateLabel = infoLabel(QStringLiteral("studyDateLabel"), this);
    m_facilityLabel = infoLabel(QStringLiteral("facilityLabel"), this);
    m_seriesLabel = infoLabel(QStringLiteral("seriesLabel"), this);
    m_bodyPartLabel = infoLabel(QStringLiteral("bodyPartLabel"), this);
    m_sliceLabel = infoLabel(QStringLiteral("sliceLabel"), this);
    m_sliceLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_sliceLabel->setStyleSheet(QStringLiteral("color: white; font-size: 12pt; font-weight: bold; background: transparent;"));

    m_slider = new SliceSlider(this);
    // The bubble's anchor is a 1-pixel-high widget used only to place the popover; it lets mouse
    // events through.
    m_bubbleAnchor = new QWidget(this);
    m_bubbleAnchor->setObjectName(QStringLiteral("sliceBubbleAnchor"));
    m_bubbleAnchor->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_loading = new ActivityIndicator(this);
    m_loading->setObjectName(QStringLiteral("loading"));
    m_loading->resize(m_loading->sizeHint());
    m_loading->hide();
    // The slider, anchor and spinner are marked as overlays like the corner labels.
    for (QWidget *w : {static_cast<QWidget *>(m_slider), m_bubbleAnchor, static_cast<QWidget *>(m_loading)})
        w->setProperty("lumoraOverlay", true);

    connect(m_backButton, &QPushButton::clicked, this, &StackView::onStackViewBack);
    // The grid and report clicks emit the record id that viewWillAppear stored on each button.
    connect(m_gridButton, &QPushButton::clicked, this, [this] { emit onStackViewSeeAll(m_gridButton->sRecordId()); });
    connect(m_reportButton, &QPushButton::clicked, this, [this] { emit onRadiologyReport(m_reportButton->sRecordId()); });
    connect(m_dicomButton, &QPushButton::clicked, this, &StackView::onDicomHeaderView);
    connect(m_mprButton, &QPushButton::clicked, this, &StackView::onMprView);
    connect(m_compareButton, &QPushButton::clicked, this, &StackView::onCompareView);
    connect(m_previousButton, &QPushButton::clicked, this, &StackView::onPrevious);
    connect(m_nextButton, &QPushButton::clicked, this, &StackView::onNext);
    connect(m_playButton, &QPushButton::clicked, this, &StackView::onPlay);
    connect(m_rateButton, &FrameRateButton::ratePicked, this, &StackView::onRatePicked);
    connect(m_flipButton, &QPushButton::clicked, this, &StackView::onFlip);
    connect(m_invertButton, &QPushButton::clicked, this, &StackView::onInvert);
    connect(m_rotateLeftButton, &QPushButton::clicked, this, &StackView::onRotateLeft);
    connect(m_rotateRightButton, &QPushButton::clicked, this, &StackView::onRotateRight);
    // Every value change (a drag, a track click or a key on the slider) goes through sliderAction;
    // showSteps and stepTo block this signal when they move the slider themselves.
    connect(m_slider, &QSlider::valueChanged, this, &StackView::sliderAction);
    // Over a partial series the release fetches the value that was only labelled while the handle
    // was held.
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        // A complete series shows every value at once; nothing waits for the release.
        if (!m_complete)
            sliderTouchUp();
    });
}

void StackView::buildMeasureTools()
{
    // The measurement layer lies on the canvas and works on the series' measurements, which
    // viewWillAppear opens.
    m_measureLayer = new MeasurementLayer(m_scrollView, m_measurements);
    // exportPng calls this to pick a folder, starting in the documents folder; an empty result, as
    // from a cancelled dialog, ends the export.
    m_chooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Export to Folder"), Paths::documentsDir());
    };

    m_measureButton = barButton(QStringLiteral("Measure"), QStringLiteral("Measure"), QStringLiteral("measureButton"), m_toolBar);
    // Its checked state follows the layer's toolChanged, not the click.
    m_measureButton->setCheckable(true);
    auto *measureMenu = new QMenu(m_measureButton);
    measureMenu->setObjectName(QStringLiteral("measureMenu"));
    auto *tools = new QActionGroup(measureMenu);
    // Each tool's enum value becomes its action's data, so toolChanged can find and check the
    // matching action.
    const std::pair<QString, MeasurementLayer::Tool> choices[] = {
        {QStringLiteral("Length"), MeasurementLayer::Tool::Length},
        {QStringLiteral("Angle"), MeasurementLayer::Tool::Angle},
        {QStringLiteral("Ellipse"), MeasurementLayer::Tool::Ellipse},
        {QStringLiteral("Probe"), MeasurementLayer::Tool::Probe},
    };
    for (const auto &[name, tool] : choices) {
        QAction *action = measureMenu->addAction(name);
        action->setCheckable(true);
        action->setData(int(tool));
        tools->addAction(action);
        // The structured binding is copied into the capture as a plain variable, since a binding
        // itself cannot be captured before C++20.
        connect(action, &QAction::triggered, this, [this, tool = tool] { m_measureLayer->setTool(tool); });
    }
    measureMenu->addSeparator();
    QAction *remove = measureMenu->addAction(QStringLiteral("Delete Measurement"));
    // Disabled until the layer reports a selection through selectionChanged.
    remove->setEnabled(false);
    connect(remove, &QAction::triggered, m_measureLayer, &MeasurementLayer::deleteSelected);
    connect(m_measureLayer, &MeasurementLayer::selectionChanged, remove, &QAction::setEnabled);
    QAction *done = measureMenu->addAction(QStringLiteral("Done"));
    connect(done, &QAction::triggered, m_measureLayer, &MeasurementLayer::leave);
    // The layer reports every tool change, from the menu, Done, window mode or Leave alike; the
    // button is checked for any tool but None, and each action is checked only when its data
    // matches.
    connect(m_measureLayer, &MeasurementLayer::toolChanged, this, [this, tools](MeasurementLayer::Tool tool) {
        m_measureButton->setChecked(tool != MeasurementLayer::Tool::None);
        for (QAction *action : tools->actions())
            action->setChecked(action->data().toInt() == int(tool));
    });
    m_measureButton->setMenu(measureMenu);

    m_exportButton = barButton(QStringLiteral("Export"), QStringLiteral("Export"), QStringLiteral("exportButton"), m_toolBar);
    auto *exportMenu = new QMenu(m_exportButton);
    exportMenu->setObjectName(QStringLiteral("exportMenu"));
    // Four actions: save or copy, each with or without the measurements drawn into the picture.
    connect(exportMenu->addAction(QStringLiteral("Save PNG")), &QAction::triggered, this, [this] { exportPng(false); });
    connect(exportMenu->addAction(QStringLiteral("Save PNG with Measurements")), &QAction::triggered, this,
            [this] { exportPng(true); });
    connect(exportMenu->addAction(QStringLiteral("Copy")), &QAction::triggered, this, [this] { copyPicture(false); });
    connect(exportMenu->addAction(QStringLiteral("Copy with Measurements")), &QAction::triggered, this,
            [this] { copyPicture(true); });
    m_exportButton->setMenu(exportMenu);
}

// Returns the saved path, or an empty string when the canvas has no picture, no chooser is set, no
// folder was picked or the save failed; a failed save also shows an alert with the message savePng
// wrote.
QString StackView::exportPng(bool withMeasurements)
{
    const QImage picture = sliceexport::shownPicture(*m_scrollView, withMeasurements ? m_measureLayer : nullptr);
    if (picture.isNull() || !m_chooseFolder)
        return {};
    const QString folder = m_chooseFolder();
    if (folder.isEmpty())
        return {};
    // Numbers only: nothing from a file or a server reaches the file name.
    QString name = QStringLiteral("series%1-slice%2").arg(sSeries ? sSeries->seriesNumber() : 0).arg(m_measureLayer->instance());
    if (withMeasurements)
        name += QStringLiteral("-measured");
    QString error;
    const QString path = sliceexport::savePng(picture, folder, name, &error);
    if (path.isEmpty())
        AlertSink::show(QStringLiteral("Export Failed"), error, QStringLiteral("OK"));
    return path;
}

void StackView::copyPicture(bool withMeasurements)
{
    // The same picture exportPng saves; with no picture nothing reaches the clipboard.
    const QImage picture = sliceexport::shownPicture(*m_scrollView, withMeasurements ? m_measureLayer : nullptr);
    if (!picture.isNull())
        sliceexport::copy(picture);
}

void StackView::layoutForOrientation()
{
    // The canvas takes everything between the bars; the slider and the corner texts lie over
    // it. The orientation picks nothing here any more: the size does.
    const QSize screen = size();
    // Never negative: a 768-high screen gives a canvas 680 high.
    const int canvasHeight = std::max(0, screen.height() - 2 * kBarHeight);
    // imageRect is in the canvas's own coordinates, origin at its top-left, while the scroll view
    // itself is placed under the nav bar.
    imageRect = QRectF(0, 0, screen.width(), canvasHeight);
    m_navBar->setGeometry(0, 0, screen.width(), kBarHeight);
    m_scrollView->setGeometry(QRect(QPoint(0, kBarHeight), imageRect.size().toSize()));
    m_scrollView->layoutSubviews();
    const int toolTop = kBarHeight + canvasHeight;
    // Everything under the canvas, which is kBarHeight when the screen is at least two bars high.
    m_toolBar->setGeometry(0, toolTop, screen.width(), screen.height() - toolTop);
    // The turned slider of the tablet: 0.84 of the canvas high, centred, at the right edge.
    const int sliderLength = canvasHeight * 84 / 100;
    const QRect slider(screen.width() - 26, kBarHeight + (canvasHeight - sliderLength) / 2, 24, sliderLength);
    m_slider->setGeometry(slider);
    // The bubble opens under its anchor: this puts it just left of the slider's top.
    m_bubbleAnchor->setGeometry(slider.left() - 60, slider.top() + 32, 52, 1);

    const int left = 12, top = kBarHeight + 8;
    // One text line is the font height plus 4.
    const int line = m_patientLabel->fontMetrics().height() + 4;
    // The left corners take up to half the canvas, the right ones what is left beside them
    // and the slider.
    const int width = std::max(0, screen.width() / 2 - left);
    const int rightWidth = std::max(0, slider.left() - 12 - (left + width + 8));
    const int rightX = slider.left() - 12 - rightWidth;
    m_patientLabel->setGeometry(left, top, width, line);
    m_ageLabel->setGeometry(left, top + line, width, line);
    m_studyDateLabel->setGeometry(left, top + 2 * line, width, line);
    // The lower corner stacks upward from 8 above the tool bar.
    const int bottom = toolTop - 8;
    m_facilityLabel->setGeometry(left, bottom - 3 * line, width, line);
    m_seriesLabel->setGeometry(left, bottom - 2 * line, width, line);
    m_bodyPartLabel->setGeometry(left, bottom - line, width, line);
    const int strong = m_sliceLabel->fontMetrics().height() + 4;
    m_sliceLabel->setGeometry(rightX, bottom - strong, rightWidth, strong);
    // The window label takes the top right, the same width as the slice label; buildWindowTools
    // made it before the first layout.
    m_windowLabel->setGeometry(rightX, top, rightWidth, strong);
    // The spinner is centred on the canvas.
    m_loading->move(int(imageRect.width() / 2) - m_loading->width() / 2,
                    kBarHeight + int(imageRect.height() / 2) - m_loading->height() / 2);
    // Raised on every layout so the overlays stay above the canvas.
    for (QWidget *w : {static_cast<QWidget *>(m_patientLabel), static_cast<QWidget *>(m_ageLabel),
                       static_cast<QWidget *>(m_studyDateLabel), static_cast<QWidget *>(m_facilityLabel),
                       static_cast<QWidget *>(m_seriesLabel), static_cast<QWidget *>(m_bodyPartLabel),
                       static_cast<QWidget *>(m_sliceLabel), static_cast<QWidget *>(m_slider),
                       static_cast<QWidget *>(m_loading), static_cast<QWidget *>(m_windowLabel)})
        w->raise();
}

void StackView::resizeEvent(QResizeEvent *event)
{
    // Each resize lays everything out again from the new size.
    QWidget::resizeEvent(event);
    layoutForOrientation();
}

void StackView::paintEvent(QPaintEvent *)
{
    // Black shows wherever the canvas and bars leave the panel uncovered.
    QPainter(this).fillRect(rect(), Qt::black);
}

// ---------------------------------------------------------------- appearing

void StackView::setOrientation(Orientation o)
{
    // Stores the orientation, hands its code to the canvas and lays out again; the will/did pair
    // below splits these two steps around a turn.
    m_orientation = o;
    m_scrollView->setOrientation(orientationCode(o));
    layoutForOrientation();
}

void StackView::willRotateToInterfaceOrientation(Orientation o)
{
    m_orientation = o;
    m_scrollView->setOrientation(orientationCode(o));
}

void StackView::didRotateFromInterfaceOrientation(Orientation o)
{
    m_orientation = o;
    layoutForOrientation();
}

void StackView::viewWillAppear()
{
    // From here on makeIndex steps at once instead of only storing the index.
    m_appeared = true;
    // Every appearance starts unflipped, uninverted and unturned, with offset zero and scale 0,
    // and the window tool reset; drawImage applies that 0 scale, which zoomBy treats as the fit.
    bFlip = false;
    bInvert = false;
    hideSliceLabel();
    imageContentOffset = {};
    imageContentScaleFactor = 0;
    imageDegrees = 0;
    m_scrollView->setDegrees(imageDegrees);
    m_scrollView->setFlipped(false);
    m_scrollView->setInverted(false);
    m_windowTool->reset();
    layoutForOrientation();

    // seriesID must be set before this call; with no series the failure is logged, the labels stay
    // empty, there are no steps and nothing is loaded.
    sSeries = m_store.getCurrentSeries(seriesID);
    if (!sSeries)
        LOG(QStringLiteral("StackView - viewWillAppear - no series %1"), seriesID);
    const StudyPtr study = sSeries ? sSeries->owner() : nullptr;
    const PatientPtr patient = study ? study->owner() : nullptr;
    m_gridButton->setSRecordId(seriesID);
    m_reportButton->setSRecordId(study ? study->studyId() : QString());
    // Stays off until a slice is shown or its save has failed.
    m_dicomButton->setEnabled(false);

    // An absent value leaves its label empty rather than a caption with nothing after it.
    const auto overlay = [](QLabel *label, const QString &caption, const QString &value) {
        label->setText(value.isEmpty() ? QString() : caption + value);
    };
    overlay(m_patientLabel, QStringLiteral("Patient: "), patient ? patient->name() : QString());
    overlay(m_facilityLabel, QStringLiteral("Facility: "), study ? study->facility() : QString());
    overlay(m_ageLabel, QStringLiteral("Age at Study: "), patient ? patient->age() : QString());
    overlay(m_studyDateLabel, QStringLiteral("Study Date: "), study ? study->date() : QString());
    overlay(m_seriesLabel, QStringLiteral("Series: "),
            sSeries && sSeries->seriesNumber() > 0 ? QString::number(sSeries->seriesNumber()) : QString());
    overlay(m_bodyPartLabel, QStringLiteral("Body Part: "), sSeries ? sSeries->bodyParts() : QString());
    m_titleLabel->setText(sSeries ? QStringLiteral("%1 (%2)").arg(sSeries->seriesDesc(), sSeries->modality()) : QString());

    // The measurements are reopened for this series and any measuring tool is left.
    m_measurements.open(sSeries);
    m_measureLayer->leave();

    // A complete download lists the series' instances sorted by instanceId, so image i is the i-th
    // smallest id and slicePath can use its file path; otherwise only the expected count is known
    // and files are found by number.
    m_instances.clear();
    if (sSeries && sSeries->downloadComplete()) {
        m_instances = sSeries->instances();
        std::sort(m_instances.begin(), m_instances.end(),
                  [](const InstancePtr &a, const InstancePtr &b) { return a->instanceId() < b->instanceId(); });
        m_numPhotos = int(m_instances.size());
    } else {
        m_numPhotos = sSeries ? ImageFetch::imageCount(*sSeries) : 0;
    }
    setComplete(sSeries && sSeries->downloadComplete());
    // One step per file until the files' frame counts are read (on the worker, after the
    // first slice is on screen). Appearing again keeps the image, not the frame.
    const int image = m_positions.count() > 0 ? m_positions.at(m_index).image : m_index;
    m_prefetcher.clear();
    m_positions.reset(m_numPhotos);
    // Clamped into the new series; with no images it is 0.
    m_index = std::clamp(image, 0, std::max(0, m_numPhotos - 1));
    showSteps();
    if (sSeries && m_numPhotos > 0)
        loadImageForPhoto(m_index);
    // Every file's path goes to the prefetcher for frame counting from image 0, after the first
    // slice has been asked for; the counts come back through setFrames.
    QStringList paths;
    for (int image = 0; image < m_numPhotos; ++image)
        paths << slicePath(image);
    m_prefetcher.countFrames(0, paths);
}

void StackView::viewWillDisappear()
{
    // Ends playback, drops the fetcher's and prefetcher's pending work and the bubble before the
    // canvas releases its objects.
    stopPlay();
    m_fetcher.cancel();
    m_prefetcher.clear();
    hideSliceLabel();
    m_scrollView->releaseForRotate();
}

void StackView::makeIndex(int position)
{
    // Before the viewer appears every file is one step, so the image is its position.
    m_index = position;
    // Here position is an image index: positionOf turns it into that image's first frame, clamping
    // an image out of range to the first or last.
    if (!m_appeared || !sSeries)
        return;
    // Already on screen (the grid opens the viewer, then names the slice).
    stepTo(m_positions.positionOf(position));
}

void StackView::setComplete(bool complete)
{
    // m_complete decides whether a held slider loads each value or waits for the release.
    m_complete = complete;
    m_slider->setTrackPicture(complete ? kTrackOnline : kTrackPartial);
}

void StackView::moreThanOneSlice(bool more)
{
    // With one position or none, the slider and all stepping and rate controls are off; perform
    // and wheelEvent read the Next button's enabled state to know whether stepping is allowed.
    m_slider->setVisible(more);
    m_playButton->setEnabled(more);
    m_previousButton->setEnabled(more);
    m_nextButton->setEnabled(more);
    m_rateButton->setEnabled(more);
}

void StackView::showSteps()
{
    // The slider gets the positions' range and m_index without emitting valueChanged, so
    // sliderAction neither stops play nor loads a slice; files of 1, 10 and 1 frames give 12
    // positions and a maximum of 11.
    moreThanOneSlice(m_positions.count() > 1);
    {
        const QSignalBlocker quiet(m_slider);
        m_slider->setMaximum(std::max(0, m_positions.count() - 1));
        m_slider->setValue(m_index);
    }
    writeSliceLabel();
}

void StackView::setFrames(int first, const QList<int> &frames)
{
    // The shown image and frame are read before the counts change and found again after, because
    // every later image's first position moves. With three one-frame images and image 2 shown at
    // position 2, image 1 becoming 5 frames moves image 2's start to 6, so m_index becomes 6.
    const StackPositions::Step shown = m_positions.at(m_index);
    bool changed = false;
    for (qsizetype i = 0; i < frames.size(); ++i)
        changed = m_positions.setFrames(first + int(i), frames[i]) || changed;
    if (!changed)
        return;
    m_index = m_positions.positionOf(shown.image, shown.frame);
    showSteps();
    // The neighbours of the shown position may now be other frames, so the prefetch list is
    // rebuilt.
    prefetchAround();
}

// ---------------------------------------------------------------- slices

QStringList StackView::slicePaths() const
{
    // Paths of all images in order, empty where no path can be formed.
    QStringList paths;
    for (int image = 0; image < m_numPhotos; ++image)
        paths << slicePath(image);
    return paths;
}

QString StackView::slicePath(int image) const
{
    // Local files shown where they lie carry their own absolute path.
    if (image >= 0 && size_t(image) < m_instances.size()
        && QFileInfo(m_instances[size_t(image)]->filePath()).isAbsolute())
        return m_instances[size_t(image)]->filePath();
    const StudyPtr study = sSeries ? sSeries->owner() : nullptr;
    if (!study)
        return {};
    // Files are numbered from 1 under the study and series, so image index 0 is file 1; with no
    // study the path is empty and callers skip it.
    return RecordFiles::absolute(RecordFiles::imagePath(study->studyId(), sSeries->seriesId(), image + 1));
}

void StackView::loadImageForPhoto(int position)
{
    // Cleared first so the play timer waits; showStored or onSaveFailed sets it again.
    m_imageReady = false;
    // at() clamps the position into the series, and a stored file is shown at once; otherwise the
    // whole image file is downloaded and onSliceStored shows the frame.
    const StackPositions::Step step = m_positions.at(position);
    const QString path = slicePath(step.image);
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        showStored(step, path);
        return;
    }
    downloadImage(step.image);
}

void StackView::showStored(StackPositions::Step step, const QString &path)
{
    // A prefetched slice is on screen without touching the disk or the decoder here.
    const SlicePrefetcher::Key key{path, step.frame};
    // The cache is keyed by path and frame; a miss decodes that frame from the file here.
    std::shared_ptr<iiDcmSlice> slice = m_prefetcher.cached(key);
    if (!slice)
        slice = std::make_shared<iiDcmSlice>(path, step.frame);
    m_scrollView->releaseObjects();
    // Only a slice the canvas accepted goes into the cache.
    if (m_scrollView->showSlice(slice))
        m_prefetcher.keep(key, slice);
    // Puts the saved rotation, zoom and offset back on the new slice.
    drawImage();
    m_imageReady = true;
    m_dicomButton->setEnabled(true);
    // The decoded file's own frame count may reshape the positions and move m_index, which is why
    // the shown step is read again below.
    setFrames(step.image, {slice->numberOfFrames()});
    // Measurements belong to their instance and frame.
    m_measureLayer->showSlice(step.image + 1, step.frame);
    const StackPositions::Step shown = m_positions.at(m_index);
    const CineTiming timing = CineTiming::fromHeader(m_scrollView->dicomHeaderDict());
    // The header's frames per second for a multi-frame image with known timing; otherwise the
    // whole-number division of 1000 by FrameRate::DefaultMs.
    m_rateButton->setAutoRate(m_positions.multiFrame(shown.image) && timing.isKnown() ? timing.framesPerSecond()
                                                                                     : 1000 / FrameRate::DefaultMs);
    prefetchAround();
}

void StackView::prefetchAround()
{
    QList<SlicePrefetcher::Key> keys;
    // A key is added once, and only for a non-empty path whose file exists.
    auto add = [&](int position) {
        const StackPositions::Step step = m_positions.at(position);
        const QString path = slicePath(step.image);
        const SlicePrefetcher::Key key{path, step.frame};
        if (!path.isEmpty() && !keys.contains(key) && QFileInfo::exists(path))
            keys << key;
    };
    // The shown slice, the next ones in the stepping direction, and the one just left
    // (after the nearest two), so that turning back does not wait either.
    add(m_index);
    // Up to PrefetchAhead positions, and never count - 1 or more, so a short series does not wrap
    // onto the shown slice. Stepping forward at position 5 of 20, with PrefetchAhead at least 3,
    // gives 5, 6, 7, then 4, then 8 onwards; at 19 forward comes 0.
    for (int d = 1; d <= PrefetchAhead && d < m_positions.count(); ++d) {
        add(m_positions.wrapped(m_index, d * m_direction));
        if (d == 2)
            add(m_positions.wrapped(m_index, -m_direction));
    }
    // The whole list is handed over each time.
    m_prefetcher.want(keys);
}

void StackView::downloadImage(int image)
{
    if (!sSeries)
        return;
    // Only NoFreeSpace is handled here, by an alert when a presenter was given; any other result
    // shows the spinner until a fetcher signal hides it.
    if (m_fetcher.downloadImage(sSeries, image) == SliceFetcher::Start::NoFreeSpace) {
        if (m_alerts)
            m_alerts->showAlert(alert::NoFreeSpace);
        return;
    }
    m_loading->show();
    m_loading->raise();
}

void StackView::onSliceStored(int position, const QString &path, bool completed)
{
    // A completed download marks the series complete.
    if (completed) {
        setComplete(true);
        // The slider's release no longer waits for a fetch.
    }
    m_loading->hide();
    // A slice fetched for a position the user has left is kept on disk but not shown.
    const StackPositions::Step shown = m_positions.at(m_index);
    // The stored position is compared with the shown image, so it is an image index; another
    // image's file is only queued for frame counting.
    if (position != shown.image) {
        m_prefetcher.countFrames(position, {path});
        return;
    }
    // The shown image appears at the frame now selected.
    showStored(shown, path);
}

void StackView::onSaveFailed(int position, const QString &message)
{
    AlertSink::show(QStringLiteral("Save DICOM Error"), message, QStringLiteral("OK"));
    m_loading->hide();
    // Only a failure for the shown image redraws and marks it ready, so play can go past a file
    // that could not be saved.
    if (position != m_positions.at(m_index).image)
        return;
    drawImage();
    m_imageReady = true;
    m_dicomButton->setEnabled(true);
}

void StackView::onFetchFailed(int, int alertCode)
{
    // The fetcher supplies the alert code; the image it concerns is not used.
    m_loading->hide();
    if (m_alerts)
        m_alerts->showAlert(alertCode);
}

void StackView::onSliceMissing(int image)
{
    // The server was reached: no connection alert, the panel says what is missing.
    m_loading->hide();
    // Only for the shown image: image 4 of 20 reads Slice 5 of 20 followed by the message.
    if (m_positions.at(m_index).image == image)
        m_sliceLabel->setText(QStringLiteral("Slice %1 of %2: the server has no such image").arg(image + 1).arg(m_numPhotos));
}

void StackView::drawImage()
{
    // Rotation, then the scale and offset saveView stored; a scale of 0, as after viewWillAppear,
    // is the fit.
    m_scrollView->fixRotation();
    m_scrollView->setZoomScale(imageContentScaleFactor);
    m_scrollView->setContentOffset(imageContentOffset);
    m_loading->hide();
}

void StackView::saveView()
{
    // Read back by drawImage, so every slice keeps the same zoom and pan.
    imageContentOffset = m_scrollView->contentOffset();
    imageContentScaleFactor = m_scrollView->zoomScale();
}

QVariantMap StackView::dicomDictionary() const { return m_scrollView->dicomHeaderDict(); }

// ---------------------------------------------------------------- stepping

void StackView::writeSliceLabel()
{
    // Numbers count files, not positions. A one-frame image reads Slice 3 of 12; a multi-frame one
    // adds its frame, as in Slice 3 of 12 · Frame 5 of 40, and a lone cine file reads Frame 5 of
    // 40.
    const StackPositions::Step step = m_positions.at(m_index);
    const QString slice = QStringLiteral("Slice %1 of %2").arg(step.image + 1).arg(m_numPhotos);
    if (!m_positions.multiFrame(step.image)) {
        m_sliceLabel->setText(slice);
        return;
    }
    const QString frame = QStringLiteral("Frame %1 of %2").arg(step.frame + 1).arg(m_positions.frames(step.image));
    m_sliceLabel->setText(m_numPhotos > 1 ? slice + QStringLiteral(" \u00b7 ") + frame : frame);
}

void StackView::stepTo(int position)
{
    {
        // The slider moves without its signal, so sliderAction does not stop play, which matters
        // because the play timer steps through here too.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(position);
    }
    m_index = position;
    writeSliceLabel();
    loadImageForPhoto(position);
}

void StackView::onNext()
{
    stopPlay();
    m_direction = 1;
    // Wraps from the last position to the first; m_direction steers prefetchAround's order.
    const int v = m_slider->value(), m = m_slider->maximum();
    stepTo(v == m ? 0 : v + 1);
}

void StackView::onPrevious()
{
    stopPlay();
    m_direction = -1;
    // Wraps from the first position to the last.
    const int v = m_slider->value(), m = m_slider->maximum();
    stepTo(v == 0 ? m : v - 1);
}

void StackView::onPlay()
{
    // A second press stops.
    if (m_slideshowTimer) {
        stopPlay();
        return;
    }
    // Marked ready so the first tick can step.
    m_imageReady = true;
    Pictures::show(m_playButton, kPausePicture);
    m_playButton->setAccessibleName(QStringLiteral("Pause"));
    m_slideshowTimer = new QTimer(this);
    // A cine's frame time is a few tens of milliseconds: a coarse timer would stretch it.
    m_slideshowTimer->setTimerType(Qt::PreciseTimer);
    m_slideshowTimer->setInterval(slideshowInterval());
    // Each tick steps forward with wrap, then reads the interval again, since the new frame or
    // image may have another frame time.
    connect(m_slideshowTimer, &QTimer::timeout, this, [this] {
        // Waits until the slice asked for last is on the canvas (or its fetch has ended).
        if (!m_imageReady)
            return;
        m_direction = 1;
        const int v = m_slider->value(), m = m_slider->maximum();
        stepTo(v == m ? 0 : v + 1);
        if (m_slideshowTimer)
            m_slideshowTimer->setInterval(slideshowInterval());
    });
    m_slideshowTimer->start();
}

int StackView::slideshowInterval() const
{
    // m_rate works the interval out from the shown header's cine timing, the frame index and
    // whether the image is multi-frame.
    const StackPositions::Step step = m_positions.at(m_index);
    return m_rate.intervalMs(CineTiming::fromHeader(m_scrollView->dicomHeaderDict()), step.frame,
                             m_positions.multiFrame(step.image));
}

void StackView::onRatePicked(int framesPerSecond)
{
    // A picked rate reaches a running timer at once.
    m_rate.pick(framesPerSecond);
    if (m_slideshowTimer)
        m_slideshowTimer->setInterval(slideshowInterval());
}

void StackView::stopPlay()
{
    // Picture and name are reset even when nothing plays; the pointer is cleared at once, and both
    // the tick and onPlay test it.
    Pictures::show(m_playButton, kPlayPicture);
    m_playButton->setAccessibleName(QStringLiteral("Play"));
    if (m_slideshowTimer) {
        m_slideshowTimer->stop();
        m_slideshowTimer->deleteLater();
        m_slideshowTimer = nullptr;
    }
}

void StackView::sliderAction(int value)
{
    stopPlay();
    // Direction comes from the old position: 10 to 7 gives -1.
    m_direction = value < m_index ? -1 : 1;
    m_index = value;
    writeSliceLabel();
    // A complete series shows each value at once; over a partial one only the number moves
    // while the handle is held, and the slice is fetched on release. A value change without
    // a held handle (a click on the track, a key) has no release to wait for.
    if (m_complete || !m_slider->isSliderDown()) {
        // Loads now for a complete series or an unheld handle; otherwise only the label and bubble
        // move.
        loadImageForPhoto(m_index);
        return;
    }
    showSliceLabel();
}

void StackView::sliderTouchUp()
{
    // Takes the final value, loads it and closes the bubble; drawImage hides the spinner again.
    m_loading->show();
    m_index = m_slider->value();
    loadImageForPhoto(m_index);
    writeSliceLabel();
    hideSliceLabel();
}

void StackView::showSliceLabel()
{
    // Made once on first use, with no parent; bSlicePopover tracks whether it is open so that it
    // is presented once per drag.
    if (!m_sliceViewController) {
        m_sliceViewController = new SliceLabelView;
        // The bubble's size matches the anchor's width of 52.
        m_popoverController = new Popover(m_sliceViewController, QSize(52, 21), this);
        if (m_popoverController->layout())
            m_popoverController->layout()->setContentsMargins(2, 1, 2, 1);
        // A dismissal from outside clears the flag too, so the next drag presents it again.
        connect(m_popoverController, &Popover::dismissed, this, [this] { bSlicePopover = false; });
    }
    // Shows the position plus 1: position 0 reads 1.
    m_sliceViewController->sliceLabel()->setText(QString::number(m_index + 1));
    if (!bSlicePopover) {
        bSlicePopover = true;
        m_popoverController->presentFrom(m_bubbleAnchor);
    }
}

void StackView::hideSliceLabel()
{
    // Dismissed only when open; the flag is cleared either way.
    if (m_popoverController && bSlicePopover)
        m_popoverController->dismiss();
    bSlicePopover = false;
}

QString StackView::sliceBubbleText() const
{
    // Empty until the bubble has first been made.
    return m_sliceViewController ? m_sliceViewController->sliceLabel()->text() : QString();
}

// ---------------------------------------------------------------- transforms

void StackView::onFlip()
{
    // Toggles the flag, hands it to the canvas and redraws with the saved view.
    bFlip = !bFlip;
    m_scrollView->setFlipped(bFlip);
    drawImage();
}

void StackView::onInvert()
{
    bInvert = !bInvert;
    m_scrollView->setInverted(bInvert);
    drawImage();
}

void StackView::onRotateLeft() { m_scrollView->rotateLeft(); }
void StackView::onRotateRight() { m_scrollView->rotateRight(); }

void StackView::keyPressEvent(QKeyEvent *event)
{
    // A key with no command, or one perform declines, goes on to QWidget.
    const std::optional<shortcuts::Command> command = shortcuts::commandForKey(event->key(), event->modifiers());
    if (!command || !perform(*command))
        QWidget::keyPressEvent(event);
}

void StackView::wheelEvent(QWheelEvent *event)
{
    // Accepted first, so even a turn too small to make a step is not passed on.
    event->accept();
    const int steps = m_wheelSteps.add(event->angleDelta().y());
    if (steps == 0 || !m_nextButton->isEnabled())
        return;
    // The wheel stops at the ends; the keys and buttons go round.
    stopPlay();
    // Clamped rather than wrapped: at position 2 a turn of -5 steps lands on 0.
    stepTo(std::clamp(m_slider->value() + steps, 0, m_slider->maximum()));
}

bool StackView::perform(const shortcuts::Command &command)
{
    using shortcuts::Action;
    // Stepping is allowed only while the Next button is enabled, that is with more than one
    // position.
    const bool steps = m_nextButton->isEnabled();
    // Every command but DeleteSelected and a Leave that closes the help counts as used, even when
    // nothing could be done, such as NextSlice with stepping off.
    switch (command.action) {
    case Action::PreviousSlice:
        if (steps)
            onPrevious();
        break;
    case Action::NextSlice:
        if (steps)
            onNext();
        break;
    case Action::FirstSlice:
    case Action::LastSlice:
        if (steps) {
            stopPlay();
            stepTo(command.action == Action::FirstSlice ? 0 : m_slider->maximum());
        }
        break;
    case Action::PlayStop:
        if (m_playButton->isEnabled())
            onPlay();
        break;
    case Action::ZoomIn:
        zoomBy(VantiroScrollView::TapZoomStep);
        break;
    case Action::ZoomOut:
        // The reverse of one zoom-in step.
        zoomBy(1 / VantiroScrollView::TapZoomStep);
        break;
    case Action::Fit:
        // Multiplying by 0 gives scale 0, the fit.
        zoomBy(0);
        break;
    case Action::TurnRight:
        onRotateRight();
        break;
    case Action::TurnLeft:
        onRotateLeft();
        break;
    case Action::Mirror:
        onFlip();
        break;
    case Action::Invert:
        onInvert();
        break;
    case Action::WindowMode:
        m_windowTool->toggle();
        break;
    case Action::Preset:
        // The command's preset number picks among the shown header's choices.
        m_windowTool->chooseNumber(command.preset, windowChoices());
        break;
    case Action::DeleteSelected:
        return m_measureLayer->deleteSelected();
    case Action::Reformat:
        emit onMprView();
        break;
    case Action::Compare:
        emit onCompareView();
        break;
    case Action::Leave:
        // The panel on top first, then the tools.
        if (shortcutsShown()) {
            m_shortcutsPopover->dismiss();
            return true;
        }
        m_windowTool->leave();
        m_measureLayer->leave();
        break;
    }
    return true;
}

void StackView::zoomBy(double factor)
{
    // A factor of 0 is the fit.
    m_scrollView->setZoomScale(m_scrollView->zoomScale() * factor);
    saveView();
}

// ---------------------------------------------------------------- window and help

void StackView::buildWindowTools()
{
    // Called from buildInterface; it also makes m_windowLabel, which layoutForOrientation places.
    m_windowTool = new WindowTool(this);
    m_windowButton = barButton(QString(), QStringLiteral("Window mode"), QStringLiteral("windowButton"), m_toolBar);
    Pictures::show(m_windowButton, kWindowPicture);
    m_presetButton = barButton(QString(), QStringLiteral("Window presets"), QStringLiteral("presetButton"), m_toolBar);
    Pictures::show(m_presetButton, kPresetsPicture);
    m_shortcutsButton = barButton(QString(), QStringLiteral("Keyboard shortcuts"), QStringLiteral("shortcutsButton"), m_toolBar);
    Pictures::show(m_shortcutsButton, kShortcutsPicture);
    m_toolBar->addButton(m_windowButton, AdaptiveBar::Side::Leading, 90);
    m_toolBar->addButton(m_presetButton, AdaptiveBar::Side::Leading, 70);
    // Shortcuts ranks lowest of the three.
    m_toolBar->addButton(m_shortcutsButton, AdaptiveBar::Side::Leading, 20);
    m_presetMenu = new QMenu(this);
    m_presetMenu->setObjectName(QStringLiteral("presetMenu"));
    m_presetMenu->setAccessibleName(QStringLiteral("Window presets"));

    m_windowLabel = infoLabel(QStringLiteral("windowLabel"), this);
    m_windowLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_windowLabel->setStyleSheet(QStringLiteral("color: white; font-size: 12pt; font-weight: bold; background: transparent;"));
    m_windowLabel->hide();

    connect(m_windowButton, &QPushButton::clicked, m_windowTool, &WindowTool::toggle);
    connect(m_presetButton, &QPushButton::clicked, this, [this] {
        // Refilled on each press from the shown header, since the slice may have changed since the
        // last press.
        m_windowTool->fillMenu(m_presetMenu, windowChoices());
        // The tool bar is at the bottom: the menu opens above its button.
        m_presetMenu->popup(m_presetButton->mapToGlobal(QPoint(0, -m_presetMenu->sizeHint().height())));
    });
    connect(m_shortcutsButton, &QPushButton::clicked, this, &StackView::showShortcuts);
    // The canvas's pictureChanged rewrites the corner text.
    connect(m_windowTool, &WindowTool::windowChanged, this, [this] { m_scrollView->setWindow(m_windowTool->window()); });
    // Window mode on takes the measuring tool off, and the canvas sends drags as tool drags while
    // it is on.
    connect(m_windowTool, &WindowTool::activeChanged, this, [this](bool on) {
        // One tool at a time takes the drags.
        if (on)
            m_measureLayer->setTool(MeasurementLayer::Tool::None);
        m_scrollView->setDragTool(on);
        Pictures::show(m_windowButton, on ? kWindowOnPicture : kWindowPicture);
        m_windowButton->setAccessibleName(on ? QStringLiteral("Leave window mode") : QStringLiteral("Window mode"));
    });
    // The drag and the canvas's sample range go to the tool only when a window is shown.
    connect(m_scrollView, &VantiroScrollView::toolDragged, this, [this](QPointF delta) {
        // Colour slices have no window to drag.
        if (m_scrollView->shownWindow())
            m_windowTool->drag(delta, m_scrollView->sampleRange());
    });
    connect(m_scrollView, &VantiroScrollView::pictureChanged, this, &StackView::writeWindowLabel);
}

std::vector<windowlevel::Choice> StackView::windowChoices() const
{
    // Choices come from the shown slice's header.
    return windowlevel::choices(m_scrollView->dicomHeaderDict());
}

void StackView::writeWindowLabel()
{
    // Hidden when the canvas shows no window.
    const std::optional<Window> shown = m_scrollView->shownWindow();
    m_windowLabel->setText(shown ? windowlevel::text(*shown) : QString());
    m_windowLabel->setVisible(shown.has_value());
}

void StackView::showShortcuts()
{
    // Made once and kept; later presses only present it again.
    if (!m_shortcutsPopover) {
        auto *help = new ShortcutsHelp;
        m_shortcutsPopover = new Popover(help, help->panelSize(), this);
    }
    m_shortcutsPopover->presentFrom(m_shortcutsButton);
}

// True only when the help exists and is visible.
bool StackView::shortcutsShown() const { return m_shortcutsPopover && m_shortcutsPopover->isVisible(); }

}
