// The thumbnail grid of a series.
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "platform/Log.h"
#include "viewer/GridView.h"

namespace lumora {

void registerGridPanels(LumoraViewController &vc)
{
    using VC = LumoraViewController;
    // Each opening builds a new GridView for the series id passed in as a string. Without a record
    // store it logs and returns null, so no panel is made.
    vc.registerPanel(VC::Grid, [&vc](const QVariant &seriesId) -> QWidget * {
        RecordStore *store = vc.managedObjectContext();
        if (!store) {
            LOG(QStringLiteral("No record store for the grid view"));
            return nullptr;
        }
        auto *grid = new GridView(*store, vc, viewerSpaceTest(vc));
        grid->setSeriesID(seriesId.toString());
        QObject::connect(grid, &GridView::backRequested, &vc, &VC::onGridViewBack);
        QObject::connect(grid, &GridView::stackRequested, &vc, &VC::onStackVue);
        QObject::connect(grid, &GridView::thumbnailTapped, &vc, &VC::onThumbImageView);
        return grid;
    });
}

}
