#pragma once

namespace lumora {

class LumoraViewController;

// Plugs every module's panels into the main controller: one function per module, each in
// its own file (ShellPanels.cpp, ...), all called from registerAllPanels().
void registerAllPanels(LumoraViewController &vc);

void registerShellPanels(LumoraViewController &vc);
void registerRecordsPanels(LumoraViewController &vc);
void registerAccountPanels(LumoraViewController &vc);
void registerReportPanels(LumoraViewController &vc);
void registerGridPanels(LumoraViewController &vc);

}
