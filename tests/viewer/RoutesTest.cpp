// The main controller's routes into and out of the grid.
#include "GridFixture.h"

#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "platform/PanelRoles.h"
#include "platform/RecordButton.h"
#include "viewer/ThumbImageView.h"

#include <QPointer>

using namespace lumora;

namespace {

// Stands in for the stack viewer: remembers where it was told to start.
class StackProbe : public QWidget, public StackRole {
public:
    // The controller's factory hands over a QVariant id; it is kept as text so the tests can
    // compare it with the series id they opened.
    explicit StackProbe(QString seriesId) : seriesId(std::move(seriesId)) {}
    // Each call is appended in order, so an empty list means the viewer was opened without being
    // told any position, and a list of one shows exactly one was named.
    void makeIndex(int position) override { positions << position; }
    void stopPlay() override {}
    QVariantMap dicomDictionary() const override { return {}; }
    QString seriesId;
    QList<int> positions;
};

// Each test gets a fresh controller over the fixture's store, with the real download and grid
// panels and a StackProbe for the stack viewer, shown and exposed before the test body runs.
class Routes : public test::GridFixture {
protected:
    void SetUp() override
    {
        GridFixture::SetUp();
        // Built only after GridFixture::SetUp, since the controller is handed store.get() and
        // needs the store to exist.
        vc = std::make_unique<LumoraViewController>(store.get());
        registerDownloadPanels(*vc);
        registerGridPanels(*vc);
        // The Stack factory builds a StackProbe from the id it is given, which is what lets
        // stack() cast the open panel back and read what it received.
        vc->registerPanel(LumoraViewController::Stack,
                          [](const QVariant &id) -> QWidget * { return new StackProbe(id.toString()); });
        vc->show();
        // Waiting for exposure gives the panels real sizes before any layout is checked; a fatal
        // failure here skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(vc.get()));
    }
    void TearDown() override
    {
        // The controller, which holds store.get(), is destroyed before the fixture's own teardown
        // runs.
        vc.reset();
        GridFixture::TearDown();
    }

    GridView *openGrid()
    {
        // A QPointer, so a grid deleted before the return reads as null instead of dangling.
        QPointer<GridView> view;
        // Only for this opening: the handler writes to this frame.
        const QMetaObject::Connection watch = QObject::connect(vc.get(), &LumoraViewController::panelOpened, vc.get(),
                                                               [&](int code, QWidget *panel) {
            // Other panels opened along the way are ignored; only the Grid code captures the
            // panel.
            if (code == LumoraViewController::Grid)
                view = qobject_cast<GridView *>(panel);
        });
        vc->onGridView(series->seriesId());
        // Disconnected at once, while the captured view is still in scope.
        QObject::disconnect(watch);
        // No grid panel opened: the test fails here and a null pointer is returned, which callers
        // stop on with ASSERT_TRUE.
        EXPECT_TRUE(view);
        // The spy is only made when no cells exist yet; if the grid was built already, gridBuilt
        // fired before any spy could see it and waiting would time out.
        if (view && view->thumbViewsArray().isEmpty()) {
            QSignalSpy built(view.data(), &GridView::gridBuilt);
            EXPECT_TRUE(built.wait(10000));
        }
        return view;
    }

    // dynamic_cast yields null when no Stack panel is open, which the tests read as "the stack
    // viewer was not opened".
    StackProbe *stack() const { return dynamic_cast<StackProbe *>(vc->panel(LumoraViewController::Stack)); }

