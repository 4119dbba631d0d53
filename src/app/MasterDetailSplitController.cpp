#include "app/MasterDetailSplitController.h"

#include "app/NavigationStack.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

MasterDetailSplitController::MasterDetailSplitController(RecordStore *store, const MasterRootFactory &masterRoot,
                                                         QWidget *parent)
    : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("MasterDetailSplitController"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#MasterDetailSplitController { background: #142739; }"));

    auto *left = new QWidget(this);
    left->setObjectName(QStringLiteral("masterColumn"));
    left->setFixedWidth(MasterWidth);
    left->setAttribute(Qt::WA_StyledBackground);
    left->setStyleSheet(QStringLiteral("#masterColumn { background: #e9eef4; }"));
    m_master = new NavigationStack(left);
    m_master->setObjectName(QStringLiteral("master"));

    // A slim footer that reaches the about and support panels from the records screen.
    auto *footer = new QWidget(left);
    footer->setObjectName(QStringLiteral("masterFooter"));
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setFixedHeight(44);
    footer->setStyleSheet(QStringLiteral(
        "#masterFooter { background: #1f3b57; }"
        "QPushButton { color: white; background: transparent; border: none; font-family: 'DejaVu Sans';"
        " font-size: 14px; padding: 6px 10px; } QPushButton:pressed { color: #8fd6cd; }"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(8, 0, 8, 0);
    auto *about = new QPushButton(tr("About"), footer);
    about->setObjectName(QStringLiteral("aboutButton"));
    auto *support = new QPushButton(tr("Support"), footer);
    support->setObjectName(QStringLiteral("supportButton"));
    footerLayout->addWidget(about);
    footerLayout->addStretch(1);
    footerLayout->addWidget(support);
    connect(about, &QPushButton::clicked, this, &MasterDetailSplitController::aboutRequested);
    connect(support, &QPushButton::clicked, this, &MasterDetailSplitController::supportRequested);

    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    leftLayout->addWidget(m_master, 1);
    leftLayout->addWidget(footer);

    m_detail = new NavigationStack(this);
    m_detail->setObjectName(QStringLiteral("detail"));
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyDetail"));
    empty->setAttribute(Qt::WA_StyledBackground);
    empty->setStyleSheet(QStringLiteral("#emptyDetail { background: #f6f8fb; }"));
    auto *emptyLayout = new QVBoxLayout(empty);
    auto *picture = new QLabel(empty);
    picture->setObjectName(QStringLiteral("emptyImage"));
    Pictures::show(picture, QStringLiteral("background-detail-empty.png"));
    emptyLayout->addWidget(picture, 0, Qt::AlignCenter);
    m_detail->setEmptyView(empty);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(left);
    layout->addWidget(m_detail, 1);

    connect(m_master, &NavigationStack::backRequested, this, &MasterDetailSplitController::onRecordsViewBack);
    connect(m_detail, &NavigationStack::backRequested, m_detail, &NavigationStack::pop);

    QWidget *root = (masterRoot ? masterRoot : makeRecordSourcesPlaceholder)(*this);
    if (root) {
        root->setWindowTitle(QStringLiteral(" "));
        pushToMasterController(root);
    }
    setOrientation(Orientation::Portrait);
}

QWidget *MasterDetailSplitController::makeRecordSourcesPlaceholder(MasterDetailSplitController &)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("RecordSourcesPlaceholder"));
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("#RecordSourcesPlaceholder { background: #e9eef4; }"
                                    "QLabel { font-family: 'DejaVu Sans'; }"));
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(16, 18, 16, 16);
    auto *heading = new QLabel(QObject::tr("RECORD SOURCES"), w);
    heading->setStyleSheet(QStringLiteral("color: #5b6b7c; font-size: 13px; font-weight: bold;"));
    layout->addWidget(heading);
    layout->addStretch(1);
    return w;
}

QWidget *MasterDetailSplitController::masterViewController() const { return m_master->visibleViewController(); }
QWidget *MasterDetailSplitController::visibleViewController() const { return m_detail->visibleViewController(); }
QWidget *MasterDetailSplitController::masterRoot() const { return m_master->rootViewController(); }

void MasterDetailSplitController::pushToMasterController(QWidget *panel) { m_master->push(panel); }
void MasterDetailSplitController::popMasterController() { m_master->pop(); }
void MasterDetailSplitController::pushToDetailController(QWidget *panel) { m_detail->push(panel); }

void MasterDetailSplitController::refreshMasterController()
{
    if (SourcesRole *sources = sourcesRole())
        sources->refreshAccounts();
}

void MasterDetailSplitController::onRecordsViewBack()
{
    if (SourcesRole *sources = sourcesRole())
        sources->clearNumRecords();
    popMasterController();
}

void MasterDetailSplitController::onRecordCell(RecordButton *button)
{
    if (SourcesRole *sources = sourcesRole()) {
        sources->clearSeriesView();
        sources->onRecordCell(button);
    }
}

void MasterDetailSplitController::setOrientation(Orientation o) { resize(fullScreenSize(o)); }

void MasterDetailSplitController::willRotateToInterfaceOrientation(Orientation o)
{
    if (auto *events = dynamic_cast<PanelEvents *>(masterRoot()))
        events->willRotateToInterfaceOrientation(o);
}

void MasterDetailSplitController::didRotateFromInterfaceOrientation(Orientation o)
{
    setOrientation(o);
    if (auto *events = dynamic_cast<PanelEvents *>(masterRoot()))
        events->didRotateFromInterfaceOrientation(o);
}

}
