#pragma once
#include "records/RecordQuery.h"

#include <QList>
#include <QObject>
#include <QString>

namespace lumora {

class RecordStore;

// The list side of the record list panel: rows rebuilt from the store for the search text,
// the chosen source and the filters; order, opened-record mark and deletion.
class RecordList : public QObject {
    Q_OBJECT
public:
    explicit RecordList(RecordStore &store, QObject *parent = nullptr);

    bool bLocal = false;
    bool bOnline = false;
    QString sSearchTerm;

    // Rebuilds the rows (searchLocalDBforTerm). False when there is no search text: the rows
    // stay as they were.
    bool searchLocalDBforTerm();
    void clearTable();

    const QList<RecordRow> &rows() const { return m_rows; }
    int numRecords() const { return int(m_rows.size()); }
    int selectedRow() const { return m_selectedRow; }
    // Marks the opened row and rebuilds.
    void setSelectedRow(int row);
    // "SelectedRecord" becomes the id (written at once); a null id changes nothing.
    static void setSelectedRecord(const QString &recordId);

    int sortBy() const { return m_sortBy; }
    void setSortBy(int code) { m_sortBy = code; }
    // A new order from the sort menu: stored as "SortBy".
    void updateSortBy(int code);
    // "SortBy" as stored (32 when missing or unreadable).
    static int storedSortBy();

    // Deletes the records of `rows` with their folders. Returns true when the opened record
    // was among them.
    bool deleteRows(QList<int> rows);

signals:
    void noRecordsFound();               // alert 102
    void numberOfRecordsChanged(int count);

private:
    RecordStore &m_store;
    QList<RecordRow> m_rows;
    int m_selectedRow = -1;
    int m_sortBy = 32;
};

}
