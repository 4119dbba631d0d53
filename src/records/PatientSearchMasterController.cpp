/*
 * Builds the record sources panel and its rows. SourceCell draws one row as a button whose
 * background label is kept under its children and restyled on focus. PatientSearchMasterController
 * makes or takes the detail panel once in its constructor, and rebuilds the two-section table from
 * the store's accounts each time it appears. On a source tap or a search return it makes a fresh
 * RecordsView, wires its signals back here and hands it to the container through the RecordsScreen
 * callbacks. The detail is reached only through DetailRole, and each use first checks that for
 * null.
 */
#include "records/PatientSearchMasterController.h"
#include "ui_PatientSearchMasterController.h"

#include "platform/ElidedLabel.h"
#include "platform/Identifiers.h"
#include "platform/Log.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"
#include "platform/Settings.h"
#include "records/RecordsView.h"
#include "records/SeriesView.h"
#include "records/SearchBar.h"
#include "records/SourceList.h"
#include "store/RecordStore.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QShowEvent>
#include <QScrollBar>

namespace lumora {

namespace {
constexpr int kSourceRowHeight = 44;
}

SourceCell::SourceCell(const QString &text, const QString &icon, bool disclosure, QWidget *parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("SourceCell"));
    setFixedHeight(kSourceRowHeight);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("#SourceCell { border: none; background: transparent; }"));
    // No layout holds this label; resizeEvent sizes it to the row and lowers it, so the icon and
    // text draw over it.
    m_backgroundImage = new QLabel(this);
    m_backgroundImage->setObjectName(QStringLiteral("backgroundImage"));
    m_backgroundImage->setProperty("lumoraOverlay", true); // under the whole row
    // The row starts in its unfocused style.
    showFocus(false);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 12, 0);
    m_iconImage = new QLabel(this);
    m_iconImage->setObjectName(QStringLiteral("iconImage"));
    Pictures::show(m_iconImage, icon);
    setAccessibleName(text);
    m_cellLabel = new ElidedLabel(text, this);
    m_cellLabel->setObjectName(QStringLiteral("cellLabel"));
    m_cellLabel->setStyleSheet(QStringLiteral("font-size: 11pt; color: #1d2733;"));
    layout->addWidget(m_iconImage);
    layout->addWidget(m_cellLabel, 1);
    // Only section 0 rows get the chevron, because reloadTable passes section == 0 here.
    if (disclosure) {
        auto *indicator = new QLabel(QStringLiteral("\u203A"), this);
        indicator->setObjectName(QStringLiteral("disclosureIndicator"));
        indicator->setStyleSheet(QStringLiteral("font-size: 15pt; color: #8a96a3;"));
        layout->addWidget(indicator);
    }
    // Taps go to the button under the row's pictures and texts.
    for (QLabel *l : findChildren<QLabel *>())
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SourceCell::showFocus(bool focused)
{
    // Focus is shown on the background label, because the button's own style sheet keeps the
    // button transparent.
    m_backgroundImage->setStyleSheet(focused ? QStringLiteral("background: #e3edf9; border-bottom: 1px solid #5f97d6;")
                                             : QStringLiteral("background: white; border-bottom: 1px solid #d5dbe3;"));
}

void SourceCell::focusInEvent(QFocusEvent *event)
{
    QPushButton::focusInEvent(event);
    showFocus(true);
}

void SourceCell::focusOutEvent(QFocusEvent *event)
{
    QPushButton::focusOutEvent(event);
    showFocus(false);
}

void SourceCell::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    // The label is resized and lowered on every resize, so it keeps covering the whole row and
    // stays under the icon and text.
    m_backgroundImage->setGeometry(rect());
    m_backgroundImage->lower();
}

