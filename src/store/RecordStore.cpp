/*
 * Keeps the records of eight entity kinds in memory, each mirrored by one table of a SQLite file
 * that is described by the static table list below, and writes changes back in batches. A record
 * joins the store through adopt and reports edits through markChanged; both queue it as dirty, and
 * save then inserts new rows owners first, updates only the changed columns and runs queued
 * deletions, all in one transaction. load, run by open and refresh, reads every table in one
 * snapshot and merges the rows into the records already held, keeping columns and relationships
 * the store changed but has not saved. It also deletes records whose rows have gone, rebuilds the
 * parent lists and rebuilds the identifier index that the lookups use. Opening sets up the
 * connection and migrates the schema by its user_version before the first load. Measurements live
 * in a separate table that is read and written directly, outside the record cache.
 */
#include "store/RecordStore.h"

#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "store/AccountSecrets.h"
#include "store/WalCheckpointer.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace lumora {

namespace {

// Every per-kind array is indexed by size_t(kind), so the values of Record::Kind must run from 0
// to 7 in the same order as the entries of tables().
constexpr int KindCount = 8;
// Passed to the connection of a file store: a write that meets a lock held by another connection
// waits up to this many milliseconds before it fails.
constexpr int DefaultBusyTimeoutMs = 5000;

// Decides how an attribute is bound and read back. Text is stored as UTF-8 TEXT and Bytes as BLOB;
// Integer, Bool (0 or 1) and Date (milliseconds since the epoch) are all stored as INTEGER.
enum class Type { Text, Integer, Bool, Date, Bytes };

// The position of a Column in its table is the attribute's index into m_values and its bit in
// m_changed and m_unloaded.
struct Column {
    const char *name;
    Type type;
    // A large value: read when asked for (Record::stored), never at open.
    bool large = false;
};

// A column that holds the parent's row id. Keys come before the plain columns in every insert,
// update and select that is built here.
struct ForeignKey {
    const char *column;
    Record::Kind parent;
    bool cascade;   // else the reference is cleared
};

struct Table {
    Record::Kind kind;
    const char *name;
    std::vector<ForeignKey> keys;
    std::vector<Column> columns;   // in the entity's Attribute order
};

// One table per entity, columns named like the attributes. The order of `columns` is the
// entity's Attribute enum.
const std::array<Table, KindCount> &tables()
{
    // Built on the first call. The entries follow the Kind numbering, which also puts owners
    // before their children (Account and Patient before Study, Study before Series, Series before
    // Instance); save and load depend on that order.
    static const std::array<Table, KindCount> t = {{
        {Record::Kind::Account, "Account", {},
         {{"account_id", Type::Text}, {"name", Type::Text}, {"server", Type::Text}, {"username", Type::Text},
          {"password", Type::Bytes}, {"active", Type::Bool}}},
        {Record::Kind::Patient, "Patient", {},
         {{"patient_id", Type::Text}, {"name", Type::Text}, {"dob", Type::Text}, {"age", Type::Text},
          {"gender", Type::Text}, {"ssn", Type::Text}}},
        {Record::Kind::Study, "Study",
         {{"owner", Record::Kind::Patient, true}, {"account", Record::Kind::Account, false}},
         {{"study_id", Type::Text}, {"title", Type::Text}, {"subtitle", Type::Text}, {"type", Type::Text},
          {"facility", Type::Text}, {"source", Type::Text}, {"date", Type::Text}, {"clinicalDate", Type::Date},
          {"createdDate", Type::Text}, {"series_count", Type::Text}, {"instance_count", Type::Text},
          {"thumbnail", Type::Text}, {"manifest", Type::Text, true}, {"report", Type::Bytes, true}}},
        {Record::Kind::Series, "Series", {{"owner", Record::Kind::Study, true}},
         {{"series_id", Type::Text}, {"seriesNumber", Type::Integer}, {"seriesDesc", Type::Text},
          {"modality", Type::Text}, {"bodyParts", Type::Text}, {"numSeriesRelatedInstance", Type::Text},
          {"thumbnail", Type::Text}, {"isDownloading", Type::Bool}, {"downloadComplete", Type::Bool},
          {"downloadPaused", Type::Bool}}},
        {Record::Kind::Instance, "Instance", {{"owner", Record::Kind::Series, true}},
         {{"instance_id", Type::Integer}, {"filePath", Type::Text}, {"thumbnail", Type::Text}}},
        {Record::Kind::Document, "Document", {{"owner", Record::Kind::Patient, true}},
         {{"document_id", Type::Text}, {"title", Type::Text}, {"subtitle", Type::Text}, {"type", Type::Text},
          {"facility", Type::Text}, {"source", Type::Text}, {"date", Type::Text}, {"content", Type::Bytes, true}}},
        {Record::Kind::DownloadItem, "DownloadItem", {},
         {{"serie_id", Type::Text}, {"num_slices", Type::Integer}, {"index", Type::Integer},
          {"state", Type::Integer}, {"slice", Type::Integer}}},
        {Record::Kind::RecentSearch, "RecentSearch", {},
         {{"keywords", Type::Text}, {"date", Type::Date}}},
    }};
    return t;
}

// Valid only while a kind's value equals its position in tables().
const Table &tableOf(Record::Kind kind) { return tables()[size_t(kind)]; }

// Parameters of the widest statement, counted from 1: foreign keys, columns and a row id.
size_t maxParameters()
{
    // Study is the widest table: 2 keys + 14 columns + 2 gives 18. The + 2 covers counting from 1
    // and the row id bound last by update.
    size_t most = 0;
    for (const Table &t : tables())
        most = std::max(most, t.keys.size() + t.columns.size() + 2);
    return most;
}

// Every identifier is quoted, so column names such as "index", "date" and "type" can be used. The
// names come only from the fixed table list.
std::string quoted(const char *name) { return std::string("\"") + name + "\""; }

// Integer, Bool and Date all fall to INTEGER.
const char *sqlType(Type type)
{
    switch (type) {
    case Type::Text: return "TEXT";
    case Type::Bytes: return "BLOB";
    default: return "INTEGER";
    }
}

// For example, Series gives CREATE TABLE IF NOT EXISTS "Series" (id INTEGER PRIMARY KEY, "owner"
// INTEGER REFERENCES "Study"(id) ON DELETE CASCADE, "series_id" TEXT, ...). id is the rowid alias,
// which is why getLastInsertRowid yields it.
std::string createSql(const Table &t)
{
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(t.name) + " (id INTEGER PRIMARY KEY";
    for (const ForeignKey &k : t.keys)
        sql += ", " + quoted(k.column) + " INTEGER REFERENCES " + quoted(tableOf(k.parent).name)
            + "(id) ON DELETE " + (k.cascade ? "CASCADE" : "SET NULL");
    for (const Column &c : t.columns)
        sql += ", " + quoted(c.name) + " " + sqlType(c.type);
    sql += ")";
    return sql;
}

// The id column is left out so SQLite assigns it. Foreign keys take parameters 1..k and the
// columns follow, the same order bindRecord uses. For example, Instance gives INSERT INTO
// "Instance" ("owner", "instance_id", "filePath", "thumbnail") VALUES (?, ?, ?, ?).
std::string insertSql(const Table &t)
{
    std::string names, marks;
    auto add = [&](const char *name) {
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += quoted(name);
        marks += "?";
    };
    for (const ForeignKey &k : t.keys)
        add(k.column);
    for (const Column &c : t.columns)
        add(c.name);
    return "INSERT INTO " + quoted(t.name) + " (" + names + ") VALUES (" + marks + ")";
}

// Result layout: column 0 is id, columns 1..k are the foreign keys, and column c of the table sits
// at 1 + k + c. load reads the row by these positions.
std::string selectSql(const Table &t)
{
    std::string sql = "SELECT id";
    for (const ForeignKey &k : t.keys)
        sql += ", " + quoted(k.column);
    // Of a large value only whether it is there: typeof() reads the row's header, not the
    // value's pages.
    for (const Column &c : t.columns)
        sql += c.large ? ", typeof(" + quoted(c.name) + ") != 'null'" : ", " + quoted(c.name);
    // A large column comes back as 1 or 0. Ordering by id makes load's rows, and so the fetch
    // order, follow the row ids.
    return sql + " FROM " + quoted(t.name) + " ORDER BY id";
}

// UTF-8 of `text` into `out`, as QString::toUtf8 writes it, without a buffer of its own.
void utf8Into(const QString &text, std::string &out)
{
    // Stateless, so nothing carries over from one call to the next.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    // requiredSpace is the worst-case size. The string is grown to it and then cut to the end
    // actually written, so a reused buffer allocates only when a longer text first arrives.
    out.resize(size_t(encoder.requiredSpace(text.size())));
    char *end = encoder.appendToBuffer(out.data(), text);
    out.resize(size_t(end - out.data()));
    // On an encoding error the fallback replaces the whole output, so the bytes match what toUtf8
    // produces.
    if (encoder.hasError()) {
        // A lone surrogate: toUtf8 writes '?' where the encoder writes U+FFFD.
        const QByteArray utf8 = text.toUtf8();
        out.assign(utf8.constData(), size_t(utf8.size()));
    }
}

// Binds without copies: text is encoded into `buffer` and bytes are read in place from the
// record's value, so both must stay as they are until the statement has run. A copy into
// SQLite per value cost more than the row's insert.
void bindValue(SQLite::Statement &st, int index, Type type, const QVariant &v, std::string &buffer)
{
    // Text held as a QString is encoded straight from the variant's storage, skipping the copy
    // that toString would make.
    if (type == Type::Text && v.typeId() == QMetaType::QString) {
        // The setters keep "none" as an empty variant; a variant holding a null text is not
        // null, and is written as empty text.
        utf8Into(*static_cast<const QString *>(v.constData()), buffer);
        // With bindNoCopy, SQLite keeps a pointer into buffer until the statement runs. This is
        // why each parameter index has a buffer of its own.
        st.bindNoCopy(index, buffer);
        return;
    }
    // Any other empty variant becomes SQL NULL.
    if (v.isNull()) {
        st.bind(index);
        return;
    }
    switch (type) {
    case Type::Text:
        // Non-string values, such as numbers, are stored through their text form.
        utf8Into(v.toString(), buffer);
        st.bindNoCopy(index, buffer);
        break;
    case Type::Bytes: {
        // SQLite binds NULL when a blob pointer is null, so an empty array is given this non-null
        // byte with length 0. It is then stored as an empty blob, not NULL.
        static const char empty = 0;
        if (v.typeId() == QMetaType::QByteArray) {
            const auto *b = static_cast<const QByteArray *>(v.constData());
            // Bound in place from the record's own array, which must not change until exec.
            st.bindNoCopy(index, b->isEmpty() ? static_cast<const void *>(&empty) : b->constData(), int(b->size()));
            break;
        }
        // b is a local conversion that dies at the end of this case, so this bind makes SQLite
        // copy the bytes.
        const QByteArray b = v.toByteArray();
        st.bind(index, b.isEmpty() ? static_cast<const void *>(&empty) : b.constData(), int(b.size()));
        break;
    }
    case Type::Integer: st.bind(index, int64_t(v.toLongLong())); break;
    case Type::Bool: st.bind(index, int32_t(v.toBool() ? 1 : 0)); break;
    // Milliseconds since the epoch, which readValue turns back with fromMSecsSinceEpoch.
    case Type::Date: st.bind(index, int64_t(v.toDateTime().toMSecsSinceEpoch())); break;
    }
}

// The inverse of bindValue for one result column, producing the variant the entity's setters would
// hold.
QVariant readValue(const SQLite::Column &c, Type type)
{
    // SQL NULL becomes an empty variant, which is how a value that is not set is represented.
    if (c.isNull())
        return {};
    switch (type) {
    case Type::Text: {
        // The bytes are read with their length from getBytes, so no terminator is needed.
        const QString s = QString::fromUtf8(static_cast<const char *>(c.getBlob()), c.getBytes());
        // Zero bytes can decode to a null QString. An empty non-null string is returned instead,
        // so '' stored in the file reads back as empty text, not as no value.
        return s.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(s);
    }
    case Type::Bytes: {
        // The pointer may be null for a zero-length blob; "" with size 0 then gives an empty
        // array.
        const char *p = static_cast<const char *>(c.getBlob());
        return QVariant(QByteArray(p ? p : "", c.getBytes()));
    }
    case Type::Integer: return QVariant(qint64(c.getInt64()));
    case Type::Bool: return QVariant(c.getInt() != 0);
    case Type::Date: return QVariant(QDateTime::fromMSecsSinceEpoch(c.getInt64()));
    }
    return {};
}

// Two empty variants are equal whatever their types, and an empty one never equals a set one;
// otherwise QVariant comparison decides.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    return a == b;
}

