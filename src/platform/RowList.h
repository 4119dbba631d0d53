#pragma once
#include <QList>
#include <QScrollArea>

class QVBoxLayout;

namespace lumora {

// A scrolling column of row widgets as wide as the list. Unlike the item widgets of a list
// view, each row and the buttons in it are children that assistive technology reaches. Every
// row is a widget, so it suits the short lists of the records screen.
class RowList : public QScrollArea {
    Q_OBJECT
public:
    explicit RowList(QWidget *parent = nullptr);

    int count() const { return int(m_rows.size()); }
    QWidget *row(int index) const { return index >= 0 && index < m_rows.size() ? m_rows[index] : nullptr; }
    template <class Row>
    Row *rowAs(int index) const
    {
        return qobject_cast<Row *>(row(index));
    }
    int indexOf(const QWidget *row) const;
    void append(QWidget *row);
    // Drops every row; a row whose button is being handled goes once that is done.
    void clear();
    void ensureRowVisible(int index);

private:
    QWidget *m_contents;
    QVBoxLayout *m_layout;
    QList<QWidget *> m_rows;
};

}
