/*
 * The main window: a registry of panels keyed by view code, each built by its factory when opened
 * and shown over, in place of, or flipped over the master-detail split container that serves as
 * the home screen. On first show it fills missing clinical dates, builds the split hidden, fades
 * the splash out and the home screen in, then may open the first-run panel. The viewer and panel
 * handlers open and close panels by code, and closePanel uses each panel's options to decide the
 * next current view. At most one alert lies over everything, and its close, yes and no tags are
 * routed to follow-up handlers. Every size change lays all panels out again, and when the shape
 * flips between portrait and landscape each panel that implements PanelEvents is told before and
 * after.
 */
#include "app/LumoraViewController.h"

#include "accounts/VantiroAlertView.h"
#include "app/NavigationStack.h"
#include "app/ShellAnimator.h"
#include "app/SplashScreenView.h"
#include "dicom/iiDcmDictionary.h"
#include "downloads/DownloadQueue.h"
#include "downloads/StorageLimits.h"
#include "platform/ActionRing.h"
#include "platform/ActivityIndicator.h"
#include "platform/AlertCodes.h"
#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "platform/Log.h"
#include "platform/PanelRoles.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "records/RadiologyReportDownloader.h"
#include "store/RecordFiles.h"
#include "store/RecordFormats.h"
#include "store/RecordStore.h"
#include "viewer/DCMHeaderView.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <algorithm>

namespace lumora {

namespace {
// True when role<> finds, in w, the interface that ViewRole maps this view code to.
template <int Code> bool plays(QWidget *w) { return role<typename ViewRole<Code>::type>(w) != nullptr; }

// Widgets that do not implement PanelEvents are skipped, so callers may pass any panel, the split
// or the alert.
void tell(QWidget *w, const std::function<void(PanelEvents &)> &f)
{
    if (auto *e = dynamic_cast<PanelEvents *>(w))
        f(*e);
}
}

// A null animator falls back to a default ShellAnimator. The window starts at the full-screen size
// of the starting orientation.
LumoraViewController::LumoraViewController(RecordStore *store, std::unique_ptr<ShellAnimator> animator, QWidget *parent)
    : QWidget(parent), m_store(store), m_animator(animator ? std::move(animator) : std::make_unique<ShellAnimator>())
{
    setObjectName(QStringLiteral("LumoraViewController"));
    setWindowTitle(QStringLiteral("Lumora"));
    // A plain QWidget paints a stylesheet background only with this attribute; the black shows
    // through while m_view fades.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#LumoraViewController { background: black; }"));
    setMinimumSize(kMinimumSize);
    resize(fullScreenSize(m_orientation));
    // m_view is the parent of the splash, the split, every panel and the alert, so one fade or one
    // geometry change covers them all.
    m_view = new QWidget(this);
    m_view->setObjectName(QStringLiteral("mainView"));
    m_view->setGeometry(rect());
    // A child of the controller rather than of m_view, so it stays outside the panel stack and the
    // fades; resizeEvent places it.
    m_networkActivity = new ActivityIndicator(this);
    m_networkActivity->setObjectName(QStringLiteral("networkActivity"));
    m_networkActivity->setAccessibleName(QStringLiteral("Network activity"));
    m_networkActivity->setProperty("lumoraOverlay", true);
    m_networkActivity->hide();

    auto *rotateShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    connect(rotateShortcut, &QShortcut::activated, this, &LumoraViewController::rotate);
    auto *fullScreenShortcut = new QShortcut(QKeySequence(Qt::Key_F11), this);
    connect(fullScreenShortcut, &QShortcut::activated, this, &LumoraViewController::toggleFullScreen);
    // Both portrait variants map to Portrait and both landscape variants to Landscape; any other
    // screen orientation is ignored.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        connect(screen, &QScreen::orientationChanged, this, [this](Qt::ScreenOrientation o) {
            if (o == Qt::PortraitOrientation || o == Qt::InvertedPortraitOrientation)
                setOrientation(Orientation::Portrait);
            else if (o == Qt::LandscapeOrientation || o == Qt::InvertedLandscapeOrientation)
                setOrientation(Orientation::Landscape);
        });
    }

    // Loading: the splash lies at the back until the home screen replaces it.
    m_currentView = Splash;
    // Lowered so that any panel opened before the fade ends lies in front of it.
    m_splash = new SplashScreenView(m_orientation, m_view);
    m_splash->move(0, 0);
    m_splash->show();
    m_splash->lower();
}

LumoraViewController::~LumoraViewController() = default;