// Creates the kind's concrete class for a row that load finds in the file with no record yet.
std::shared_ptr<Record> makeRecord(Record::Kind kind)
{
    switch (kind) {
    case Record::Kind::Account: return std::make_shared<Account>();
    case Record::Kind::Patient: return std::make_shared<Patient>();
    case Record::Kind::Study: return std::make_shared<Study>();
    case Record::Kind::Series: return std::make_shared<Series>();
    case Record::Kind::Instance: return std::make_shared<Instance>();
    case Record::Kind::Document: return std::make_shared<Document>();
    case Record::Kind::DownloadItem: return std::make_shared<DownloadItem>();
    case Record::Kind::RecentSearch: return std::make_shared<RecentSearch>();
    }
    return {};
}

template <typename C>
void eraseFrom(std::vector<std::shared_ptr<C>> &list, const Record *child)
{
    // Matches by address and removes only the first match; the rest of the list keeps its order.
    auto it = std::find_if(list.begin(), list.end(), [child](const auto &p) { return p.get() == child; });
    if (it != list.end())
        list.erase(it);
}

}

// The store's state; a friend of every entity so it can wire relationships without
// marking anything (loading is not a change).
class RecordStoreData {
public:
    // A record belongs to this store only while its m_store equals q. Lookups and bindKey check
    // this.
    RecordStore *q = nullptr;
    QString path;
    // Declared before the connection, which must close first.
    WalCheckpointer checkpoints;
    // The connection. Every prepared statement below is made on it.
    std::unique_ptr<SQLite::Database> db;
    // The live records of each kind in fetch order. drop and load remove deleted records from
    // these lists.
    std::array<std::vector<std::shared_ptr<Record>>, KindCount> all;
    // Holds only saved records (row id > 0). save adds them, and drop and load remove them.
    std::array<std::unordered_map<qint64, std::shared_ptr<Record>>, KindCount> byRow;
    // Each record appears here at most once, guarded by its m_dirty flag. The shared pointer keeps
    // an unsaved record alive until save.
    std::vector<std::shared_ptr<Record>> dirty;
    // Rows to delete on the next save. load skips these rows so that they do not come back.
    std::vector<std::pair<Record::Kind, qint64>> deletes;
    std::array<std::unique_ptr<SQLite::Statement>, KindCount> insertStatements;
    // Keyed by kind, keys flag and column mask (see update), so each distinct set of changed
    // columns is prepared once.
    std::map<quint64, std::unique_ptr<SQLite::Statement>> updateStatements;
    std::array<std::unique_ptr<SQLite::Statement>, KindCount> deleteStatements;
    // Prepared once: an ingest saves once per record, and parsing both each time costs a
    // tenth of the save.
    std::unique_ptr<SQLite::Statement> beginStatement;
    std::unique_ptr<SQLite::Statement> commitStatement;
    // Keyed by (kind, column index), for reading large values on demand.
    std::map<std::pair<int, int>, std::unique_ptr<SQLite::Statement>> readStatements;
    // Reused across rows: a save allocates no text per value. One per parameter of the
    // widest statement (foreign keys, columns, the row id), made once: a buffer that moved
    // would leave its parameter pointing at freed text.
    std::vector<std::string> bindBuffers = std::vector<std::string>(maxParameters());
    // Identifier (attribute 0 of the kinds that have one) -> the records that held it when it
    // was set; a lookup checks each still does.
    std::array<std::unordered_map<QString, std::vector<std::weak_ptr<Record>>>, KindCount> keys;
    // Incremented by adopt so unsaved records can be ordered by arrival.
    quint64 sequence = 0;
    // Counts only saves that had something to write.
    quint64 commits = 0;

