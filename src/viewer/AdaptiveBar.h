#pragma once
#include <QPointer>
#include <QWidget>
#include <vector>

class QAbstractButton;
class QMenu;
class QPushButton;

namespace lumora {

// A bar of buttons that fits any width: text beside the icons where there is room, icons
// alone where there is not, and what still does not fit in a "More" menu, lowest priority
// first. Buttons keep their accessible names and show their words as tooltips, so nothing
// is ever cut. Leading buttons sit at the left, trailing ones at the right.
class AdaptiveBar : public QWidget {
    Q_OBJECT
public:
    enum class Side { Leading, Trailing };
    enum class Mode { Text, Icons };

    explicit AdaptiveBar(QWidget *parent = nullptr);

    // A bar button as every panel makes them: named for tests and the accessibility tree,
    // never taking the keyboard focus from the panel's keys.
    static QPushButton *button(const QString &text, const QString &accessibleName, const QString &objectName,
                               QWidget *parent, bool checkable = false);

    // `icon` names a picture; a button without one keeps its words in every mode.
    // A higher `priority` stays on the bar longer.
    void addButton(QAbstractButton *button, Side side, int priority, const QString &icon = {});
    // A button the bar leaves out altogether (not in More either), or takes back.
    void setButtonShown(QAbstractButton *button, bool shown);
    // A widget of fixed look (a title) that takes what the buttons leave, between the sides.
    void setCentre(QWidget *centre);

    Mode mode() const { return m_mode; }
    QPushButton *moreButton() const { return m_more; }
    QMenu *moreMenu() const { return m_moreMenu; }
    // The buttons in the More menu now, in bar order.
    QList<QAbstractButton *> overflow() const;
    // The words of a button as given, whatever the mode shows.
    QString words(const QAbstractButton *button) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Item {
        QPointer<QAbstractButton> button;
        Side side;
        int priority;
        QString icon;
        QString words;
        bool inMenu = false;
        bool wanted = true;
    };

    void relayout();
    void apply(Mode mode);
    int widthOf(const Item &item) const;
    int needed(const std::vector<Item *> &shown, bool withMore) const;
    void fillMoreMenu();
    // The sizes the buttons ask for now; a layout request that changes none is our own echo.
    QList<QSize> wishes() const;

    std::vector<Item> m_items;
    QPointer<QWidget> m_centre;
    QPushButton *m_more;
    QMenu *m_moreMenu;
    Mode m_mode = Mode::Text;
    bool m_laying = false;
    QList<QSize> m_laidWishes;
};

}