// The old queue is destroyed before the old limits are replaced, so it never outlives them.
void LumoraViewController::setDownloads(std::unique_ptr<StorageLimits> limits, std::unique_ptr<DownloadQueue> queue)
{
    m_downloadQueue.reset();
    m_storageLimits = std::move(limits);
    m_downloadQueue = std::move(queue);
}

// ---------------------------------------------------------------- panels

LumoraViewController::PanelOptions LumoraViewController::defaultOptions(int code) const
{
    // Codes not listed keep PanelOptions' defaults; with no closesTo, closePanel makes Home the
    // current view.
    PanelOptions o;
    switch (code) {
    case Stack:
    case Grid:
        o.placement = Placement::ReplaceHome;
        break;
    case About:
    case Support:
        o.placement = Placement::FlipOver;
        break;
    case RadiologyReport:
        // Evaluated at close time: back to Stack when the report was opened over the stack viewer,
        // otherwise Home.
        o.closesTo = [this] { return isOpen(Stack) ? int(Stack) : int(Home); };
        break;
    case DicomHeader:
    case Mpr:
    case Compare:
        o.closesTo = [] { return int(Stack); };
        break;
    case DemoPatients:
        o.closesTo = [] { return int(AccountManagement); };
        break;
    default:
        break;
    }
    return o;
}

void LumoraViewController::registerPanel(int code, PanelFactory factory)
{
    registerPanel(code, std::move(factory), defaultOptions(code));
}

void LumoraViewController::registerPanel(int code, PanelFactory factory, PanelOptions options)
{
    // operator[] creates the entry on first registration; registering again replaces the factory
    // and options but leaves an open widget in place.
    PanelEntry &entry = m_panels[code];
    entry.factory = std::move(factory);
    entry.options = std::move(options);
}

bool LumoraViewController::hasPanel(int code) const
{
    auto it = m_panels.find(code);
    // An entry with an empty factory counts as no panel.
    return it != m_panels.end() && it->second.factory;
}

bool LumoraViewController::playsViewRole(int code, QWidget *w)
{
    // Only these four codes are checked against their role interface; every other code accepts any
    // widget. A Stack factory that returns a plain QWidget fails here, and openPanel deletes it.
    switch (code) {
    case Stack: return plays<Stack>(w);
    case AccountManagement: return plays<AccountManagement>(w);
    case StorageManagement: return plays<StorageManagement>(w);
    case GettingStarted: return plays<GettingStarted>(w);
    default: return true;
    }
}

QWidget *LumoraViewController::panel(int code) const
{
    auto it = m_panels.find(code);
    // Null for an unknown code, for a closed panel, or once the guarded widget has been destroyed.
    return it == m_panels.end() ? nullptr : it->second.widget.data();
}

void LumoraViewController::sizePanel(QWidget *w) const
{
    // Fills m_view and passes on the current orientation, so a panel created after a turn starts
    // in the right shape.
    w->setGeometry(m_view->rect());
    tell(w, [this](PanelEvents &e) { e.setOrientation(m_orientation); });
}

// Any earlier widget of the same code is dropped first, so each code has at most one widget; if
// the factory then returns null, the earlier panel is gone and nothing replaces it.
QWidget *LumoraViewController::openPanel(int code, const QVariant &argument)
{
    if (!hasPanel(code)) {
        LOG(QStringLiteral("No panel for view %1"), QString::number(code));
        return nullptr;
    }
    dropPanel(code);
    PanelEntry &entry = m_panels[code];
    QWidget *w = entry.factory(argument);
    if (!w)
        return nullptr;
    if (!playsViewRole(code, w)) {
        // Nothing sent to it would arrive: better no panel than one that ignores its buttons.
        LOG(QStringLiteral("Panel for view %1 does not play its role"), QString::number(code));
        delete w;
        return nullptr;
    }
    w->setParent(m_view);
    entry.widget = w;
    // The current view changes before viewWillAppear, so a panel that asks during that call
    // already sees its own code.
    setCurrentView(code);
    sizePanel(w);
    tell(w, [](PanelEvents &e) { e.viewWillAppear(); });
    switch (entry.options.placement) {
    // Full-screen viewers hide the home split; the viewer is lowered so later Over panels and the
    // alert stay in front of it.
    case Placement::ReplaceHome:
        if (m_split) {
            tell(m_split, [](PanelEvents &e) { e.viewWillDisappear(); });
            m_split->hide();
        }
        w->show();
        w->lower();
        break;
    case Placement::Over:
        w->show();
        w->raise();
        break;
    // The split is hidden only when the flip ends and only if both widgets still exist, so a panel
    // closed during the flip leaves the split alone.
    case Placement::FlipOver: {
        w->show();
        w->raise();
        // The turning picture lies over both until the flip ends.
        QPointer<QWidget> guard(w);
        QPointer<MasterDetailSplitController> split(m_split);
        m_animator->flip(m_view, m_split, w, true, FlipMs, [guard, split] {
            if (guard && split)
                split->hide();
        });
        break;
    }
    }
    // A panel just raised would otherwise cover an open alert.
    keepAlertOnTop();
    actions::record(actions::Kind::ViewOpened, code);
    // Counts every entry with a live widget, including the one just opened.
    actions::record(actions::Kind::PanelsOpen, int(std::count_if(m_panels.begin(), m_panels.end(), [](const auto &p) {
        return !p.second.widget.isNull();
    })));
    emit panelOpened(code, w);
    return w;
}

