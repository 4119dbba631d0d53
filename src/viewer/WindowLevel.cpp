/*
 * Works out window/level values and renderings apart from any widget: the preset menu from the
 * header and the CT table, the DICOM linear function, and a 65536-entry table built from a window
 * and a sample range. fillLut evaluates the function once per 16-bit sample, and apply then only
 * looks pixels up. A new window therefore costs one table fill and one pass over the image,
 * independent of the file. spanning and dragged give the windows that min-max and a drag start
 * from or move to.
 */
#include "viewer/WindowLevel.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace lumora::windowlevel {

namespace {

// Rounds to tenths before testing for a whole number, so 399.96 prints as 400 and 40.25 as 40.3.
QString number(double v)
{
    const double tenths = std::round(v * 10) / 10;
    if (tenths == std::round(tenths))
        return QString::number(qint64(std::llround(tenths)));
    return QString::number(tenths, 'f', 1);
}

// Multi-valued header text ("40\\400") as its values.
QStringList values(const QVariantMap &header, const QString &key)
{
    const QString text = header.value(key).toString().trimmed();
    // Without this, splitting an empty string would yield one empty value instead of none.
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\\'));
}

}

QString text(const Window &window)
{
    return QStringLiteral("W %1 L %2").arg(number(window.width), number(window.center));
}

const std::vector<Choice> &ctPresets()
{
    static const std::vector<Choice> presets = {
        {QStringLiteral("Brain"), Window{40, 80}},
        {QStringLiteral("Subdural"), Window{75, 215}},
        {QStringLiteral("Stroke"), Window{40, 40}},
        {QStringLiteral("Soft tissue"), Window{40, 400}},
        {QStringLiteral("Lung"), Window{-600, 1500}},
        {QStringLiteral("Mediastinum"), Window{50, 350}},
        {QStringLiteral("Liver"), Window{90, 150}},
        {QStringLiteral("Bone"), Window{480, 2500}},
    };
    return presets;
}

std::vector<Choice> fileWindows(const QVariantMap &header)
{
    const QStringList centers = values(header, QStringLiteral("WindowCenter"));
    const QStringList widths = values(header, QStringLiteral("WindowWidth"));
    const QStringList explanations = values(header, QStringLiteral("WindowCenterWidthExplanation"));
    std::vector<Choice> out;
    // Values beyond the shorter of the two lists have no partner and are dropped.
    const qsizetype pairs = std::min(centers.size(), widths.size());
    for (qsizetype i = 0; i < pairs; ++i) {
        bool centerOk = false, widthOk = false;
        const double center = centers[i].trimmed().toDouble(&centerOk);
        const double width = widths[i].trimmed().toDouble(&widthOk);
        // !(width >= 1) also rejects a width that reads as NaN.
        if (!centerOk || !widthOk || !std::isfinite(center) || !(width >= 1))
            continue;
        QString name = explanations.value(i).trimmed();
        if (name.isEmpty())
            name = QStringLiteral("File window %1").arg(i + 1);
        out.push_back({name, Window{center, width}, true});
    }
    return out;
}

std::vector<Choice> choices(const QVariantMap &header)
{
    // Min-max comes first, so it is entry 1 for both the menu and the number keys.
    std::vector<Choice> out{{MinMaxName, std::nullopt}};
    const std::vector<Choice> file = fileWindows(header);
    out.insert(out.end(), file.begin(), file.end());
    if (header.value(QStringLiteral("Modality")).toString().trimmed() == QLatin1String("CT"))
        out.insert(out.end(), ctPresets().begin(), ctPresets().end());
    return out;
}

// For example, 0 and 4095 give center 2048 and width 4096. Equal ends give width 1.
Window spanning(double low, double high)
{
    // DICOM's window of 2^n centred on 2^(n-1) spans 0 .. 2^n - 1: the same + 1 here.
    return Window{(low + high + 1) / 2, std::max(1.0, high - low + 1)};
}

namespace {

// DICOM's linear function with its borders and slope worked out once.
class Linear {
public:
    // Window 40/400 gives middle 39.5 and width1 399, with black up to -160 and white above 239. A
    // value of 40 gives about 127.82, and adding 0.5 then truncating gives 128. Width 1 gives a
    // zero gradient and equal borders, so the function becomes a step at middle with no division.
    explicit Linear(const Window &window)
    {
        const double width1 = std::max(1.0, window.width) - 1;
        const double middle = window.center - 0.5;
        m_left = middle - width1 / 2;
        m_right = middle + width1 / 2;
        m_gradient = width1 > 0 ? 255 / width1 : 0;
        m_offset = 127.5 - middle * m_gradient;
    }
    int operator()(double value) const
    {
        if (value <= m_left)
            return 0;
        if (value > m_right)
            return 255;
        // Non-negative here, so adding a half and truncating rounds to nearest.
        return std::min(255, int(value * m_gradient + m_offset + 0.5));
    }

private:
    double m_left, m_right, m_gradient, m_offset;
};

}

int output(double value, const Window &window) { return Linear(window)(value); }

void fillLut(Lut &lut, const Window &window, const SampleRange &range)
{
    const Linear linear(window);
    // Sample s stands for low + s * step. A negative rendering reads the mirrored sample's value
    // and inverts the output, so the picture stays negative.
    const double step = (range.high - range.low) / 65535.0;
    for (int s = 0; s < 65536; ++s) {
        const int sample = range.negative ? 65535 - s : s;
        const int shown = linear(range.low + step * sample);
        lut[size_t(s)] = uchar(range.negative ? 255 - shown : shown);
    }
}

QImage apply(const QImage &grey16, const Lut &lut)
{
    if (grey16.format() != QImage::Format_Grayscale16)
        return {};
    QImage out(grey16.size(), QImage::Format_Grayscale8);
    // Null when the output image cannot be allocated.
    if (out.isNull())
        return {};
    const int width = grey16.width();
    for (int y = 0; y < grey16.height(); ++y) {
        // Each row is fetched by its own scan line because rows may be padded. Every quint16 stays
        // within the table's 65536 entries.
        const auto *in = reinterpret_cast<const quint16 *>(grey16.constScanLine(y));
        uchar *to = out.scanLine(y);
        for (int x = 0; x < width; ++x)
            to[x] = lut[in[x]];
    }
    return out;
}

Window dragged(const Window &from, QPointF delta, const SampleRange &range)
{
    // A range of 0..4095 gives a step of about 4, so a delta of (10, -5) widens the window by 40
    // and raises the center by 20. Screen y grows downward, so an upward drag has a negative y.
    const double step = std::max(1.0, std::abs(range.high - range.low)) / 1024.0;
    return Window{from.center - delta.y() * step, std::max(1.0, from.width + delta.x() * step)};
}

}