PatientSearchMasterController::PatientSearchMasterController(RecordStore &store, AlertPresenter *alerts,
                                                             RecordsScreen screen, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::PatientSearchMasterController>()), m_store(store), m_alerts(alerts),
      m_screen(std::move(screen))
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("PatientSearchMasterController"));
    nameSearchBar(ui->searchBar);
    setWindowTitle(QStringLiteral(" "));

    // The detail side, made once.
    if (m_screen.makeDetail) {
        // When detail() finds no DetailRole in a supplied panel, the panel is still kept and only
        // logged, and every method that uses detail() then does nothing.
        m_detail = m_screen.makeDetail();
        if (m_detail && !detail())
            LOG(QStringLiteral("The detail panel does not play its role"));
    } else {
        // The default detail is a SeriesView whose filters signal is forwarded as this panel's
        // onFilters.
        auto *detail = new SeriesView(m_store, m_alerts);
        connect(detail, &SeriesView::onFilters, this, &PatientSearchMasterController::onFilters);
        m_detail = detail;
    }
    // The detail panel gets its appearance notice once, here, and only when it implements
    // PanelEvents.
    if (auto *events = dynamic_cast<PanelEvents *>(m_detail.data()))
        events->viewWillAppear();
    if (m_screen.pushToDetail && m_detail)
        m_screen.pushToDetail(m_detail);

    // Load: the detail back at its root, and no record opened.
    if (m_screen.detailToRoot)
        m_screen.detailToRoot();
    Settings::setUser(keys::SelectedRecord, QStringLiteral(""));

    // Each edit is stored at once, so viewWillAppear can restore the text even when return was
    // never pressed.
    connect(ui->searchBar, &QLineEdit::textEdited, this,
            [](const QString &text) { Settings::setUser(keys::LastSearch, text); });
    connect(ui->searchBar, &QLineEdit::returnPressed, this, &PatientSearchMasterController::onSearch);
}

PatientSearchMasterController::~PatientSearchMasterController() = default;

RowList *PatientSearchMasterController::accountsTable() const { return ui->accountsTable; }
QLineEdit *PatientSearchMasterController::searchBar() const { return ui->searchBar; }

int PatientSearchMasterController::rowCount(int section) const { return SourceList::rowCount(m_accountsArray, section); }

SourceCell *PatientSearchMasterController::cell(int section, int row) const
{
    // Only sections 0 and 1 exist, and value() gives null for a row past the current cells, e.g.
    // cell(0, 99).
    return section == 0 || section == 1 ? m_cells[section].value(row) : nullptr;
}

void PatientSearchMasterController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show and hide events come from the window system, for example when a minimized
    // window is restored. Only shows and hides made by the program count as appearing and
    // disappearing.
    if (!event->spontaneous())
        viewWillAppear();
}

void PatientSearchMasterController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        viewWillDisappear();
}

void PatientSearchMasterController::viewWillAppear()
{
    const QVariantMap user = Settings::read(Settings::File::User);
    // The search text is restored only when a last search was ever stored, so a first run keeps
    // the bar as it is.
    if (user.contains(keys::LastSearch))
        ui->searchBar->setText(user.value(keys::LastSearch).toString());
    refreshAccounts();
    if (m_firstLoad) {
        // The application reopens on the source used last.
        const int row = SourceList::rowForAccount(m_accountsArray, user.value(keys::SelectedAccount).toString());
        m_firstLoad = false;
        // This runs once per panel and opens the section 0 row that SourceList matches to the
        // stored account, as a tap on that row would.
        didSelectRow(0, row);
    }
}

// The accounts are reloaded by refreshAccounts the next time the panel appears.
void PatientSearchMasterController::viewWillDisappear() { m_accountsArray.clear(); }

void PatientSearchMasterController::willRotateToInterfaceOrientation(Orientation o)
{
    // Rotation reaches the detail panel only when it implements PanelEvents.
    if (auto *events = dynamic_cast<PanelEvents *>(m_detail.data()))
        events->willRotateToInterfaceOrientation(o);
}

void PatientSearchMasterController::didRotateFromInterfaceOrientation(Orientation o)
{
    if (auto *events = dynamic_cast<PanelEvents *>(m_detail.data()))
        events->didRotateFromInterfaceOrientation(o);
    // The record lists above this panel keep their pop-overs in place.
    const QList<QWidget *> master = m_screen.masterControllers ? m_screen.masterControllers() : QList<QWidget *>();
    for (QWidget *panel : master)
        if (auto *list = qobject_cast<RecordsView *>(panel))
            list->didRotateFromInterfaceOrientation(o);
}

