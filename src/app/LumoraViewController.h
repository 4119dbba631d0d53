#pragma once
#include "accounts/VantiroAlertView.h"
#include "app/MasterDetailSplitController.h"
#include "app/ShellAnimator.h"
#include "app/SplashScreenView.h"
#include "platform/AlertPresenter.h"
#include "platform/Identifiers.h"
#include "platform/Orientation.h"
#include "platform/PanelRoles.h"
#include "records/RadiologyReportDownloader.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>

namespace lumora {

class ActivityIndicator;
class DownloadQueue;
class RecordStore;
class StorageLimits;

// The role the panel of a view plays for the main controller; views it sends nothing to
// have none (void). Opening a view whose panel lacks its role is refused, and every call
// goes through the role, so a renamed or removed operation fails to compile.
template <int Code> struct ViewRole { using type = void; };
template <> struct ViewRole<view::Stack> { using type = StackRole; };
template <> struct ViewRole<view::AccountManagement> { using type = AccountPanelRole; };
template <> struct ViewRole<view::StorageManagement> { using type = StoragePanelRole; };
template <> struct ViewRole<view::GettingStarted> { using type = GettingStartedRole; };

// The root widget of the only window. It owns every panel, opens and closes them, keeps
// `current_view`, forwards rotations, shows the single alert panel and runs the start-up
// (splash, store clean-up, queue resumption, first-run panel).
//
// Panels are plugged in by code with registerPanel(); a panel never includes this class:
// its factory (in src/app) creates it and connects its signals to the slots below.
class LumoraViewController : public QWidget, public AlertPresenter {
    Q_OBJECT
public:
    // Codes of `current_view` (platform/Identifiers.h), also reachable as VC::Home...
    using View = view::Code;
    using enum view::Code;

    // How an opened panel meets the split container.
    enum class Placement {
        Over,         // laid over the split container
        ReplaceHome,  // takes the split container's place (stack viewer, grid view)
        FlipOver,     // turns in from the right over a hidden split container, out to the left
    };
    // Makes the panel for one opening; `argument` is what the opening operation was given
    // (a series id, an account id, a list of demo patients...).
    using PanelFactory = std::function<QWidget *(const QVariant &argument)>;
    struct PanelOptions {
        Placement placement = Placement::Over;
        // `current_view` after the panel closes; 0 when unset.
        std::function<int()> closesTo;
    };
    // The placement and closing code a view has unless its registration says otherwise.
    PanelOptions defaultOptions(int code) const;

    // Services of the download engine, connected when it exists.
    struct DownloadHooks {
        std::function<void()> resumeDownload;                       // at start (ResumeDownload)
        std::function<void()> onResumeDownload;                     // Yes of alert 106
        std::function<bool(const QString &seriesId)> isSeriesBeingDownloaded;
        std::function<void()> didReceiveMemoryWarning;              // drop the image transfer
    };

    explicit LumoraViewController(RecordStore *store = nullptr, std::unique_ptr<ShellAnimator> animator = {},
                                  QWidget *parent = nullptr);
    ~LumoraViewController() override;

    // ---- panels
    void registerPanel(int code, PanelFactory factory);
    void registerPanel(int code, PanelFactory factory, PanelOptions options);
    bool hasPanel(int code) const;
    // Creates the panel, makes it the current view, sizes it full screen for the
    // orientation and places it. A panel of that code already open is dropped first.
    QWidget *openPanel(int code, const QVariant &argument = {});
    // Removes and drops the panel; `current_view` becomes the panel's closing code.
    void closePanel(int code);
    QWidget *panel(int code) const;
    bool isOpen(int code) const { return panel(code) != nullptr; }
    // The open panel of `code` as `T` (its class or a role), or null.
    template <typename T> T *panelAs(int code) const { return role<T>(panel(code)); }
    // The open panel of `Code` through the role that view's panel plays, or null.
    template <int Code> typename ViewRole<Code>::type *panelRole() const
    {
        static_assert(!std::is_void_v<typename ViewRole<Code>::type>, "this view's panel plays no role");
        return role<typename ViewRole<Code>::type>(panel(Code));
    }
    // Whether `panel` plays the role its view `code` asks for.
    static bool playsViewRole(int code, QWidget *panel);

