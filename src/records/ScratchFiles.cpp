/*
 * Builds the paths of the scratch files under the documents folder's "TEMP", maps a document's
 * MIME type to one of those paths or to a file suffix, and writes bytes there. Both type lookups
 * first reduce the type to its lower-case main part and then compare it exactly. Writing makes
 * sure the folder exists and then hands the bytes to the fetch layer's storeFetched.
 */
#include "records/ScratchFiles.h"

#include "platform/FileProtection.h"
#include "platform/Paths.h"
#include "server/FetchRules.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>

namespace lumora {

namespace {
// Each scratch path is the documents folder plus "/TEMP/" plus the name; the name is not checked
// here, so callers pass fixed names or, in externalPath, a checked suffix.
QString tempFile(const QString &name) { return Paths::documentsDir() + QStringLiteral("/TEMP/") + name; }
}

QString ScratchFiles::reportPath() { return tempFile(QStringLiteral("report.txt")); }

QString ScratchFiles::documentPath(const QString &type)
{
    // MIME types compare without case (RFC 2045); parameters such as "; charset=" do not
    // change the kind of document.
    const QString t = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    // Example: "Application/RTF; charset=x" reduces to "application/rtf", so it takes the kRtf
    // branch below.
    if (t == kPdf)
        return {};
    if (t == kRtf)
        return tempFile(QStringLiteral("data.rtf"));
    if (t == kMsWord)
        return tempFile(QStringLiteral("data.doc"));
    if (t == kDocx)
        return tempFile(QStringLiteral("data.docx"));
    // Every type not named above, the empty one included, goes through data.txt.
    return tempFile(QStringLiteral("data.txt"));
}

QString ScratchFiles::externalPath(const QString &suffix)
{
    // A suffix that Paths::isPlainComponent rejects is replaced, so the file is then data.bin.
    return tempFile(QStringLiteral("data.") + (Paths::isPlainComponent(suffix) ? suffix : QStringLiteral("bin")));
}

QString ScratchFiles::externalSuffix(const QString &type)
{
    // Built once, on the first call; both RTF spellings give the same suffix.
    static const QList<QPair<QString, QString>> documents{
        {kPdf, QStringLiteral("pdf")},
        {kRtf, QStringLiteral("rtf")},
        {QStringLiteral("text/rtf"), QStringLiteral("rtf")},
        {kMsWord, QStringLiteral("doc")},
        {kDocx, QStringLiteral("docx")},
        {QStringLiteral("application/vnd.oasis.opendocument.text"), QStringLiteral("odt")},
        {QStringLiteral("text/plain"), QStringLiteral("txt")},
        {QStringLiteral("text/csv"), QStringLiteral("csv")},
        {QStringLiteral("image/png"), QStringLiteral("png")},
        {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
        {QStringLiteral("image/tiff"), QStringLiteral("tif")},
    };
    const QString t = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    // The type is matched exactly after the reduction, and the first matching entry wins.
    for (const auto &[name, suffix] : documents)
        if (t == name)
            return suffix;
    // Empty for any type not in the list.
    return {};
}

bool ScratchFiles::write(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    // The folder is marked for skipping backups only when this call creates it; a folder that
    // already exists is left as it is.
    if (!QDir(folder).exists()) {
        // If the folder cannot be made, nothing is written.
        if (!QDir().mkpath(folder))
            return false;
        // Kept out of backups where the file system takes the attribute; the write goes on
        // where it does not.
        FileProtection::addSkipBackupAttribute(folder);
    }
    // The result is whatever storeFetched reports for the write.
    return fetch::storeFetched(path, bytes);
}

}
