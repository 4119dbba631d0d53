#pragma once
#include "platform/Orientation.h"
#include "platform/PanelRoles.h"
#include "store/Records.h"
#include "viewer/FrameRate.h"
#include "viewer/MeasurementBook.h"
#include "viewer/SliceFetcher.h"
#include "viewer/SlicePrefetcher.h"
#include "viewer/StackPositions.h"
#include "viewer/ViewerShortcuts.h"
#include "viewer/WindowLevel.h"

#include <QPointer>
#include <QRectF>
#include <QSlider>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QLayout;
class QMenu;
class QPushButton;
class QTimer;

namespace lumora {

class ActivityIndicator;
class AdaptiveBar;
class AlertPresenter;
class FrameRateButton;
class MeasurementLayer;
class Popover;
class RecordButton;
class RecordStore;
class VantiroScrollView;
class WindowTool;

// The vertical slice slider: value 0 at the top, the filled part of its track drawn with a
// track picture ("scrollbar-online.png" for a complete series, "scrollbar-partial.png"
// otherwise), stretched with a 10-point cap at each end.
class SliceSlider : public QSlider {
    Q_OBJECT
public:
    explicit SliceSlider(QWidget *parent = nullptr);
    void setTrackPicture(const QString &name);
    QString trackPicture() const { return m_track; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_track;
};

// The slice-number bubble shown while the slider is dragged over a partly downloaded series.
class SliceLabelView : public QWidget {
    Q_OBJECT
public:
    explicit SliceLabelView(QWidget *parent = nullptr);
    QLabel *sliceLabel() const { return m_label; }

private:
    QLabel *m_label;
};

// The full-screen viewer of one series: one slice at a time in instance order on the image
// canvas, stepped with previous and next, the slider or a slideshow, turned, mirrored and
// inverted; zoom and pan carry over from slice to slice. A slice not yet on disk is fetched
// on demand and stored as the download queue stores it.
//
// Every frame of a multi-frame file is a step of its own (StackPositions); a cine plays at
// its own frame time unless a rate is picked. While a slice is shown, the next ones in the
// stepping direction are decoded ahead on a worker (SlicePrefetcher).
class StackView : public QWidget, public PanelEvents, public StackRole {
    Q_OBJECT
public:
    StackView(RecordStore &store, AlertPresenter *alerts, SliceFetcher::SpaceTest enoughSpace,
              Orientation orientation = Orientation::Portrait, QWidget *parent = nullptr);
    ~StackView() override;

    void setSeriesID(const QString &seriesId) { seriesID = seriesId; }
    QString seriesId() const { return seriesID; }

    // ---- PanelEvents
    void setOrientation(Orientation o) override;
    void willRotateToInterfaceOrientation(Orientation o) override;
    void didRotateFromInterfaceOrientation(Orientation o) override;
    void viewWillAppear() override;
    void viewWillDisappear() override;

    // ---- StackRole
    // The image (file) to show first, at its first frame; once shown, moves to it.
    void makeIndex(int position) override;
    void stopPlay() override;
    // The header of the slice on the canvas.
    QVariantMap dicomDictionary() const override;

    void onPrevious();
    void onNext();
    void onPlay();
    void onFlip();
    void onInvert();
    void onRotateLeft();
    void onRotateRight();
    void sliderAction(int value);
    void sliderTouchUp();
    void loadImageForPhoto(int position);
    // Fetches image `image` of the series.
    void downloadImage(int image);
    void drawImage();
    void moreThanOneSlice(bool more);
    // What a key of the viewer's key table does; false when it had nothing to do (Escape
    // with no tool or panel open).
    bool perform(const shortcuts::Command &command);
    void showShortcuts();
    // The preset menu's entries for the slice on the canvas.
    std::vector<windowlevel::Choice> windowChoices() const;

    // ---- state, for the main controller and tests
    VantiroScrollView *scrollView() const { return m_scrollView; }
    int index() const { return m_index; }
    int numPhotos() const { return m_numPhotos; }
    bool imageReady() const { return m_imageReady; }
    bool isPlaying() const { return m_slideshowTimer != nullptr; }
    bool isFlipped() const { return bFlip; }
    bool isInverted() const { return bInvert; }
    bool slicePopoverShown() const { return bSlicePopover; }
    bool shortcutsShown() const;
    WindowTool *windowTool() const { return m_windowTool; }
    QString sliceBubbleText() const;
    QPointF savedContentOffset() const { return imageContentOffset; }
    double savedScale() const { return imageContentScaleFactor; }
    const std::vector<InstancePtr> &instances() const { return m_instances; }
    const StackPositions &positions() const { return m_positions; }
    SlicePrefetcher &prefetcher() { return m_prefetcher; }
    // How long the slice on screen stays in the slideshow.
    int slideshowInterval() const;
    int stepDirection() const { return m_direction; }

    SliceSlider *slider() const { return m_slider; }
    QPushButton *playButton() const { return m_playButton; }
    QPushButton *previousButton() const { return m_previousButton; }
    QPushButton *nextButton() const { return m_nextButton; }
    QPushButton *dicomButton() const { return m_dicomButton; }
    QPushButton *windowButton() const { return m_windowButton; }
    QPushButton *presetButton() const { return m_presetButton; }
    QPushButton *shortcutsButton() const { return m_shortcutsButton; }
    QMenu *presetMenu() const { return m_presetMenu; }
    QLabel *windowLabel() const { return m_windowLabel; }
    QPushButton *mprButton() const { return m_mprButton; }
    QPushButton *compareButton() const { return m_compareButton; }
    // The file of every image of the series, in series order (some may not be stored yet).
    QStringList slicePaths() const;
    RecordButton *gridButton() const { return m_gridButton; }
    RecordButton *reportButton() const { return m_reportButton; }
    QLabel *sliceLabel() const { return m_sliceLabel; }
    QLabel *titleLabel() const { return m_titleLabel; }
    AdaptiveBar *navBar() const { return m_navBar; }
    AdaptiveBar *toolBar() const { return m_toolBar; }
    ActivityIndicator *loading() const { return m_loading; }
    FrameRateButton *rateButton() const { return m_rateButton; }