// Sends no viewWillDisappear; callers that need it send it first. The entry is cleared before
// hiding, so any call made while hiding finds the panel already closed.
void LumoraViewController::dropPanel(int code)
{
    auto it = m_panels.find(code);
    if (it == m_panels.end() || !it->second.widget)
        return;
    QWidget *w = it->second.widget;
    it->second.widget = nullptr;
    w->hide();
    // Panels often close from their own button's signal: drop them once that returns.
    w->deleteLater();
    actions::record(actions::Kind::ViewClosed, code);
    emit panelClosed(code);
}

// next is computed while the panel is still open, so closesTo sees the same panels as the user
// did.
void LumoraViewController::closePanel(int code)
{
    QWidget *w = panel(code);
    if (!w)
        return;
    const PanelOptions &options = m_panels[code].options;
    const int next = options.closesTo ? options.closesTo() : int(Home);
    switch (options.placement) {
    case Placement::ReplaceHome:
        tell(w, [](PanelEvents &e) { e.viewWillDisappear(); });
        dropPanel(code);
        // The home screen returns only when no full-screen viewer is left; closing Stack while
        // Grid is open keeps the split hidden.
        if (m_split && !isOpen(Stack) && !isOpen(Grid)) {
            tell(m_split, [](PanelEvents &e) { e.viewWillAppear(); });
            m_split->show();
            m_split->lower();
        }
        break;
    // The entry is cleared at once, so isOpen() is false for the whole flip; the widget is deleted
    // when the flip ends. The entry exists because panel(code) found it.
    case Placement::FlipOver: {
        auto it = m_panels.find(code);
        it->second.widget = nullptr;
        QPointer<QWidget> guard(w);
        QPointer<MasterDetailSplitController> split(m_split);
        m_animator->flip(m_view, w, m_split, false, FlipMs, [guard, split] {
            if (guard) {
                guard->hide();
                guard->deleteLater();
            }
            if (split)
                split->lower();
        });
        if (m_split)
            m_split->show();
        actions::record(actions::Kind::ViewClosed, code);
        emit panelClosed(code);
        break;
    }
    case Placement::Over:
        dropPanel(code);
        break;
    }
    // Callers that must land on Home whatever closesTo says call setCurrentView again afterwards.
    setCurrentView(next);
}

void LumoraViewController::setMasterRootFactory(MasterDetailSplitController::MasterRootFactory factory)
{
    m_masterRoot = std::move(factory);
}

void LumoraViewController::setCurrentView(int code)
{
    // currentViewChanged is emitted only on a real change.
    if (m_currentView == code)
        return;
    m_currentView = code;
    emit currentViewChanged(code);
}

void LumoraViewController::keepAlertOnTop()
{
    if (m_alert)
        m_alert->raise();
}

// Both are null before the split exists, that is, before the first show.
DetailRole *LumoraViewController::visibleDetail() const { return m_split ? m_split->detailRole() : nullptr; }
RecordListRole *LumoraViewController::visibleRecordList() const { return m_split ? m_split->recordListRole() : nullptr; }

SourcesRole *LumoraViewController::sourcesOnScreen() const
{
    // Only while nothing lies above the sources panel on the master side.
    if (!m_split || m_split->masterViewController() != m_split->masterRoot())
        return nullptr;
    return m_split->sourcesRole();
}

// Each refresh runs only for the role the split currently shows.
void LumoraViewController::refreshHomeLists()
{
    if (DetailRole *detail = visibleDetail())
        detail->refreshTable();
    if (RecordListRole *list = visibleRecordList())
        list->updateTableView();
}

// ---------------------------------------------------------------- orientation

