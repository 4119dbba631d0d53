#pragma once
#include "platform/Orientation.h"
#include "viewer/SeriesLink.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

class QBoxLayout;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace lumora {

class AdaptiveBar;
class VantiroScrollView;
class WindowTool;

// A series the comparison can show: its title and its stored files in stepping order.
struct CompareSeries {
    QString title;
    QStringList files;
};

// Two series side by side (beside each other in landscape, one over the other in portrait):
// stepping one steps the other to the slice nearest the same place in the patient when their
// slices are parallel (by index otherwise), zoom and pan and the window follow from one side
// to the other (each link a toggle), and each side draws the line where the other's slice
// cuts it.
class CompareView : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    // `candidates[0]` is the series of the stack viewer, shown on the left; the others can
    // be picked for the right (the first of them at the start).
    explicit CompareView(QList<CompareSeries> candidates, QWidget *parent = nullptr);
    ~CompareView() override;

    void setOrientation(Orientation) override {}
    void willRotateToInterfaceOrientation(Orientation) override {}
    void didRotateFromInterfaceOrientation(Orientation) override {}
    void viewWillAppear() override {}
    void viewWillDisappear() override {}

    // The right side shows candidate `candidate` (from 1).
    void setSecond(int candidate);
    void showSlice(int side, int index);
    void step(int side, int steps) { showSlice(side, index(side) + steps); }
    int index(int side) const { return m_index[side]; }
    int count(int side) const;
    const SeriesLink &link() const { return *m_link; }
    // The reference line drawn on a side now, in canvas coordinates; none when not drawn.
    std::optional<QLineF> shownReferenceLine(int side) const;

    VantiroScrollView *canvas(int side) const { return m_canvas[side]; }
    QSlider *slider(int side) const { return m_slider[side]; }
    QComboBox *secondBox() const { return m_second; }
    QPushButton *linkScrollButton() const { return m_linkScroll; }
    QPushButton *linkZoomButton() const { return m_linkZoom; }
    QPushButton *linkWindowButton() const { return m_linkWindow; }
    WindowTool *windowTool(int side) const { return m_windowTool[side]; }
    AdaptiveBar *navBar() const { return m_navBar; }

signals:
    void onCloseCompare();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void arrange();
    void follow(int side);
    void writeTitle(int side);

    QList<CompareSeries> m_candidates;
    std::unique_ptr<SeriesLink> m_link;
    QStringList m_files[2];
    int m_index[2] = {0, 0};
    int m_focus = 0;
    bool m_following = false;
    AdaptiveBar *m_navBar = nullptr;
    QPushButton *m_linkScroll = nullptr;
    QPushButton *m_linkZoom = nullptr;
    QPushButton *m_linkWindow = nullptr;
    QPushButton *m_windowButton = nullptr;
    QComboBox *m_second = nullptr;
    QWidget *m_pane[2] = {};
    QLabel *m_title[2] = {};
    VantiroScrollView *m_canvas[2] = {};
    QWidget *m_overlay[2] = {};
    QSlider *m_slider[2] = {};
    WindowTool *m_windowTool[2] = {};
    QBoxLayout *m_panes = nullptr;
};

}

Q_DECLARE_METATYPE(lumora::CompareSeries)