    // The kinds looked up by an identifier; all of them keep it as attribute 0.
    static bool keyed(Record::Kind kind)
    {
        // Every kind except Instance and RecentSearch is keyed.
        return kind != Record::Kind::Instance && kind != Record::Kind::RecentSearch;
    }

    // A record without an identifier is not hashed (firstWithKey walks the records for an
    // empty one): every new record starts without one, and hashing it twice, empty and then
    // with the identifier set next, was a tenth of an ingest's record keeping.
    void indexKey(Record *r)
    {
        // Entries are only ever appended. An entry whose record was deleted or whose identifier
        // changed stays until a lookup of that key prunes it.
        if (!keyed(r->kind()))
            return;
        // The identifier is read as text, even for a kind whose attribute 0 is an integer.
        QString key = r->m_values[0].toString();
        if (!key.isEmpty())
            keys[size_t(r->kind())][std::move(key)].push_back(r->weak_from_this());
    }

    // Run after load, because values read from the file may have changed identifiers.
    void rebuildKeys()
    {
        for (auto &map : keys)
            map.clear();
        for (auto &list : all)
            for (auto &r : list)
                indexKey(r.get());
    }

    // Fetch order: saved rows by row id, then records not saved yet in the order they came.
    static bool before(const Record &a, const Record &b)
    {
        // Example: a saved record (row 5) comes before an unsaved one; two saved records go by row
        // id (3 before 5); two unsaved records go by m_sequence.
        if ((a.m_rowId > 0) != (b.m_rowId > 0))
            return a.m_rowId > 0;
        return a.m_rowId > 0 ? a.m_rowId < b.m_rowId : a.m_sequence < b.m_sequence;
    }

    std::shared_ptr<Record> firstWithKey(Record::Kind kind, const QString &wanted)
    {
        // Empty identifiers are not hashed, so the lookup scans the whole list of the kind.
        if (wanted.isEmpty()) {
            std::shared_ptr<Record> best;
            for (const auto &r : all[size_t(kind)])
                if (!r->m_deleted && r->m_store == q && r->m_values[0].toString().isEmpty() && (!best || before(*r, *best)))
                    best = r;
            return best;
        }
        auto &map = keys[size_t(kind)];
        const auto it = map.find(wanted);
        if (it == map.end())
            return {};
        std::shared_ptr<Record> best;
        auto &holders = it->second;
        // Prunes stale holders while picking the earliest live one by fetch order.
        std::erase_if(holders, [&](const std::weak_ptr<Record> &w) {
            const std::shared_ptr<Record> r = w.lock();
            if (!r || r->m_deleted || r->m_store != q || r->m_values[0].toString() != wanted)
                return true;   // gone, or its identifier changed since
            if (!best || before(*r, *best))
                best = r;
            return false;
        });
        // A key with no holders left is removed from the map.
        if (holders.empty())
            map.erase(it);
        return best;
    }

    void markDirty(Record *r, quint32 what = Record::AllChanged)
    {
        // Bit 0 is the change bit of attribute 0, the identifier, so a record is indexed again
        // only when that changed. Adopt passes AllChanged, which includes bit 0.
        if (what & 1u)
            indexKey(r);
        r->m_changed |= what;
        // A record already queued only gains the new bits.
        if (r->m_dirty)
            return;
        r->m_dirty = true;
        dirty.push_back(r->shared_from_this());
    }

    // The record's parent through foreign key `key` of its table.
    static std::shared_ptr<Record> parentOf(Record &r, int key)
    {
        // For Study, key 0 is the owner (Patient) and key 1 is the account, matching the order of
        // Study's keys in the table list.
        switch (r.kind()) {
        case Record::Kind::Study: {
            auto &s = static_cast<Study &>(r);
            return key == 0 ? std::shared_ptr<Record>(s.m_owner.lock()) : std::shared_ptr<Record>(s.m_account.lock());
        }
        case Record::Kind::Series: return static_cast<Series &>(r).m_owner.lock();
        case Record::Kind::Instance: return static_cast<Instance &>(r).m_owner.lock();
        case Record::Kind::Document: return static_cast<Document &>(r).m_owner.lock();
        default: return {};
        }
    }

    // Points the child at `parent` and appends it to the parent's list, without marking.
    static void attach(const std::shared_ptr<Record> &child, int key, const std::shared_ptr<Record> &parent)
    {
        // Appends only. load clears the parents' lists first, or children would be listed twice. A
        // null parent only clears the child's pointer.
        switch (child->kind()) {
        case Record::Kind::Study: {
            auto s = std::static_pointer_cast<Study>(child);
            if (key == 0) {
                auto p = std::static_pointer_cast<Patient>(parent);
                s->m_owner = p;
                if (p)
                    p->m_studies.push_back(s);
            } else {
                auto a = std::static_pointer_cast<Account>(parent);
                s->m_account = a;
                if (a)
                    a->m_studies.push_back(s);
            }
            break;
        }
        case Record::Kind::Series: {
            auto s = std::static_pointer_cast<Series>(child);
            auto p = std::static_pointer_cast<Study>(parent);
            s->m_owner = p;
            if (p)
                p->m_series.push_back(s);
            break;
        }
        case Record::Kind::Instance: {
            auto i = std::static_pointer_cast<Instance>(child);
            auto p = std::static_pointer_cast<Series>(parent);
            i->m_owner = p;
            if (p)
                p->m_instances.push_back(i);
            break;
        }
        case Record::Kind::Document: {
            auto d = std::static_pointer_cast<Document>(child);
            auto p = std::static_pointer_cast<Patient>(parent);
            d->m_owner = p;
            if (p)
                p->m_documents.push_back(d);
            break;
        }
        default: break;
        }
    }