QList<QWidget *> LumoraViewController::rotationTargets() const
{
    // Every panel on screen or behind the one in front, so none is left in the old size.
    QList<QWidget *> targets;
    // Splash, panels and alert are all included, so none is left at the old size.
    if (m_split)
        targets << m_split;
    if (m_splash)
        targets << m_splash;
    for (const auto &[code, entry] : m_panels)
        if (entry.widget)
            targets << entry.widget.data();
    if (m_alert)
        targets << m_alert;
    return targets;
}

Orientation LumoraViewController::orientationFor(QSize size)
{
    // A square counts as landscape: 600 x 600 gives Landscape.
    return size.height() > size.width() ? Orientation::Portrait : Orientation::Landscape;
}

void LumoraViewController::setOrientation(Orientation o)
{
    if (o == m_orientation)
        return;
    // Requests from the shortcut or the screen are dropped while the desktop manages the window's
    // shape.
    if (isMaximized() || isFullScreen()) {
        // The desktop holds the window's shape; only a resize of the screen turns it.
        return;
    }
    // The tablet's two screens turn into each other; any other window turns on its side.
    const QSize other = fullScreenSize(o == Orientation::Portrait ? Orientation::Landscape : Orientation::Portrait);
    // Asking for Portrait while the window is exactly the landscape full-screen size gives the
    // portrait full-screen size; any other size is transposed (800 x 600 becomes 600 x 800), then
    // grown to the minimum. m_orientation itself is set by layoutPanels from the new size.
    QSize turned = size() == other ? fullScreenSize(o) : size().transposed();
    turned = turned.expandedTo(minimumSize());
    resize(turned);
    // Lays out at once even when the resize event is held back (a hidden window gets it only when
    // shown); the later event finds m_laidOut equal and returns.
    layoutPanels();
}

void LumoraViewController::rotate()
{
    setOrientation(m_orientation == Orientation::Portrait ? Orientation::Landscape : Orientation::Portrait);
}

// The maximized state is remembered on entry, so leaving full screen returns to maximized or
// normal as before.
void LumoraViewController::toggleFullScreen()
{
    if (isFullScreen()) {
        if (m_wasMaximized)
            showMaximized();
        else
            showNormal();
    } else {
        m_wasMaximized = isMaximized();
        showFullScreen();
    }
}

void LumoraViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanels();
    // Top right, a little in from both edges.
    const QSize s = m_networkActivity->sizeHint();
    // With a 16 x 16 hint in a 1024-wide window the indicator sits at x = 1024 - 16 - 4 = 1004, y
    // = 4.
    m_networkActivity->setGeometry(QRect(QPoint(width() - s.width() - s.width() / 4, s.height() / 4), s));
}

void LumoraViewController::setNetworkActivity(bool active)
{
    // A count of senders: two opens and one close keep the indicator visible. It is clamped at
    // zero, so an extra close cannot hide it through a later open.
    m_networkUsers = std::max(0, m_networkUsers + (active ? 1 : -1));
    m_networkActivity->setVisible(m_networkUsers > 0);
    if (m_networkUsers > 0)
        m_networkActivity->raise();
}

void LumoraViewController::layoutPanels()
{
    // Skips the work when m_view already matches and this size was already applied.
    if (m_view->size() == size() && m_laidOut == size())
        return;
    m_laidOut = size();
    m_view->setGeometry(rect());
    // The orientation comes from the new size, not from what was requested, so a resize by
    // dragging also turns the panels.
    const Orientation o = orientationFor(size());
    const QList<QWidget *> targets = rotationTargets();
    const bool turns = o != m_orientation;
    // Every target hears willRotate before any of them is resized; m_orientation changes between
    // the two rounds.
    if (turns) {
        for (QWidget *w : targets)
            tell(w, [o](PanelEvents &e) { e.willRotateToInterfaceOrientation(o); });
        m_orientation = o;
    }
    for (QWidget *w : targets) {
        // The alert lays itself out centred over whatever size it is given.
        w->setGeometry(m_view->rect());
        if (turns)
            tell(w, [o](PanelEvents &e) { e.didRotateFromInterfaceOrientation(o); });
    }
    if (turns)
        emit orientationChanged(o);
}

// ---------------------------------------------------------------- start-up

void LumoraViewController::showEvent(QShowEvent *event)
{
    // Only the first show starts the sequence; showing again after a minimize does nothing.
    QWidget::showEvent(event);
    if (!m_appeared)
        viewDidAppear();
}

