/*
 * Runs the records screen: the search bar, the records table, the sort and edit buttons, and the
 * busy and progress widgets. It owns a RecordSearch for server calls and ingests and a RecordList
 * for the rows, passes the chosen sources to both, and follows RecordSearch's signals to switch
 * the busy state and rebuild the table. The table is always rebuilt into RecordCells from
 * RecordList's rows. The sort and recent-search popovers are tracked by m_popover and
 * m_popoverKind, so at most one is open at a time.
 */
#include "records/RecordsView.h"
#include "ui_RecordsView.h"

#include "platform/ActivityIndicator.h"
#include "platform/AlertCodes.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "platform/Pictures.h"
#include "platform/Popover.h"
#include "platform/RecordButton.h"
#include "platform/Settings.h"
#include "records/FilterCriteria.h"
#include "records/LastSearchView.h"
#include "records/RecentSearches.h"
#include "records/RecordCell.h"
#include "records/RecordList.h"
#include "records/RecordSearch.h"
#include "records/SearchBar.h"
#include "records/SortMenuView.h"
#include "records/SortOrder.h"
#include "records/SourceList.h"
#include "store/RecordStore.h"

#include <QEvent>
#include <QFileInfo>
#include <QScrollBar>
#include <QShowEvent>

namespace lumora {

RecordsView::RecordsView(RecordStore &store, AlertPresenter *alerts, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::RecordsView>()), m_store(store), m_alerts(alerts),
      m_search(new RecordSearch(store, this)), m_list(new RecordList(store, this))
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground); // full-screen panel: paints its own background
    setObjectName(QStringLiteral("RecordsView"));
    // The last search term and the stored sort code are restored before any search can run.
    m_search->sSearchTerm = Settings::user(keys::LastSearch);
    m_list->setSortBy(RecordList::storedSortBy());
    setSortBy(m_list->sortBy());
    showEditButton();
    ui->progressLabel->hide();
    ui->progressBar->hide();
    ui->cancelButton->hide();
    ui->deleteButton->hide();
    ui->busyIndicator->hide();
    ui->busyIndicator->setFixedSize(37, 37);
    // The event filter opens the recent searches when the search bar gains focus; see eventFilter.
    ui->searchBar->installEventFilter(this);
    nameSearchBar(ui->searchBar);
    ui->sortButton->setAccessibleName(tr("Sort"));

    connect(ui->reloadButton, &QPushButton::clicked, this, &RecordsView::onReload);
    connect(ui->cancelButton, &QPushButton::clicked, this, &RecordsView::onCancel);
    connect(ui->sortButton, &QPushButton::clicked, this, &RecordsView::onOrderBy);
    connect(ui->editButton, &QPushButton::clicked, this, &RecordsView::onEdit);
    connect(ui->deleteButton, &QPushButton::clicked, this, &RecordsView::onDelete);
    // Each edit is stored as the last search at once, so viewWillAppear puts the typed text back
    // even when no search has run.
    connect(ui->searchBar, &QLineEdit::textEdited, this,
            [](const QString &text) { Settings::setUser(keys::LastSearch, text); });
    connect(ui->searchBar, &QLineEdit::returnPressed, this, &RecordsView::searchBarSearchButtonClicked);

    connect(m_search, &RecordSearch::hideReloadButton, this, &RecordsView::hideReloadButton);
    connect(m_search, &RecordSearch::hideAccountLabel, this, &RecordsView::hideAccountLabel);
    connect(m_search, &RecordSearch::updateProgress, this, &RecordsView::updateProgress);
    // During an ingest the cancel button stays and the busy indicator goes; progress then arrives
    // through updateProgress.
    connect(m_search, &RecordSearch::ingestStarted, this, [this] {
        ui->reloadButton->hide();
        ui->reloadButton->setEnabled(false);
        ui->cancelButton->show();
        ui->cancelButton->setEnabled(true);
        ui->busyIndicator->hide();
    });
    // rowsDropped empties both the RecordList rows and the table widgets, while recordsCleared
    // also clears the series panel.
    connect(m_search, &RecordSearch::rowsDropped, this, [this] {
        m_list->clearTable();
        ui->recordsTable->clear();
    });
    connect(m_search, &RecordSearch::recordsCleared, this, [this] {
        m_list->clearTable();
        emit clearSeriesView();
    });
    connect(m_search, &RecordSearch::searchLocalDBforTerm, this, &RecordsView::searchLocalDBforTerm);
    // Alerts are dropped when no presenter was given.
    connect(m_search, &RecordSearch::showAlert, this, [this](int code) {
        if (m_alerts)
            m_alerts->showAlert(code);
    });
    connect(m_list, &RecordList::noRecordsFound, this, [this] {
        if (m_alerts)
            m_alerts->showAlert(alert::NoRecordsFound);
    });
    connect(m_list, &RecordList::numberOfRecordsChanged, this, &RecordsView::updateNumberOfRecords);
    updateAccountLabel();
}