    // Empties the parent side; children keep their own parent pointers.
    static void clearChildren(Record &r)
    {
        switch (r.kind()) {
        case Record::Kind::Account: static_cast<Account &>(r).m_studies.clear(); break;
        case Record::Kind::Patient:
            static_cast<Patient &>(r).m_studies.clear();
            static_cast<Patient &>(r).m_documents.clear();
            break;
        case Record::Kind::Study: static_cast<Study &>(r).m_series.clear(); break;
        case Record::Kind::Series: static_cast<Series &>(r).m_instances.clear(); break;
        default: break;
        }
    }

    // What the record owns (cascade), and what merely refers to it (reference cleared).
    static std::vector<std::shared_ptr<Record>> owned(Record &r)
    {
        // An Account is absent here: its studies only refer to it, and drop clears their reference
        // instead.
        std::vector<std::shared_ptr<Record>> out;
        switch (r.kind()) {
        case Record::Kind::Patient: {
            auto &p = static_cast<Patient &>(r);
            out.insert(out.end(), p.m_studies.begin(), p.m_studies.end());
            out.insert(out.end(), p.m_documents.begin(), p.m_documents.end());
            break;
        }
        case Record::Kind::Study: {
            auto &s = static_cast<Study &>(r);
            out.insert(out.end(), s.m_series.begin(), s.m_series.end());
            break;
        }
        case Record::Kind::Series: {
            auto &s = static_cast<Series &>(r);
            out.insert(out.end(), s.m_instances.begin(), s.m_instances.end());
            break;
        }
        default: break;
        }
        return out;
    }

    // Takes a deleted record out of the lists of parents that stay.
    static void detachFromLiveParents(Record &r)
    {
        // A parent deleted in the same drop keeps its lists, so the deleted subtree can still be
        // walked.
        switch (r.kind()) {
        case Record::Kind::Study: {
            auto &s = static_cast<Study &>(r);
            if (auto p = s.m_owner.lock(); p && !p->isDeleted())
                eraseFrom(p->m_studies, &r);
            if (auto a = s.m_account.lock(); a && !a->isDeleted())
                eraseFrom(a->m_studies, &r);
            break;
        }
        case Record::Kind::Series:
            if (auto p = static_cast<Series &>(r).m_owner.lock(); p && !p->isDeleted())
                eraseFrom(p->m_series, &r);
            break;
        case Record::Kind::Instance:
            if (auto p = static_cast<Instance &>(r).m_owner.lock(); p && !p->isDeleted())
                eraseFrom(p->m_instances, &r);
            break;
        case Record::Kind::Document:
            if (auto p = static_cast<Document &>(r).m_owner.lock(); p && !p->isDeleted())
                eraseFrom(p->m_documents, &r);
            break;
        default: break;
        }
    }

    // Marks `root` and everything it owns deleted. A deleted record keeps its own
    // relationships (so its files can still be found) but leaves every list that stays.
    void drop(const std::shared_ptr<Record> &root, bool recordDelete)
    {
        // Breadth first. Dropping a Patient, for example, adds its studies and documents, then
        // each study's series, then their instances.
        std::vector<std::shared_ptr<Record>> doomed{root};
        for (size_t i = 0; i < doomed.size(); ++i) {
            // Marking a record before going further stops a record reachable twice from being
            // added twice.
            doomed[i]->m_deleted = true;
            for (auto &child : owned(*doomed[i]))
                if (!child->m_deleted)
                    doomed.push_back(child);
        }
        // Only the lists of kinds that lost a record are filtered.
        std::array<bool, KindCount> touched{};
        for (const auto &r : doomed) {
            detachFromLiveParents(*r);
            touched[size_t(r->kind())] = true;
            // An unsaved record has no row, so nothing is queued for it.
            if (r->m_rowId > 0) {
                byRow[size_t(r->kind())].erase(r->m_rowId);
                if (recordDelete)
                    deletes.emplace_back(r->kind(), r->m_rowId);
            }
        }
        // An account's studies survive it but lose the reference. RelationsChanged makes the next
        // save write NULL into their account column.
        if (root->kind() == Record::Kind::Account) {
            auto &a = static_cast<Account &>(*root);
            for (auto &s : a.m_studies) {
                // Skips studies that have since moved to another account.
                if (!s->m_deleted && s->m_account.lock().get() == &a) {
                    s->m_account.reset();
                    markDirty(s.get(), Record::RelationsChanged);
                }
            }
        }
        for (int k = 0; k < KindCount; ++k)
            if (touched[size_t(k)])
                std::erase_if(all[size_t(k)], [](const auto &r) { return r->m_deleted; });
        // Deleted records leave the dirty queue so that save does not write them.
        std::erase_if(dirty, [](const auto &r) { return r->m_deleted; });
    }

    SQLite::Statement &insertStatement(Record::Kind kind)
    {
        // Prepared on first use for each kind. tryReset clears the previous run before all the
        // parameters are bound again.
        auto &slot = insertStatements[size_t(kind)];
        if (!slot)
            slot = std::make_unique<SQLite::Statement>(*db, insertSql(tableOf(kind)));
        slot->tryReset();
        return *slot;
    }

    // The text of parameter `index` until its statement has run (bindValue).
    std::string &bindBuffer(int index) { return bindBuffers.at(size_t(index)); }

    int bindRecord(SQLite::Statement &st, Record &r)
    {
        // Binds every key and every column, returning one past the last parameter index.
        const Table &t = tableOf(r.kind());
        int index = 1;
        for (size_t k = 0; k < t.keys.size(); ++k)
            bindKey(st, index++, r, int(k));
        for (size_t c = 0; c < t.columns.size(); ++c, ++index)
            bindValue(st, index, t.columns[c].type, r.m_values[c], bindBuffer(index));
        return index;
    }

    // Writes the columns the record changed (all of its foreign keys when a relationship
    // changed), so a save does not undo what another store wrote to the other columns.
    void update(Record &r)
    {
        const Table &t = tableOf(r.kind());
        // One bit per column in the low bits. For example, Series has 10 columns, so the mask is
        // 0x3FF and higher bits such as RelationsChanged are cut off.
        quint32 columns = r.m_changed & ((1u << t.columns.size()) - 1);
        // A relationship change rewrites all of the table's keys. Kinds without keys ignore it.
        const bool keys = (r.m_changed & Record::RelationsChanged) && !t.keys.empty();
        if (!columns && !keys)
            return;
        // For example, kind value 3 with keys and columns 0 and 7 changed gives (3 << 33) | (1 <<
        // 32) | 0x81.
        const quint64 cacheKey = (quint64(r.kind()) << 33) | (quint64(keys) << 32) | columns;
        auto &slot = updateStatements[cacheKey];
        if (!slot) {
            std::string sets;
            auto add = [&](const char *name) {
                if (!sets.empty())
                    sets += ", ";
                sets += quoted(name) + " = ?";
            };
            if (keys)
                for (const ForeignKey &k : t.keys)
                    add(k.column);
            for (size_t c = 0; c < t.columns.size(); ++c)
                if (columns & (1u << c))
                    add(t.columns[c].name);
            // Parameter order is the keys, then the chosen columns in ascending order, then id,
            // the same order the binding below follows.
            slot = std::make_unique<SQLite::Statement>(*db, "UPDATE " + quoted(t.name) + " SET " + sets + " WHERE id = ?");
        }
        SQLite::Statement &st = *slot;
        st.tryReset();
        int index = 1;
        if (keys)
            for (size_t k = 0; k < t.keys.size(); ++k)
                bindKey(st, index++, r, int(k));
        for (size_t c = 0; c < t.columns.size(); ++c)
            if (columns & (1u << c)) {
                bindValue(st, index, t.columns[c].type, r.m_values[c], bindBuffer(index));
                ++index;
            }
        // The row id is the last parameter, for the WHERE clause.
        st.bind(index, int64_t(r.m_rowId));
        st.exec();
    }

