/*
 * Reads and writes property lists as QVariantMap through libplist. parse() screens the bytes with
 * holdsNulCharacter, converts the tree with toVariant and accepts only a dictionary at the root.
 * load() checks the file with stat and returns a cached parse while the device, inode, size and
 * both times still match. save() converts the map back with fromVariant, turns it into XML and
 * writes it atomically through FileProtection. The cache is shared between threads under
 * g_loadedLock.
 */
#include "platform/PropertyList.h"

#include "platform/FileProtection.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <plist/plist.h>
#include <sys/stat.h>

namespace lumora {

namespace {

// Reads `size` bytes as one unsigned big-endian number; for example, the bytes 01 02 give 258.
quint64 bigEndian(const uchar *p, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

// libplist stops the process (an assertion) when a key or text it read holds a NUL character,
// so such a file is refused before it gets there. XML may not hold a NUL at all; in a binary
// list every string object (ASCII or UTF-16) is looked at. A file whose tables do not add up
// passes here and is refused by libplist.
bool holdsNulCharacter(const QByteArray &bytes)
{
    if (!bytes.startsWith("bplist"))
        return bytes.contains('\0');
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    // A binary list has an 8-byte header and a 32-byte trailer; anything shorter cannot be indexed
    // here and goes on to libplist.
    if (size < 8 + 32)
        return false;
    const uchar *trailer = data + size - 32;
    // In the trailer, byte 6 is the width of one offset-table entry, bytes 8 to 15 are the object
    // count, and bytes 24 to 31 are where the offset table starts.
    const int offsetSize = trailer[6];
    const quint64 count = bigEndian(trailer + 8, 8);
    const quint64 table = bigEndian(trailer + 24, 8);
    // The count is checked by dividing rather than multiplying, so a huge count cannot wrap; for
    // example, size 100, table 60 and width 2 allow at most 20 entries.
    if (offsetSize < 1 || offsetSize > 8 || table >= size || count > (size - table) / quint64(offsetSize))
        return false;
    for (quint64 i = 0; i < count; ++i) {
        const quint64 at = bigEndian(data + table + i * quint64(offsetSize), offsetSize);
        if (at >= size)
            continue;
        // The high nibble is the object type (0x5 for ASCII, 0x6 for UTF-16); the low nibble is
        // the length, and 0xF means the length follows as its own integer.
        const int type = data[at] >> 4;
        if (type != 0x5 && type != 0x6)
            continue;
        quint64 length = data[at] & 0x0f;
        quint64 start = at + 1;
        if (length == 0x0f) {
            // The length follows as an integer object of 1, 2, 4 or 8 bytes.
            if (start >= size || (data[start] >> 4) != 0x1 || (data[start] & 0x0f) > 3)
                continue;
            // A low nibble of n means 2^n bytes: 0 gives 1 byte and 3 gives 8.
            const int intSize = 1 << (data[start] & 0x0f);
            if (start + 1 + quint64(intSize) > size)
                continue;
            length = bigEndian(data + start + 1, intSize);
            start += 1 + quint64(intSize);
        }
        // A UTF-16 length counts 2-byte units, so a NUL there is two zero bytes; the division
        // keeps the range check from overflowing.
        const quint64 unit = type == 0x6 ? 2 : 1;
        if (length > (size - start) / unit)
            continue;
        for (quint64 k = 0; k < length; ++k) {
            const uchar *c = data + start + k * unit;
            if (c[0] == 0 && (unit == 1 || c[1] == 0))
                return true;
        }
    }
    return false;
}

// libplist hands back copies of strings, data and keys, and each is freed here once copied into Qt
// types. Node types without a case below come back as an invalid QVariant.
QVariant toVariant(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char *s = nullptr;
        plist_get_string_val(node, &s);
        QString v = QString::fromUtf8(s);
        free(s);
        return v;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return qint64(u);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_DATA: {
        char *p = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &p, &len);
        QByteArray v(p, qsizetype(len));
        free(p);
        return v;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // plist dates count from 2001-01-01 UTC.
        return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addSecs(sec).addMSecs(usec / 1000);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i)
            list << toVariant(plist_array_get_item(node, i));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        char *key = nullptr;
        plist_t value = nullptr;
        while (true) {
            // The iterator reports a null key after the last item, which ends the loop; each key
            // is freed before the next one is fetched.
            plist_dict_next_item(node, it, &key, &value);
            if (!key)
                break;
            map.insert(QString::fromUtf8(key), toVariant(value));
            free(key);
            key = nullptr;
        }
        free(it);
        return map;
    }
    default:
        return {};
    }
}

