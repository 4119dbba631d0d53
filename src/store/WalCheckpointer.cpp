#include "store/WalCheckpointer.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lumora {

namespace {

class Worker {
public:
    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_waiting.clear();
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void request(const std::string &path)
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || std::find(m_waiting.begin(), m_waiting.end(), path) != m_waiting.end())
            return;
        m_waiting.push_back(path);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_changed.notify_all();
    }

    // Drops the file's waiting checkpoint and waits for its running one.
    void withdraw(const std::string &path)
    {
        std::unique_lock lock(m_mutex);
        std::erase(m_waiting, path);
        m_changed.wait(lock, [&] { return m_running != path; });
    }

    void waitIdle()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting.empty() && m_running.empty(); });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping)
                return;
            m_running = m_waiting.front();
            m_waiting.pop_front();
            const std::string path = m_running;
            lock.unlock();
            checkpoint(path);
            lock.lock();
            m_running.clear();
            m_changed.notify_all();
        }
    }

    // A connection of its own. PASSIVE neither waits for nor blocks the store's readers and
    // writers; frames written meanwhile are left to the next checkpoint.
    static void checkpoint(const std::string &path)
    {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
            // A new connection learns that the file is in WAL mode only when it first reads it.
            && sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK)
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_close(db);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_waiting;
    std::string m_running;
    bool m_stopping = false;
    std::thread m_thread;
};

Worker &worker()
{
    static Worker w;
    return w;
}

}

WalCheckpointer::~WalCheckpointer()
{
    if (!m_path.empty())
        worker().withdraw(m_path);
}

void WalCheckpointer::attach(sqlite3 *db)
{
    const char *path = sqlite3_db_filename(db, "main");
    if (!path || !*path)
        return;  // in memory: no log
    m_path = path;
    worker();  // made before the store is, so that it outlives a store kept in a static
    sqlite3_wal_hook(db, &WalCheckpointer::afterCommit, this);
}

void WalCheckpointer::waitIdle() { worker().waitIdle(); }

int WalCheckpointer::afterCommit(void *self, sqlite3 *db, const char *name, int pages)
{
    auto *checkpointer = static_cast<WalCheckpointer *>(self);
    if (pages < checkpointer->m_requestedAt)
        checkpointer->m_requestedAt = 0;  // the log started over
    if (pages >= kHardLimitPages) {
        // The thread's checkpoint would keep this one from running.
        worker().withdraw(checkpointer->m_path);
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= checkpointer->m_requestedAt + kPages) {
        checkpointer->m_requestedAt = pages;
        worker().request(checkpointer->m_path);
    }
    return SQLITE_OK;
}

}