    void bindKey(SQLite::Statement &st, int index, Record &r, int key)
    {
        // Binds the parent's row id only for a saved, live parent of this store; otherwise it
        // binds NULL. save inserts owners' kinds first, so a parent new in the same save already
        // has its row id.
        const auto parent = parentOf(r, key);
        if (parent && !parent->m_deleted && parent->m_rowId > 0 && parent->m_store == q)
            st.bind(index, int64_t(parent->m_rowId));
        else
            st.bind(index);
    }

    void run(std::unique_ptr<SQLite::Statement> &slot, const char *sql)
    {
        // Prepared once and reused, with a reset before each run.
        if (!slot)
            slot = std::make_unique<SQLite::Statement>(*db, sql);
        slot->tryReset();
        slot->exec();
    }

    // Rolls back unless committed, as SQLite::Transaction does, with the prepared statements.
    class Transaction {
    public:
        // The constructor begins the transaction at once; the destructor rolls it back unless
        // commit ran.
        explicit Transaction(RecordStoreData &d) : m_d(d) { m_d.run(m_d.beginStatement, "BEGIN"); }
        ~Transaction()
        {
            if (m_committed)
                return;
            try {
                // Errors from ROLLBACK are swallowed because the destructor may run while an
                // exception unwinds.
                m_d.db->exec("ROLLBACK");
            } catch (...) {
            }
        }
        void commit()
        {
            m_d.run(m_d.commitStatement, "COMMIT");
            m_committed = true;
        }

    private:
        RecordStoreData &m_d;
        bool m_committed = false;
    };

    void save()
    {
        // Declared outside the try so the catch can undo the row ids given out.
        std::vector<Record *> inserted;
        try {
            Transaction transaction(*this);
            // Owners first, so a new child finds its new owner's row id.
            std::array<std::vector<Record *>, KindCount> fresh;
            // New records are grouped by kind; records with a row id are updated instead.
            std::vector<Record *> changed;
            for (const auto &r : dirty) {
                if (r->m_deleted)
                    continue;
                if (r->m_rowId == 0)
                    fresh[size_t(r->kind())].push_back(r.get());
                else
                    changed.push_back(r.get());
            }
            // Kinds go in Kind order, which puts owners before children.
            for (int k = 0; k < KindCount; ++k) {
                for (Record *r : fresh[size_t(k)]) {
                    SQLite::Statement &st = insertStatement(r->kind());
                    bindRecord(st, *r);
                    st.exec();
                    // Set at once, so a child inserted later in this loop binds it.
                    r->m_rowId = db->getLastInsertRowid();
                    inserted.push_back(r);
                }
            }
            for (Record *r : changed)
                update(*r);
            // Deletions run last. With foreign_keys on, the file's ON DELETE rules remove or clear
            // the rows that refer to the deleted ones.
            for (const auto &[kind, rowId] : deletes) {
                auto &slot = deleteStatements[size_t(kind)];
                if (!slot)
                    slot = std::make_unique<SQLite::Statement>(*db, "DELETE FROM " + quoted(tableOf(kind).name) + " WHERE id = ?");
                slot->tryReset();
                slot->bind(1, int64_t(rowId));
                slot->exec();
            }
            transaction.commit();
        } catch (...) {
            // Nothing was written: the new records are new again.
            for (Record *r : inserted)
                r->m_rowId = 0;
            // The records keep their dirty flags and changes, so a later save writes them again.
            // The public save turns this into false.
            throw;
        }
        // Room for the new rows at once: an answer's thousand records rehashed the map ten times.
        std::array<size_t, KindCount> added{};
        // Counts the new rows per kind, so each map is grown once.
        for (Record *r : inserted)
            ++added[size_t(r->kind())];
        for (int k = 0; k < KindCount; ++k)
            if (added[size_t(k)])
                byRow[size_t(k)].reserve(byRow[size_t(k)].size() + added[size_t(k)]);
        // Only committed rows enter byRow.
        for (Record *r : inserted)
            byRow[size_t(r->kind())].insert_or_assign(r->m_rowId, r->shared_from_this());
        if (!dirty.empty() || !deletes.empty())
            ++commits;
        // Each dirty record is cleared, including those that were updated only.
        for (const auto &r : dirty) {
            r->m_dirty = false;
            r->m_changed = 0;
            // Saved large values are dropped from memory at this point.
            releaseLarge(*r);
        }
        dirty.clear();
        deletes.clear();
    }

    // Large values written to the file leave memory: they are read again when asked for.
    static void releaseLarge(Record &r)
    {
        // Unsaved or deleted records keep their values, because there is no row to read them back
        // from.
        if (r.m_rowId == 0 || r.m_deleted)
            return;
        const Table &t = tableOf(r.kind());
        for (size_t c = 0; c < t.columns.size(); ++c) {
            if (!t.columns[c].large || r.m_values[c].isNull())
                continue;
            r.m_values[c] = QVariant();
            // A set m_unloaded bit means the file holds a value that is not in memory.
            r.m_unloaded |= 1u << c;
        }
    }

    QVariant readStored(const Record &r, int index)
    {
        const Table &t = tableOf(r.kind());
        // Prepared once for each kind and column.
        auto &slot = readStatements[{int(r.kind()), index}];
        if (!slot)
            slot = std::make_unique<SQLite::Statement>(
                *db, "SELECT " + quoted(t.columns[size_t(index)].name) + " FROM " + quoted(t.name) + " WHERE id = ?");
        slot->tryReset();
        slot->bind(1, int64_t(r.m_rowId));
        // No row (for example, one deleted by another connection) gives an empty variant.
        if (!slot->executeStep())
            return {};
        QVariant v = readValue(slot->getColumn(0), t.columns[size_t(index)].type);
        // Reset after reading, so the finished read does not stay open on the connection.
        slot->tryReset();
        return v;
    }

