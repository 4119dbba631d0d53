/*
 * Test doubles for the main controller's panels and animations. StandIn records each PanelEvents
 * call it receives as a string in calls. Each Fake subclass adds one role interface and records
 * that role's calls the same way, so a test can read back the order of calls across events and
 * roles. ManualAnimator holds every timer, fade and flip as a pending callback until the test
 * calls finishPending. It also logs each start in history.
 */
#pragma once
#include "app/ShellAnimator.h"
#include "platform/Orientation.h"
#include "platform/PanelRoles.h"
#include "platform/RecordButton.h"

#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

namespace lumora::test {

// A panel that stands in for one not built yet: it records the events the main controller
// gives it. The fakes below add the roles the controller reaches panels through, and record
// those calls too; a panel without the role gets none of them.
class StandIn : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    // The argument is stored unchanged and handed back by argument(); it defaults to an empty
    // QVariant.
    explicit StandIn(const QString &name, QVariant argument = {}) : m_argument(std::move(argument))
    {
        // The name becomes the objectName, which ManualAnimator writes into its fade descriptions.
        setObjectName(name);
    }
    // Each entry is the method name, followed by ":" and the argument for methods that take one,
    // for example "setOrientation:P" or "makeIndex:3".
    QStringList calls;
    QVariant argument() const { return m_argument; }

    void setOrientation(Orientation o) override { calls << QStringLiteral("setOrientation:%1").arg(name(o)); }
    void willRotateToInterfaceOrientation(Orientation o) override { calls << QStringLiteral("willRotate:%1").arg(name(o)); }
    void didRotateFromInterfaceOrientation(Orientation o) override { calls << QStringLiteral("didRotate:%1").arg(name(o)); }
    void viewWillAppear() override { calls << QStringLiteral("viewWillAppear"); }
    void viewWillDisappear() override { calls << QStringLiteral("viewWillDisappear"); }

private:
    // Portrait maps to "P" and every other orientation maps to "L".
    static QString name(Orientation o) { return o == Orientation::Portrait ? QStringLiteral("P") : QStringLiteral("L"); }
    QVariant m_argument;
};

// A panel of the old kind: slots named like the account panel's operations, but not its role.
class SlotsOnly : public StandIn {
    Q_OBJECT
public:
    using StandIn::StandIn;
public slots:
    // These record the same strings as FakeAccountPanel's overrides, so a test's expected list
    // reads alike for both kinds of panel.
    void deleteAccount() { calls << QStringLiteral("deleteAccount"); }
    void focusOnPasswordField() { calls << QStringLiteral("focusOnPasswordField"); }
};

class FakeAccountPanel : public StandIn, public AccountPanelRole {
public:
    using StandIn::StandIn;
    void focusOnPasswordField() override { calls << QStringLiteral("focusOnPasswordField"); }
    void deleteAccount() override { calls << QStringLiteral("deleteAccount"); }
    void overrideAccount() override { calls << QStringLiteral("overrideAccount"); }
};

class FakeStoragePanel : public StandIn, public StoragePanelRole {
public:
    using StandIn::StandIn;
    void deleteAll() override { calls << QStringLiteral("deleteAll"); }
};

class FakeGettingStarted : public StandIn, public GettingStartedRole {
public:
    using StandIn::StandIn;
    void enableButtons(bool on) override { calls << QStringLiteral("enableButtons:%1").arg(on); }
    void installSampleData() override { calls << QStringLiteral("installSampleData"); }
};

class FakeStack : public StandIn, public StackRole {
public:
    using StandIn::StandIn;
    // Tests fill header, and dicomDictionary returns it as is.
    QVariantMap header;
    void stopPlay() override { calls << QStringLiteral("stopPlay"); }
    void makeIndex(int i) override { calls << QStringLiteral("makeIndex:%1").arg(i); }
    QVariantMap dicomDictionary() const override { return header; }
};