RecordsView::~RecordsView()
{
    // The popover is dismissed here, while this view still exists.
    closePopover();
}

void RecordsView::setBLocal(bool on)
{
    // Both objects keep their own copies of the source flags, so each setter updates both.
    m_search->bLocal = on;
    m_list->bLocal = on;
    updateAccountLabel();
}

void RecordsView::setBOnline(bool on)
{
    m_search->bOnline = on;
    m_list->bOnline = on;
    updateAccountLabel();
}

bool RecordsView::bLocal() const { return m_search->bLocal; }
bool RecordsView::bOnline() const { return m_search->bOnline; }
QString RecordsView::sSearchTerm() const { return m_search->sSearchTerm; }
int RecordsView::getNumRecords() const { return m_list->numRecords(); }
int RecordsView::selectedRow() const { return m_list->selectedRow(); }
int RecordsView::sortBySelection() const { return m_list->sortBy(); }
RowList *RecordsView::recordsTable() const { return ui->recordsTable; }

RecordCell *RecordsView::cellAt(int row) const { return ui->recordsTable->rowAs<RecordCell>(row); }

QWidget *RecordsView::popoverContent() const { return m_popover ? m_popover->content() : nullptr; }

void RecordsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only shows caused by the application count; a spontaneous show from the window system does
    // not reload the state.
    if (!event->spontaneous())
        viewWillAppear();
}

void RecordsView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Leaving the screen ends delete mode.
    if (m_editMode && !event->spontaneous())
        setEditMode(false);
}

void RecordsView::viewWillAppear()
{
    const QString lastSearch = Settings::user(keys::LastSearch);
    if (!lastSearch.isNull()) {
        ui->searchBar->setText(lastSearch);
        // While a search runs, its term is kept, so the search bar may show newer text than the
        // term in use.
        if (!m_search->downloading() && !m_search->isIngesting())
            m_search->sSearchTerm = lastSearch;
    }
    m_list->setSortBy(RecordList::storedSortBy());
    setSortBy(m_list->sortBy());
    updateAccountLabel();
    // A search already under way keeps its state.
    if (!m_search->downloading() && !m_search->isIngesting()) {
        m_search->reset();
        ui->cancelButton->hide();
    }
    if (m_editMode)
        setEditMode(false);
    ui->deleteButton->hide();
}

void RecordsView::didRotateFromInterfaceOrientation(Orientation)
{
    // The popover is anchored again to the control it belongs to: the sort button for the sort
    // menu, the search bar for recent searches.
    if (m_popover)
        m_popover->presentFrom(m_popoverKind == SortMenuPopover ? static_cast<QWidget *>(ui->sortButton)
                                                                : static_cast<QWidget *>(ui->searchBar));
}

void RecordsView::updateAccountLabel()
{
    QString text;
    // Both sources show the all-sources id and local alone the local storage id; online alone
    // shows the selected account's name, or nothing when that account does not exist; with neither
    // source the label is empty.
    if (bLocal() && bOnline())
        text = ids::AllRecordSources;
    else if (bLocal())
        text = ids::LocalStorage;
    else if (bOnline()) {
        const AccountPtr account = m_store.getAccountForID(Settings::user(keys::SelectedAccount));
        text = account ? account->name() : QString();
    }
    ui->accountLabel->setText(text);
    updateAccountLabelColour();
}