void PatientSearchMasterController::refreshAccounts()
{
    // The account list is replaced first, because reloadTable takes its row counts, labels and
    // icons from it.
    m_accountsArray = SourceList::refreshAccounts(m_store);
    reloadTable();
}

void PatientSearchMasterController::reloadTable()
{
    RowList *table = ui->accountsTable;
    // A rebuild after a tap or a return keeps the list where it was.
    const int scrolled = table->verticalScrollBar()->value();
    table->clear();
    const QStringList titles{tr("Record Sources"), tr("Accounts")};
    for (int section = 0; section < 2; ++section) {
        auto *header = new QLabel(titles[section].toUpper());
        header->setObjectName(QStringLiteral("sectionHeader"));
        table->append(header);
        // The cell lists are rebuilt along with the rows, so cell() never returns a widget that
        // clear() removed.
        m_cells[section].clear();
        for (int row = 0; row < rowCount(section); ++row) {
            auto *cell = new SourceCell(SourceList::label(m_accountsArray, section, row),
                                        SourceList::icon(m_accountsArray, section, row), section == 0);
            // Section and row are captured by value, so each cell reports the position it had when
            // the table was built.
            connect(cell, &QPushButton::clicked, this, [this, section, row] { didSelectRow(section, row); });
            table->append(cell);
            m_cells[section] << cell;
        }
    }
    // The content is sized before the scroll value is restored, because the scroll bar's range
    // comes from the content's size; with the emptied content a saved value such as 300 would be
    // clamped.
    table->widget()->adjustSize();
    table->verticalScrollBar()->setValue(scrolled);
}

RecordsView *PatientSearchMasterController::makeRecordsView()
{
    // Each call makes a new list wired to this panel. The container gets it through pushToMaster,
    // and this panel keeps no pointer to it.
    auto *list = new RecordsView(m_store, m_alerts);
    connect(list, &RecordsView::clearSeriesView, this, &PatientSearchMasterController::clearSeriesView);
    connect(list, &RecordsView::updateNumberOfRecords, this, &PatientSearchMasterController::updateNumberOfRecords);
    connect(list, &RecordsView::hiddenRecordsPointer, this, &PatientSearchMasterController::hiddenRecordsPointer);
    connect(list, &RecordsView::recordCellTapped, this, [this](RecordButton *button) {
        // When the container supplies its own record cell handler it gets the tap alone; otherwise
        // the detail is cleared and then loaded here.
        if (m_screen.recordCell)
            m_screen.recordCell(button);
        else {
            clearSeriesView();
            onRecordCell(button);
        }
    });
    return list;
}

void PatientSearchMasterController::didSelectRow(int section, int row)
{
    ui->searchBar->clearFocus();
    const int n = int(m_accountsArray.size());
    // With three accounts (n = 3), row 3 adds an account, row 4 requests the demo, and row 0 opens
    // storage management and also clears the detail. Rows 1 and 2 open accounts 1 and 2, and any
    // other row does nothing.
    if (section == 1) {
        if (row == n) {
            emit onAccountManagement(ids::NewAccount);
        } else if (row == n + 1) {
            emit onRequestDemo();
        } else if (row == 0) {
            emit onStorageManagement();
            clearSeriesView();
        } else if (row > 0 && row < n) {
            emit onAccountManagement(m_accountsArray[size_t(row)]->accountId());
        }
        return;
    }
    // Section 0 has n + 1 rows, 0 to n; SourceList::sourceForRow decides which source each row
    // stands for.
    if (section != 0 || row < 0 || row > n)
        return;

    // The previous account is read before the write below, so the two can be compared.
    const QString previous = Settings::user(keys::SelectedAccount);
    RecordsView *list = makeRecordsView();
    const SourceChoice choice = SourceList::sourceForRow(m_accountsArray, row);
    list->setBLocal(choice.bLocal);
    list->setBOnline(choice.bOnline);
    Settings::write(Settings::File::User,
                    {{keys::SelectedSource, choice.selectedSource}, {keys::SelectedAccount, choice.selectedAccount}});
    // The detail keeps its contents only when the same account is chosen again while search text
    // is set.
    if (choice.selectedAccount != previous || ui->searchBar->text().isEmpty())
        clearSeriesView();
    if (m_screen.pushToMaster)
        m_screen.pushToMaster(list);
    // The list loads after it has been pushed, and its record count then goes to the detail's
    // label.
    list->initialReload();
    updateNumberOfRecords(list->getNumRecords());
}

