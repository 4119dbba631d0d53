// The record store: identity, relationships, cascades, saving, passwords, a second store.
#include "platform/Log.h"
#include "platform/Paths.h"
#include "store/AccountSecrets.h"
#include "store/PasswordBox.h"
#include "store/RecordStore.h"
#include "store/WalCheckpointer.h"
#include "TestSupport.h"
#include "Printers.h"
#include "Watchdogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QFile>
#include <QFileInfo>
#include <SQLiteCpp/SQLiteCpp.h>
#include <cstring>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace lumora;

namespace {

std::unique_ptr<RecordStore> openStore(const QString &path = RecordStore::defaultPath())
{
    QString error;
    auto store = RecordStore::open(path, &error);
    EXPECT_TRUE(store) << qPrintable(error);
    return store;
}

int rowCount(const QString &table)
{
    // Each call opens its own read-only connection, so it counts only committed rows and ignores
    // what any store holds in memory.
    SQLite::Database db(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT count(*) FROM \"" + table.toStdString() + "\"").getInt();
}

// One patient with two studies (one of them with a series of two instances) and a document.
struct Tree {
    AccountPtr account;
    PatientPtr patient;
    StudyPtr study, otherStudy;
    SeriesPtr series;
    InstancePtr first, second;
    DocumentPtr document;

    // The tag goes into every id, so two trees can live in one store and be told apart by lookup.
    Tree(RecordStore &store, const QString &tag)
    {
        account = store.insertNew<Account>();
        account->setAccountId("acc-" + tag);
        patient = store.insertNew<Patient>();
        patient->setPatientId("pat-" + tag);
        study = store.insertNew<Study>();
        study->setStudyId("study-" + tag);
        otherStudy = store.insertNew<Study>();
        otherStudy->setStudyId("study2-" + tag);
        series = store.insertNew<Series>();
        series->setSeriesId("series-" + tag);
        first = store.insertNew<Instance>();
        first->setInstanceId(1);
        second = store.insertNew<Instance>();
        second->setInstanceId(2);
        document = store.insertNew<Document>();
        document->setDocumentId("doc-" + tag);

        // Both studies are linked to the patient, but only `study` is linked to the account.
        patient->addStudies({study, otherStudy});
        account->addStudiesObject(study);
        study->addSeriesObject(series);
        series->addInstancesObject(first);
        first->setOwner(series);   // twice: no duplicate
        // `second` is linked only through its setOwner call, which must also add it to the series'
        // instance list.
        second->setOwner(series);
        patient->addDocumentsObject(document);
    }
};

}

TEST(RecordStore, OpeningCreatesPrivateDocumentsFolderWithoutBackupMark)
{
    Log::Capture log;
    const QString folder = Paths::libraryDir() + "/Private Documents";
    // The folder must be absent before the store opens, so its existence afterwards can only come
    // from the open call.
    ASSERT_FALSE(QDir(folder).exists());
    auto store = openStore();
    ASSERT_TRUE(store);
    EXPECT_TRUE(QFile::exists(folder + "/Lumora.sqlite"));
    EXPECT_TRUE(log.contains("Creating directory: " + folder));
    EXPECT_EQ(RecordStore::defaultPath(), folder + "/Lumora.sqlite");

    // A file that is not a store cannot be opened, and says why.
    const QString junk = test::writeFile("junk.sqlite", QByteArray(4096, 'x'));
    QString error;
    EXPECT_FALSE(RecordStore::open(junk, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(RecordStore, EveryAttributeSurvivesReopen)
{
    const QDateTime clinical(QDate(2024, 3, 15), QTime(0, 0));
    // The search time includes milliseconds, so the round trip also checks sub-second precision.
    const QDateTime searched(QDate(2025, 1, 2), QTime(13, 4, 5, 678));
    {
        auto store = openStore();
        auto a = store->insertNew<Account>();
        a->setAccountId("A1");
        a->setName("Main");
        a->setServer("https://h/p");
        a->setUsername("u");
        a->setPassword("pw");
        a->setActive(true);
        auto local = store->insertNew<Account>();
        local->setAccountId("Local Storage");
        local->setServer("");   // empty text, not none

        auto p = store->insertNew<Patient>();
        p->setPatientId("P1");
        p->setName("DOE, JANE");
        p->setDob("02/29/2000");
        p->setAge("23");
        // Gender is set to empty text here and checked after reopening, to show that empty text
        // stays non-null rather than becoming none.
        p->setGender("");
        p->setSsn("123");

        auto s = store->insertNew<Study>();
        s->setStudyId("S1");
        s->setTitle("T");
        s->setSubtitle("Sub");
        s->setType("ImageStudyManifest");
        s->setFacility("F");
        s->setSource("A1");
        s->setDate("03/15/2024");
        s->setClinicalDate(clinical);
        s->setCreatedDate("03/16/2024 01:05:00");
        s->setSeriesCount("2");
        s->setInstanceCount("40");
        s->setThumbnail("S1/S1.png");
        s->setManifest(QString::fromUtf8("<Study>é</Study>"));
        // The report is given an explicit length of 7 with an embedded NUL, which checks that
        // blobs are stored as bytes and not cut short at the NUL.
        s->setReport(QByteArray("R\0EPORT", 7));

        auto se = store->insertNew<Series>();
        se->setSeriesId("1.2.3");
        se->setSeriesNumber(7);
        se->setSeriesDesc("Axial");
        se->setModality("CT");
        se->setBodyParts("HEAD");
        se->setNumSeriesRelatedInstance("20");
        se->setThumbnail("S1/1.2.3.png");
        se->setIsDownloading(true);
        se->setDownloadComplete(false);
        se->setDownloadPaused(true);

        auto i = store->insertNew<Instance>();
        i->setInstanceId(3);
        i->setFilePath("S1/1.2.3-3.dcm");

        auto d = store->insertNew<Document>();
        d->setDocumentId("D1");
        d->setTitle("Note");
        d->setSubtitle("Sub");
        d->setType("application/pdf");
        d->setFacility("F");
        d->setSource("A1");
        d->setDate("01/01/2024");
        d->setContent(QByteArray(""));   // empty bytes, not none

        auto q = store->insertNew<DownloadItem>();
        // A new DownloadItem already has slice 1 before any setter is called.
        EXPECT_EQ(q->slice(), 1);
        q->setSerieId("1.2.3");
        q->setNumSlices(20);
        q->setIndex(2);
        q->setState(1);
        q->setSlice(5);

        auto r = store->insertNew<RecentSearch>();
        r->setKeywords("smith");
        r->setDate(searched);

        p->addStudiesObject(s);
        a->addStudiesObject(s);
        s->addSeriesObject(se);
        se->addInstancesObject(i);
        p->addDocumentsObject(d);
        ASSERT_TRUE(store->save());
        EXPECT_FALSE(store->hasChanges());
    }

    // The first store was destroyed at the end of the block above, so everything checked from here
    // on is read from the file.
    auto store = openStore();
    ASSERT_EQ(store->accounts().size(), 2u);
    auto a = store->getAccountForID("A1");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name(), "Main");
    EXPECT_EQ(a->server(), "https://h/p");
    EXPECT_EQ(a->username(), "u");
    EXPECT_EQ(a->password(), "pw");
    EXPECT_TRUE(a->active());
    auto local = store->getAccountForID("Local Storage");
    EXPECT_FALSE(local->server().isNull());
    EXPECT_TRUE(local->server().isEmpty());
    // Fields that were never set come back null, while setServer("") comes back empty and
    // non-null. `active` is false when never set.
    EXPECT_TRUE(local->username().isNull());
    EXPECT_TRUE(local->password().isNull());
    EXPECT_FALSE(local->active());

    auto p = store->lookForExistingPatient("P1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name(), "DOE, JANE");
    EXPECT_EQ(p->dob(), "02/29/2000");
    EXPECT_EQ(p->age(), "23");
    EXPECT_FALSE(p->gender().isNull());
    EXPECT_EQ(p->ssn(), "123");

    auto s = store->lookForExistingStudy("S1");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title(), "T");
    EXPECT_EQ(s->subtitle(), "Sub");
    EXPECT_EQ(s->type(), "ImageStudyManifest");
    EXPECT_EQ(s->facility(), "F");
    EXPECT_EQ(s->source(), "A1");
    EXPECT_EQ(s->date(), "03/15/2024");
    EXPECT_EQ(s->clinicalDate(), clinical);
    EXPECT_EQ(s->createdDate(), "03/16/2024 01:05:00");
    EXPECT_EQ(s->seriesCount(), "2");
    EXPECT_EQ(s->instanceCount(), "40");
    EXPECT_EQ(s->thumbnail(), "S1/S1.png");
    EXPECT_EQ(s->manifest(), QString::fromUtf8("<Study>é</Study>"));
    EXPECT_EQ(s->report(), QByteArray("R\0EPORT", 7));
    EXPECT_EQ(s->owner(), p);
    EXPECT_EQ(s->account(), a);

    auto se = store->getCurrentSeries("1.2.3");
    ASSERT_TRUE(se);
    EXPECT_EQ(se->seriesNumber(), 7);
    EXPECT_EQ(se->seriesDesc(), "Axial");
    EXPECT_EQ(se->modality(), "CT");
    EXPECT_EQ(se->bodyParts(), "HEAD");
    EXPECT_EQ(se->numSeriesRelatedInstance(), "20");
    EXPECT_EQ(se->thumbnail(), "S1/1.2.3.png");
    EXPECT_TRUE(se->isDownloading());
    EXPECT_FALSE(se->downloadComplete());
    EXPECT_TRUE(se->downloadPaused());
    EXPECT_EQ(se->owner(), s);
    ASSERT_EQ(se->instances().size(), 1u);
    EXPECT_EQ(se->instances()[0]->instanceId(), 3);
    EXPECT_EQ(se->instances()[0]->filePath(), "S1/1.2.3-3.dcm");
    // The instance thumbnail was never set, so it reads back as null.
    EXPECT_TRUE(se->instances()[0]->thumbnail().isNull());

    auto d = store->lookForExistingDocument("D1");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title(), "Note");
    EXPECT_EQ(d->type(), "application/pdf");
    EXPECT_EQ(d->date(), "01/01/2024");
    EXPECT_FALSE(d->content().isNull());
    EXPECT_TRUE(d->content().isEmpty());
    EXPECT_EQ(d->owner(), p);

    auto q = store->getCurrentDownload("1.2.3");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->numSlices(), 20);
    EXPECT_EQ(q->index(), 2);
    EXPECT_EQ(q->state(), 1);
    EXPECT_EQ(q->slice(), 5);

    ASSERT_EQ(store->recentSearches().size(), 1u);
    EXPECT_EQ(store->recentSearches()[0]->keywords(), "smith");
    EXPECT_EQ(store->recentSearches()[0]->date(), searched);
    EXPECT_FALSE(store->hasChanges());
}