void RecordsView::updateAccountLabelColour()
{
    const FilterSnapshot filters = FilterSnapshot::read();
    // Active filters give one colour and an existing but inactive filter file the other; with no
    // file the style sheet is left as it was.
    if (filters.active())
        ui->accountLabel->setStyleSheet(QStringLiteral("color: rgb(228, 105, 31);"));
    else if (filters.fileExists)
        ui->accountLabel->setStyleSheet(QStringLiteral("color: rgb(64, 64, 64);"));
    ui->accountLabel->setProperty("filtersOn", filters.active());
}

// ---------------------------------------------------------------- busy states

void RecordsView::hideReloadButton(bool hide)
{
    // True shows the busy indicator and the cancel button; false hides them and shows the reload
    // button.
    ui->busyIndicator->setVisible(hide);
    if (hide) {
        ui->reloadButton->hide();
        ui->reloadButton->setEnabled(false);
        ui->cancelButton->setEnabled(true);
        ui->cancelButton->show(); // the user can stop a search that waits on a server
    } else {
        ui->cancelButton->hide();
        ui->cancelButton->setEnabled(false);
        ui->reloadButton->show();
        ui->reloadButton->setEnabled(true);
    }
}

void RecordsView::hideAccountLabel(bool hide)
{
    if (hide) {
        ui->accountLabel->hide();
        ui->progressLabel->setText(QString());
        ui->progressLabel->show();
        ui->progressBar->setValue(0);
        ui->progressBar->show();
    } else {
        ui->accountLabel->show();
        ui->progressLabel->hide();
        ui->progressBar->hide();
        // Showing the account label also swaps cancel back for reload, but leaves the busy
        // indicator as it is.
        ui->cancelButton->setEnabled(false);
        ui->cancelButton->hide();
        ui->reloadButton->setEnabled(true);
        ui->reloadButton->show();
    }
}

void RecordsView::updateProgress(int index, int count)
{
    ui->progressLabel->setText(QStringLiteral("Processing %1 of %2 records...").arg(index).arg(count));
    // The bar is scaled to its own maximum: with a maximum of 100, item 3 of 12 gives 25; a count
    // of 0 gives 0 instead of a division by zero.
    ui->progressBar->setValue(count > 0 ? index * ui->progressBar->maximum() / count : 0);
}

// ---------------------------------------------------------------- search

void RecordsView::initialReload()
{
    hideReloadButton(true);
    // Online searches the server with the stored term; local alone rebuilds straight from the
    // store.
    if (bOnline())
        handleSearchForTerm(m_search->sSearchTerm);
    else
        searchLocalDBforTerm();
}

void RecordsView::onReload()
{
    clearTable();
    // The count reads 0 at once; RecordList's later count arrives through this same signal once
    // the rows are rebuilt.
    emit updateNumberOfRecords(0);
    hideReloadButton(true);
    if (m_editMode)
        setEditMode(false);
    // A server search uses the search bar's current text, but a local rebuild uses the stored
    // term.
    if (bOnline())
        handleSearchForTerm(ui->searchBar->text());
    else
        searchLocalDBforTerm();
}

void RecordsView::onCancel() { m_search->onCancel(); }

void RecordsView::handleSearchForTerm(const QString &term) { m_search->handleSearchForTerm(term); }

void RecordsView::setSearchTerm(const QString &keywords)
{
    ui->searchBar->setText(keywords);
    ui->searchBar->clearFocus();
    closePopover();
    if (bOnline()) {
        // When online, handleSearchForTerm sets the term itself; when local, the term is set here
        // before the rebuild.
        handleSearchForTerm(keywords);
    } else {
        m_search->sSearchTerm = keywords;
        searchLocalDBforTerm();
    }
}

void RecordsView::searchBarSearchButtonClicked()
{
    const QString text = ui->searchBar->text();
    ui->searchBar->clearFocus();
    closePopover();
    clearTable();
    // The term is added to the recent searches before the search starts.
    RecentSearches::add(m_store, text, Clock::now());
    handleSearchForTerm(text);
}

