/*
 * Keeps the rows of the record list and the index of the opened row. searchLocalDBforTerm builds
 * the rows through RecordQuery from the store, the filter snapshot, the clock and the user
 * settings. It then sorts them by m_sortBy and points m_selectedRow at the stored SelectedRecord
 * when that record is among them. The sort code and the opened record persist through Settings, so
 * they outlive a rebuild. deleteRows removes rows from the back, deletes each record's files and
 * store entry, saves after each one, and finds the opened row again by id afterwards.
 */
#include "records/RecordList.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace lumora {

RecordList::RecordList(RecordStore &store, QObject *parent) : QObject(parent), m_store(store) {}

bool RecordList::searchLocalDBforTerm()
{
    // With no search text the previous rows and selection are left untouched, and false tells the
    // caller there is nothing new to draw.
    if (sSearchTerm.isEmpty())
        return false;
    RecordQuery::Params params;
    params.term = sSearchTerm;
    params.bLocal = bLocal;
    params.filters = FilterSnapshot::read();
    params.now = Clock::now();
    QString selectedRecord;
    // Without the user settings file selectedAccount stays empty, and search() then keeps no rows
    // at all, because its source rule requires an account.
    if (QFileInfo::exists(Settings::path(Settings::File::User))) {
        const QVariantMap user = Settings::read(Settings::File::User);
        params.selectedAccount = user.value(keys::SelectedAccount).toString();
        selectedRecord = user.value(keys::SelectedRecord).toString();
    }
    m_rows = RecordQuery::search(m_store, params);
    // The count is emitted before sorting, which never changes it.
    if (m_rows.isEmpty())
        emit noRecordsFound();
    emit numberOfRecordsChanged(int(m_rows.size()));
    RecordQuery::sort(m_rows, m_sortBy);
    // m_selectedRow is overwritten only when the stored record is found; otherwise it keeps
    // whatever value it had before, possibly -1.
    if (!selectedRecord.isEmpty()) {
        const int row = RecordQuery::indexOf(m_rows, selectedRecord);
        if (row >= 0) {
            m_selectedRow = row;
            LOG(QStringLiteral("selectedRow i = %1"), row);
        }
    }
    return true;
}

void RecordList::clearTable()
{
    m_rows.clear();
    m_selectedRow = -1;
}

void RecordList::setSelectedRow(int row)
{
    m_selectedRow = row;
    LOG(QStringLiteral("selectedRow = selected - %1"), row);
    // The rebuild may move m_selectedRow again, to the row of the stored SelectedRecord, so the
    // row passed here holds only when that record is absent or is this same row.
    searchLocalDBforTerm();
}

void RecordList::setSelectedRecord(const QString &recordId)
{
    if (!recordId.isNull())
        Settings::setUser(keys::SelectedRecord, recordId);
}

void RecordList::updateSortBy(int code)
{
    m_sortBy = code;
    Settings::setUser(keys::SortBy, QString::number(code));
}

int RecordList::storedSortBy()
{
    bool ok = false;
    const int code = Settings::user(keys::SortBy).toInt(&ok);
    // A value that fails toInt, including an empty or missing one, falls back to 32, the
    // newest-first order.
    return ok ? code : 32;
}

bool RecordList::deleteRows(QList<int> rows)
{
    // The opened record is remembered by id before any row is removed, because each removal shifts
    // the indices after it.
    const QString openedId = m_selectedRow >= 0 && m_selectedRow < m_rows.size() ? m_rows[m_selectedRow].recordId() : QString();
    bool openedDeleted = false;
    // Sorting, dropping duplicates and then walking from the end keeps each remaining index valid:
    // removing row 5 before row 2 leaves row 2 in place, and a duplicate such as {2, 2} would
    // otherwise delete two different records.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
        const int row = rows[i];
        if (row < 0 || row >= m_rows.size())
            continue;
        if (row == m_selectedRow) {
            m_selectedRow = -1;
            openedDeleted = true;
        }
        const RecordRow record = m_rows.takeAt(row);
        LOG(QStringLiteral("deleting study: %1"), record.recordId());
        if (record.study) {
            RecordFiles::deleteImagesForStudy(*record.study);
            m_store.remove(record.study);
        } else if (record.document) {
            // A document's folder is named by its id, like a study's.
            const QString folder = RecordFiles::recordFolder(record.document->documentId());
            if (!folder.isEmpty() && QFileInfo::exists(folder) && !QDir(folder).removeRecursively())
                LOG(QStringLiteral("Delete directory error: %1"), folder);
            m_store.remove(record.document);
        }
        // The store is saved after each removed record, so deletions made before a later failure
        // are already saved.
        m_store.saveOrLog(QStringLiteral("deletion of study"));
    }
    emit numberOfRecordsChanged(int(m_rows.size()));
    // If the opened record survived, its new index is looked up by id; if it was deleted,
    // m_selectedRow stays -1 and the caller learns it from the return value.
    if (!openedId.isNull() && !openedDeleted) {
        m_selectedRow = RecordQuery::indexOf(m_rows, openedId);
        LOG(QStringLiteral("new selectedRow: %1"), m_selectedRow);
    }
    return openedDeleted;
}

}
