#pragma once
#include "store/Records.h"
#include "viewer/Measurement.h"

#include <vector>

namespace lumora {

class RecordStore;

// The measurements of the series open in the viewer, kept in the store as they are drawn
// and deleted. A measurement the store cannot take stays for this opening (logged) under
// a negative id.
class MeasurementBook {
public:
    explicit MeasurementBook(RecordStore &store) : m_store(store) {}

    // Loads the series' measurements; none for a null series.
    void open(const SeriesPtr &series);
    const SeriesPtr &series() const { return m_series; }
    const std::vector<Measurement> &all() const { return m_all; }
    std::vector<Measurement> onSlice(int instance, int frame) const;
    const Measurement *find(qint64 id) const;

    // Stores `m` (complete) and returns it with its id.
    Measurement add(Measurement m);
    // False for an unknown id; an id the store fails to delete is gone from this opening
    // anyway (logged).
    bool remove(qint64 id);

private:
    RecordStore &m_store;
    SeriesPtr m_series;
    std::vector<Measurement> m_all;
    qint64 m_unstored = 0;
};

}