void RecordsView::setTextInSearchBar(const QString &text) { ui->searchBar->setText(text); }

// ---------------------------------------------------------------- list

void RecordsView::searchLocalDBforTerm()
{
    // RecordList does not follow RecordSearch, so it is given the current sources and term before
    // each rebuild.
    m_list->bLocal = bLocal();
    m_list->bOnline = bOnline();
    m_list->sSearchTerm = m_search->sSearchTerm;
    // With an empty term the table is not rebuilt, but the busy state still ends.
    if (!m_list->searchLocalDBforTerm()) {
        hideReloadButton(false);
        return;
    }
    rebuildTable();
    hideReloadButton(false);
    updateAccountLabelColour();
    emit hiddenRecordsPointer(false);
}

void RecordsView::updateTableView() { searchLocalDBforTerm(); }

void RecordsView::rebuildTable()
{
    RowList *table = ui->recordsTable;
    // A rebuild that follows a tap or a return from a viewer keeps the list where it was.
    const int scrolled = table->verticalScrollBar()->value();
    table->clear();
    const auto &rows = m_list->rows();
    for (int i = 0; i < rows.size(); ++i) {
        auto *cell = new RecordCell(m_store);
        // Each cell is told its index, whether it is the opened row and whether delete mode is on.
        cell->setRecord(rows[i], i, i == m_list->selectedRow(), m_editMode);
        connect(cell->recordButton(), &QPushButton::clicked, this,
                [this, button = cell->recordButton()] { emit recordCellTapped(button); });
        table->append(cell);
    }
    // The content is resized before the scroll position is restored, so the old offset is within
    // range again.
    table->widget()->adjustSize();
    table->verticalScrollBar()->setValue(scrolled);
    refreshRowCountHint();
}

void RecordsView::refreshRowCountHint()
{
    // The search pointer shows only for an empty list, and only then is the records pointer asked
    // to hide.
    const bool any = m_list->numRecords() > 0;
    ui->searchPointer->setVisible(!any);
    if (!any)
        emit hiddenRecordsPointer(true);
}

void RecordsView::setSelectedRow(int row)
{
    m_list->bLocal = bLocal();
    m_list->sSearchTerm = m_search->sSearchTerm;
    // RecordList rebuilds its own rows here, and the table is then redrawn from them.
    m_list->setSelectedRow(row);
    rebuildTable();
}

// Only the stored id changes; the table is untouched until the next rebuild.
void RecordsView::setSelectedRecord(const QString &recordId) { RecordList::setSelectedRecord(recordId); }

void RecordsView::clearTable()
{
    m_list->clearTable();
    ui->recordsTable->clear();
    refreshRowCountHint();
}

// Unlike onReload, this never goes to a server: it always rebuilds from the store with the stored
// term.
void RecordsView::reloadRecords()
{
    clearTable();
    emit updateNumberOfRecords(0);
    hideReloadButton(true);
    if (m_editMode)
        setEditMode(false);
    searchLocalDBforTerm();
}

// ---------------------------------------------------------------- sort and recent searches

void RecordsView::presentPopover(QWidget *content, QSize size, QWidget *anchor, int kind)
{
    closePopover();
    m_popover = new Popover(content, size, this);
    m_popoverKind = kind;
    // The handler captures its own popover, so the dismissal of an older popover deletes that one
    // without clearing a newer one held in m_popover.
    connect(m_popover, &Popover::dismissed, this, [this, popover = m_popover.data()] {
        if (m_popover == popover) {
            m_popover = nullptr;
            m_popoverKind = NoPopover;
        }
        popover->deleteLater();
    });
    m_popover->presentFrom(anchor);
}

void RecordsView::closePopover()
{
    if (m_popover) {
        Popover *popover = m_popover;
        // m_popover is cleared before dismiss(), so a dismissed handler that runs then finds a
        // different pointer and leaves the state alone.
        m_popover = nullptr;
        m_popoverKind = NoPopover;
        popover->dismiss();
        popover->deleteLater();
    }
}

