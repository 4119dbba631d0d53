#pragma once
#include <QSize>

namespace lumora {

enum class Orientation { Portrait, Landscape };

// Full-screen size of a panel: 768 x 1004 in portrait, 1024 x 754 in landscape.
inline QSize fullScreenSize(Orientation o)
{
    return o == Orientation::Portrait ? QSize(768, 1004) : QSize(1024, 754);
}

// Events the main controller passes to the panels it shows. A panel opts in by inheriting
// this next to QWidget; every function has a do-nothing default.
class PanelEvents {
public:
    virtual ~PanelEvents() = default;
    virtual void setOrientation(Orientation) {}
    virtual void willRotateToInterfaceOrientation(Orientation) {}
    virtual void didRotateFromInterfaceOrientation(Orientation) {}
    virtual void viewWillAppear() {}
    virtual void viewWillDisappear() {}
};

}
