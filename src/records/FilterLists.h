#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace lumora {

// A single-choice list over "FilterSettings.plist": each row one text of a choice list, a
// check mark on the stored one; a tap stores the row's text and reports the choice.
class ChoiceListView : public QWidget {
    Q_OBJECT
public:
    ChoiceListView(const QString &resourceName, const QString &settingKey, const QString &fallback,
                   const QString &title, QWidget *parent = nullptr);

    QListWidget *table() const { return m_table; }
    // The stored value, or the fallback when the settings file cannot be read.
    QString storedValue() const;
    // Redraws the rows from what is stored now.
    void reloadData();
    // The row's tap.
    void didSelectRow(int row);

signals:
    void chosen();

private:
    QString m_key;
    QString m_fallback;
    QStringList m_rows;
    QListWidget *m_table;
};

// The date range list ("DateRanges.plist", "DateRange").
class ClinicalDRView : public ChoiceListView {
    Q_OBJECT
public:
    explicit ClinicalDRView(QWidget *parent = nullptr);
signals:
    void updateRange();
};

// The body part list ("BodyParts.plist", "BodyPart").
class BodyPartView : public ChoiceListView {
    Q_OBJECT
public:
    explicit BodyPartView(QWidget *parent = nullptr);
signals:
    void updateBodyPart();
};

// The multiple-choice modality list: marks kept in memory until the done action stores
// them joined by "," in row order ("Any" when none is marked).
class ModalitiesView : public QWidget {
    Q_OBJECT
public:
    explicit ModalitiesView(QWidget *parent = nullptr);

    QListWidget *table() const { return m_table; }
    bool isMarked(int row) const;
    QString joinedMarks() const;
    void didSelectRow(int row);

public slots:
    void onClearAll();
    // Stores the marks and reports that the list goes away.
    void onDone();

signals:
    void modalitiesViewDone();

private:
    QStringList m_rows;
    QList<bool> m_marks;
    QListWidget *m_table;
};

}