void RecordsView::onOrderBy()
{
    // The sort button toggles: a second press closes the open sort menu.
    if (m_popoverKind == SortMenuPopover) {
        closePopover();
        return;
    }
    auto *menu = new SortMenuView;
    menu->sortBy(m_list->sortBy());
    connect(menu, &SortMenuView::updateSortBy, this, &RecordsView::updateSortBy);
    presentPopover(menu, SortMenuView::kPopoverSize, ui->sortButton, SortMenuPopover);
}

void RecordsView::updateSortBy(int code)
{
    m_list->updateSortBy(code);
    closePopover();
    setSortBy(code);
    // The new order is stored, shown on the button and applied by a local rebuild, not by a server
    // search.
    reloadRecords();
}

void RecordsView::setSortBy(int code)
{
    m_list->setSortBy(code);
    // An invalid code is still kept as the order, but the button picture stays unchanged.
    if (SortOrder::isValid(code))
        Pictures::show(ui->sortButton, SortOrder::buttonPicture(code));
}

void RecordsView::showRecentSearches()
{
    auto *recent = new LastSearchView(m_store);
    // Choosing a recent search runs it through setSearchTerm, which also closes this popover.
    connect(recent, &LastSearchView::setSearchTerm, this, &RecordsView::setSearchTerm);
    connect(recent, &LastSearchView::hideSearchResults, this, &RecordsView::hideSearchResults);
    presentPopover(recent, LastSearchView::kPopoverSize, ui->searchBar, RecentSearchesPopover);
}

void RecordsView::hideSearchResults()
{
    if (m_popoverKind == RecentSearchesPopover)
        closePopover();
}

bool RecordsView::eventFilter(QObject *watched, QEvent *event)
{
    // searchBarShouldBeginEditing: the recent searches, when there are any.
    if (watched == ui->searchBar && event->type() == QEvent::FocusIn && m_popoverKind != RecentSearchesPopover
        && RecentSearches::any(m_store)) {
        if (m_popoverKind == SortMenuPopover)
            closePopover();
        showRecentSearches();
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- delete mode

void RecordsView::setEditMode(bool on)
{
    m_editMode = on;
    ui->deleteButton->setVisible(on);
    showEditButton();
    // Cells are switched and renumbered in place, so entering delete mode needs no rebuild.
    enableRecordButton();
}

void RecordsView::showEditButton()
{
    if (m_editMode) {
        Pictures::show(ui->editButton, QStringLiteral("button-bottom-bar-cancel.png"),
                       QStringLiteral("button-bottom-bar-cancel-click.png"));
        ui->editButton->setAccessibleName(tr("Cancel"));
    } else {
        Pictures::show(ui->editButton, QStringLiteral("button-bottom-bar-edit.png"),
                       QStringLiteral("button-bottom-bar-edit-click.png"));
        ui->editButton->setAccessibleName(tr("Edit"));
    }
}

void RecordsView::onEdit()
{
    setEditMode(!m_editMode);
    // Leaving delete mode rebuilds the table with fresh cells, which carry no deletion marks.
    if (!m_editMode)
        rebuildTable();
}

void RecordsView::enableRecordButton()
{
    for (int i = 0; i < ui->recordsTable->count(); ++i) {
        if (RecordCell *cell = cellAt(i)) {
            cell->setEditMode(m_editMode);
            cell->recordButton()->setTag(i);
        }
    }
}

void RecordsView::onDelete()
{
    QList<int> chosen;
    // Table index equals RecordList row index, because rebuildTable appends one cell per row in
    // order.
    for (int i = 0; i < ui->recordsTable->count(); ++i)
        if (RecordCell *cell = cellAt(i); cell && cell->isChosenForDeletion())
            chosen << i;
    const bool openedDeleted = m_list->deleteRows(chosen);
    // The series panel is cleared only when the opened record was among those deleted.
    if (openedDeleted)
        emit clearSeriesView();
    setEditMode(false);
    rebuildTable();
}

}
