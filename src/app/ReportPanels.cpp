// The radiology report panel (full screen, over the records screen or the stack viewer).
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "records/RadiologyReportView.h"

namespace lumora {

void registerReportPanels(LumoraViewController &vc)
{
    using VC = LumoraViewController;
    vc.registerPanel(VC::RadiologyReport, [&vc](const QVariant &studyId) -> QWidget * {
        RecordStore *store = vc.managedObjectContext();
        if (!store)
            return nullptr;
        auto *report = new RadiologyReportView(*store, &vc);
        QObject::connect(report, &RadiologyReportView::closeRadiologyReport, &vc, &VC::onCloseRadiologyReport);
        report->showReport(studyId.toString());
        return report;
    });
}

}