    // The record sources panel at the root of each new split container.
    void setMasterRootFactory(MasterDetailSplitController::MasterRootFactory factory);
    DownloadHooks &downloadHooks() { return m_hooks; }
    // The download queue engine and the storage limits, owned here once the download panels
    // are plugged in; null before.
    void setDownloads(std::unique_ptr<StorageLimits> limits, std::unique_ptr<DownloadQueue> queue);
    DownloadQueue *downloadQueue() const { return m_downloadQueue.get(); }
    StorageLimits *storageLimits() const { return m_storageLimits.get(); }

    int currentView() const { return m_currentView; }
    RecordStore *managedObjectContext() const { return m_store; }
    MasterDetailSplitController *accountsController() const { return m_split; }
    SplashScreenView *splashController() const { return m_splash; }
    VantiroAlertView *alertController() const { return m_alert; }
    QWidget *mainView() const { return m_view; }
    ShellAnimator &animator() const { return *m_animator; }

    // ---- radiology reports
    // The background report fetch started last, while it runs.
    RadiologyReportDownloader *reportDownloader() const { return m_reportDownloader; }
    // Every background report fetch still running.
    QList<RadiologyReportDownloader *> reportDownloaders() const;
    QWidget *radController() const { return panel(RadiologyReport); }

    // ---- orientation
    Orientation orientation() const { return m_orientation; }
    // The orientation follows the window's shape (portrait when taller than wide). Setting
    // it turns the window where the desktop lets it (not maximised or full screen): the
    // tablet's two sizes into each other, any other size on its side.
    void setOrientation(Orientation o);
    void rotate();
    static Orientation orientationFor(QSize size);
    void toggleFullScreen();
    // The next end of the splash shows no first-run panel (files opened at start).
    void deferFirstRun() { m_deferFirstRun = true; }
    static constexpr QSize kMinimumSize{640, 600};
    // The panels a rotation is forwarded to now, back to front.
    QList<QWidget *> rotationTargets() const;

    // ---- network activity
    // The indicator in the window's top right corner, shown while a transfer the application
    // object was told of runs (nested: shown until each start has its end).
    void setNetworkActivity(bool active);
    ActivityIndicator *networkActivityIndicator() const { return m_networkActivity; }

    // ---- alerts (AlertPresenter)
    void showAlert(int code) override;
    void closeAlert() override;
    bool alertShown() const override { return m_alert != nullptr; }

    // ---- start-up
    // First appearance: store clean-up, the split container (invisible), the splash timer.
    void viewDidAppear();
    // Every study without a clinical date gets one from its date text; true when any changed.
    static bool fillMissingClinicalDates(RecordStore &store);
    // A copy of a header dictionary without the entries whose value is empty or begins
    // with "Error".
    static QVariantMap cleanDicomDict(const QVariantMap &dict);
    // The "firstRun" user default lives here.
    static QString userDefaultsPath();

    static constexpr int SplashMs = 2000;
    static constexpr int FadeMs = 750;
    static constexpr int FlipMs = 750;

public slots:
    void finishedFading();

