/*
 * Runs each module's panel registration in a fixed order, shell first and grid last.
 */
#include "app/Panels.h"

namespace lumora {

void registerAllPanels(LumoraViewController &vc)
{
    registerShellPanels(vc);
    registerRecordsPanels(vc);
    registerAccountPanels(vc);
    registerReportPanels(vc);
    registerDownloadPanels(vc);
    registerViewerPanels(vc);
    registerGridPanels(vc);
}

}