// A study without a clinical date gets one derived from its date; a study whose date gives no
// valid result is left alone. One save covers all changes, and a failed save is only logged, so
// the result is still true.
bool LumoraViewController::fillMissingClinicalDates(RecordStore &store)
{
    bool changed = false;
    for (const StudyPtr &study : store.studies()) {
        if (study->clinicalDate().isValid())
            continue;
        const QDateTime date = RecordFormats::clinicalDate(study->date());
        if (!date.isValid())
            continue;
        study->setClinicalDate(date);
        changed = true;
    }
    if (changed) {
        QString error;
        if (!store.save(&error))
            LOG(QStringLiteral("Failed saving UPDATE for managedObjectContext: %1"), error);
    }
    return changed;
}

// Dates are filled before the split container reads the store. After SplashMs, m_view fades out
// over FadeMs, and finishedFading then brings the home screen in.
void LumoraViewController::viewDidAppear()
{
    if (m_appeared)
        return;
    m_appeared = true;
    if (m_store)
        fillMissingClinicalDates(*m_store);
    createSplitContainer();
    m_animator->singleShot(SplashMs, this, [this] {
        m_animator->fade(m_view, 1.0, 0.0, FadeMs, [this] { finishedFading(); });
    });
}

void LumoraViewController::createSplitContainer()
{
    // Built hidden over the splash; sizePanel gives it the current size and orientation.
    m_split = new MasterDetailSplitController(m_store, m_masterRoot, m_view);
    sizePanel(m_split);
    connect(m_split, &MasterDetailSplitController::aboutRequested, this, &LumoraViewController::onAboutLogin);
    connect(m_split, &MasterDetailSplitController::supportRequested, this, &LumoraViewController::onContactSupport);
    // The split raises its alerts through this controller, so they share the single alert slot.
    m_split->setAlerts(this);
    // Invisible until the splash has gone.
    m_split->hide();
}

QString LumoraViewController::userDefaultsPath()
{
    // The first-run marker lives in this ini file, apart from the settings files.
    return Paths::libraryDir() + QStringLiteral("/Preferences/Lumora.ini");
}

// m_view faded to zero in viewDidAppear; here the split fades in inside it while m_view fades back
// to full.
void LumoraViewController::finishedFading()
{
    setCurrentView(Home);
    if (m_split) {
        m_split->show();
        m_animator->fade(m_split, 0.0, 1.0, FadeMs, {});
        tell(m_split, [](PanelEvents &e) { e.viewWillAppear(); });
    }
    m_animator->fade(m_view, 0.0, 1.0, FadeMs, {});
    // The pointer is cleared so rotationTargets and later code no longer reach the deleted splash.
    if (m_splash) {
        m_splash->hide();
        m_splash->deleteLater();
        m_splash = nullptr;
    }
    // Lowered behind any panel opened while the splash was up, such as files opened at start.
    if (m_split)
        m_split->lower();
    // Both hooks are optional; an empty one is skipped.
    if (m_hooks.resumeDownload)
        m_hooks.resumeDownload();
    QSettings defaults(userDefaultsPath(), QSettings::IniFormat);
    // Files opened at start come first; the welcome waits for an ordinary start.
    if (!m_deferFirstRun && !defaults.contains(QStringLiteral("firstRun"))) {
        LOG(QStringLiteral("First time the app is loading..."));
        // The time is stored and synced at once, so the welcome is shown only on the first
        // ordinary start.
        defaults.setValue(QStringLiteral("firstRun"), Clock::now());
        defaults.sync();
        showGettingStarted();
    }
    emit homeShown();
}

// ---------------------------------------------------------------- viewers

void LumoraViewController::onSeries(const QString &seriesId)
{
    // A series still downloading gets an alert instead of a viewer.
    if (m_hooks.isSeriesBeingDownloaded && m_hooks.isSeriesBeingDownloaded(seriesId)) {
        showAlert(alert::SeriesDownloading);
        return;
    }
    openPanel(Stack, seriesId);
}

void LumoraViewController::onGridView(const QString &seriesId)
{
    if (m_hooks.isSeriesBeingDownloaded && m_hooks.isSeriesBeingDownloaded(seriesId)) {
        showAlert(alert::SeriesDownloading);
        return;
    }
    openPanel(Grid, seriesId);
}

// When the new viewer cannot be opened, the old one stays on screen.
void LumoraViewController::replaceViewer(int dropCode, int openCode, const QVariant &argument)
{
    // The new viewer goes on screen before the old one is dropped, so the split container
    // stays hidden in between.
    if (openPanel(openCode, argument))
        dropPanel(dropCode);
}

