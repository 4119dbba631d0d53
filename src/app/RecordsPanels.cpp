// The records screen: the record sources panel at the root of the split container's master
// side (with the record lists it opens), and the filters panel.
#include "app/LumoraViewController.h"
#include "app/MasterDetailSplitController.h"
#include "app/NavigationStack.h"
#include "app/Panels.h"
#include "platform/RecordButton.h"
#include "records/FiltersView.h"
#include "records/PatientSearchMasterController.h"
#include "records/SeriesView.h"

namespace lumora {

void registerRecordsPanels(LumoraViewController &vc)
{
    using VC = LumoraViewController;
    // Uses the split's store, falling back to the controller's store; when neither has one, the
    // master side gets the placeholder in place of the sources panel.
    vc.setMasterRootFactory([&vc](MasterDetailSplitController &split) -> QWidget * {
        RecordStore *store = split.managedObjectContext() ? split.managedObjectContext() : vc.managedObjectContext();
        if (!store)
            return MasterDetailSplitController::makeRecordSourcesPlaceholder(split);
        RecordsScreen screen;
        // These callbacks capture the split by reference, so the sources panel can drive the
        // split's master and detail stacks without holding the split itself.
        screen.pushToMaster = [&split](QWidget *panel) { split.pushToMasterController(panel); };
        screen.masterControllers = [&split] { return split.master()->viewControllers(); };
        screen.pushToDetail = [&split](QWidget *panel) { split.pushToDetailController(panel); };
        screen.detailToRoot = [&split] { split.detail()->popToRoot(); };
        screen.recordCell = [&split](RecordButton *button) { split.onRecordCell(button); };
        // Builds a new series panel on each call, with each of its requests (filters, stack, grid,
        // report, header, save, downloads) routed to the main controller.
        screen.makeDetail = [&vc, store]() -> QWidget * {
            auto *series = new SeriesView(*store, &vc);
            QObject::connect(series, &SeriesView::onFilters, &vc, &VC::onFilters);
            QObject::connect(series, &SeriesView::openStack, &vc, &VC::onSeries);
            QObject::connect(series, &SeriesView::openGrid, &vc, &VC::onGridView);
            QObject::connect(series, &SeriesView::openReport, &vc, &VC::onRadiologyReport);
            QObject::connect(series, &SeriesView::openHeader, &vc, &VC::onSeriesHeader);
            QObject::connect(series, &SeriesView::saveDICOM, &vc, &VC::saveDICOM);
            QObject::connect(series, &SeriesView::showDownloadManager, &vc, &VC::showDownloadManager);
            QObject::connect(series, &SeriesView::downloadRadReport, &vc, &VC::downloadRadReport);
            return series;
        };
        auto *sources = new PatientSearchMasterController(*store, &vc, std::move(screen));
        QObject::connect(sources, &PatientSearchMasterController::onAccountManagement, &vc, &VC::onAccountManagement);
        QObject::connect(sources, &PatientSearchMasterController::onRequestDemo, &vc, &VC::onRequestDemo);
        QObject::connect(sources, &PatientSearchMasterController::onStorageManagement, &vc, &VC::onStorageManagement);
        QObject::connect(sources, &PatientSearchMasterController::onFilters, &vc, &VC::onFilters);
        return sources;
    });
    // The filters panel ignores its argument; closing and applying are both handled by the main
    // controller.
    vc.registerPanel(VC::Filters, [&vc](const QVariant &) -> QWidget * {
        auto *filters = new FiltersView;
        QObject::connect(filters, &FiltersView::closeFilters, &vc, &VC::onCloseFilters);
        QObject::connect(filters, &FiltersView::applyFilters, &vc, &VC::onApplyFilters);
        return filters;
    });
}

}