void PatientSearchMasterController::clickDemoAccountSource()
{
    // The demo source's row is its account index plus one; with no demo account row 0 is chosen.
    // For example, a demo account at index 2 gives row 3. The loop does not stop early, so the
    // last match wins.
    int row = 0;
    for (size_t i = 0; i < m_accountsArray.size(); ++i)
        if (m_accountsArray[i]->accountId() == ids::DemoAccount)
            row = int(i) + 1;
    didSelectRow(0, row);
}

void PatientSearchMasterController::onSearch()
{
    const QString text = ui->searchBar->text();
    Settings::setUser(keys::LastSearch, text);
    ui->searchBar->clearFocus();
    RecordsView *list = makeRecordsView();
    // The source comes from the stored SelectedAccount rather than from a table row, so a search
    // runs against the source chosen last.
    const SourceChoice choice = SourceChoice::forSelectedAccount(Settings::user(keys::SelectedAccount));
    list->setBLocal(choice.bLocal);
    list->setBOnline(choice.bOnline);
    if (m_screen.pushToMaster)
        m_screen.pushToMaster(list);
    list->handleSearchForTerm(text); // sent as typed, an empty text included
}

void PatientSearchMasterController::onRecordCell(RecordButton *button)
{
    if (!button)
        return;
    // When the master stack holds at least two panels, the one at index 1, if it is a RecordsView,
    // marks the tapped row (the button's tag) and the record as selected.
    const QList<QWidget *> master = m_screen.masterControllers ? m_screen.masterControllers() : QList<QWidget *>();
    if (master.size() >= 2) {
        if (auto *list = qobject_cast<RecordsView *>(master[1])) {
            list->setSelectedRow(button->tag());
            list->setSelectedRecord(button->sRecordId());
        }
    }
    if (QWidget *pointer = recordsPointer())
        pointer->hide();
    DetailRole *series = detail();
    // Only studies load series, and the button's bOnline property chooses between the online and
    // the local load.
    if (series && button->property("bStudy").toBool()) {
        if (button->property("bOnline").toBool())
            series->loadOnlineSeries(button->sRecordId());
        else
            series->loadLocalSeries(button->sRecordId());
    }
}

DetailRole *PatientSearchMasterController::detail() const { return role<DetailRole>(m_detail.data()); }

QWidget *PatientSearchMasterController::recordsPointer() const
{
    DetailRole *series = detail();
    return series ? series->recordsPointer() : nullptr;
}

void PatientSearchMasterController::clearSeriesView()
{
    // The selected record is reset even when there is no detail panel.
    if (DetailRole *series = detail())
        series->clearTable();
    Settings::setUser(keys::SelectedRecord, QStringLiteral(""));
}

void PatientSearchMasterController::clearNumRecords()
{
    DetailRole *series = detail();
    if (QLabel *label = series ? series->numRecordsLabel() : nullptr)
        label->setText(QString());
    if (QWidget *pointer = recordsPointer())
        pointer->hide();
}

void PatientSearchMasterController::updateNumberOfRecords(int count)
{
    DetailRole *series = detail();
    // A count of 3 shows "3 Record(s)".
    if (QLabel *label = series ? series->numRecordsLabel() : nullptr)
        label->setText(QStringLiteral("%1 Record(s)").arg(count));
}

void PatientSearchMasterController::hiddenRecordsPointer(bool hidden)
{
    DetailRole *series = detail();
    QWidget *pointer = series ? series->recordsPointer() : nullptr;
    if (!pointer)
        return;
    // The pointer is shown only when it is not hidden and the detail has no series. With hidden
    // false and 0 series it shows; with 2 series it stays hidden.
    pointer->setVisible(!hidden && series->seriesCount() == 0);
}

}