TEST(RecordStore, EveryHolderSeesTheSameObject)
{
    auto store = openStore();
    Tree t(*store, "x");
    ASSERT_TRUE(store->save());

    // The store keeps one object per row, so lookups, lists and relationship traversals all return
    // the same shared pointers that the Tree holds.
    EXPECT_EQ(store->lookForExistingStudy("study-x"), t.study);
    EXPECT_EQ(store->getCurrentSeries("series-x"), t.series);
    EXPECT_EQ(store->studies()[0], t.study);
    EXPECT_EQ(t.patient->studies()[0]->series()[0], t.series);

    // A change through one holder is seen by every other, and in a reopened store after save.
    store->getCurrentSeries("series-x")->setModality("MR");
    EXPECT_EQ(t.series->modality(), "MR");
    EXPECT_TRUE(store->hasChanges());
    ASSERT_TRUE(store->save());
    auto again = openStore();
    EXPECT_EQ(again->getCurrentSeries("series-x")->modality(), "MR");
    // Object identity holds only within one store. A reopened store builds its own objects for the
    // same rows.
    EXPECT_NE(again->getCurrentSeries("series-x"), t.series);   // another store, other objects
}

TEST(RecordStore, LookupsTakeTheFirstMatchInFetchOrderAndLog)
{
    auto store = openStore();
    auto a = store->insertNew<Series>();
    a->setSeriesId("dup");
    auto b = store->insertNew<Series>();
    b->setSeriesId("dup");
    ASSERT_TRUE(store->save());
    auto reopened = openStore();
    // Both series have the id "dup". `a` was inserted first and so was written first, and after
    // reopening the lookup returns `a`'s row.
    EXPECT_EQ(reopened->getCurrentSeries("dup")->rowId(), a->rowId());

    Log::Capture log;
    EXPECT_FALSE(store->getCurrentSeries("none"));
    EXPECT_FALSE(store->getCurrentDownload("none"));
    EXPECT_FALSE(store->getAccountForID("none"));
    // An empty id is a miss like any other, so getCurrentSeries logs its message twice here.
    EXPECT_FALSE(store->getCurrentSeries(""));
    EXPECT_EQ(log.count("getCurrentSeries did not find series, returning null..."), 2);
    EXPECT_TRUE(log.contains("getCurrentDownload did not find series, returning null..."));

    store->insertNew<Study>();
    store->insertNew<Study>();
    // Two studies were inserted but never saved, and getNumStudies still counts them and logs the
    // count.
    EXPECT_EQ(store->getNumStudies(), 2);
    EXPECT_TRUE(log.contains("2 studies on disk."));
}

TEST(RecordStore, RelationshipOperationsKeepBothSidesInStep)
{
    auto store = openStore();
    auto p1 = store->insertNew<Patient>();
    auto p2 = store->insertNew<Patient>();
    auto acc = store->insertNew<Account>();
    auto s = store->insertNew<Study>();
    auto se = store->insertNew<Series>();
    auto i1 = store->insertNew<Instance>();
    auto i2 = store->insertNew<Instance>();
    auto d = store->insertNew<Document>();

    p1->addStudiesObject(s);
    // Adding the same study a second time leaves a single entry in the patient's set.
    p1->addStudiesObject(s);
    EXPECT_EQ(s->owner(), p1);
    EXPECT_EQ(p1->studies().size(), 1u);

    s->setOwner(p2);   // moving takes it out of the old owner's set
    EXPECT_TRUE(p1->studies().empty());
    EXPECT_EQ(p2->studies(), std::vector<StudyPtr>{s});

    p2->removeStudiesObject(s);
    EXPECT_FALSE(s->owner());
    EXPECT_TRUE(p2->studies().empty());
    // removeStudiesObject on a patient that does not own the study changes nothing.
    p1->removeStudiesObject(s);   // not its owner: no effect
    EXPECT_FALSE(s->owner());

    p1->addStudies({s});
    p1->removeStudies({s});
    EXPECT_FALSE(s->owner());
    p1->addStudies({s});

    acc->addStudiesObject(s);
    EXPECT_EQ(s->account(), acc);
    // Clearing the study's account also removes the study from that account's set, so both sides
    // stay in step.
    s->setAccount(nullptr);
    EXPECT_TRUE(acc->studies().empty());
    acc->addStudies({s});

    s->addSeriesObject(se);
    EXPECT_EQ(se->owner(), s);
    se->addInstances({i1, i2});
    EXPECT_EQ(i2->owner(), se);
    se->removeInstances({i1});
    EXPECT_FALSE(i1->owner());
    EXPECT_EQ(se->instances(), std::vector<InstancePtr>{i2});
    // i1 is linked again through setOwner, so the saved series holds two instances.
    i1->setOwner(se);

    d->setOwner(p1);
    EXPECT_EQ(p1->documents(), std::vector<DocumentPtr>{d});
    p1->removeDocuments({d});
    EXPECT_FALSE(d->owner());
    p1->addDocumentsObject(d);

    ASSERT_TRUE(store->save());
    auto again = openStore();
    ASSERT_EQ(again->patients().size(), 2u);
    // After reopening, patients come back in row order, so p1, the first inserted, is at index 0.
    auto rp1 = again->patients()[0];
    EXPECT_TRUE(again->patients()[1]->studies().empty());
    ASSERT_EQ(rp1->studies().size(), 1u);
    auto rs = rp1->studies()[0];
    EXPECT_EQ(rs->account(), again->accounts()[0]);
    EXPECT_EQ(again->accounts()[0]->studies(), std::vector<StudyPtr>{rs});
    ASSERT_EQ(rs->series().size(), 1u);
    EXPECT_EQ(rs->series()[0]->instances().size(), 2u);
    EXPECT_EQ(rp1->documents().size(), 1u);
}