class FakeSources : public StandIn, public SourcesRole {
public:
    using StandIn::StandIn;
    void refreshAccounts() override { calls << QStringLiteral("refreshAccounts"); }
    void clearNumRecords() override { calls << QStringLiteral("clearNumRecords"); }
    void clearSeriesView() override { calls << QStringLiteral("clearSeriesView"); }
    // b is dereferenced, so the controller must pass a non-null button.
    void onRecordCell(RecordButton *b) override { calls << QStringLiteral("onRecordCell:%1").arg(b->sRecordId()); }
    void clickDemoAccountSource() override { calls << QStringLiteral("clickDemoAccountSource"); }
};

class FakeRecordList : public StandIn, public RecordListRole {
public:
    using StandIn::StandIn;
    void updateTableView() override { calls << QStringLiteral("updateTableView"); }
    void handleSearchForTerm(const QString &t) override { calls << QStringLiteral("handleSearchForTerm:%1").arg(t); }
    void setTextInSearchBar(const QString &t) override { calls << QStringLiteral("setTextInSearchBar:%1").arg(t); }
    void onReload() override { calls << QStringLiteral("onReload"); }
};

class FakeDetail : public StandIn, public DetailRole {
public:
    // Both labels are children of this panel, so they are deleted with it. The getters return the
    // same two objects on every call.
    explicit FakeDetail(const QString &name) : StandIn(name), m_label(new QLabel(this)), m_pointer(new QLabel(this)) {}
    // seriesCount returns this value, which starts at zero.
    int series = 0;
    void loadOnlineSeries(const QString &id) override { calls << QStringLiteral("loadOnlineSeries:%1").arg(id); }
    void loadLocalSeries(const QString &id) override { calls << QStringLiteral("loadLocalSeries:%1").arg(id); }
    void refreshTable() override { calls << QStringLiteral("refreshTable"); }
    void clearTable() override { calls << QStringLiteral("clearTable"); }
    void changeFilterStatus() override { calls << QStringLiteral("changeFilterStatus"); }
    int seriesCount() const override { return series; }
    QLabel *numRecordsLabel() const override { return m_label; }
    QWidget *recordsPointer() const override { return m_pointer; }

private:
    QLabel *m_label;
    QLabel *m_pointer;
};

// Timers, fades and flips that wait until the test lets them finish.
class ManualAnimator : public ShellAnimator {
public:
    // Pairs a readable description with the completion callback, which runs when the test finishes
    // the entry.
    struct Pending {
        QString what;  // "timer 2000", "fade mainView 1>0 750", "flip right 750"
        std::function<void()> done;
    };
    // pending holds only unfinished entries, in start order; history keeps every description ever
    // added, finished or not.
    std::vector<Pending> pending;
    QStringList history;

    // The context object is ignored, so nothing ties the callback's lifetime to it.
    void singleShot(int ms, QObject *, std::function<void()> done) override
    {
        add(QStringLiteral("timer %1").arg(ms), std::move(done));
    }
    void fade(QWidget *w, qreal from, qreal to, int ms, std::function<void()> done) override
    {
        // w is dereferenced for its objectName. Default formatting turns from 1.0 and to 0.0 into
        // "1>0".
        add(QStringLiteral("fade %1 %2>%3 %4").arg(w->objectName()).arg(from).arg(to).arg(ms), std::move(done));
    }
    void flip(QWidget *, QWidget *, QWidget *to, bool fromRight, int ms, std::function<void()> done) override
    {
        // The target is shown and raised at once, and only done waits for the test. The first two
        // widgets are ignored, and a null target is allowed.
        if (to) {
            to->show();
            to->raise();
        }
        add(QStringLiteral("flip %1 %2").arg(fromRight ? QStringLiteral("right") : QStringLiteral("left")).arg(ms),
            std::move(done));
    }
    // Finishes everything pending now (not what that starts); returns what was finished.
    QStringList finishPending()
    {
        // Swapping empties pending before any callback runs. Entries that callbacks start go into
        // the fresh vector and wait for the next call, and iterating never meets a vector that
        // grows under it.
        std::vector<Pending> now;
        now.swap(pending);
        QStringList names;
        for (Pending &p : now) {
            names << p.what;
            // An empty callback is skipped but still counted in the returned names.
            if (p.done)
                p.done();
        }
        return names;
    }

private:
    // Every start goes into both history and pending.
    void add(const QString &what, std::function<void()> done)
    {
        history << what;
        pending.push_back({what, std::move(done)});
    }
};

}