    // Reads every table and brings memory in line with it (see RecordStore::refresh).
    void load()
    {
        // keys holds the parents' row ids in key order, with 0 for NULL; row ids are positive.
        struct Row {
            std::shared_ptr<Record> record;
            std::vector<qint64> keys;
        };
        std::array<std::vector<Row>, KindCount> rows;
        // Rows this store deleted but has not saved yet.
        std::unordered_set<qint64> pendingDeletes[KindCount];
        for (const auto &[kind, rowId] : deletes)
            pendingDeletes[size_t(kind)].insert(rowId);

        {
            // The transaction rolls back if reading throws.
            SQLite::Transaction snapshot(*db);   // one consistent view of every table
            for (int k = 0; k < KindCount; ++k) {
                const Table &t = tables()[size_t(k)];
                SQLite::Statement st(*db, selectSql(t));
                auto &map = byRow[size_t(k)];
                while (st.executeStep()) {
                    const qint64 rowId = st.getColumn(0).getInt64();
                    // Skipped, so a pending deletion is not undone by the read.
                    if (pendingDeletes[size_t(k)].count(rowId))
                        continue;
                    Row row;
                    for (size_t i = 0; i < t.keys.size(); ++i) {
                        const SQLite::Column c = st.getColumn(int(1 + i));
                        // NULL becomes 0, meaning no parent.
                        row.keys.push_back(c.isNull() ? 0 : c.getInt64());
                    }
                    std::shared_ptr<Record> r;
                    // A saved record is reused, so pointers held elsewhere stay valid and take the
                    // new values.
                    if (auto it = map.find(rowId); it != map.end()) {
                        r = it->second;
                    } else {
                        r = makeRecord(t.kind);
                        r->m_rowId = rowId;
                        r->m_store = q;
                    }
                    {
                        // Columns this store changed and has not saved yet keep its values.
                        const quint32 mine = r->m_dirty ? r->m_changed : 0;
                        // For example, with m_changed holding bit 2 on a dirty record, column 2
                        // keeps its memory value and the others take the file's values.
                        auto &vals = r->m_values;
                        const int first = int(1 + t.keys.size());
                        for (size_t c = 0; c < t.columns.size(); ++c) {
                            if (mine & (1u << c))
                                continue;
                            if (t.columns[c].large) {
                                // Only whether it is there; the value is read when asked for.
                                vals[c] = QVariant();
                                // The 1 or 0 from typeof in selectSql.
                                if (st.getColumn(int(first + c)).getInt() != 0)
                                    r->m_unloaded |= 1u << c;
                                else
                                    r->m_unloaded &= ~(1u << c);
                                continue;
                            }
                            QVariant v = readValue(st.getColumn(int(first + c)), t.columns[c].type);
                            // Replaced only when different; an equal value is left as it was.
                            if (!sameValue(vals[c], v))
                                vals[c] = std::move(v);
                        }
                    }
                    row.record = std::move(r);
                    rows[size_t(k)].push_back(std::move(row));
                }
            }
            // Commits the read-only snapshot, ending the read.
            snapshot.commit();
        }

        // Rows gone from the file: their records are deleted (with what they own).
        for (int k = 0; k < KindCount; ++k) {
            // A saved record matched by no row was deleted in the file.
            std::unordered_set<const Record *> seen;
            for (const Row &row : rows[size_t(k)])
                seen.insert(row.record.get());
            std::vector<std::shared_ptr<Record>> gone;
            for (const auto &[rowId, r] : byRow[size_t(k)])
                if (!seen.count(r.get()))
                    gone.push_back(r);
            for (const auto &r : gone) {
                // Only marked here and not queued, since the row is already gone. Records that
                // cascade from it are handled in the relationship pass below.
                r->m_deleted = true;
                byRow[size_t(k)].erase(r->m_rowId);
            }
        }

        // Fetch order: rows in row id order, then records not saved yet.
        for (int k = 0; k < KindCount; ++k) {
            // Saved rows first, in row id order.
            std::vector<std::shared_ptr<Record>> order;
            order.reserve(rows[size_t(k)].size());
            for (const Row &row : rows[size_t(k)]) {
                order.push_back(row.record);
                // Records new from the file enter byRow here.
                byRow[size_t(k)][row.record->m_rowId] = row.record;
            }
            // Unsaved records follow in their previous relative order.
            for (const auto &r : all[size_t(k)])
                if (r->m_rowId == 0 && !r->m_deleted)
                    order.push_back(r);
            all[size_t(k)] = std::move(order);
        }

        // Relationships, rebuilt in fetch order (owners' kinds come before their children's).
        // A record whose relationships this store changed and has not saved keeps the parents
        // it has in memory; when such an owner is gone, the record goes with it.
        for (int k = 0; k < KindCount; ++k)
            for (const auto &r : all[size_t(k)])
                clearChildren(*r);
        // Kinds are walked in order, so a parent's deleted flag is settled before its children are
        // visited. A cascade then spreads down, for example from Patient to Study to Series to
        // Instance.
        for (int k = 0; k < KindCount; ++k) {
            const Table &t = tables()[size_t(k)];
            if (t.keys.empty())
                continue;
            std::unordered_map<const Record *, const Row *> rowOf;
            for (const Row &row : rows[size_t(k)])
                rowOf[row.record.get()] = &row;
            for (const auto &r : all[size_t(k)]) {
                std::vector<std::shared_ptr<Record>> parents(t.keys.size());
                for (size_t key = 0; key < t.keys.size(); ++key) {
                    std::shared_ptr<Record> parent;
                    // An unsaved record, or one whose relationship change is not saved, keeps its
                    // parent from memory.
                    if (r->m_rowId == 0 || (r->m_dirty && (r->m_changed & Record::RelationsChanged))) {
                        parent = parentOf(*r, int(key));
                    } else if (auto it = rowOf.find(r.get()); it != rowOf.end() && it->second->keys[key] != 0) {
                        // Otherwise the parent is found from the file's row id in the parent
                        // kind's byRow.
                        const auto &map = byRow[size_t(t.keys[key].parent)];
                        if (auto p = map.find(it->second->keys[key]); p != map.end())
                            parent = p->second;
                    }
                    // A deleted parent removes the child under a cascading key and only clears the
                    // reference under any other key.
                    if (parent && parent->m_deleted) {
                        if (t.keys[key].cascade)
                            r->m_deleted = true;
                        parent.reset();
                    }
                    parents[key] = std::move(parent);
                }
                if (r->m_deleted) {
                    // The row is queued so the next save deletes it.
                    if (r->m_rowId > 0) {
                        byRow[size_t(k)].erase(r->m_rowId);
                        deletes.emplace_back(r->kind(), r->m_rowId);
                    }
                    continue;
                }
                // Attached only after every key is resolved, so a cascade skips attaching to any
                // parent.
                for (size_t key = 0; key < t.keys.size(); ++key)
                    attach(r, int(key), parents[key]);
            }
            std::erase_if(all[size_t(k)], [](const auto &r) { return r->m_deleted; });
        }
        // Dirty records deleted here are not written.
        std::erase_if(dirty, [](const auto &r) { return r->m_deleted; });
        rebuildKeys();
    }
};

// ---- RecordStore

RecordStore::RecordStore() : d(std::make_unique<RecordStoreData>()) { d->q = this; }

// Clears each record's store pointer and releases every prepared statement before the connection
// in d is closed.
RecordStore::~RecordStore()
{
    // Records may outlive the store; they must stop reporting changes to it.
    for (auto &list : d->all)
        for (auto &r : list)
            r->m_store = nullptr;
    // Also covers the queued records.
    for (auto &r : d->dirty)
        r->m_store = nullptr;
    d->insertStatements = {};
    d->updateStatements.clear();
    d->readStatements.clear();
    d->deleteStatements = {};
    d->beginStatement.reset();
    d->commitStatement.reset();
}

QString RecordStore::defaultPath()
{
    // The file sits under the platform library folder.
    return Paths::libraryDir() + QStringLiteral("/Private Documents/Lumora.sqlite");
}