void LumoraViewController::onStackViewSeeAll(const QString &seriesId) { replaceViewer(Stack, Grid, seriesId); }
void LumoraViewController::onStackVue(const QString &seriesId) { replaceViewer(Grid, Stack, seriesId); }

// The position goes to the new stack viewer; when it could not be opened, panelRole finds none and
// nothing is done.
void LumoraViewController::onThumbImageView(const QString &seriesId, int position)
{
    replaceViewer(Grid, Stack, seriesId);
    if (StackRole *stack = panelRole<Stack>())
        stack->makeIndex(position);
}

// Lists are refreshed after the split is back on screen; a viewer that is not open changes
// nothing.
void LumoraViewController::returnHome(int viewerCode)
{
    if (!isOpen(viewerCode))
        return;
    closePanel(viewerCode);
    refreshHomeLists();
}

void LumoraViewController::onStackViewBack() { returnHome(Stack); }
void LumoraViewController::onGridViewBack() { returnHome(Grid); }

// Playback is stopped so the stack does not keep stepping behind the report.
void LumoraViewController::onRadiologyReport(const QString &studyId)
{
    if (StackRole *stack = panelRole<Stack>())
        stack->stopPlay();
    openPanel(RadiologyReport, studyId);
}

void LumoraViewController::onCloseRadiologyReport() { closePanel(RadiologyReport); }

// Guarded pointers turn null when a downloader is destroyed; those are skipped.
QList<RadiologyReportDownloader *> LumoraViewController::reportDownloaders() const
{
    QList<RadiologyReportDownloader *> running;
    for (const QPointer<RadiologyReportDownloader> &d : m_reportDownloaders)
        if (d)
            running << d.data();
    return running;
}

// With no store nothing is fetched. m_reportDownloader tracks the most recently started
// downloader; a null result from the start leaves both unchanged.
void LumoraViewController::downloadRadReport(const QString &studyId)
{
    if (!m_store)
        return;
    // One fetch per study: a second download request while the first runs adds nothing.
    for (RadiologyReportDownloader *running : reportDownloaders()) {
        if (running->studyId() == studyId) {
            LOG(QStringLiteral("Radiology Report already being downloaded for this Study..."));
            return;
        }
    }
    // An earlier fetch of another study goes on to its end.
    RadiologyReportDownloader *downloader = RadiologyReportDownloader::downloadRadReport(*m_store, studyId, this);
    if (!downloader)
        return;
    m_reportDownloader = downloader;
    m_reportDownloaders << downloader;
    connect(downloader, &RadiologyReportDownloader::ended, this, &LumoraViewController::killRadReportDownloader);
}

// Also prunes entries whose downloader has already been destroyed.
void LumoraViewController::killRadReportDownloader(RadiologyReportDownloader *downloader)
{
    m_reportDownloaders.removeAll(downloader);
    m_reportDownloaders.removeAll(nullptr);
    if (m_reportDownloader == downloader)
        m_reportDownloader = nullptr;
    // It is still delivering the signal that brought us here.
    downloader->deleteLater();
}

QVariantMap LumoraViewController::cleanDicomDict(const QVariantMap &dict) { return DCMHeaderView::cleanDicomDict(dict); }

// With no stack viewer open the map is empty, and the header panel still opens with it.
void LumoraViewController::onDicomHeaderView()
{
    QVariantMap dict;
    if (StackRole *stack = panelRole<Stack>()) {
        stack->stopPlay();
        dict = stack->dicomDictionary();
    }
    openPanel(DicomHeader, cleanDicomDict(dict));
}

// Picks, among instances whose file exists, the one with the smallest instanceId: with ids 3 (file
// missing), 5 and 7 it takes 5.
void LumoraViewController::onSeriesHeader(const QString &seriesId)
{
    const SeriesPtr series = m_store ? m_store->getCurrentSeries(seriesId) : nullptr;
    InstancePtr first;
    if (series)
        for (const InstancePtr &instance : series->instances())
            if ((!first || instance->instanceId() < first->instanceId()) && !instance->filePath().isEmpty()
                && QFileInfo::exists(RecordFiles::absolute(instance->filePath())))
                first = instance;
    if (!first) {
        onSeries(seriesId);   // the stack viewer fetches it, says it holds no image, opens the header
        return;
    }
    // A file without a readable header gives an empty map, and the panel still opens.
    const std::optional<iiDcmDictionary::Map> header = iiDcmDictionary(RecordFiles::absolute(first->filePath())).metaDataSet();
    QVariantMap dict;
    if (header)
        for (auto it = header->cbegin(); it != header->cend(); ++it)
            dict.insert(it.key(), it.value());
    openPanel(DicomHeader, cleanDicomDict(dict));
}