TEST(RecordStore, DeletingAPatientLeavesNothingOfItInMemoryOrOnDisk)
{
    auto store = openStore();
    Tree doomed(*store, "doomed");
    Tree kept(*store, "kept");
    ASSERT_TRUE(store->save());

    // Removing the patient marks its studies, their series and instances, and its documents as
    // deleted. Its account survives but loses the study.
    store->remove(doomed.patient);
    for (const auto &r : std::vector<std::shared_ptr<Record>>{doomed.patient, doomed.study, doomed.otherStudy,
                                                              doomed.series, doomed.first, doomed.second,
                                                              doomed.document})
        EXPECT_TRUE(r->isDeleted());
    EXPECT_FALSE(doomed.account->isDeleted());
    EXPECT_TRUE(doomed.account->studies().empty());   // dropped from the account's set
    EXPECT_EQ(store->patients(), std::vector<PatientPtr>{kept.patient});
    // Two studies remain, and both belong to the kept tree.
    EXPECT_EQ(store->studies().size(), 2u);
    EXPECT_EQ(store->series(), std::vector<SeriesPtr>{kept.series});
    EXPECT_EQ(store->instances().size(), 2u);
    EXPECT_EQ(store->documents(), std::vector<DocumentPtr>{kept.document});
    EXPECT_FALSE(store->lookForExistingStudy("study-doomed"));
    EXPECT_FALSE(store->getCurrentSeries("series-doomed"));
    EXPECT_TRUE(store->hasChanges());
    ASSERT_TRUE(store->save());
    // The store is closed before counting, so the counts reflect only what the save committed.
    store.reset();

    EXPECT_EQ(rowCount("Patient"), 1);
    EXPECT_EQ(rowCount("Study"), 2);
    EXPECT_EQ(rowCount("Series"), 1);
    EXPECT_EQ(rowCount("Instance"), 2);
    EXPECT_EQ(rowCount("Document"), 1);
    // Neither account is deleted, so both rows remain.
    EXPECT_EQ(rowCount("Account"), 2);
    auto again = openStore();
    EXPECT_FALSE(again->lookForExistingPatient("pat-doomed"));
    EXPECT_EQ(again->lookForExistingPatient("pat-kept")->studies().size(), 2u);
    EXPECT_EQ(again->getCurrentSeries("series-kept")->instances().size(), 2u);    again.reset();

    // The file itself cascades, for any connection that deletes a patient.
    SQLite::Database raw(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READWRITE);
    // SQLite enforces foreign keys only on connections that switch them on. This shows that the
    // cascade is declared in the schema itself and does not rely on the store's code.
    raw.exec("PRAGMA foreign_keys = ON");
    raw.exec("DELETE FROM \"Patient\"");
    // The kept tree's rows go as well, since every patient is deleted here.
    EXPECT_EQ(rowCount("Study") + rowCount("Series") + rowCount("Instance") + rowCount("Document"), 0);
}

TEST(RecordStore, DeletingAStudyLeavesItsPatientAndAccount)
{
    auto store = openStore();
    Tree t(*store, "s");
    ASSERT_TRUE(store->save());
    // Removing a study deletes its series and instances but leaves the patient, the sibling study
    // and the patient's document in place.
    store->remove(t.study);
    EXPECT_TRUE(t.series->isDeleted());
    EXPECT_TRUE(t.first->isDeleted());
    EXPECT_FALSE(t.patient->isDeleted());
    EXPECT_FALSE(t.otherStudy->isDeleted());
    EXPECT_EQ(t.patient->studies(), std::vector<StudyPtr>{t.otherStudy});
    EXPECT_TRUE(t.account->studies().empty());
    // A deleted series still knows its study and instances, so its files can be found.
    EXPECT_EQ(t.series->owner(), t.study);
    EXPECT_EQ(t.series->instanceCount(), 2);
    ASSERT_TRUE(store->save());
    store.reset();
    EXPECT_EQ(rowCount("Patient"), 1);
    EXPECT_EQ(rowCount("Account"), 1);
    // The one remaining study is otherStudy, and the one document still belongs to the patient.
    EXPECT_EQ(rowCount("Study"), 1);
    EXPECT_EQ(rowCount("Series"), 0);
    EXPECT_EQ(rowCount("Instance"), 0);
    EXPECT_EQ(rowCount("Document"), 1);
}

TEST(RecordStore, DeletingAnAccountKeepsItsStudies)
{
    auto store = openStore();
    Tree t(*store, "a");
    ASSERT_TRUE(store->save());
    // Removing an account only unlinks its studies: they stay, with no account.
    store->remove(t.account);
    EXPECT_FALSE(t.study->isDeleted());
    EXPECT_FALSE(t.study->account());
    ASSERT_TRUE(store->save());
    auto again = openStore();
    ASSERT_TRUE(again->lookForExistingStudy("study-a"));
    EXPECT_FALSE(again->lookForExistingStudy("study-a")->account());
    EXPECT_TRUE(again->accounts().empty());
}

TEST(RecordStore, RecordsRemovedBeforeTheirFirstSaveAreNeverWritten)
{
    auto store = openStore();
    Tree t(*store, "u");
    store->remove(t.patient);
    store->remove(t.account);
    // Records inserted and then removed before any save leave nothing pending, so the save that
    // follows writes no rows.
    EXPECT_FALSE(store->hasChanges());
    ASSERT_TRUE(store->save());
    store.reset();
    EXPECT_EQ(rowCount("Patient") + rowCount("Study") + rowCount("Series") + rowCount("Instance"), 0);
}

TEST(RecordStore, PasswordIsNeverInTheStoreFileOrTheLog)
{
    const QString password = "Pa55-word-Zq9!";
    Log::Capture log;
    {
        auto store = openStore();
        auto a = store->insertNew<Account>();
        a->setAccountId("A");
        a->setPassword(password);
        EXPECT_EQ(a->password(), password);
        ASSERT_TRUE(store->save());
    }
    QByteArray everything;
    const QDir dir(QFileInfo(RecordStore::defaultPath()).absolutePath());
    // The scan reads the raw bytes of every file in the store's folder and looks for both the
    // UTF-8 and the UTF-16 form of the password.
    for (const QString &name : dir.entryList(QDir::Files)) {   // the store and its -wal/-shm
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        everything += f.readAll();
    }
    ASSERT_FALSE(everything.isEmpty());
    EXPECT_FALSE(everything.contains(password.toUtf8()));
    // This is the password's UTF-16 form as stored in memory by QString: size() code units at 2
    // bytes each.
    EXPECT_FALSE(everything.contains(QByteArray(reinterpret_cast<const char *>(password.utf16()), password.size() * 2)));
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(password));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(PasswordBox::keyPath()).constData(), &st), 0);
    // The key file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto store = openStore();
    // A reopened store opens the sealed value back to the plain password.
    EXPECT_EQ(store->getAccountForID("A")->password(), password);

    // Tampered sealed bytes do not open (and do not yield a wrong password).
    QByteArray sealed = PasswordBox::seal(password);
    EXPECT_NE(PasswordBox::seal(password), sealed);   // fresh nonce each time
    // One bit of the last byte is flipped. open must then return no value at all, not a different
    // password.
    sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 1);
    EXPECT_FALSE(PasswordBox::open(sealed).has_value());
}