// Every integer type becomes a plist unsigned integer. Any type not listed, QString included, is
// stored as its toString() text.
plist_t fromVariant(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return plist_new_uint(v.toULongLong());
    case QMetaType::Double:
        return plist_new_real(v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), b.size());
    }
    case QMetaType::QDateTime: {
        // This is the reverse of the date case in toVariant; for example, 1500 ms after the epoch
        // gives 1 s and 500000 µs.
        const qint64 ms = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).msecsTo(v.toDateTime());
        return plist_new_date(int32_t(ms / 1000), int32_t((ms % 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t a = plist_new_array();
        for (const QVariant &item : v.toList())
            plist_array_append_item(a, fromVariant(item));
        return a;
    }
    case QMetaType::QVariantMap: {
        plist_t d = plist_new_dict();
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            plist_dict_set_item(d, it.key().toUtf8().constData(), fromVariant(it.value()));
        return d;
    }
    default:
        return plist_new_string(v.toString().toUtf8().constData());
    }
}

}

// A root that is not a dictionary also gives nullopt, after its tree has been freed.
std::optional<QVariantMap> PropertyList::parse(const QByteArray &bytes)
{
    if (bytes.isEmpty() || holdsNulCharacter(bytes))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    std::optional<QVariantMap> result;
    if (plist_get_node_type(root) == PLIST_DICT)
        result = toVariant(root).toMap();
    plist_free(root);
    return result;
}

namespace {

// What identifies one version of a file: a write in place changes its times, a replacement
// its inode and times.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileVersion &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec
               && modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec
               && changed.tv_nsec == o.changed.tv_nsec;
    }
};

struct Loaded {
    FileVersion version;
    std::optional<QVariantMap> dict;
};

// Settings and the endpoint table are read at every use (before every image of a download);
// a parse is kept only for a file whose last change is older than the coarse clock file
// times are taken from, so a later write, even within one tick, never matches it.
constexpr qint64 kSettledMs = 100;
// Maps each path to its last parse, a nullopt result included; it is read and written only while
// g_loadedLock is held.
QMutex g_loadedLock;
QHash<QString, Loaded> g_loaded;

}

std::optional<QVariantMap> PropertyList::load(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return std::nullopt;
    // stat gives nanosecond times, so a match needs the same file object, the same size and
    // exactly the same modification and change times.
    const FileVersion version{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    {
        QMutexLocker lock(&g_loadedLock);
        const auto it = g_loaded.constFind(path);
        if (it != g_loaded.constEnd() && it->version == version)
            return it->dict;
    }
    // The lock is not held while reading and parsing, so two threads may parse the same file at
    // once; the later insert replaces the earlier one.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<QVariantMap> dict = parse(f.readAll());
    const qint64 changedMs = qint64(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1000000;
    QMutexLocker lock(&g_loadedLock);
    // Example: with a change at 10000 ms and now 10050 ms, only 50 ms have passed, so the entry is
    // removed and the next load reads the file again.
    if (QDateTime::currentMSecsSinceEpoch() - changedMs > kSettledMs)
        g_loaded.insert(path, Loaded{version, dict});
    else
        g_loaded.remove(path);
    return dict;
}

// The tree and the XML text are both freed here, after the text has been copied into the returned
// bytes.
QByteArray PropertyList::toXml(const QVariantMap &dict)
{
    plist_t root = fromVariant(dict);
    char *xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root, &xml, &len);
    QByteArray out(xml, qsizetype(len));
    plist_to_xml_free(xml);
    plist_free(root);
    return out;
}

bool PropertyList::save(const QString &path, const QVariantMap &dict)
{
    return FileProtection::writeAtomically(path, toXml(dict));
}

}