void LumoraViewController::onCloseDicomHeader() { closePanel(DicomHeader); }

// ---------------------------------------------------------------- other panels

void LumoraViewController::onAboutLogin() { openPanel(About); }
void LumoraViewController::onCloseAbout() { closePanel(About); }
void LumoraViewController::onContactSupport() { openPanel(Support); }
void LumoraViewController::onCloseContactSupport() { closePanel(Support); }

void LumoraViewController::saveDICOM(const QString &seriesId)
{
    if (m_downloadQueue)
        m_downloadQueue->saveDICOM(seriesId);
}

// openPanel would drop and rebuild an open panel; this keeps the existing one.
void LumoraViewController::showDownloadManager()
{
    if (!isOpen(DownloadManager))
        openPanel(DownloadManager);
}

void LumoraViewController::onCloseDM()
{
    closePanel(DownloadManager);
    refreshHomeLists();
}

void LumoraViewController::onAccountManagement(const QString &accountId) { openPanel(AccountManagement, accountId); }

// The master side is refreshed before the panel goes; Home then overrides whatever closesTo chose.
void LumoraViewController::closeAccountManagement()
{
    if (m_split)
        m_split->refreshMasterController();
    closePanel(AccountManagement);
    setCurrentView(Home);
}

void LumoraViewController::onCancelAccountManagement()
{
    closePanel(AccountManagement);
    setCurrentView(Home);
}

void LumoraViewController::onStorageManagement() { openPanel(StorageManagement); }
void LumoraViewController::onCloseStorageManagement() { closePanel(StorageManagement); }
void LumoraViewController::onRequestDemo() { openPanel(RequestDemo); }
void LumoraViewController::onCancelRequest() { closePanel(RequestDemo); }

void LumoraViewController::closeRequestDemo()
{
    if (m_split)
        m_split->refreshMasterController();
    closePanel(RequestDemo);
}

void LumoraViewController::showGettingStarted() { openPanel(FirstTime); }

// After the welcome, the list searches for the sample data and shows the term in its search bar.
void LumoraViewController::onCloseGettingStarted()
{
    closePanel(FirstTime);
    if (RecordListRole *list = visibleRecordList()) {
        const QString sample = QStringLiteral("sample");
        list->handleSearchForTerm(sample);
        list->setTextInSearchBar(sample);
    }
}

// The welcome goes before the account panel opens.
void LumoraViewController::onAddAccount()
{
    closePanel(FirstTime);
    onAccountManagement(ids::NewAccount);
}

void LumoraViewController::onForceRequestDemo()
{
    closePanel(FirstTime);
    onRequestDemo();
}

void LumoraViewController::onGettingStarted() { openPanel(GettingStarted); }
void LumoraViewController::onOkGettingStarted() { closePanel(GettingStarted); }

void LumoraViewController::onDemoGettingStarted()
{
    closePanel(GettingStarted);
    onRequestDemo();
}

void LumoraViewController::onAddAccountGettingStarted()
{
    closePanel(GettingStarted);
    onAccountManagement(ids::NewAccount);
}

void LumoraViewController::showDemoPatients(const QVariantList &patients) { openPanel(DemoPatients, patients); }
void LumoraViewController::onCloseDemoPatients() { closePanel(DemoPatients); }

// dropPanel, not closePanel: both panels go at once, with no flip and no closesTo, and Home is set
// directly.
void LumoraViewController::onSelectedPatient(const QString &patientName)
{
    dropPanel(DemoPatients);
    dropPanel(AccountManagement);
    setCurrentView(Home);
    SourcesRole *sources = sourcesOnScreen();
    if (!sources)
        return;
    // "DOE, JANE" searches for "JANE"; a name without a comma is searched whole.
    const int comma = patientName.indexOf(QLatin1Char(','));
    // "SMITH,JOHN" gives "JOHN"; only one leading space is removed, so "DOE,  JANE" gives " JANE".
    QString term = comma < 0 ? patientName : patientName.mid(comma + 1);
    if (comma >= 0 && term.startsWith(QLatin1Char(' ')))
        term.remove(0, 1);
    // Saved before the click, so the demo source can read it as its last search.
    Settings::setUser(keys::LastSearch, term);
    sources->clickDemoAccountSource();
}

void LumoraViewController::onFilters() { openPanel(Filters); }

// The detail side updates its filter indicator after the filter panel is gone.
void LumoraViewController::onCloseFilters()
{
    closePanel(Filters);
    if (DetailRole *detail = visibleDetail())
        detail->changeFilterStatus();
}