    void onSeries(const QString &seriesId);
    void onGridView(const QString &seriesId);
    void onStackViewSeeAll(const QString &seriesId);
    void onStackVue(const QString &seriesId);
    void onThumbImageView(const QString &seriesId, int position);
    void onStackViewBack();
    void onGridViewBack();
    // The report panel for a study (the report buttons of the series list and stack viewer).
    void onRadiologyReport(const QString &studyId);
    void onCloseRadiologyReport();
    // A download request for images of a study (the series list, once per request): fetch
    // its report in the background unless it is stored or already being fetched.
    void downloadRadReport(const QString &studyId);
    // Drops a background report fetch that has ended.
    void killRadReportDownloader(lumora::RadiologyReportDownloader *downloader);
    void onDicomHeaderView();
    // The header panel over the first stored object of a series that holds no images (RT
    // plans, structure sets, waveforms ...); the stack viewer when none is stored yet.
    void onSeriesHeader(const QString &seriesId);
    void onCloseDicomHeader();
    void onAboutLogin();
    void onCloseAbout();
    void onContactSupport();
    void onCloseContactSupport();
    // Queues a series (the series list sets its isDownloading first).
    void saveDICOM(const QString &seriesId);
    void showDownloadManager();
    void onDownloadManager() { showDownloadManager(); }
    void onCloseDM();
    void forceCloseDM() { onCloseDM(); }
    bool isDmVisible() const { return isOpen(DownloadManager); }
    void onAccountManagement(const QString &accountId);
    void closeAccountManagement();
    void onCancelAccountManagement();
    void onStorageManagement();
    void onCloseStorageManagement();
    void onRequestDemo();
    void onCancelRequest();
    void closeRequestDemo();
    void showGettingStarted();
    void onCloseGettingStarted();
    void onAddAccount();
    void onForceRequestDemo();
    void onGettingStarted();
    void onOkGettingStarted();
    void onDemoGettingStarted();
    void onAddAccountGettingStarted();
    void showDemoPatients(const QVariantList &patients);
    void onCloseDemoPatients();
    void onSelectedPatient(const QString &patientName);
    void onFilters();
    void onCloseFilters();
    void onApplyFilters();
    void clearSeriesViewTable();

    void onCloseAlert(int tag);
    void onAlertYes(int tag);
    void onAlertNo(int tag);
    void onResumeDownload();
    void onDeleteAccount();
    void onDeleteAllData();
    void onOverrideDemoAccount();
    void onInstallSampleData();

    void didReceiveMemoryWarning();
    // The series list and the record list, where visible, show the series' states again.
    void refreshHomeLists();

signals:
    void currentViewChanged(int code);
    void panelOpened(int code, QWidget *panel);
    void panelClosed(int code);
    void orientationChanged(lumora::Orientation orientation);
    // The home screen has faded in after the splash.
    void homeShown();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct PanelEntry {
        PanelFactory factory;
        PanelOptions options;
        QPointer<QWidget> widget;
    };

    void setCurrentView(int code);
    void dropPanel(int code);
    void replaceViewer(int dropCode, int openCode, const QVariant &argument);
    void returnHome(int viewerCode);
    void keepAlertOnTop();
    void createSplitContainer();
    DetailRole *visibleDetail() const;
    RecordListRole *visibleRecordList() const;
    SourcesRole *sourcesOnScreen() const;
    void sizePanel(QWidget *panel) const;
    // Every panel fills the window; the rotation events go out when the shape flips.
    void layoutPanels();

    RecordStore *m_store;
    std::unique_ptr<ShellAnimator> m_animator;
    QWidget *m_view;
    int m_currentView = Splash;
    Orientation m_orientation = Orientation::Portrait;
    bool m_appeared = false;
    bool m_deferFirstRun = false;
    bool m_wasMaximized = false;
    QSize m_laidOut;
    QPointer<SplashScreenView> m_splash;
    QPointer<MasterDetailSplitController> m_split;
    QPointer<VantiroAlertView> m_alert;
    ActivityIndicator *m_networkActivity;
    int m_networkUsers = 0;
    std::map<int, PanelEntry> m_panels;
    MasterDetailSplitController::MasterRootFactory m_masterRoot;
    DownloadHooks m_hooks;
    QPointer<RadiologyReportDownloader> m_reportDownloader;
    QList<QPointer<RadiologyReportDownloader>> m_reportDownloaders;
    // The queue goes before the limits it uses.
    std::unique_ptr<StorageLimits> m_storageLimits;
    std::unique_ptr<DownloadQueue> m_downloadQueue;
};

}