namespace {

// Version 2: the viewer's measurements, one row per measurement of a stored series.
const RecordStore::Migration &measurementTable()
{
    // Migration version 2. Its rows cascade with their Series row when that row is deleted.
    static const RecordStore::Migration statements{
        QStringLiteral("CREATE TABLE IF NOT EXISTS \"Measurement\" (id INTEGER PRIMARY KEY,"
                       " \"series\" INTEGER NOT NULL REFERENCES \"Series\"(id) ON DELETE CASCADE,"
                       " \"instance\" INTEGER NOT NULL, \"frame\" INTEGER NOT NULL DEFAULT 0,"
                       " \"kind\" TEXT NOT NULL, \"coordinates\" TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"Measurement_series\" ON \"Measurement\" (\"series\")"),
    };
    return statements;
}

}

const QList<RecordStore::Migration> &RecordStore::migrations()
{
    // Step i takes a file from version i + 1 to i + 2. With one step, the newest version is 2.
    static const QList<Migration> steps{measurementTable()};
    return steps;
}

std::unique_ptr<RecordStore> RecordStore::open(const QString &path, QString *error)
{
    // Uses this build's migration list.
    return open(path, migrations(), error);
}

namespace {

// A new file gets every table and index at once, so migrate stamps it with the newest version
// without running any step.
void createSchema(SQLite::Database &db)
{
    for (const Table &t : tables())
        db.exec(createSql(t));
    // Indexes each keyed table on its first key, for example "Study_owner". Study's second key is
    // indexed separately below.
    for (const Table &t : tables())
        if (!t.keys.empty())
            db.exec("CREATE INDEX IF NOT EXISTS " + quoted((std::string(t.name) + "_owner").c_str()) + " ON "
                    + quoted(t.name) + " (" + quoted(t.keys[0].column) + ")");
    db.exec("CREATE INDEX IF NOT EXISTS \"Study_account\" ON \"Study\" (\"account\")");
    // Tables apart from the entities': a new file gets them at once too.
    for (const QString &statement : measurementTable())
        db.exec(statement.toStdString());
}

// Brings the file to the newest version; throws when it is newer than `steps` know.
void migrate(SQLite::Database &db, const QList<RecordStore::Migration> &steps)
{
    // Version 1 is the base tables, so the newest version is one more than the number of steps.
    const int newest = int(steps.size()) + 1;
    // A file at the newest version needs nothing, not even the write lock: every worker
    // opens the store.
    if (db.execAndGet("PRAGMA user_version").getInt() == newest)
        return;
    // Immediate: two connections opening one new file together must not both create it.
    SQLite::Transaction schema(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Read again under the write lock, since another connection may have migrated the file in
    // between.
    int version = db.execAndGet("PRAGMA user_version").getInt();
    const int found = version;
    // A newer file is refused rather than opened with a schema this build does not know.
    if (version > newest)
        throw std::runtime_error("the store file has schema version " + std::to_string(version)
                                 + ", newer than this build's " + std::to_string(newest));
    if (version == 0) {
        // Builds before versioning left version 0 with the version 1 tables.
        const bool written = db.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'Study'").getInt() > 0;
        // A version 0 file with a Study table is treated as version 1 and runs every step; a file
        // without one is created at the newest version.
        if (!written)
            createSchema(db);
        version = written ? 1 : newest;
    }
    if (version < newest)
        LOG(QStringLiteral("Migrating the store from schema %1 to %2"), version, newest);
    // steps[version - 1] moves the file from version to version + 1. Version 1, for example, runs
    // steps[0], the measurement table.
    for (; version < newest; ++version)
        for (const QString &statement : steps[version - 1])
            db.exec(statement.toStdString());
    // found equal to newest means the file was already current when read under the lock.
    if (found != newest)   // else another connection migrated it meanwhile
        db.exec("PRAGMA user_version = " + std::to_string(newest));
    // On failure, the transaction's destructor rolls back the whole migration.
    schema.commit();
}

}

// Each in-memory database belongs to its own connection. There is no WAL, checkpointer or busy
// timeout.
std::unique_ptr<RecordStore> RecordStore::openInMemory(QString *error)
{
    std::unique_ptr<RecordStore> store(new RecordStore());
    store->d->path = QStringLiteral(":memory:");
    try {
        store->d->db = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // foreign_keys is set per connection and is needed for the ON DELETE rules.
        store->d->db->exec("PRAGMA foreign_keys = ON");
        migrate(*store->d->db, migrations());
        store->d->load();
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return nullptr;
    }
    return store;
}

std::unique_ptr<RecordStore> RecordStore::open(const QString &path, const QList<Migration> &steps, QString *error)
{
    // Creates the missing folder before SQLite creates the file.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists()) {
        LOG(QStringLiteral("Creating directory: %1"), folder);
        if (!QDir().mkpath(folder)) {
            LOG(QStringLiteral("failed to create directory: %1"), folder);
            if (error)
                *error = QStringLiteral("cannot create %1").arg(folder);
            return nullptr;
        }
    }
    std::unique_ptr<RecordStore> store(new RecordStore());
    store->d->path = path;
    try {
        // Checked before opening, because OPEN_CREATE makes the file.
        const bool existed = QFileInfo::exists(path);
        store->d->db = std::make_unique<SQLite::Database>(QFile::encodeName(path).toStdString(),
                                                          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                          DefaultBusyTimeoutMs);
        // Only a file this call created has its permissions restricted.
        if (!existed)
            FileProtection::setOwnerOnly(path);
        SQLite::Database &db = *store->d->db;
        db.exec("PRAGMA foreign_keys = ON");
        // WAL lets readers on other connections go on while one connection writes.
        db.exec("PRAGMA journal_mode = WAL");
        db.exec("PRAGMA synchronous = NORMAL");
        // The checkpointer is attached before migration and load write or read anything.
        store->d->checkpoints.attach(db.getHandle());
        migrate(db, steps);
        store->d->load();
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return nullptr;
    }
    return store;
}

QString RecordStore::path() const { return d->path; }

// Needs the connection that open sets up.
void RecordStore::setBusyTimeout(int milliseconds) { d->db->setBusyTimeout(milliseconds); }

// The record joins all and the dirty queue with every change bit set, and gets its row id on the
// next save.
void RecordStore::adopt(const std::shared_ptr<Record> &record)
{
    record->m_store = this;
    // Orders the record among unsaved ones by arrival.
    record->m_sequence = ++d->sequence;
    d->all[size_t(record->kind())].push_back(record);
    d->markDirty(record.get());
}

void RecordStore::markChanged(Record *record, quint32 what) { d->markDirty(record, what); }

void RecordStore::remove(const std::shared_ptr<Record> &record)
{
    // Null records, records of another store and records already deleted are ignored.
    if (!record || record->m_store != this || record->m_deleted)
        return;
    // The secret stored under the password bytes is removed before the record is dropped.
    if (record->kind() == Record::Kind::Account && !record->value(Account::Password).isNull())
        AccountSecrets::forget(record->bytes(Account::Password));   // no keychain entry outlives its account
    // Passes true, so the rows are queued for the next save.
    d->drop(record, true);
}

