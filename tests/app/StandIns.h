#pragma once
#include "app/ShellAnimator.h"
#include "platform/Orientation.h"
#include "platform/PanelRoles.h"
#include "platform/RecordButton.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

namespace lumora::test {

// A panel that stands in for one not built yet: it records the calls the main controller
// makes on it and the events it is given.
class StandIn : public QWidget, public PanelEvents, public StackRole {
    Q_OBJECT
public:
    explicit StandIn(const QString &name, QVariant argument = {}) : m_argument(std::move(argument))
    {
        setObjectName(name);
    }
    QStringList calls;
    QVariant argument() const { return m_argument; }

    void setOrientation(Orientation o) override { calls << QStringLiteral("setOrientation:%1").arg(name(o)); }
    void willRotateToInterfaceOrientation(Orientation o) override { calls << QStringLiteral("willRotate:%1").arg(name(o)); }
    void didRotateFromInterfaceOrientation(Orientation o) override { calls << QStringLiteral("didRotate:%1").arg(name(o)); }
    void viewWillAppear() override { calls << QStringLiteral("viewWillAppear"); }
    void viewWillDisappear() override { calls << QStringLiteral("viewWillDisappear"); }

public slots:
    void deleteAccount() { calls << QStringLiteral("deleteAccount"); }
    void overrideAccount() { calls << QStringLiteral("overrideAccount"); }
    void focusOnPasswordField() { calls << QStringLiteral("focusOnPasswordField"); }
    void enableButtons(bool on) { calls << QStringLiteral("enableButtons:%1").arg(on); }
    void installSampleData() { calls << QStringLiteral("installSampleData"); }
    void deleteAll() { calls << QStringLiteral("deleteAll"); }
    void refreshAccounts() { calls << QStringLiteral("refreshAccounts"); }
    void clickDemoAccountSource() { calls << QStringLiteral("clickDemoAccountSource"); }
    void clearNumRecords() { calls << QStringLiteral("clearNumRecords"); }
    void clearSeriesView() { calls << QStringLiteral("clearSeriesView"); }
    void onRecordCell(lumora::RecordButton *b) { calls << QStringLiteral("onRecordCell:%1").arg(b->sRecordId()); }
    void makeIndex(int i) override { calls << QStringLiteral("makeIndex:%1").arg(i); }
    void stopPlay() override { calls << QStringLiteral("stopPlay"); }
    void refreshTable() { calls << QStringLiteral("refreshTable"); }
    void clearTable() { calls << QStringLiteral("clearTable"); }
    void changeFilterStatus() { calls << QStringLiteral("changeFilterStatus"); }
    void updateTableView() { calls << QStringLiteral("updateTableView"); }
    void handleSearchForTerm(const QString &t) { calls << QStringLiteral("handleSearchForTerm:%1").arg(t); }
    void setTextInSearchBar(const QString &t) { calls << QStringLiteral("setTextInSearchBar:%1").arg(t); }
    void onReload() { calls << QStringLiteral("onReload"); }

private:
    static QString name(Orientation o) { return o == Orientation::Portrait ? QStringLiteral("P") : QStringLiteral("L"); }
    QVariant m_argument;
};

// Timers, fades and flips that wait until the test lets them finish.
class ManualAnimator : public ShellAnimator {
public:
    struct Pending {
        QString what;  // "timer 2000", "fade mainView 1>0 750", "flip right 750"
        std::function<void()> done;
    };
    std::vector<Pending> pending;
    QStringList history;

    void singleShot(int ms, QObject *, std::function<void()> done) override
    {
        add(QStringLiteral("timer %1").arg(ms), std::move(done));
    }
    void fade(QWidget *w, qreal from, qreal to, int ms, std::function<void()> done) override
    {
        add(QStringLiteral("fade %1 %2>%3 %4").arg(w->objectName()).arg(from).arg(to).arg(ms), std::move(done));
    }
    void flip(QWidget *, QWidget *, QWidget *to, bool fromRight, int ms, std::function<void()> done) override
    {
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
        std::vector<Pending> now;
        now.swap(pending);
        QStringList names;
        for (Pending &p : now) {
            names << p.what;
            if (p.done)
                p.done();
        }
        return names;
    }

private:
    void add(const QString &what, std::function<void()> done)
    {
        history << what;
        pending.push_back({what, std::move(done)});
    }
};

}
