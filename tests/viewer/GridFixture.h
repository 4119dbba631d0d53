#pragma once
#include "RecordServerForTests.h"
#include "AlertRecorder.h"
#include "RecordServer.h"
#include "TestSupport.h"
#include "accounts/SampleDataInstaller.h"
#include "platform/AlertPresenter.h"
#include "platform/Paths.h"
#include "FakeReachability.h"
#include "platform/Reachability.h"
#include "platform/Settings.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"
#include "viewer/GridView.h"
#include "viewer/ThumbImageView.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace lumora::test {

// The sample CT (archive 1: 40 stored images of 512 x 512 with their thumbnails) in a fresh
// store, a companion record server holding the same studies, and a grid to open on it.
class GridFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Settings::write(Settings::File::User, Settings::userDefaults()));
        QString error;
        store = RecordStore::open(RecordStore::defaultPath(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        network = FakeReachability::install(Reachability::ReachableViaWiFi);
        SampleDataInstaller installer(*store);
        ASSERT_TRUE(installer.installArchive(Paths::resource(SampleDataInstaller::archiveName(1)), 1));
        for (const SeriesPtr &s : store->series())
            series = s;
        ASSERT_TRUE(series);
        ASSERT_EQ(series->instanceCount(), 40);
    }

    void TearDown() override
    {
        grid.reset();
        if (server)
            stopRecordServer(*server);
        Reachability::setBackend(nullptr);
    }

    // The study becomes an online one of an account on a companion server over the samples.
    void goOnline()
    {
        server = startRecordServer(QStringLiteral(LUMORA_VIEWER_TEST_DATA) + QStringLiteral("/samples"), home() + QStringLiteral("/mailbox"));
        ASSERT_FALSE(HasFailure());
        auto account = store->insertNew<Account>();
        account->setAccountId(QStringLiteral("acct-1"));
        account->setName(QStringLiteral("Radiology"));
        account->setServer(server->baseUrl());
        account->setUsername(QStringLiteral("clinician"));
        account->setPassword(QStringLiteral("secret"));
        study()->setSource(QStringLiteral("acct-1"));
        study()->setAccount(account);
        ASSERT_TRUE(store->save());
    }

    // Keeps images 1..stored (records and files) of a series said to hold `total`.
    void keep(int stored, int total)
    {
        for (const InstancePtr &instance : series->instances()) {
            if (instance->instanceId() <= stored)
                continue;
            QFile::remove(RecordFiles::absolute(instance->filePath()));
            QFile::remove(RecordFiles::absolute(instance->thumbnail()));
            store->remove(instance);
        }
        series->setNumSeriesRelatedInstance(QString::number(total));
        series->setDownloadComplete(stored >= total);
        ASSERT_TRUE(store->save());
    }

    StudyPtr study() const { return series->owner(); }

    QString imageFile(int n) const
    {
        return RecordFiles::absolute(RecordFiles::imagePath(study()->studyId(), series->seriesId(), n));
    }

    // Images the server sent (requests turned away for credentials do not count).
    int imagesServed() const
    {
        int n = 0;
        for (const auto &r : server->requests())
            n += r.target.contains(QStringLiteral("RetrieveImage")) && r.status == 200 ? 1 : 0;
        return n;
    }

    // Opens the grid as the main controller does and waits until its cells are placed.
    GridView *open(Orientation orientation = Orientation::Portrait, bool expectBuilt = true)
    {
        grid = std::make_unique<GridView>(*store, alerts, [this](const QString &viewed) {
            spaceTests << viewed;
            return enoughSpace;
        });
        grid->setSeriesID(series->seriesId());
        grid->setOrientation(orientation);
        grid->resize(fullScreenSize(orientation));
        QSignalSpy built(grid.get(), &GridView::gridBuilt);
        grid->viewWillAppear();
        grid->show();
        if (expectBuilt && !built.wait(10000))
            ADD_FAILURE() << "the grid was not built";
        return grid.get();
    }

    bool waitForThumbnails(int count, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] {
            int shown = 0;
            for (ThumbImageView *cell : grid->thumbViewsArray())
                shown += cell->hasThumbnail() ? 1 : 0;
            return shown == count;
        }, timeoutMs);
    }

    std::unique_ptr<RecordStore> store;
    std::shared_ptr<FakeReachability> network;
    SeriesPtr series;
    std::unique_ptr<recordserver::RecordServer> server;
    AlertRecorder alerts;
    bool enoughSpace = true;
    QStringList spaceTests;
    std::unique_ptr<GridView> grid;
};

}
