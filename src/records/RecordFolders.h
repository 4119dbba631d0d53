#pragma once
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

namespace lumora {

// The record folders of one answer, taken in answer order by a thread of their own while the
// ingest stores the records, and by the ingest too once its records are stored: a folder
// costs the file system about what storing its record costs the store, and the two overlap.
// The list refreshes only when the ingest ends, and by then the folders are as the ingest
// would have left them making each itself.
class RecordFolders {
public:
    // One id per item of the answer, in order.
    RecordFolders(const QString &documents, const QStringList &ids);
    ~RecordFolders();
    RecordFolders(const RecordFolders &) = delete;
    RecordFolders &operator=(const RecordFolders &) = delete;

    // Returns once the folders of the items below `reached` are made (the caller makes those
    // the thread has not taken, alongside it); folders the thread made for later items are
    // removed again. Only the first call counts.
    void finish(int reached);

    // Makes the folder of one record under `documents` when it is missing, marked for backup
    // exclusion, with the ingest's log lines. False when it existed or could not be made.
    static bool make(const QString &documents, const QString &recordId);

private:
    // Makes the folders of items taken in turn, below `end`, until stopped.
    void takeUntil(int end);

    const QString m_documents;
    const QStringList m_ids;
    std::vector<char> m_made;
    std::atomic_int m_next{0};        // the first item no thread has taken
    std::atomic_bool m_stopping{false};
    bool m_finished = false;
    std::thread m_thread;
};

}