    // ---- measurements and export
    MeasurementLayer *measurementLayer() const { return m_measureLayer; }
    QPushButton *measureButton() const { return m_measureButton; }
    QPushButton *exportButton() const { return m_exportButton; }
    // Asks for the export folder; empty when the user cancels. A folder dialog by default.
    using FolderChooser = std::function<QString()>;
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    // The shown picture as a PNG in a folder the user picks; the written path, empty when
    // cancelled or failed (alerted).
    QString exportPng(bool withMeasurements);
    void copyPicture(bool withMeasurements);

    static constexpr int SlideshowMs = FrameRate::DefaultMs;
    // Slices decoded ahead in the stepping direction (one behind is kept as well).
    static constexpr int PrefetchAhead = 8;

signals:
    void onStackViewBack();
    void onStackViewSeeAll(const QString &seriesId);
    void onRadiologyReport(const QString &studyId);
    void onDicomHeaderView();
    // The reformat panel for this series (slicePaths()).
    void onMprView();
    // Two series side by side, this one on the left.
    void onCompareView();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildInterface();
    void layoutForOrientation();
    void stepTo(int position);
    void buildWindowTools();
    void writeWindowLabel();
    void zoomBy(double factor);
    void writeSliceLabel();
    void saveView();
    void showSliceLabel();
    void hideSliceLabel();
    void setComplete(bool complete);
    void onSliceStored(int position, const QString &path, bool completed);
    void onSaveFailed(int position, const QString &message);
    void onFetchFailed(int position, int alertCode);
    void onSliceMissing(int image);
    QString slicePath(int image) const;
    void showStored(StackPositions::Step step, const QString &path);
    void prefetchAround();
    // Frame counts learnt for images first, first + 1, ...: the shown frame stays on screen.
    void setFrames(int first, const QList<int> &frames);
    void showSteps();
    void onRatePicked(int framesPerSecond);
    void buildMeasureTools();

    RecordStore &m_store;
    AlertPresenter *m_alerts;
    SliceFetcher m_fetcher;
    SlicePrefetcher m_prefetcher;
    StackPositions m_positions;
    FrameRate m_rate;
    int m_direction = 1;
    MeasurementBook m_measurements;

    QString seriesID;
    SeriesPtr sSeries;
    int m_index = 0;
    int m_numPhotos = 0;
    std::vector<InstancePtr> m_instances;
    bool m_imageReady = false;
    bool m_appeared = false;
    QTimer *m_slideshowTimer = nullptr;
    bool bFlip = false;
    bool bInvert = false;
    float imageDegrees = 0;
    QPointF imageContentOffset;
    double imageContentScaleFactor = 0;
    QRectF imageRect;
    Orientation m_orientation;
    bool m_complete = false;
    bool bSlicePopover = false;
    QPointer<Popover> m_popoverController;
    SliceLabelView *m_sliceViewController = nullptr;
    QWidget *m_bubbleAnchor = nullptr;

    VantiroScrollView *m_scrollView = nullptr;
    SliceSlider *m_slider = nullptr;
    AdaptiveBar *m_navBar = nullptr;
    AdaptiveBar *m_toolBar = nullptr;
    QPushButton *m_backButton = nullptr;
    QLabel *m_titleLabel = nullptr;
    RecordButton *m_gridButton = nullptr;
    RecordButton *m_reportButton = nullptr;
    QPushButton *m_dicomButton = nullptr;
    QPushButton *m_mprButton = nullptr;
    QPushButton *m_compareButton = nullptr;
    QPushButton *m_playButton = nullptr;
    QPushButton *m_previousButton = nullptr;
    QPushButton *m_nextButton = nullptr;
    FrameRateButton *m_rateButton = nullptr;
    QPushButton *m_rotateLeftButton = nullptr;
    QPushButton *m_rotateRightButton = nullptr;
    QPushButton *m_flipButton = nullptr;
    QPushButton *m_invertButton = nullptr;
    QLabel *m_patientLabel = nullptr;
    QLabel *m_facilityLabel = nullptr;
    QLabel *m_ageLabel = nullptr;
    QLabel *m_studyDateLabel = nullptr;
    QLabel *m_seriesLabel = nullptr;
    QLabel *m_bodyPartLabel = nullptr;
    QLabel *m_sliceLabel = nullptr;
    ActivityIndicator *m_loading = nullptr;

    WindowTool *m_windowTool = nullptr;
    QPushButton *m_windowButton = nullptr;
    QPushButton *m_presetButton = nullptr;
    QPushButton *m_shortcutsButton = nullptr;
    QMenu *m_presetMenu = nullptr;
    QLabel *m_windowLabel = nullptr;
    QPointer<Popover> m_shortcutsPopover;
    shortcuts::WheelSteps m_wheelSteps;
    MeasurementLayer *m_measureLayer = nullptr;
    QPushButton *m_measureButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    FolderChooser m_chooseFolder;
};

}