TEST(RecordStore, FailedSaveKeepsTheChangeForTheNextSave)
{
    auto store = openStore();
    auto study = store->insertNew<Study>();
    study->setStudyId("S");
    study->setTitle("before");
    ASSERT_TRUE(store->save());
    // A 20 ms busy timeout makes the save fail quickly against the held lock instead of waiting
    // for it.
    store->setBusyTimeout(20);

    study->setTitle("after");
    auto added = store->insertNew<Series>();
    added->setSeriesId("new");
    study->addSeriesObject(added);
    {
        // Another connection holds the write lock.
        SQLite::Database other(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READWRITE);
        // The insert inside an uncommitted transaction takes the write lock. The transaction rolls
        // back when `lock` and `other` leave this block.
        SQLite::Transaction lock(other);
        other.exec("INSERT INTO \"RecentSearch\" (keywords) VALUES ('other')");

        Log::Capture log;
        // saveOrLog returns false and logs "Failed saving" followed by the label it was given and
        // the error.
        EXPECT_FALSE(store->saveOrLog("Study"));
        EXPECT_TRUE(log.contains("Failed saving Study: "));
        QString error;
        EXPECT_FALSE(store->save(&error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(store->hasChanges());
        EXPECT_EQ(study->title(), "after");
        // A row id of 0 marks a record that has never been written.
        EXPECT_EQ(added->rowId(), 0);   // still new
    }

    // A save that fails half-way, after the new series row was written: all of it is undone
    // in the file, none of it in memory.
    {
        SQLite::Database other(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READWRITE);
        // RAISE(ABORT) fails every update of a Study row, and its message "refused" shows up in
        // the logged error.
        other.exec("CREATE TRIGGER refuse BEFORE UPDATE ON \"Study\" BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    Log::Capture log;
    EXPECT_FALSE(store->saveOrLog("Study"));
    EXPECT_TRUE(log.contains("Failed saving Study: refused"));
    EXPECT_EQ(added->rowId(), 0);
    EXPECT_TRUE(store->hasChanges());
    // No Series row is left, because the whole save is rolled back as one transaction.
    EXPECT_EQ(rowCount("Series"), 0);
    {
        SQLite::Database other(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("DROP TRIGGER refuse");
    }

    // Once the trigger is dropped, the same pending changes save, and the new series is written
    // only once.
    ASSERT_TRUE(store->save());
    EXPECT_FALSE(store->hasChanges());
    EXPECT_NE(added->rowId(), 0);
    auto again = openStore();
    auto s = again->lookForExistingStudy("S");
    EXPECT_EQ(s->title(), "after");
    ASSERT_EQ(s->series().size(), 1u);
    EXPECT_EQ(again->series().size(), 1u);   // written once
}

TEST(RecordStore, WorkerStoreChangesReachTheMainStoreOnRefresh)
{
    auto main = openStore();
    auto kept = main->insertNew<Patient>();
    kept->setPatientId("kept");
    auto gone = main->insertNew<Patient>();
    gone->setPatientId("gone");
    auto goneStudy = main->insertNew<Study>();
    gone->addStudiesObject(goneStudy);
    ASSERT_TRUE(main->save());
    auto local = main->insertNew<RecentSearch>();   // unsaved here: survives the refresh
    local->setKeywords("mine");
    kept->setGender("F");   // an unsaved change to a record the worker changes too
    auto orphan = main->insertNew<Study>();   // unsaved, owned by a patient the worker deletes
    orphan->setStudyId("orphan");
    gone->addStudiesObject(orphan);

    QString workerError;
    // The worker opens its own store on the same file, and nothing in the main store changes until
    // refresh().
    std::thread worker([&] {
        auto store = RecordStore::open(RecordStore::defaultPath(), &workerError);
        if (!store)
            return;
        auto p = store->lookForExistingPatient("kept");
        p->setName("DOE, JANE");
        auto s = store->insertNew<Study>();
        s->setStudyId("from-worker");
        p->addStudiesObject(s);
        store->remove(store->lookForExistingPatient("gone"));
        if (!store->save(&workerError))
            return;
    });
    worker.join();
    ASSERT_TRUE(workerError.isEmpty()) << qPrintable(workerError);

    EXPECT_TRUE(kept->name().isNull());   // nothing seen before refresh
    ASSERT_TRUE(main->refresh());
    // refresh() updates existing objects in place, so pointers held before the refresh stay valid
    // and current.
    EXPECT_EQ(main->lookForExistingPatient("kept"), kept);   // same object, updated in place
    EXPECT_EQ(kept->name(), "DOE, JANE");
    // The main store's unsaved gender survives the refresh alongside the worker's name.
    EXPECT_EQ(kept->gender(), "F");
    ASSERT_EQ(kept->studies().size(), 1u);
    EXPECT_EQ(kept->studies()[0]->studyId(), "from-worker");
    EXPECT_EQ(kept->studies()[0]->owner(), kept);
    EXPECT_EQ(main->lookForExistingStudy("from-worker"), kept->studies()[0]);
    EXPECT_TRUE(gone->isDeleted());
    EXPECT_TRUE(goneStudy->isDeleted());
    // The unsaved `orphan` is deleted because the worker deleted its owner.
    EXPECT_TRUE(orphan->isDeleted());
    EXPECT_FALSE(main->lookForExistingStudy("orphan"));
    EXPECT_EQ(main->patients(), std::vector<PatientPtr>{kept});
    EXPECT_EQ(main->studies().size(), 1u);
    EXPECT_EQ(main->recentSearches(), std::vector<RecentSearchPtr>{local});
    // Changes are still pending after the refresh: the local search and the gender.
    EXPECT_TRUE(main->hasChanges());
    ASSERT_TRUE(main->save());
    // Only the main store's "mine" search was ever saved.
    EXPECT_EQ(rowCount("RecentSearch"), 1);
    auto reopened = openStore();
    auto p = reopened->lookForExistingPatient("kept");
    EXPECT_EQ(p->name(), "DOE, JANE");   // the main store's save kept the worker's change
    EXPECT_EQ(p->gender(), "F");
    EXPECT_EQ(p->studies().size(), 1u);
    reopened.reset();

    // Without a refresh in between, a save writes only what this store changed.
    kept->setAge("40");
    // The second worker changes only ssn, and the main store then saves only its age change. So a
    // save writes the fields this store changed and leaves the rest of the row as it found it.
    std::thread second([&] {
        auto store = RecordStore::open(RecordStore::defaultPath(), &workerError);
        if (store) {
            store->lookForExistingPatient("kept")->setSsn("999");
            store->save(&workerError);
        }
    });
    second.join();
    ASSERT_TRUE(workerError.isEmpty()) << qPrintable(workerError);
    ASSERT_TRUE(main->save());
    auto last = openStore()->lookForExistingPatient("kept");
    EXPECT_EQ(last->ssn(), "999");
    EXPECT_EQ(last->age(), "40");
    EXPECT_EQ(last->name(), "DOE, JANE");
}

namespace {

int userVersion()
{
    SQLite::Database db(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet("PRAGMA user_version").getInt();
}

void setUserVersion(int version)
{
    SQLite::Database db(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA user_version = " + std::to_string(version));
}

// A file written by this build: a patient with one study.
void writeCurrentStore()
{
    auto store = openStore();
    ASSERT_TRUE(store);
    auto patient = store->insertNew<Patient>();
    patient->setPatientId("pat-1");
    auto study = store->insertNew<Study>();
    study->setStudyId("study-1");
    patient->addStudiesObject(study);
    ASSERT_TRUE(store->save());
}

void expectRowsKept(RecordStore &store)
{
    ASSERT_EQ(store.studies().size(), 1u);
    EXPECT_EQ(store.studies().front()->studyId(), "study-1");
    ASSERT_TRUE(store.studies().front()->owner());
    EXPECT_EQ(store.studies().front()->owner()->patientId(), "pat-1");
}

}

// The saves hand the log's checkpoints to a thread of their own: rows reach the store file
// itself once the log passes its first thousand pages, and a burst of saves faster than the
// thread keeps the log bounded all the same.
TEST(StoreCheckpoints, RowsReachTheFileAndTheLogStaysBounded)
{
    const QString path = RecordStore::defaultPath();
    const auto framesInTheFile = [&] {
        // The log's frames a checkpoint has copied into the file: nBackfill of the wal-index
        // (bytes 96-99 of the -shm file, native order, after the two 48-byte headers). A copy
        // of the file alone does not tell: a checkpoint that ran beside a save leaves the
        // pages of that save, page 1 among them, to the next one.
        QFile shm(path + "-shm");
        if (!shm.open(QIODevice::ReadOnly))
            return quint32(0);
        const QByteArray header = shm.read(100);
        quint32 backfilled = 0;
        if (header.size() == 100)
            std::memcpy(&backfilled, header.constData() + 96, sizeof backfilled);
        return backfilled;
    };
    // The log length in frames, assuming 4096-byte pages: each frame is a 24-byte frame header
    // plus one page. Integer division absorbs the log's own file header.
    const auto logPages = [&] { return QFileInfo(path + "-wal").size() / (4096 + 24); };
    auto store = openStore(path);
    ASSERT_TRUE(store);
    const QString title(6000, QLatin1Char('x'));  // a few pages per save
    int saved = 0;
    const auto saveStudy = [&] {
        auto study = store->insertNew<Study>();
        // saved++ gives every study a distinct id.
        study->setStudyId(QString::number(saved++));
        study->setTitle(title);
        return store->save();
    };
    // Saving continues until the log is 100 pages past kPages, so the checkpoint threshold has
    // certainly been crossed.
    while (logPages() < WalCheckpointer::kPages + 100) {
        ASSERT_TRUE(saveStudy());
    }
    // This waits until the checkpointer thread has nothing pending, so the backfill count is read
    // after it has run.
    WalCheckpointer::waitIdle();
    // Without the thread nothing would be copied until the hard limit.
    EXPECT_GE(framesInTheFile(), quint32(WalCheckpointer::kPages / 2));

    qint64 largest = 0;
    // The test saves for four thirds of the hard limit again and records the largest log seen. The
    // log may not exceed the hard limit by more than 10 pages.
    for (int i = 0; i < 4 * WalCheckpointer::kHardLimitPages / 3; ++i) {
        ASSERT_TRUE(saveStudy());
        largest = std::max(largest, logPages());
    }
    EXPECT_LE(largest, WalCheckpointer::kHardLimitPages + 10);
}

TEST(StoreSchema, NewFileIsStampedWithTheNewestVersion)
{
    writeCurrentStore();
    EXPECT_EQ(userVersion(), RecordStore::schemaVersion());
}

TEST(StoreSchema, FileOfABuildBeforeVersioningOpensAndKeepsItsRows)
{
    writeCurrentStore();
    setUserVersion(0);   // what builds before versioning left
    auto store = openStore();
    ASSERT_TRUE(store);
    expectRowsKept(*store);
    // Opening a version-0 file stamps it with the current version.
    EXPECT_EQ(userVersion(), RecordStore::schemaVersion());
}

TEST(StoreSchema, TodaysFileOpensInALaterBuildThroughItsMigrations)
{
    writeCurrentStore();
    // A later build: two more steps, the last one using what the first made.
    QList<RecordStore::Migration> later = RecordStore::migrations();
    // The two extra steps come after the current migrations, so opening today's file runs only
    // these two. The second step reads the table the first one created.
    later << RecordStore::Migration{"CREATE TABLE \"Note\" (id INTEGER PRIMARY KEY, text TEXT)"}
          << RecordStore::Migration{"ALTER TABLE \"Note\" ADD COLUMN \"study\" TEXT",
                                    "INSERT INTO \"Note\" (text, study) SELECT 'migrated', study_id FROM \"Study\""};
    QString error;
    auto store = RecordStore::open(RecordStore::defaultPath(), later, &error);
    ASSERT_TRUE(store) << qPrintable(error);
    expectRowsKept(*store);
    // The version rises by one per step, and Note gets one row from the file's single study.
    EXPECT_EQ(userVersion(), RecordStore::schemaVersion() + 2);
    EXPECT_EQ(rowCount("Note"), 1);
    store.reset();

    // Steps run once: opening again neither repeats them nor fails.
    store = RecordStore::open(RecordStore::defaultPath(), later, &error);
    ASSERT_TRUE(store) << qPrintable(error);
    // The file is already at the newest version, so no step runs again. A repeated CREATE TABLE
    // would have failed the open.
    EXPECT_EQ(rowCount("Note"), 1);
}

TEST(StoreSchema, FileOfANewerBuildIsRefusedUntouched)
{
    writeCurrentStore();
    // A version one past the newest is refused, and both the version and the rows stay as they
    // were.
    setUserVersion(RecordStore::schemaVersion() + 1);
    QString error;
    EXPECT_FALSE(RecordStore::open(RecordStore::defaultPath(), &error));
    EXPECT_TRUE(error.contains("newer")) << qPrintable(error);
    EXPECT_EQ(userVersion(), RecordStore::schemaVersion() + 1);
    EXPECT_EQ(rowCount("Study"), 1);
}

namespace {

// A stand-in for the desktop's secret store.
class FakeKeychain : public Keychain {
public:
    explicit FakeKeychain(bool available) : available(available) {}
    bool isAvailable() override { return available; }
    bool write(const QString &key, const QString &secret) override
    {
        // refuseWrites lets a case model a keychain that is present but fails to write.
        if (refuseWrites)
            return false;
        entries.insert(key, secret);
        return true;
    }
    std::optional<QString> read(const QString &key) override
    {
        // The read counter lets tests check that a password is read from the keychain once and
        // then cached.
        ++reads;
        if (!entries.contains(key))
            return std::nullopt;
        return entries.value(key);
    }
    // Returns true only when an entry with that key existed.
    bool remove(const QString &key) override { return entries.remove(key) > 0; }

    bool available;
    bool refuseWrites = false;
    int reads = 0;
    QMap<QString, QString> entries;
};

QByteArray storedPassword(const QString &accountId)
{
    SQLite::Database db(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement st(db, "SELECT password FROM \"Account\" WHERE account_id = ?");
    st.bind(1, accountId.toStdString());
    // Returns an empty QByteArray when the row is missing or its password column is NULL.
    if (!st.executeStep() || st.getColumn(0).isNull())
        return {};
    return QByteArray(static_cast<const char *>(st.getColumn(0).getBlob()), st.getColumn(0).getBytes());
}

class Secrets : public ::testing::Test {
protected:
    // The variable is cleared so that an "off" set by another test cannot turn the keychain off
    // here. TearDown puts the default keychain back.
    void SetUp() override { qunsetenv("LUMORA_KEYCHAIN"); }
    void TearDown() override { AccountSecrets::setKeychain(nullptr); }

    std::shared_ptr<FakeKeychain> install(bool available)
    {
        // The returned pointer shares the installed object, so the test can inspect and change its
        // entries directly.
        auto keychain = std::make_shared<FakeKeychain>(available);
        AccountSecrets::setKeychain(keychain);
        return keychain;
    }

    const QString password = QStringLiteral("Pa55-word-Zq9!");
    const QString keptInKeychain = QStringLiteral("Account passwords are kept in the desktop secret store");
    const QString keptInBox = QStringLiteral("No desktop secret store; account passwords are sealed with the store key file");
};

}

TEST_F(Secrets, KeychainKeepsThePasswordWhenOneRuns)
{
    auto keychain = install(true);
    Log::Capture log;
    {
        auto store = openStore();
        for (const char *id : {"A", "B"}) {
            auto a = store->insertNew<Account>();
            a->setAccountId(id);
            a->setPassword(password);
        }
        ASSERT_TRUE(store->save());
    }
    const QByteArray stored = storedPassword("A");
    // The column holds "keychain:" followed by the entry key. mid(9) removes that 9-character
    // prefix to get the key.
    EXPECT_TRUE(stored.startsWith("keychain:"));
    EXPECT_FALSE(stored.contains(password.toUtf8()));
    ASSERT_EQ(keychain->entries.size(), 2);
    EXPECT_EQ(keychain->entries.value(QString::fromUtf8(stored.mid(9))), password);
    EXPECT_FALSE(QFileInfo::exists(PasswordBox::keyPath())) << "no key file is needed";
    EXPECT_EQ(log.count(keptInKeychain), 1) << "the choice is logged once";
    EXPECT_EQ(log.count(keptInBox), 0);

    // A later run: read once from the keychain, then from memory.
    AccountSecrets::setKeychain(keychain);
    auto store = openStore();
    const AccountPtr a = store->getAccountForID("A");
    EXPECT_EQ(a->password(), password);
    EXPECT_EQ(a->password(), password);
    // password() was called twice but the keychain was read once, so the second value came from
    // memory.
    EXPECT_EQ(keychain->reads, 1);

    // A new password replaces the entry; removing the account removes it.
    a->setPassword("second");
    EXPECT_EQ(keychain->entries.size(), 2) << "the old entry is gone";
    EXPECT_TRUE(keychain->entries.values().contains("second"));
    store->remove(a);
    ASSERT_TRUE(store->save());
    // Removing account A and saving drops its entry, and B's entry remains.
    EXPECT_EQ(keychain->entries.size(), 1);
    EXPECT_EQ(keychain->entries.values(), QStringList{password});
    // Setting a null password removes B's entry.
    store->getAccountForID("B")->setPassword(QString());
    EXPECT_TRUE(keychain->entries.isEmpty());

    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(password) || line.contains("second")) << line.toStdString();
}

TEST_F(Secrets, WithoutASecretStoreTheBoxAndItsOwnerOnlyKeyFileKeepThePassword)
{
    struct Case { const char *why; bool available; bool off; bool refuses; };
    const Case cases[] = {
        {"no secret store running", false, false, false},
        {"turned off", true, true, false},
        {"the secret store refuses the write", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // "off" in LUMORA_KEYCHAIN turns the keychain off even when one is available.
        if (c.off)
            qputenv("LUMORA_KEYCHAIN", "off");
        else
            qunsetenv("LUMORA_KEYCHAIN");
        auto keychain = install(c.available);
        keychain->refuseWrites = c.refuses;
        Log::Capture log;
        auto store = openStore();
        auto a = store->insertNew<Account>();
        a->setAccountId(c.why);
        a->setPassword(password);
        // The second password replaces the first, and only the latest one opens from the column.
        a->setPassword(password + "2");
        ASSERT_TRUE(store->save());
        const QByteArray stored = storedPassword(c.why);
        EXPECT_FALSE(stored.startsWith("keychain:"));
        EXPECT_EQ(PasswordBox::open(stored), password + "2");
        EXPECT_TRUE(keychain->entries.isEmpty());
        // When the keychain refuses, the keychain choice was already logged because it was
        // available, and the refusal is logged on top. Otherwise the box choice is logged.
        EXPECT_EQ(log.count(c.refuses ? keptInKeychain : keptInBox), 1) << "the choice is logged once";
        if (c.refuses)
            EXPECT_GE(log.count("The desktop secret store refused a password"), 1);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(PasswordBox::keyPath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        for (const QString &line : log.lines())
            EXPECT_FALSE(line.contains(password)) << line.toStdString();
    }
}

TEST_F(Secrets, BoxedPasswordsOfEarlierRunsStillOpenWithAKeychain)
{
    install(false);
    {
        auto store = openStore();
        auto a = store->insertNew<Account>();
        a->setAccountId("A");
        a->setPassword(password);
        ASSERT_TRUE(store->save());
    }
    auto keychain = install(true);
    auto store = openStore();
    EXPECT_EQ(store->getAccountForID("A")->password(), password);
    // The stored value has no "keychain:" prefix, so it opens from the box without any keychain
    // read.
    EXPECT_EQ(keychain->reads, 0);
}

TEST_F(Secrets, AKeychainEntryGoneIsNoPasswordAndSaysWhichAccount)
{
    auto keychain = install(true);
    {
        auto store = openStore();
        auto a = store->insertNew<Account>();
        a->setAccountId("acct-7");
        a->setPassword(password);
        ASSERT_TRUE(store->save());
    }
    keychain->entries.clear();
    AccountSecrets::setKeychain(keychain);   // a later run: nothing cached
    Log::Capture log;
    auto store = openStore();
    // A missing keychain entry gives a null password, and the log names the account but not the
    // password.
    EXPECT_TRUE(store->getAccountForID("acct-7")->password().isNull());
    EXPECT_TRUE(log.contains("Unable to open the stored password of account acct-7"));
}

TEST(DesktopKeychain, ProbeWithoutASessionBusAnswersAtOnce)
{
    // The session bus address points at a path that does not exist, so the probe must report
    // unavailable, on both calls, within ProbeTimeoutMs.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumora-test-bus");
    QElapsedTimer timer;
    timer.start();
    DesktopKeychain keychain;
    EXPECT_FALSE(keychain.isAvailable());
    EXPECT_FALSE(keychain.isAvailable());
    EXPECT_LT(timer.elapsed(), DesktopKeychain::ProbeTimeoutMs);
}

namespace {

StoredMeasurement measurementOn(int instance, const QString &kind, QList<double> coordinates)
{
    StoredMeasurement m;
    m.instance = instance;
    m.kind = kind;
    m.coordinates = std::move(coordinates);
    return m;
}

}

TEST(StoreMeasurements, KeptPerSeriesExactlyAndInOrder)
{
    SeriesPtr first, second;
    std::vector<StoredMeasurement> added;
    {
        auto store = openStore();
        Tree tree(*store, "a");
        first = tree.series;
        second = store->insertNew<Series>();
        second->setSeriesId("other");
        tree.study->addSeriesObject(second);
        ASSERT_TRUE(store->save());
        // The instances are given in the order 2, 1, 3, so comparing with `added` checks that
        // measurements come back in insertion order, not sorted by instance.
        const StoredMeasurement cases[] = {
            measurementOn(2, "length", {10.5, 20.25, 110.5, 20.25}),
            // Fractions that decimal text rounds unless written in full.
            measurementOn(1, "ellipse", {1.0 / 3.0, 2.0 / 3.0, 1e-9, 123456.789012345}),
            measurementOn(3, "angle", {0, 0, -5, 7, 1e6, 2}),
        };
        for (StoredMeasurement m : cases) {
            QString error;
            // Each copy takes the id that addMeasurement returns, which is greater than 0 on
            // success, so the later equality also compares ids.
            m.id = store->addMeasurement(first, m, &error);
            ASSERT_GT(m.id, 0) << qPrintable(error);
            added.push_back(m);
        }
        StoredMeasurement framed = measurementOn(1, "length", {0, 0, 1, 1});
        // Only the second series' measurement has a frame. This checks that the frame round-trips
        // and that the two series' lists stay separate.
        framed.frame = 4;
        ASSERT_GT(store->addMeasurement(second, framed), 0);
    }
    auto store = openStore();
    EXPECT_EQ(store->measurements(store->getCurrentSeries(first->seriesId())), added);
    const auto other = store->measurements(store->getCurrentSeries("other"));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other.front().frame, 4);

    // Measurements are removed by id, and the rest keep their order after reopening.
    ASSERT_TRUE(store->removeMeasurement(added[1].id));
    added.erase(added.begin() + 1);
    auto again = openStore();
    EXPECT_EQ(again->measurements(again->getCurrentSeries(first->seriesId())), added);
}

TEST(StoreMeasurements, TheyGoWithTheirSeries)
{
    auto store = openStore();
    Tree tree(*store, "a");
    ASSERT_TRUE(store->save());
    ASSERT_GT(store->addMeasurement(tree.series, measurementOn(1, "length", {0, 0, 5, 5})), 0);
    EXPECT_EQ(rowCount("Measurement"), 1);
    // Removing the patient reaches the series, and the save removes that series' measurements too.
    store->remove(tree.patient);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(rowCount("Measurement"), 0);
}

TEST(StoreMeasurements, AnUnsavedOrDeletedSeriesTakesNone)
{
    auto store = openStore();
    Tree tree(*store, "a");
    QString error;
    // The tree has not been saved yet, so its series has no row: the add returns 0 and fills in
    // the error. A null series and a deleted, unsaved series also return 0.
    EXPECT_EQ(store->addMeasurement(tree.series, measurementOn(1, "length", {0, 0, 5, 5}), &error), 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(store->measurements(tree.series).empty());
    EXPECT_EQ(store->addMeasurement(nullptr, measurementOn(1, "length", {0, 0, 5, 5})), 0);
    ASSERT_TRUE(store->save());
    store->remove(tree.series);   // deleted, not yet saved
    EXPECT_EQ(store->addMeasurement(tree.series, measurementOn(1, "length", {0, 0, 5, 5})), 0);
    EXPECT_EQ(rowCount("Measurement"), 0);
}

TEST(StoreMeasurements, UnreadableRowsAreSkipped)
{
    {
        auto store = openStore();
        Tree tree(*store, "a");
        ASSERT_TRUE(store->save());
        ASSERT_GT(store->addMeasurement(tree.series, measurementOn(1, "length", {0, 0, 5, 5})), 0);
        ASSERT_GT(store->addMeasurement(tree.series, measurementOn(1, "length", {1, 1, 6, 6})), 0);
    }
    {
        SQLite::Database db(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READWRITE);
        // The first row's coordinates are made unreadable as numbers. measurements() skips that
        // row and keeps the other.
        db.exec("UPDATE \"Measurement\" SET coordinates = '1 2 three' WHERE id = 1");
    }
    auto store = openStore();
    const auto kept = store->measurements(store->series().front());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().coordinates, QList<double>({1, 1, 6, 6}));
}

TEST(StoreSchema, AVersionOneFileGainsTheMeasurementTable)
{
    writeCurrentStore();
    {
        // What a build before measurements left.
        SQLite::Database db(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READWRITE);
        // Dropping the table and setting version 1 leaves a file that opening must bring forward
        // by adding the Measurement table.
        db.exec("DROP TABLE \"Measurement\"");
        db.exec("PRAGMA user_version = 1");
    }
    auto store = openStore();
    ASSERT_TRUE(store);
    expectRowsKept(*store);
    EXPECT_EQ(userVersion(), RecordStore::schemaVersion());
    auto series = store->insertNew<Series>();
    store->studies().front()->addSeriesObject(series);
    ASSERT_TRUE(store->save());
    QString error;
    EXPECT_GT(store->addMeasurement(series, measurementOn(1, "length", {0, 0, 5, 5}), &error), 0) << qPrintable(error);
}

// ---- memory: what is kept offline is not read at open

namespace {

// The peak resident size of the process from now on, over what it is now.
class PeakSince {
public:
    PeakSince()
    {
        // "5" resets the kernel's peak (VmHWM) to the current size.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        // growth() is the peak resident size since the clear, minus this starting size.
        m_start = test::residentBytes();
    }
    qint64 growth() const { return test::peakResidentBytes() - m_start; }

private:
    qint64 m_start = 0;
};

// A store file holding `count` documents of `bytes` each, and a report and a manifest of
// as much per study. Written with SQL (zero-filled values, no journal): fast to make.
void fillStore(const QString &path, int count, int bytes)
{
    {
        // The store is opened first to create the schema and a patient, whose row the SQL inserts
        // below use as owner 1.
        auto store = RecordStore::open(path);
        ASSERT_TRUE(store);
        auto p = store->insertNew<Patient>();
        p->setPatientId(QStringLiteral("P1"));
        ASSERT_TRUE(store->save());
    }
    SQLite::Database db(QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE);
    // Journaling and syncing are switched off only while filling, and the log mode is set back to
    // WAL at the end.
    db.exec("PRAGMA journal_mode = OFF");
    db.exec("PRAGMA synchronous = OFF");
    db.exec("BEGIN");
    SQLite::Statement document(db, "INSERT INTO \"Document\" (owner, document_id, content) VALUES (1, ?, zeroblob(?))");
    SQLite::Statement study(db, "INSERT INTO \"Study\" (owner, study_id, report, manifest) VALUES (1, ?, zeroblob(?), ?)");
    const std::string manifest(size_t(bytes) / 64, 'x');
    for (int i = 0; i < count; ++i) {
        document.bind(1, "doc-" + std::to_string(i));
        document.bind(2, bytes);
        document.exec();
        document.reset();
        // There is one study for every eight documents, so 256 documents give 32 studies.
        if (i % 8 == 0) {
            study.bind(1, "study-" + std::to_string(i));
            study.bind(2, bytes);
            study.bind(3, manifest);
            study.exec();
            study.reset();
        }
    }
    db.exec("COMMIT");
    db.exec("PRAGMA journal_mode = WAL");
}

}

// A gigabyte of document content (and reports besides) costs the open nothing: the store
// opens within 100 MB of what an empty one takes, and a value is read when asked for.
TEST(RecordStoreMemory, AGigabyteOfDocumentsOpensLikeAnEmptyStore)
{
    // Each document is 4 MiB, so 256 of them make 1 GiB.
    constexpr int kBytes = 4 << 20;
    constexpr int kCount = 256;   // 1 GB
    const QString emptyPath = test::home() + QStringLiteral("/empty/Lumora.sqlite");
    // A store with no documents is the baseline that the big store's open is measured against.
    fillStore(emptyPath, 0, kBytes);
    fillStore(RecordStore::defaultPath(), kCount, kBytes);
    ASSERT_GE(QFileInfo(RecordStore::defaultPath()).size(), qint64(kCount) * kBytes);

    qint64 emptyGrowth = 0;
    {
        const PeakSince peak;
        auto empty = RecordStore::open(emptyPath);
        ASSERT_TRUE(empty);
        // The empty store is closed at the end of this block, before the big store is measured.
        emptyGrowth = peak.growth();
    }
    const PeakSince peak;
    QElapsedTimer clock;
    clock.start();
    auto store = RecordStore::open(RecordStore::defaultPath());
    ASSERT_TRUE(store);
    const qint64 took = clock.elapsed();
    const qint64 growth = peak.growth();
    EXPECT_LT(growth, emptyGrowth + (100 << 20)) << "growth " << growth / 1048576 << " MB";
    ASSERT_EQ(store->documents().size(), size_t(kCount));
    RecordProperty("openMs", QString::number(took).toStdString());
    RecordProperty("growthMB", QString::number(growth / 1048576).toStdString());

    // Present without being read; read in full when asked for, and let go again.
    const DocumentPtr d = store->lookForExistingDocument(QStringLiteral("doc-7"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->hasContent());
    EXPECT_EQ(d->content().size(), kBytes);
    const StudyPtr s = store->lookForExistingStudy(QStringLiteral("study-8"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->hasReport());
    EXPECT_EQ(s->report().size(), kBytes);
    EXPECT_EQ(s->manifest().size(), kBytes / 64);
    // After one document, one report and one manifest have been read, the allowance grows by three
    // values of kBytes.
    EXPECT_LT(peak.growth(), emptyGrowth + (100 << 20) + 3 * kBytes);
}

// A large value set in memory is written, then read from the file like any other; another
// store's change reaches this one at refresh().
TEST(RecordStoreMemory, LargeValuesAreWrittenThenReadWhenAskedFor)
{
    auto store = RecordStore::open(RecordStore::defaultPath());
    auto p = store->insertNew<Patient>();
    auto d = store->insertNew<Document>();
    d->setDocumentId(QStringLiteral("d1"));
    d->setOwner(p);
    EXPECT_FALSE(d->hasContent());
    d->setContent(QByteArray("first"));
    EXPECT_TRUE(d->hasContent());
    EXPECT_EQ(d->content(), "first");
    ASSERT_TRUE(store->save());
    EXPECT_EQ(d->content(), "first");   // from the file now

    auto other = RecordStore::open(RecordStore::defaultPath());
    const DocumentPtr same = other->lookForExistingDocument(QStringLiteral("d1"));
    ASSERT_TRUE(same);
    same->setContent(QByteArray("second"));
    ASSERT_TRUE(other->save());
    ASSERT_TRUE(store->refresh());
    // After refresh(), reading content returns the other store's saved value.
    EXPECT_EQ(d->content(), "second");
    // A null QByteArray clears the content. After the other store refreshes, hasContent is false
    // and content() is null.
    d->setContent(QByteArray());
    ASSERT_TRUE(store->save());
    ASSERT_TRUE(other->refresh());
    EXPECT_FALSE(same->hasContent());
    EXPECT_TRUE(same->content().isNull());
}

// Lookups by identifier keep the first match in fetch order as records come, change their
// identifier and go, without walking the records.
TEST(RecordStore, LookupsFollowIdentifiersAsTheyChange)
{
    auto store = RecordStore::open(RecordStore::defaultPath());
    auto a = store->insertNew<Study>();
    a->setStudyId(QStringLiteral("x"));
    auto b = store->insertNew<Study>();
    b->setStudyId(QStringLiteral("x"));
    // Both studies have id "x", and the lookup returns the first one inserted.
    EXPECT_EQ(store->lookForExistingStudy(QStringLiteral("x")), a);
    a->setStudyId(QStringLiteral("y"));
    // Changing a's id updates the index straight away, so "x" now finds b and "y" finds a.
    EXPECT_EQ(store->lookForExistingStudy(QStringLiteral("x")), b);
    EXPECT_EQ(store->lookForExistingStudy(QStringLiteral("y")), a);
    ASSERT_TRUE(store->save());
    store->remove(b);
    // After remove(b), "x" finds nothing even before the save.
    EXPECT_FALSE(store->lookForExistingStudy(QStringLiteral("x")));
    // Dropping the test's reference means the store's copy is the only one left when it saves.
    b.reset();
    ASSERT_TRUE(store->save());
    auto again = RecordStore::open(RecordStore::defaultPath());
    EXPECT_FALSE(again->lookForExistingStudy(QStringLiteral("x")));
    ASSERT_TRUE(again->lookForExistingStudy(QStringLiteral("y")));
    // The study found by "y" after reopening is a's row.
    EXPECT_EQ(again->lookForExistingStudy(QStringLiteral("y"))->rowId(), a->rowId());
}

TEST(RecordStore, AnEmptyIdentifierFindsTheFirstRecordWithoutOne)
{
    auto store = RecordStore::open(RecordStore::defaultPath());
    auto none = store->insertNew<Document>();   // never given one
    auto empty = store->insertNew<Document>();
    empty->setDocumentId(QStringLiteral(""));
    // A null id and an empty id find the same record, the first one without an id, in insertion
    // order.
    EXPECT_EQ(store->lookForExistingDocument(QString()), none);
    EXPECT_EQ(store->lookForExistingDocument(QStringLiteral("")), none);
    none->setDocumentId(QStringLiteral("d"));
    // Once `none` has id "d", the empty id finds `empty`.
    EXPECT_EQ(store->lookForExistingDocument(QStringLiteral("")), empty);
    EXPECT_EQ(store->lookForExistingDocument(QStringLiteral("d")), none);
    ASSERT_TRUE(store->save());
    auto again = RecordStore::open(RecordStore::defaultPath());
    ASSERT_TRUE(again->lookForExistingDocument(QStringLiteral("")));
    EXPECT_EQ(again->lookForExistingDocument(QStringLiteral(""))->rowId(), empty->rowId());
    store->remove(empty);
    // A removed record leaves the index at once.
    EXPECT_FALSE(store->lookForExistingDocument(QStringLiteral("")));
}

TEST(RecordStore, TextIsWrittenAsItsUtf8)
{
    const QChar high(char16_t(0xD800)), low(char16_t(0xDC00));
    const struct {
        const char *what;
        QString text;
    } cases[] = {
        {"ascii", QStringLiteral("CHEST PA")},
        {"accents and a character outside the basic plane", QString::fromUtf8("Th\xc3\xa9r\xc3\xa8se \xf0\x9f\x98\x80")},
        {"a lone high surrogate", QStringLiteral("a") + high + QStringLiteral("b")},
        {"a lone low surrogate at the start", low + QStringLiteral("x")},
        {"a high surrogate at the end", QStringLiteral("x") + high},
        {"an embedded NUL", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")},
        {"empty", QStringLiteral("")},
    };
    auto store = RecordStore::open(RecordStore::defaultPath());
    std::vector<DocumentPtr> documents;
    for (const auto &c : cases) {
        documents.push_back(store->insertNew<Document>());
        documents.back()->setTitle(c.text);
    }
    ASSERT_TRUE(store->save());
    SQLite::Database db(RecordStore::defaultPath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT title FROM \"Document\" WHERE id = ?");
    auto again = RecordStore::open(RecordStore::defaultPath());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        query.reset();
        query.bind(1, int64_t(documents[i]->rowId()));
        ASSERT_TRUE(query.executeStep());
        const SQLite::Column title = query.getColumn(0);
        // The empty title must be written as empty text, not NULL.
        ASSERT_FALSE(title.isNull());
        // The expected bytes come from toUtf8 of the same text, so for unpaired surrogates the
        // check is that the file holds exactly what toUtf8 produces.
        const QByteArray expected = cases[i].text.toUtf8();
        EXPECT_EQ(QByteArray(static_cast<const char *>(title.getBlob()), title.getBytes()), expected);
        // The reopened store's documents are read in row order, and each title equals fromUtf8 of
        // the stored bytes.
        EXPECT_EQ(again->documents()[i]->title(), QString::fromUtf8(expected));
    }
}