// On failure, the records stay dirty and their new row ids are undone, so a later save retries.
bool RecordStore::save(QString *error)
{
    try {
        d->save();
        return true;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
}

bool RecordStore::saveOrLog(const QString &what)
{
    QString error;
    if (save(&error))
        return true;
    LOG(QStringLiteral("Failed saving %1: %2"), what, error);
    return false;
}

// Queued deletions count as changes even when no record is dirty.
bool RecordStore::hasChanges() const
{
    if (!d->deletes.empty())
        return true;
    // Deleted records do not count.
    return std::any_of(d->dirty.begin(), d->dirty.end(), [](const auto &r) { return !r->isDeleted(); });
}

// The error message is returned through error; nothing is thrown.
bool RecordStore::refresh(QString *error)
{
    try {
        d->load();
        return true;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
}

namespace {
// static_pointer_cast depends on each list holding records of its kind only.
template <typename T>
std::vector<std::shared_ptr<T>> cast(const std::vector<std::shared_ptr<Record>> &list)
{
    std::vector<std::shared_ptr<T>> out;
    out.reserve(list.size());
    for (const auto &r : list)
        out.push_back(std::static_pointer_cast<T>(r));
    return out;
}
}

// Each call copies the pointer list, while the records themselves are shared.
#define LUMORA_ALL(Type, kind) cast<Type>(d->all[size_t(Record::Kind::kind)])
std::vector<AccountPtr> RecordStore::accounts() const { return LUMORA_ALL(Account, Account); }
std::vector<PatientPtr> RecordStore::patients() const { return LUMORA_ALL(Patient, Patient); }
std::vector<StudyPtr> RecordStore::studies() const { return LUMORA_ALL(Study, Study); }
std::vector<SeriesPtr> RecordStore::series() const { return LUMORA_ALL(Series, Series); }
std::vector<InstancePtr> RecordStore::instances() const { return LUMORA_ALL(Instance, Instance); }
std::vector<DocumentPtr> RecordStore::documents() const { return LUMORA_ALL(Document, Document); }
std::vector<DownloadItemPtr> RecordStore::downloadItems() const { return LUMORA_ALL(DownloadItem, DownloadItem); }
std::vector<RecentSearchPtr> RecordStore::recentSearches() const { return LUMORA_ALL(RecentSearch, RecentSearch); }
#undef LUMORA_ALL

// An empty identifier finds the first record without one.
AccountPtr RecordStore::getAccountForID(const QString &accountId) const
{
    return std::static_pointer_cast<Account>(d->firstWithKey(Record::Kind::Account, accountId));
}

SeriesPtr RecordStore::getCurrentSeries(const QString &seriesId) const
{
    // Logged when the series is not found; the caller gets null.
    auto found = std::static_pointer_cast<Series>(d->firstWithKey(Record::Kind::Series, seriesId));
    if (!found)
        LOG(QStringLiteral("getCurrentSeries did not find series, returning null..."));
    return found;
}

DownloadItemPtr RecordStore::getCurrentDownload(const QString &seriesId) const
{
    auto found = std::static_pointer_cast<DownloadItem>(d->firstWithKey(Record::Kind::DownloadItem, seriesId));
    if (!found)
        LOG(QStringLiteral("getCurrentDownload did not find series, returning null..."));
    return found;
}

PatientPtr RecordStore::lookForExistingPatient(const QString &patientId) const
{
    return std::static_pointer_cast<Patient>(d->firstWithKey(Record::Kind::Patient, patientId));
}

StudyPtr RecordStore::lookForExistingStudy(const QString &studyId) const
{
    return std::static_pointer_cast<Study>(d->firstWithKey(Record::Kind::Study, studyId));
}

DocumentPtr RecordStore::lookForExistingDocument(const QString &documentId) const
{
    return std::static_pointer_cast<Document>(d->firstWithKey(Record::Kind::Document, documentId));
}

quint64 RecordStore::commits() const { return d->commits; }

QVariant RecordStore::readStored(const Record &record, int index) const
{
    // An unsaved record has no row to read.
    if (record.m_rowId == 0)
        return {};
    try {
        return d->readStored(record, index);
    } catch (const std::exception &e) {
        LOG(QStringLiteral("Error fetching results from db. (%1)"), QString::fromUtf8(e.what()));
        return {};
    }
}

int RecordStore::getNumStudies() const
{
    // Counts live studies in memory, including unsaved ones, not rows in the file.
    const int n = int(d->all[size_t(Record::Kind::Study)].size());
    LOG(QStringLiteral("%1 studies on disk."), n);
    return n;
}

// ---- measurements

namespace {

// 17 significant digits let every double read back exactly. For example, {1.5, 2} gives "1.5 2".
QString coordinatesText(const QList<double> &coordinates)
{
    QStringList parts;
    for (double v : coordinates)
        parts << QString::number(v, 'g', 17);
    return parts.join(QLatin1Char(' '));
}

// Extra spaces are skipped. Any part that is not a number, an empty list or an odd count gives
// nullopt; "1 2 3", for example, is rejected.
std::optional<QList<double>> coordinatesOf(const QString &text)
{
    QList<double> out;
    for (const QString &part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double v = part.toDouble(&ok);
        if (!ok)
            return std::nullopt;
        out << v;
    }
    if (out.isEmpty() || out.size() % 2 != 0)
        return std::nullopt;
    return out;
}

}

// Reads straight from the file. An unsaved series has no row id and gets an empty list.
std::vector<StoredMeasurement> RecordStore::measurements(const SeriesPtr &series, QString *error) const
{
    std::vector<StoredMeasurement> out;
    if (!series || series->m_rowId == 0)
        return out;
    try {
        SQLite::Statement query(*d->db, "SELECT id, instance, frame, kind, coordinates FROM \"Measurement\""
                                        " WHERE series = ? ORDER BY id");
        query.bind(1, int64_t(series->m_rowId));
        while (query.executeStep()) {
            StoredMeasurement m;
            m.id = query.getColumn(0).getInt64();
            m.instance = query.getColumn(1).getInt();
            m.frame = query.getColumn(2).getInt();
            m.kind = QString::fromUtf8(query.getColumn(3).getText());
            const auto coordinates = coordinatesOf(QString::fromUtf8(query.getColumn(4).getText()));
            if (!coordinates) {
                // Only this row is skipped; the others are still returned.
                LOG(QStringLiteral("Skipping measurement %1: unreadable coordinates"), m.id);
                continue;
            }
            m.coordinates = *coordinates;
            out.push_back(std::move(m));
        }
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        // A failed read returns nothing rather than part of the list.
        out.clear();
    }
    return out;
}

qint64 RecordStore::addMeasurement(const SeriesPtr &series, const StoredMeasurement &measurement, QString *error)
{
    // The series must be saved, because its row id is the foreign key.
    if (!series || series->m_rowId == 0 || series->isDeleted()) {
        if (error)
            *error = QStringLiteral("the series is not stored");
        return 0;
    }
    try {
        // Written at once, outside save's transaction.
        SQLite::Statement insert(*d->db, "INSERT INTO \"Measurement\" (series, instance, frame, kind, coordinates)"
                                         " VALUES (?, ?, ?, ?, ?)");
        insert.bind(1, int64_t(series->m_rowId));
        insert.bind(2, measurement.instance);
        insert.bind(3, measurement.frame);
        insert.bind(4, measurement.kind.toStdString());
        insert.bind(5, coordinatesText(measurement.coordinates).toStdString());
        insert.exec();
        // The new row's id. Failure returns 0, which no row has.
        return d->db->getLastInsertRowid();
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return 0;
    }
}

bool RecordStore::removeMeasurement(qint64 id, QString *error)
{
    try {
        // Deleting an id that has no row matches nothing and still returns true.
        SQLite::Statement remove(*d->db, "DELETE FROM \"Measurement\" WHERE id = ?");
        remove.bind(1, int64_t(id));
        remove.exec();
        return true;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
}

}
