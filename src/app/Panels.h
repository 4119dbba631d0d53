#pragma once
#include <QString>
#include <functional>

namespace lumora {

class LumoraViewController;

// Plugs every module's panels into the main controller: one function per module, each in
// its own file (ShellPanels.cpp, ...), all called from registerAllPanels().
void registerAllPanels(LumoraViewController &vc);

void registerShellPanels(LumoraViewController &vc);
void registerRecordsPanels(LumoraViewController &vc);
void registerAccountPanels(LumoraViewController &vc);
void registerReportPanels(LumoraViewController &vc);
void registerDownloadPanels(LumoraViewController &vc);
void registerViewerPanels(LumoraViewController &vc);
void registerGridPanels(LumoraViewController &vc);

// The free-space test of the stack viewer's and the grid's own fetches: it spares the viewed
// series' study besides the download queue's.
std::function<bool(const QString &viewedSeriesId)> viewerSpaceTest(LumoraViewController &vc);

}
