#pragma once
#include <string>

struct sqlite3;

namespace lumora {

// Copies a store file's write-ahead log back into the file on a thread of its own.
//
// Left to SQLite, the save that takes the log past 1000 pages does it, and a checkpoint
// syncs the disk twice: several milliseconds inside that save, be it on the main thread or
// one in every few hundred items of an ingest. A connection given to attach() hands its
// checkpoints to the thread instead, one for each kPages the log grows. While writes outrun
// the thread the log cannot start over, so past kHardLimitPages the save checkpoints
// itself, as SQLite would, and the log stays bounded.
class WalCheckpointer {
public:
    static constexpr int kPages = 1000;
    static constexpr int kHardLimitPages = 8000;

    WalCheckpointer() = default;
    // Drops the file's waiting checkpoint and waits for a running one, so that nothing opens
    // the file after its last store has closed it. Outlives the attached connection.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    // Replaces the connection's automatic checkpoint.
    void attach(sqlite3 *db);

    // Waits until no checkpoint is waiting or running.
    static void waitIdle();

private:
    static int afterCommit(void *self, sqlite3 *db, const char *name, int pages);

    std::string m_path;
    int m_requestedAt = 0;
};

}
