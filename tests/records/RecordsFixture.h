/*
 * Base fixture for the records tests. SetUp resets the user and filter settings files to their
 * defaults and opens the record store at its default path. The helpers insert accounts, patients,
 * studies and documents into that store, linking each record to its owner from both sides. Tests
 * call save() after inserting and before building views that read the store.
 */
#pragma once
#include "platform/Settings.h"
#include "store/RecordStore.h"

#include <gtest/gtest.h>
#include <memory>

namespace lumora::test {

// A fresh store with both settings files at their defaults, and helpers that add records
// the way the ingest leaves them.
class RecordsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on stale
        // settings or without a store.
        ASSERT_TRUE(Settings::write(Settings::File::User, Settings::userDefaults()));
        ASSERT_TRUE(Settings::write(Settings::File::Filter, Settings::filterDefaults()));
        QString error;
        // error receives the reason when open fails, and it is streamed into the failure message.
        store = RecordStore::open(RecordStore::defaultPath(), &error);
        ASSERT_TRUE(store) << error.toStdString();
    }

    AccountPtr account(const QString &id, const QString &name, const QString &server = QStringLiteral("http://127.0.0.1:1"))
    {
        auto a = store->insertNew<Account>();
        a->setAccountId(id);
        a->setName(name);
        a->setServer(server);
        a->setUsername(QStringLiteral("user"));
        a->setPassword(QStringLiteral("secret"));
        return a;
    }

    PatientPtr patient(const QString &id, const QString &name, const QString &ssn = QString())
    {
        auto p = store->insertNew<Patient>();
        p->setPatientId(id);
        p->setName(name);
        p->setSsn(ssn);
        return p;
    }

    StudyPtr study(const PatientPtr &owner, const QString &id, const QString &source, const QString &date,
                   const QString &title = QStringLiteral("CT CHEST"), const QString &subtitle = QStringLiteral("CT"))
    {
        auto s = store->insertNew<Study>();
        s->setStudyId(id);
        s->setSource(source);
        s->setDate(date);
        // The clinical date is parsed from the MM/dd/yyyy text at midnight; for example,
        // 02/01/2020 gives 1 February 2020 00:00. Text in another format yields an invalid date.
        s->setClinicalDate(QDateTime(QDate::fromString(date, QStringLiteral("MM/dd/yyyy")), QTime(0, 0)));
        s->setTitle(title);
        s->setSubtitle(subtitle);
        // Starts at "0"; ListPanel raises it to 40 so that stored instances can fall short of it.
        s->setInstanceCount(QStringLiteral("0"));
        s->setOwner(owner);
        owner->addStudiesObject(s);
        return s;
    }

    DocumentPtr document(const PatientPtr &owner, const QString &id, const QString &source, const QString &date)
    {
        auto d = store->insertNew<Document>();
        d->setDocumentId(id);
        d->setSource(source);
        d->setDate(date);
        d->setTitle(QStringLiteral("Discharge summary"));
        d->setOwner(owner);
        owner->addDocumentsObject(d);
        return d;
    }

    // The ASSERT ends only save() itself, not the calling test, though the failure is still
    // recorded.
    void save() { ASSERT_TRUE(store->save()); }

    std::unique_ptr<RecordStore> store;
};

}