// Applying also reloads the list; closing alone only updates the indicator.
void LumoraViewController::onApplyFilters()
{
    onCloseFilters();
    if (RecordListRole *list = visibleRecordList())
        list->onReload();
}

void LumoraViewController::clearSeriesViewTable()
{
    if (DetailRole *detail = visibleDetail())
        detail->clearTable();
}

// ---------------------------------------------------------------- alerts

void LumoraViewController::showAlert(int code)
{
    // One alert at a time: a request made while one is open is dropped, not queued. Codes outside
    // the known range are logged and ignored.
    if (m_alert)
        return;
    if (code < alert::NoInternet || code > alert::DemoAuthenticationFailed) {
        LOG(QStringLiteral("Unknown alert %1"), QString::number(code));
        return;
    }
    actions::record(actions::Kind::Alert, code);
    m_alert = new VantiroAlertView(m_view);
    connect(m_alert, &VantiroAlertView::closeAlert, this, &LumoraViewController::onCloseAlert);
    connect(m_alert, &VantiroAlertView::alertYes, this, &LumoraViewController::onAlertYes);
    connect(m_alert, &VantiroAlertView::alertNo, this, &LumoraViewController::onAlertNo);
    // Sized to the whole view before setType, so the alert can lay itself out centred.
    sizePanel(m_alert);
    m_alert->setType(code);
    m_alert->show();
    m_alert->raise();
}

// The pointer is cleared first so showAlert accepts a new alert at once; deleteLater because this
// usually runs from the alert's own signal.
void LumoraViewController::closeAlert()
{
    if (!m_alert)
        return;
    VantiroAlertView *alert = m_alert;
    m_alert = nullptr;
    alert->hide();
    alert->deleteLater();
}

// Two tags lead on: a failed demo sign-in opens the demo request, and a completed request opens
// the demo account with its password field focused.
void LumoraViewController::onCloseAlert(int tag)
{
    closeAlert();
    if (tag == alert::DemoAuthenticationFailed) {
        onRequestDemo();
    } else if (tag == alert::DemoRequestComplete) {
        onAccountManagement(ids::DemoAccount);
        if (AccountPanelRole *accounts = panelRole<AccountManagement>())
            accounts->focusOnPasswordField();
    }
}

// The handlers close the alert themselves; an unlisted tag leaves it open.
void LumoraViewController::onAlertYes(int tag)
{
    switch (tag) {
    case alert::ResumeDownloads: onResumeDownload(); break;
    case alert::DeleteAccount: onDeleteAccount(); break;
    case alert::DeleteAllData: onDeleteAllData(); break;
    case alert::SingleDemo: onOverrideDemoAccount(); break;
    case alert::InstallSamples: onInstallSampleData(); break;
    default: break;
    }
}

// Declining the single-demo question leaves whichever demo or account panel asked it.
void LumoraViewController::onAlertNo(int tag)
{
    closeAlert();
    if (tag != alert::SingleDemo)
        return;
    if (isOpen(RequestDemo))
        closeRequestDemo();
    else if (isOpen(AccountManagement))
        closeAccountManagement();
}

// The hook runs before the alert closes.
void LumoraViewController::onResumeDownload()
{
    if (m_hooks.onResumeDownload)
        m_hooks.onResumeDownload();
    closeAlert();
}

void LumoraViewController::onDeleteAccount()
{
    clearSeriesViewTable();
    if (AccountPanelRole *accounts = panelRole<AccountManagement>())
        accounts->deleteAccount();
    closeAlert();
}

void LumoraViewController::onDeleteAllData()
{
    clearSeriesViewTable();
    if (StoragePanelRole *storage = panelRole<StorageManagement>())
        storage->deleteAll();
    closeAlert();
}

// Only the open account panel can override; the alert closes either way.
void LumoraViewController::onOverrideDemoAccount()
{
    if (AccountPanelRole *accounts = panelRole<AccountManagement>()) {
        clearSeriesViewTable();
        accounts->overrideAccount();
    }
    closeAlert();
}

// The alert closes first; buttons stay disabled while samples install.
void LumoraViewController::onInstallSampleData()
{
    closeAlert();
    if (GettingStartedRole *gettingStarted = panelRole<GettingStarted>()) {
        gettingStarted->enableButtons(false);
        gettingStarted->installSampleData();
    }
}

// Forwarded only when a hook is set.
void LumoraViewController::didReceiveMemoryWarning()
{
    if (m_hooks.didReceiveMemoryWarning)
        m_hooks.didReceiveMemoryWarning();
}

}
