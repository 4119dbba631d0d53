#pragma once
#include <QPointer>
#include <memory>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace Ui {
class FiltersView;
}

namespace lumora {

class ClinicalDRView;
class ElidedLabel;
class BodyPartView;
class ModalitiesView;

// The filter panel: the switch and the three filters of "FilterSettings.plist". Rows show
// what is stored at the moment they are drawn; each filter opens its list over the panel.
class FiltersView : public QWidget {
    Q_OBJECT
public:
    explicit FiltersView(QWidget *parent = nullptr);
    ~FiltersView() override;

    QCheckBox *filtersSwitch() const { return m_switch; }
    // The filter label of row `row` of section 1.
    QLabel *filterLabel(int row) const;
    QWidget *openList() const { return m_list; }

    // Taps on section 1: 0 date range, 1 modalities, 2 body part.
    void didSelectRow(int section, int row);

public slots:
    void reloadData();
    void onFiltersEnabled(bool on);
    void updateRange();
    void onClinicalDRViewDone();
    void updateBodyPart();
    void onBodyPartViewDone();
    void onModalitiesViewDone();

signals:
    void closeFilters();
    void applyFilters();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showList(QWidget *list);
    void closeList();

    std::unique_ptr<Ui::FiltersView> ui;
    QCheckBox *m_switch = nullptr;
    QList<ElidedLabel *> m_filterLabels;
    // The filter rows, named "title: value" for assistive technology.
    QList<QPushButton *> m_filterRows;
    QStringList m_filterTitles;
    QPointer<QWidget> m_list;
};

}
