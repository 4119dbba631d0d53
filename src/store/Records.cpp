/*
 * Implements the entity records that RecordStore hands out. Each record keeps one QVariant per
 * attribute. Setters go through setValue, which clears the attribute's bit in the unloaded mask
 * and reports a bit for that attribute to the owning store. Large values left in the file are read
 * through stored() on demand. Relationships are a to-many vector of shared_ptrs on the parent and
 * a weak_ptr back-pointer on the child. Every add/remove/setOwner/setAccount goes through link and
 * unlink, so the two sides stay in step. Study also provides three-way comparators (-1, 0, 1) for
 * sorting.
 */
#include "store/Records.h"

#include "platform/Log.h"
#include "store/AccountSecrets.h"
#include "store/RecordFormats.h"
#include "store/RecordStore.h"

#include <algorithm>

namespace lumora {

namespace {

// Removes only the first entry holding exactly this object, matched by pointer identity; an absent
// child leaves the list untouched.
template <typename C>
void eraseFrom(std::vector<std::shared_ptr<C>> &list, const C *child)
{
    auto it = std::find_if(list.begin(), list.end(), [child](const auto &p) { return p.get() == child; });
    if (it != list.end())
        list.erase(it);
}

// Adds `child` to parent's to-many list and points its to-one inverse at the parent,
// taking it out of its previous parent's list first. The child holds the foreign key, so
// the child is the one marked.
template <typename P, typename C>
void link(P *parent, std::vector<std::shared_ptr<C>> P::*list, std::weak_ptr<P> C::*back,
          const std::shared_ptr<C> &child)
{
    // A null child is ignored, so bulk adds may contain nulls.
    if (!child)
        return;
    const std::shared_ptr<P> old = ((*child).*back).lock();
    // Re-adding a child to its current parent changes nothing and marks nothing, so the list never
    // holds duplicates.
    if (old.get() == parent)
        return;
    // The previous parent drops the child before it is appended here, so a child is in at most one
    // parent's list.
    if (old)
        eraseFrom((*old).*list, child.get());
    (parent->*list).push_back(child);
    (*child).*back = std::static_pointer_cast<P>(parent->shared_from_this());
    child->markChanged(Record::RelationsChanged);
}

// Acts only when the child's back-pointer is this parent. Removing a child through a parent it
// does not belong to is a no-op and leaves its real parent intact.
template <typename P, typename C>
void unlink(P *parent, std::vector<std::shared_ptr<C>> P::*list, std::weak_ptr<P> C::*back,
            const std::shared_ptr<C> &child)
{
    if (!child || ((*child).*back).lock().get() != parent)
        return;
    eraseFrom(parent->*list, child.get());
    ((*child).*back).reset();
    child->markChanged(Record::RelationsChanged);
}

// Clamps a difference to -1, 0 or 1. For example, 86400000 ms becomes 1.
int sign(qint64 v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Later dates first; a date that does not parse counts as the oldest.
int newestFirst(const QDate &mine, const QDate &theirs)
{
    // A valid date against an invalid one gives -1 for the valid side, so unparsable dates sort
    // last.
    if (mine.isValid() != theirs.isValid())
        return mine.isValid() ? -1 : 1;
    if (!mine.isValid() || mine == theirs)
        return 0;
    return mine > theirs ? -1 : 1;
}

}

// Every attribute starts as a null QVariant until a constructor's initValue or a setter fills it.
Record::Record(int attributeCount) : m_values(size_t(attributeCount)) {}
Record::~Record() = default;

// Each attribute is one bit of a 32-bit mask, so an index must be below 32.
void Record::setValue(int index, QVariant v)
{
    m_values[size_t(index)] = std::move(v);
    m_unloaded &= ~(1u << index);
    markChanged(1u << index);
}

// An attribute not marked unloaded is returned from memory. An unloaded one is read from the file,
// and a record without a store yields a null QVariant.
QVariant Record::stored(int index) const
{
    if (!(m_unloaded & (1u << index)))
        return m_values[size_t(index)];
    return m_store ? m_store->readStored(*this, index) : QVariant();
}

// Records not yet adopted by a store, or already deleted, report nothing.
void Record::markChanged(quint32 what)
{
    if (m_store && !m_deleted)
        m_store->markChanged(this, what);
}

// ---- Account

Account::Account() : Record(AttributeCount)
{
    initValue(Active, false);
}

QString Account::password() const
{
    // A null stored value means no password, and AccountSecrets is not consulted.
    if (value(Password).isNull())
        return QString();
    const std::optional<QString> plain = AccountSecrets::open(bytes(Password));
    // A sealed value that cannot be opened yields an empty string, the same as having no password,
    // so callers cannot tell the two apart.
    if (!plain) {
        LOG(QStringLiteral("Unable to open the stored password of account %1"), accountId());
        return QString();
    }
    return *plain;
}

void Account::setPassword(const QString &v)
{
    // The previously sealed bytes are handed to AccountSecrets on both clearing and sealing; no
    // previous value is passed as an empty QByteArray.
    const QByteArray previous = value(Password).isNull() ? QByteArray() : bytes(Password);
    // Only a null QString clears the password. An empty but non-null string is sealed like any
    // other.
    if (v.isNull())
        AccountSecrets::forget(previous);
    setValue(Password, v.isNull() ? QVariant() : QVariant(AccountSecrets::seal(v, previous)));
}

void Account::addStudiesObject(const StudyPtr &study) { link(this, &Account::m_studies, &Study::m_account, study); }
void Account::removeStudiesObject(const StudyPtr &study) { unlink(this, &Account::m_studies, &Study::m_account, study); }
// Entries are linked one by one in order, each marking its study.
void Account::addStudies(const std::vector<StudyPtr> &studies)
{
    for (const auto &s : studies)
        addStudiesObject(s);
}
void Account::removeStudies(const std::vector<StudyPtr> &studies)
{
    for (const auto &s : studies)
        removeStudiesObject(s);
}

// ---- Patient

Patient::Patient() : Record(AttributeCount) {}

void Patient::addStudiesObject(const StudyPtr &study) { link(this, &Patient::m_studies, &Study::m_owner, study); }
void Patient::removeStudiesObject(const StudyPtr &study) { unlink(this, &Patient::m_studies, &Study::m_owner, study); }
void Patient::addStudies(const std::vector<StudyPtr> &studies)
{
    for (const auto &s : studies)
        addStudiesObject(s);
}
void Patient::removeStudies(const std::vector<StudyPtr> &studies)
{
    for (const auto &s : studies)
        removeStudiesObject(s);
}

void Patient::addDocumentsObject(const DocumentPtr &document)
{
    link(this, &Patient::m_documents, &Document::m_owner, document);
}
void Patient::removeDocumentsObject(const DocumentPtr &document)
{
    unlink(this, &Patient::m_documents, &Document::m_owner, document);
}
void Patient::addDocuments(const std::vector<DocumentPtr> &documents)
{
    for (const auto &d : documents)
        addDocumentsObject(d);
}
void Patient::removeDocuments(const std::vector<DocumentPtr> &documents)
{
    for (const auto &d : documents)
        removeDocumentsObject(d);
}

// ---- Study

Study::Study() : Record(AttributeCount) {}

// A non-null patient moves this study through link; null detaches it from its current owner, if
// any.
void Study::setOwner(const PatientPtr &patient)
{
    auto self = std::static_pointer_cast<Study>(shared_from_this());
    if (patient)
        patient->addStudiesObject(self);
    else if (auto old = owner())
        old->removeStudiesObject(self);
}

void Study::setAccount(const AccountPtr &account)
{
    auto self = std::static_pointer_cast<Study>(shared_from_this());
    if (account)
        account->addStudiesObject(self);
    else if (auto old = this->account())
        old->removeStudiesObject(self);
}

void Study::addSeriesObject(const SeriesPtr &series) { link(this, &Study::m_series, &Series::m_owner, series); }
void Study::removeSeriesObject(const SeriesPtr &series) { unlink(this, &Study::m_series, &Series::m_owner, series); }
void Study::addSeries(const std::vector<SeriesPtr> &series)
{
    for (const auto &s : series)
        addSeriesObject(s);
}
void Study::removeSeries(const std::vector<SeriesPtr> &series)
{
    for (const auto &s : series)
        removeSeriesObject(s);
}

// With dates 2021-05-01 against 2020-01-01, the result is -1, so the later study sorts first.
int Study::compare(const Study &other) const
{
    return newestFirst(RecordFormats::parseDate(date()), RecordFormats::parseDate(other.date()));
}

// Swapping the operands reverses the order, so older dates come first.
int Study::compareASC(const Study &other) const { return other.compare(*this); }

// If mine is 1000 ms and theirs is 2000 ms, sign(1000) = 1, so the later-created study sorts
// first. Unparsable creation dates sort last.
int Study::compareCreatedDate(const Study &other) const
{
    const QDateTime mine = RecordFormats::parseCreatedDate(createdDate());
    const QDateTime theirs = RecordFormats::parseCreatedDate(other.createdDate());
    if (mine.isValid() != theirs.isValid())
        return mine.isValid() ? -1 : 1;
    if (!mine.isValid())
        return 0;
    return sign(theirs.toMSecsSinceEpoch() - mine.toMSecsSinceEpoch());
}

// compareNameDESC gives -1 when this study's patient name compares lower; negating it puts higher
// names first.
int Study::compareName(const Study &other) const { return -compareNameDESC(other); }

int Study::compareNameDESC(const Study &other) const
{
    // A study without an owner compares as an empty name.
    const PatientPtr mine = owner();
    const PatientPtr theirs = other.owner();
    const QString a = mine ? mine->name() : QString();
    const QString b = theirs ? theirs->name() : QString();
    return sign(a.compare(b));
}

// ---- Series

Series::Series() : Record(AttributeCount)
{
    initValue(SeriesNumber, 0);
    initValue(IsDownloading, false);
    initValue(DownloadComplete, false);
    initValue(DownloadPaused, false);
}

void Series::setOwner(const StudyPtr &study)
{
    auto self = std::static_pointer_cast<Series>(shared_from_this());
    if (study)
        study->addSeriesObject(self);
    else if (auto old = owner())
        old->removeSeriesObject(self);
}

void Series::addInstancesObject(const InstancePtr &instance)
{
    link(this, &Series::m_instances, &Instance::m_owner, instance);
}
void Series::removeInstancesObject(const InstancePtr &instance)
{
    unlink(this, &Series::m_instances, &Instance::m_owner, instance);
}
void Series::addInstances(const std::vector<InstancePtr> &instances)
{
    for (const auto &i : instances)
        addInstancesObject(i);
}
void Series::removeInstances(const std::vector<InstancePtr> &instances)
{
    for (const auto &i : instances)
        removeInstancesObject(i);
}

// ---- Instance

Instance::Instance() : Record(AttributeCount)
{
    initValue(InstanceId, 0);
}

void Instance::setOwner(const SeriesPtr &series)
{
    auto self = std::static_pointer_cast<Instance>(shared_from_this());
    if (series)
        series->addInstancesObject(self);
    else if (auto old = owner())
        old->removeInstancesObject(self);
}

// ---- Document

Document::Document() : Record(AttributeCount) {}

void Document::setOwner(const PatientPtr &patient)
{
    auto self = std::static_pointer_cast<Document>(shared_from_this());
    if (patient)
        patient->addDocumentsObject(self);
    else if (auto old = owner())
        old->removeDocumentsObject(self);
}

// ---- DownloadItem, RecentSearch

DownloadItem::DownloadItem() : Record(AttributeCount)
{
    // Slice starts at 1 while the counters start at 0.
    initValue(NumSlices, 0);
    initValue(Index, 0);
    initValue(State, 0);
    initValue(Slice, 1);
}

RecentSearch::RecentSearch() : Record(AttributeCount) {}

}