    std::unique_ptr<LumoraViewController> vc;
};

TEST_F(Routes, SeriesRowOpensTheGridOfThatSeries)
{
    GridView *view = openGrid();
    ASSERT_TRUE(view);
    EXPECT_EQ(vc->currentView(), LumoraViewController::Grid);
    EXPECT_EQ(view->seriesId(), series->seriesId());
    // One cell per image of the fixture series, which has 40 (the thumbnails' names read "of 40").
    EXPECT_EQ(view->thumbViewsArray().size(), 40);
    // The portrait full-screen size the grid panel is given.
    EXPECT_EQ(view->size(), QSize(768, 1004));
}

// Image 8 sits at position 7: tapping it opens the stack viewer at slice 8.
TEST_F(Routes, TappedThumbnailOpensTheStackViewerAtItsPosition)
{
    GridView *view = openGrid();
    ASSERT_TRUE(view);
    // The tap makes the controller drop the grid, so the raw pointer must not be used after it;
    // the guard reports the deletion.
    QPointer<GridView> guard(view);
    ThumbImageView *eighth = view->cellAt(7);
    // Positions are counted from 0, accessible names from 1: position 7 is image 8.
    EXPECT_EQ(eighth->button()->accessibleName(), "Image 8 of 40");
    QTest::mouseClick(eighth->button(), Qt::LeftButton);
    EXPECT_EQ(vc->currentView(), LumoraViewController::Stack);
    ASSERT_TRUE(stack());
    EXPECT_EQ(stack()->seriesId, series->seriesId());
    // Exactly one position is passed on, and it is the zero-based one.
    EXPECT_EQ(stack()->positions, QList<int>({7}));
    EXPECT_FALSE(vc->isOpen(LumoraViewController::Grid));
    // The grid may be deleted later rather than at once, so the check waits up to 2 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 2000)) << "the grid is dropped";
}

TEST_F(Routes, BarButtonsLeaveTheGrid)
{
    // Each case opens a fresh grid, presses one bar button and checks which view the controller
    // shows afterwards.
    struct Case {
        const char *name;
        bool stackButton;
        int view;
    } cases[] = {
        {"stack button", true, LumoraViewController::Stack},
        {"back to the series list", false, LumoraViewController::Home},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GridView *view = openGrid();
        ASSERT_TRUE(view);
        // The two buttons have different types, so one side of the conditional is cast to QWidget
        // * to give both the same type.
        QTest::mouseClick(c.stackButton ? static_cast<QWidget *>(view->stackButton()) : view->backButton(), Qt::LeftButton);
        EXPECT_EQ(vc->currentView(), c.view);
        EXPECT_FALSE(vc->isOpen(LumoraViewController::Grid));
        if (c.stackButton) {
            ASSERT_TRUE(stack());
            EXPECT_EQ(stack()->seriesId, series->seriesId());
            // The stack button names no slice, unlike a tapped thumbnail.
            EXPECT_TRUE(stack()->positions.isEmpty());
            // Leaves the stack viewer before the next case opens a grid again.
            vc->onStackViewBack();
        }
    }
}

// A series without images opens the header panel over its first stored object.
TEST_F(Routes, ASeriesWithoutImagesOpensTheHeaderOfItsFirstObject)
{
    QVariantMap listed;
    // Registered in the test itself so the dictionary the controller passes to the header panel
    // can be captured through the reference.
    vc->registerPanel(LumoraViewController::DicomHeader, [&listed](const QVariant &dict) -> QWidget * {
        listed = dict.toMap();
        return new QWidget;
    });
    vc->onSeriesHeader(series->seriesId());
    EXPECT_EQ(vc->currentView(), LumoraViewController::DicomHeader);
    // The header is shown directly; no stack viewer is opened on the way.
    EXPECT_FALSE(stack());
    // The first stored object is the one with instance number 1.
    EXPECT_EQ(listed.value("InstanceNumber").toString(), "1");
    EXPECT_FALSE(listed.value("Modality").toString().isEmpty());
}

TEST_F(Routes, RotationReachesTheGrid)
{
    GridView *view = openGrid();
    ASSERT_TRUE(view);
    // All thumbnails are waited for first, up to 20 s, so the rotation is measured on a finished
    // grid.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (ThumbImageView *cell : view->thumbViewsArray())
            if (!cell->hasThumbnail())
                return false;
        return true;
    }, 20000));
    vc->setOrientation(Orientation::Landscape);
    EXPECT_EQ(view->size(), QSize(1024, 754));
    // With 5 equal columns of width w, 4w = 768 gives w = 192; 5 × 192 = 960 leaves 64 of 1024, 32
    // each side, so the fifth cell of the top row sits at 32 + 768.
    EXPECT_EQ(view->cellAt(4)->pos(), QPoint(32 + 768, 0)) << "5 columns, centred";
}

}
