/*
 * Builds, orders and looks up the rows of the local record list. A RecordRow wraps either a study
 * or a document; its accessors forward to whichever is set and give empty values when neither is.
 * search walks the store's studies through the text match, the local filter and the source rule,
 * and only for the wildcard term also appends the store's documents. sort reorders the result by a
 * numeric code, and indexOf finds a row by record id. The indicator functions compare a study's
 * downloaded count with its expected instance count and map the result to a picture and a spoken
 * text.
 */
#include "records/RecordQuery.h"

#include "platform/Log.h"
#include "store/RecordFormats.h"
#include "store/RecordStore.h"

#include <QObject>
#include <algorithm>

namespace lumora {

// The study takes precedence, here and in the accessors below: a row holding both reports the
// study's values.
QString RecordRow::recordId() const { return study ? study->studyId() : document ? document->documentId() : QString(); }
QString RecordRow::title() const { return study ? study->title() : document ? document->title() : QString(); }
QString RecordRow::subtitle() const { return study ? study->subtitle() : document ? document->subtitle() : QString(); }
QString RecordRow::date() const { return study ? study->date() : document ? document->date() : QString(); }
QString RecordRow::source() const { return study ? study->source() : document ? document->source() : QString(); }
PatientPtr RecordRow::owner() const { return study ? study->owner() : document ? document->owner() : PatientPtr(); }

bool RecordRow::isOnline() const
{
    // A study counts as online when it has no manifest; a row with neither a study nor a document
    // is not online.
    if (study)
        return !study->hasManifest();
    return document && !document->hasContent();
}

int RecordRow::downloadedCount() const
{
    int count = 0;
    // Documents hold no series, so a document row always counts 0.
    if (study)
        for (const auto &series : study->series())
            count += series->instanceCount();
    return count;
}

RecordIndicator indicatorFor(int downloaded, const QString &instanceCount)
{
    // instanceCount is text, and unreadable text reads as 0, so 0 downloaded then shows Local.
    // Example: 3 of "10" is Partial, 0 of "10" is Online, 10 of "10" is Local.
    if (downloaded == instanceCount.toInt())
        return RecordIndicator::Local;
    return downloaded >= 1 ? RecordIndicator::Partial : RecordIndicator::Online;
}

QString indicatorPicture(RecordIndicator indicator)
{
    switch (indicator) {
    case RecordIndicator::Local: return QStringLiteral("record-cell-indicator-local.png");
    case RecordIndicator::Partial: return QStringLiteral("record-cell-indicator-partial.png");
    case RecordIndicator::Online: break;
    }
    return QStringLiteral("record-cell-indicator-online.png");
}

QString indicatorText(RecordIndicator indicator)
{
    switch (indicator) {
    case RecordIndicator::Local: return QObject::tr("On this device");
    case RecordIndicator::Partial: return QObject::tr("Partly on this device");
    case RecordIndicator::Online: break;
    }
    return QObject::tr("On the server");
}

bool RecordQuery::textMatches(const Patient *patient, const QString &term)
{
    // A study without an owner never matches; an empty term matches any owner, since every string
    // contains the empty string.
    return patient
        && (patient->name().contains(term, Qt::CaseInsensitive) || patient->ssn().contains(term, Qt::CaseInsensitive)
            || patient->patientId().contains(term, Qt::CaseInsensitive));
}

QList<RecordRow> RecordQuery::search(const RecordStore &store, const Params &params)
{
    // Only the exact text "*" is the wildcard; "*foo" is matched literally as a substring.
    const bool wildcard = params.term == QLatin1String("*");
    const LocalStudyFilter filter = LocalStudyFilter::from(params.filters, params.now);
    // keep requires a selected account; with bLocal every source passes, otherwise only records
    // whose source equals that account id.
    auto keep = [&](const QString &source) {
        return params.selectedAccount && (params.bLocal || source == *params.selectedAccount);
    };

    QList<RecordRow> rows;
    for (const StudyPtr &study : store.studies()) {
        if (!wildcard && !textMatches(study->owner().get(), params.term))
            continue;
        if (!filter.accepts(study->clinicalDate(), study->subtitle(), study->title()))
            continue;
        if (keep(study->source()))
            rows.append(RecordRow{study, nullptr});
    }
    // Documents come after all studies and skip the text and filter checks, so they appear only
    // for the wildcard.
    if (wildcard) {
        for (const DocumentPtr &document : store.documents())
            if (keep(document->source()))
                rows.append(RecordRow{nullptr, document});
    }
    return rows;
}

void RecordQuery::sort(QList<RecordRow> &rows, int sortBy)
{
    // Keys are read once per row, not once per comparison.
    struct Keyed {
        QDate date;
        QString name;
        RecordRow row;
    };
    // Only the key the chosen order needs is computed: name orders leave the date empty, the date
    // orders leave the name empty.
    const bool byName = sortBy == 33 || sortBy == 34;
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(rows.size()));
    for (const RecordRow &row : rows) {
        Keyed k{{}, {}, row};
        if (byName) {
            const PatientPtr owner = row.owner();
            k.name = owner ? owner->name() : QString();
        } else {
            // Parsing here rather than in the comparator keeps it to one parse per row instead of
            // one per comparison.
            k.date = RecordFormats::parseDate(row.date());
        }
        keyed.push_back(std::move(k));
    }
    auto order = [sortBy](const Keyed &a, const Keyed &b) {
        switch (sortBy) {
        case 31: return a.date < b.date;
        case 33: return a.name < b.name;
        case 34: return b.name < a.name;
        // Any code other than 31, 33 or 34 sorts newest first, the same as the default 32.
        default: return b.date < a.date;
        }
    };
    // stable_sort keeps fetch order among rows with equal keys, such as studies of the same day.
    std::stable_sort(keyed.begin(), keyed.end(), order);
    rows.clear();
    for (Keyed &k : keyed)
        rows.append(std::move(k.row));
}

int RecordQuery::indexOf(const QList<RecordRow> &rows, const QString &recordId)
{
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].recordId() == recordId)
            return i;
    return -1;
}

}
