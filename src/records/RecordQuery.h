#pragma once
#include "records/FilterCriteria.h"
#include "store/Records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace lumora {

class RecordStore;

// One row of the record list: a study or a clinical document.
struct RecordRow {
    StudyPtr study;
    DocumentPtr document;

    bool isStudy() const { return bool(study); }
    QString recordId() const;
    QString title() const;
    QString subtitle() const;
    QString date() const;
    QString source() const;
    PatientPtr owner() const;
    // Still to be fetched from its server: a study without manifest, a document without content.
    bool isOnline() const;
    // Images of the study on the device (instances of all its series).
    int downloadedCount() const;
};

// Which download-state picture a study row shows.
enum class RecordIndicator { Local, Partial, Online };
RecordIndicator indicatorFor(int downloaded, const QString &instanceCount);
QString indicatorPicture(RecordIndicator indicator);
// What the picture means, for assistive technology.
QString indicatorText(RecordIndicator indicator);

// The local record list: rows built from the store, never from a server answer.
class RecordQuery {
public:
    struct Params {
        QString term;                          // "*" is the wildcard
        bool bLocal = false;                   // every source stays
        std::optional<QString> selectedAccount; // nothing when "UserSettings.plist" cannot be read
        FilterSnapshot filters;
        QDateTime now;
    };

    // Studies matching the text (patient name, ssn or id, ignoring case) and the filters;
    // for "*" every filtered study, then every document (documents are never filtered).
    // Both pass the source rule. Fetch order; sort() orders them.
    static QList<RecordRow> search(const RecordStore &store, const Params &params);

    // 31 date oldest first, 32 (and unknown codes) newest first, 33 patient name A-Z,
    // 34 Z-A; the patient name compares as plain case-sensitive text. Stable.
    static void sort(QList<RecordRow> &rows, int sortBy);

    // Row of the first record with this id, or -1.
    static int indexOf(const QList<RecordRow> &rows, const QString &recordId);

    static bool textMatches(const Patient *patient, const QString &term);
};

}
