#pragma once
#include "accounts/CardPanel.h"

#include <QVariantList>

class QPushButton;
class QTableWidget;

namespace lumora {

// The demo patients of the demo gateway's "RetrieveDemoPatients" reply, one 26-point row
// each (name, MRN, gender, date of birth, record count); choosing one searches the demo
// account for it.
class DemoPatientsView : public CardPanel {
    Q_OBJECT
public:
    explicit DemoPatientsView(const QVariantList &patients, QWidget *parent = nullptr);

    QVariantList patientsArray() const { return m_patients; }
    QTableWidget *table() const { return m_table; }
    QPushButton *closeButton() const { return m_close; }
    static constexpr int kRowHeight = 26;

    // The texts of one row: "PatientName", "MRN", "Gender", "DOB", "RecordCount" in decimal.
    static QStringList rowTexts(const QVariant &patient);

public slots:
    void selectRow(int row);

signals:
    void closeDemoPatients();
    void selectedPatient(const QString &patientName);

private:
    QVariantList m_patients;
    QTableWidget *m_table;
    QPushButton *m_close;
};

}
