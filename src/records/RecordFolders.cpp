/*
 * Makes the record folders of one answer on a thread started by the constructor, which takes item
 * indices from the shared atomic m_next and notes in m_made each folder it created. finish stops
 * or helps that thread, joins it, makes folders below the reached index that no thread took, and
 * removes folders made at or past it; the destructor calls finish with the full count.
 */
#include "records/RecordFolders.h"

#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace lumora {

RecordFolders::RecordFolders(const QString &documents, const QStringList &ids)
    : m_documents(documents), m_ids(ids), m_made(size_t(ids.size()), 0)
{
    m_thread = std::thread([this] { takeUntil(int(m_ids.size())); });
}

// Reaching every item makes the destructor finish all folders and remove none.
RecordFolders::~RecordFolders() { finish(int(m_ids.size())); }

bool RecordFolders::make(const QString &documents, const QString &recordId)
{
    // An id that is not one plain path component gets no folder.
    if (!Paths::isPlainComponent(recordId))
        return false;
    const QString folder = documents + QLatin1Char('/') + recordId;
    // One call tells a new folder from one a record already has.
    const bool made = ::mkdir(QFile::encodeName(folder).constData(), 0777) == 0;
    // An existing folder returns false without a log line, so the cleanup in finish never removes
    // a folder a record already had.
    if (!made && errno == EEXIST)
        return false;
    LOG(QStringLiteral("Creating directory: %1"), folder);
    if (!made) {
        LOG(QStringLiteral("failed to create directory: %1"), folder);
        return false;
    }
    if (FileProtection::addSkipBackupAttribute(folder))
        LOG(QStringLiteral("Successfully set the Do Not Backup Extended Attribute"));
    else
        LOG(QStringLiteral("Unable to set the Do Not Backup Extended Attribute"));
    return true;
}

void RecordFolders::takeUntil(int end)
{
    // A taken item is always made, so after the join every item below m_next has its folder.
    while (!m_stopping) {
        const int i = m_next++;
        if (i >= end)
            return;
        m_made[size_t(i)] = make(m_documents, m_ids[i]);
    }
}

void RecordFolders::finish(int reached)
{
    if (m_finished)
        return;
    m_finished = true;
    const int n = int(m_ids.size());
    reached = std::clamp(reached, 0, n);
    if (reached < n)
        m_stopping = true;
    else
        takeUntil(n);
    if (m_thread.joinable())
        m_thread.join();
    // Example: with 5 ids, reached 3 and the thread stopped after taking items 0 to 3, this loop
    // starts at 4 and does nothing; the next loop removes item 3's folder and skips the untaken
    // item 4.
    for (int i = std::min(int(m_next), n); i < reached; ++i)
        m_made[size_t(i)] = make(m_documents, m_ids[i]);
    for (int i = reached; i < n; ++i) {
        if (!m_made[size_t(i)])
            continue;
        m_made[size_t(i)] = 0;
        const QString folder = m_documents + QLatin1Char('/') + m_ids[i];
        LOG(QStringLiteral("deleting directory: %1"), folder);
        QDir(folder).removeRecursively();
    }
}

}
