#pragma once
#include <QPushButton>
#include <QString>

namespace lumora {

// A button that carries a record id and a position; panels hand records to the main
// controller and to each other with it.
class RecordButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QString sRecordId READ sRecordId WRITE setSRecordId)
    Q_PROPERTY(int tag READ tag WRITE setTag)
public:
    explicit RecordButton(QWidget *parent = nullptr) : QPushButton(parent) {}
    RecordButton(const QString &text, QWidget *parent = nullptr) : QPushButton(text, parent) {}

    QString sRecordId() const { return m_recordId; }
    void setSRecordId(const QString &id) { m_recordId = id; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

private:
    QString m_recordId;
    int m_tag = 0;
};

}
