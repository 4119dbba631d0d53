/*
 * Converts between Measurement and the store's StoredMeasurement and keeps the open series'
 * measurements in memory. open() has to come first: it sets the series that add() stores under and
 * reloads the list. add() and remove() change the memory list and the store together, while
 * onSlice, find and all read memory only.
 */
#include "viewer/MeasurementBook.h"

#include "platform/Log.h"
#include "store/RecordStore.h"

#include <algorithm>

namespace lumora {

namespace {

// Points are flattened to x, y pairs and the kind is stored by name.
StoredMeasurement stored(const Measurement &m)
{
    StoredMeasurement s;
    s.id = m.id;
    s.instance = m.instance;
    s.frame = m.frame;
    s.kind = Measurement::kindName(m.kind);
    for (const QPointF &p : m.points)
        s.coordinates << p.x() << p.y();
    return s;
}

std::optional<Measurement> measurement(const StoredMeasurement &s)
{
    const std::optional<Measurement::Kind> kind = Measurement::kindOfName(s.kind);
    // Rows with an unknown kind name are rejected, and so are rows whose coordinate count does not
    // match that kind; an angle needs exactly 6 numbers.
    if (!kind || s.coordinates.size() != 2 * Measurement::pointCount(*kind))
        return std::nullopt;
    Measurement m;
    m.id = s.id;
    m.kind = *kind;
    m.instance = s.instance;
    m.frame = s.frame;
    for (qsizetype i = 0; i + 1 < s.coordinates.size(); i += 2)
        m.points << QPointF(s.coordinates[i], s.coordinates[i + 1]);
    return m;
}

}

void MeasurementBook::open(const SeriesPtr &series)
{
    m_series = series;
    m_all.clear();
    if (!series)
        return;
    QString error;
    // Each row that converts is kept; a failure reported through error is logged only after the
    // loop.
    for (const StoredMeasurement &s : m_store.measurements(series, &error)) {
        if (const std::optional<Measurement> m = measurement(s))
            m_all.push_back(*m);
        else
            LOG(QStringLiteral("Skipping measurement %1: unknown kind or wrong number of points"), s.id);
    }
    if (!error.isEmpty())
        LOG(QStringLiteral("Failed reading measurements: %1"), error);
}

std::vector<Measurement> MeasurementBook::onSlice(int instance, int frame) const
{
    std::vector<Measurement> out;
    std::copy_if(m_all.begin(), m_all.end(), std::back_inserter(out),
                 [&](const Measurement &m) { return m.instance == instance && m.frame == frame; });
    return out;
}

const Measurement *MeasurementBook::find(qint64 id) const
{
    const auto it = std::find_if(m_all.begin(), m_all.end(), [id](const Measurement &m) { return m.id == id; });
    return it == m_all.end() ? nullptr : &*it;
}

Measurement MeasurementBook::add(Measurement m)
{
    QString error;
    m.id = m_store.addMeasurement(m_series, stored(m), &error);
    // An id of 0 means the store did not take the measurement. It then gets -1, -2 and so on.
    // m_unstored is never reset by open(), so these ids stay negative and unique and never collide
    // with the store's ids.
    if (m.id == 0) {
        LOG(QStringLiteral("Failed saving Measurement: %1"), error);
        m.id = --m_unstored;
    }
    m_all.push_back(m);
    return m;
}

bool MeasurementBook::remove(qint64 id)
{
    const auto it = std::find_if(m_all.begin(), m_all.end(), [id](const Measurement &m) { return m.id == id; });
    if (it == m_all.end())
        return false;
    m_all.erase(it);
    QString error;
    // The entry leaves memory before the store is asked, so a failed delete still removes it from
    // this opening. Negative ids never reached the store and are not sent.
    if (id > 0 && !m_store.removeMeasurement(id, &error))
        LOG(QStringLiteral("Failed deleting Measurement %1: %2"), id, error);
    return true;
}

}
