#pragma once
#include <QList>
#include <QWidget>

class QLabel;

namespace lumora {

// One row of the sort menu: the picture of one order.
class SortMenuCell : public QWidget {
    Q_OBJECT
public:
    explicit SortMenuCell(int sortType, QWidget *parent = nullptr);
    int sortType() const { return m_sortType; }
    QLabel *sortImage() const { return m_sortImage; }

signals:
    void tapped(int sortType);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_sortType;
    QLabel *m_sortImage;
};

// The order-by popover of the record list (155 x 108): the three orders other than the
// current one, ascending. It does not close itself.
class SortMenuView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kPopoverSize{155, 108};
    static constexpr int kRowHeight = 36;

    explicit SortMenuView(QWidget *parent = nullptr);
    // The current order, before the menu is shown (32 when never given).
    void sortBy(int code);
    QList<SortMenuCell *> rows() const { return m_rows; }
    void didSelectRow(int row);

signals:
    void updateSortBy(int code);

private:
    void rebuild();
    int m_current = 32;
    QList<SortMenuCell *> m_rows;
};

}
