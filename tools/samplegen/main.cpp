// lumora-samplegen: writes the synthetic sample studies (and their archives) and a demo
// library for the record server. Every value is made here; nothing is read from elsewhere.
//
//   lumora-samplegen [--archives] DIR   PictoraLocalSamples-1.zip .. -3.zip into DIR
//   lumora-samplegen --studies DIR      the three sample studies unpacked into DIR/1 .. DIR/3
//   lumora-samplegen --library DIR      demo library (layout in docs/dicom.md)
//   lumora-samplegen --archive-documents DIR  the library's reports (SR) and PDFs as DICOM
//   lumora-samplegen --ct-series DIR N  one CT series of N 512 x 512 images (benchmarks)
//   lumora-samplegen --mpr-phantom DIR  the reformat phantom (MprPhantom.h)
//   lumora-samplegen --codec-images DIR  originals and encoder inputs of the JPEG 2000 tests
//   lumora-samplegen --wrap ORIGINAL OUT TRANSFER_SYNTAX PHOTOMETRIC CODESTREAM...
//                                        ORIGINAL with its pixels as those codestreams
//   lumora-samplegen --charset-name OUT TERM TEXT  a name written in a character set

#include "ArchiveDocuments.h"
#include "CharsetNames.h"
#include "CodecImages.h"
#include "MprPhantom.h"
#include "Phantom.h"
#include "SampleWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// ---- phantoms -------------------------------------------------------------------------

struct Part {
    // The ellipsoid's own value is replaced in makeStack by looking up `tissue` in the plan's
    // table. This lets one shape list serve the CT, MR and radiograph contrasts.
    Ellipsoid shape;   // value unused; tissue picks it
    const char *tissue;
};

using Tissues = QMap<QString, double>;

// Tissue values per contrast: CT in Hounsfield units, the others in stored grey levels. Every
// table has the same keys, so any phantom works with any table, and makeStack takes "air" as the
// background.
const Tissues kCT = {{"air", -1000}, {"fat", -100}, {"soft", 40}, {"muscle", 50}, {"brain", 35},
                     {"white", 28}, {"csf", 6}, {"bone", 900}, {"lung", -850}, {"blood", 180},
                     {"liver", 60}, {"kidney", 150}, {"lesion", 65}, {"eye", 15}, {"disc", 80}};
const Tissues kT2 = {{"air", 0}, {"fat", 900}, {"soft", 500}, {"muscle", 350}, {"brain", 700},
                     {"white", 550}, {"csf", 1400}, {"bone", 80}, {"lung", 30}, {"blood", 150},
                     {"liver", 400}, {"kidney", 900}, {"lesion", 1100}, {"eye", 1300}, {"disc", 1000}};
const Tissues kT1 = {{"air", 0}, {"fat", 1200}, {"soft", 600}, {"muscle", 500}, {"brain", 600},
                     {"white", 750}, {"csf", 200}, {"bone", 100}, {"lung", 20}, {"blood", 300},
                     {"liver", 700}, {"kidney", 500}, {"lesion", 500}, {"eye", 300}, {"disc", 450}};
const Tissues kXR = {{"air", 150}, {"fat", 900}, {"soft", 1300}, {"muscle", 1400}, {"brain", 1300},
                     {"white", 1300}, {"csf", 1300}, {"bone", 3300}, {"lung", 450}, {"blood", 1400},
                     {"liver", 1500}, {"kidney", 1400}, {"lesion", 1600}, {"eye", 1300}, {"disc", 1500}};

// Gives only the shape; the 0 value is replaced by the tissue lookup in makeStack.
Ellipsoid E(double cx, double cy, double cz, double ax, double ay, double az)
{
    return {cx, cy, cz, ax, ay, az, 0};
}

// Listed outermost first, each shape painting over the ones before. The 80 x 103 x 96 mm soft
// shell comes first, then bone 5 mm smaller, then brain 6 mm smaller again, so bone shows only as
// the rim between them.
const std::vector<Part> kHead = {
    {E(0, 0, 0, 80, 103, 96), "soft"},      {E(0, 0, 0, 75, 98, 92), "bone"},
    {E(0, 0, 2, 69, 92, 86), "brain"},      {E(0, 0, 10, 52, 72, 60), "white"},
    {E(-10, -5, 15, 7, 26, 16), "csf"},     {E(10, -5, 15, 7, 26, 16), "csf"},
    {E(0, 5, 0, 2.5, 10, 8), "csf"},        {E(22, -30, 25, 8, 8, 8), "lesion"},
    {E(-32, -80, -40, 12, 12, 12), "eye"},  {E(32, -80, -40, 12, 12, 12), "eye"},
    {E(0, -75, -55, 12, 12, 10), "air"},
};
// Trunk shapes reach 400 mm either way along the head-foot axis, past every slice range used here,
// so each axial slice cuts them.
const std::vector<Part> kChest = {
    {E(0, 0, 0, 165, 115, 400), "fat"},     {E(0, 0, 0, 155, 105, 400), "muscle"},
    {E(-80, 5, 20, 58, 80, 170), "lung"},   {E(80, 5, 20, 58, 80, 170), "lung"},
    {E(15, -25, -30, 55, 50, 60), "soft"},  {E(0, 72, 0, 18, 18, 400), "bone"},
    {E(-12, 40, 0, 12, 12, 400), "blood"},  {E(50, -10, 60, 9, 9, 9), "lesion"},
};
const std::vector<Part> kAbdomen = {
    {E(0, 0, 0, 175, 125, 400), "fat"},     {E(0, 0, 0, 150, 105, 400), "muscle"},
    {E(0, 0, 0, 140, 95, 400), "soft"},     {E(-65, 0, 20, 80, 70, 90), "liver"},
    {E(-70, 55, -20, 25, 35, 50), "kidney"}, {E(70, 55, -20, 25, 35, 50), "kidney"},
    {E(0, 72, 0, 20, 20, 400), "bone"},     {E(-10, 42, 0, 12, 12, 400), "blood"},
    {E(-50, -20, 30, 14, 14, 14), "lesion"},
};
// Two long bones meet near z = 0 with a thin disc between them, and a small bone sits in front at
// y = -45.
const std::vector<Part> kKnee = {
    {E(0, 0, 0, 75, 70, 300), "fat"},       {E(0, 0, 0, 65, 60, 300), "muscle"},
    {E(0, 0, 70, 24, 24, 90), "bone"},      {E(0, 0, -72, 26, 24, 80), "bone"},
    {E(0, 0, -1, 30, 26, 4), "disc"},       {E(0, -45, 5, 18, 6, 20), "bone"},
};
// Six vertebral bodies centred at z = -125, -75, -25, 25, 75 and 125, each with a thin disc 25 mm
// above it. They sit inside a fat and muscle trunk, with a column of fluid at y = 45.
std::vector<Part> spine()
{
    std::vector<Part> parts = {{E(0, 0, 0, 170, 120, 400), "fat"}, {E(0, 0, 0, 150, 100, 400), "muscle"},
                               {E(0, 45, 0, 10, 8, 400), "csf"}};
    for (int k = 0; k < 6; ++k) {
        const double z = -125 + 50 * k;
        parts.push_back({E(0, 20, z, 24, 20, 19), "bone"});
        parts.push_back({E(0, 20, z + 25, 22, 18, 5), "disc"});
    }
    return parts;
}
// A palm with four fingers at x = -33, -11, 11 and 33 mm, each a soft sleeve over two bones, then
// a thumb at x = -62 and a wrist bone at z = -72.
std::vector<Part> hand()
{
    std::vector<Part> parts = {{E(0, 0, -20, 45, 15, 55), "soft"}};
    for (int f = 0; f < 4; ++f) {
        const double x = -33 + 22 * f;
        parts.push_back({E(x, 0, 75, 9, 9, 45), "soft"});
        parts.push_back({E(x, 0, 75, 4, 4, 42), "bone"});
        parts.push_back({E(x, 0, -15, 4, 4, 38), "bone"});
    }
    parts.push_back({E(-62, 0, 20, 9, 9, 35), "soft"});
    parts.push_back({E(-62, 0, 20, 4, 4, 32), "bone"});
    parts.push_back({E(0, 0, -72, 40, 12, 14), "bone"});
    return parts;
}

// ---- image stacks ---------------------------------------------------------------------

enum class Orientation { Axial, Sagittal, Coronal };

// Everything makeStack needs for one series: phantom and contrast, the slice plane, the geometry
// in millimetres, and how stored values are made.
struct StackPlan {
    std::vector<Part> phantom;
    Tissues tissues;
    Orientation orientation = Orientation::Axial;
    // Pixels per side; the images are square.
    int size = 256;
    double pixelSpacing = 1.0;
    int count = 1;
    // Slice i lies at firstLocation + i * step along the axis normal to the chosen plane.
    double firstLocation = 0;
    double step = 5;
    double thickness = 5;
    double noise = 0;        // amplitude in output units
    // Base seed; slice i uses seed + i.
    uint32_t seed = 1;
    bool ct = false;         // HU + 1024 stored signed, rescale -1024
    // Ignored for CT, which always stores 16 bits.
    int bitsStored = 12;
    double windowCenter = 0, windowWidth = 0;
};

// Turns a plan into one image per slice. Tissue values are bound to the shapes once; then each
// slice samples the phantom on its plane and converts the values to stored samples. SOP instance
// UIDs come from uidBase plus the instance number, so rebuilding from the same plan gives the same
// UIDs.
std::vector<ImageInfo> makeStack(const StackPlan &plan, const QString &sopClass, const QString &uidBase)
{
    std::vector<Ellipsoid> phantom;
    for (const Part &p : plan.phantom) {
        Ellipsoid e = p.shape;
        e.value = plan.tissues.value(QString::fromLatin1(p.tissue));
        phantom.push_back(e);
    }
    const double background = plan.tissues.value("air");
    // Half the field of view, used to centre the plane on the patient origin: 512 pixels at 0.5 mm
    // give 128 mm.
    const double half = plan.size * plan.pixelSpacing / 2.0;
    // Largest unsigned sample for non-CT images: 12 bits give 4095.
    const int maxStored = (1 << plan.bitsStored) - 1;
    std::vector<ImageInfo> images;
    for (int i = 0; i < plan.count; ++i) {
        const double loc = plan.firstLocation + i * plan.step;
        Plane plane{};
        plane.spacing = plan.pixelSpacing;
        plane.columns = plane.rows = plan.size;
        ImageInfo img;
        // Axial planes lie at z = loc; moving right goes +x and moving down goes +y. Sagittal
        // planes lie at x = loc and coronal planes at y = loc. Both start at z = half and go down
        // in z row by row, so the top row is at the head end.
        switch (plan.orientation) {
        case Orientation::Axial:
            plane = {{-half, -half, loc}, {1, 0, 0}, {0, 1, 0}, plan.pixelSpacing, plan.size, plan.size};
            img.imageType = "ORIGINAL\\PRIMARY\\AXIAL";
            break;
        case Orientation::Sagittal:
            plane = {{loc, -half, half}, {0, 1, 0}, {0, 0, -1}, plan.pixelSpacing, plan.size, plan.size};
            img.imageType = "ORIGINAL\\PRIMARY\\OTHER";
            break;
        case Orientation::Coronal:
            plane = {{-half, loc, half}, {1, 0, 0}, {0, 0, -1}, plan.pixelSpacing, plan.size, plan.size};
            img.imageType = "ORIGINAL\\PRIMARY\\OTHER";
            break;
        }
        // Values here are still in the tissue table's units, before noise and conversion.
        const std::vector<double> values = samplePhantom(phantom, plane, background);
        img.sopClass = sopClass;
        img.sopInstance = uidFor(uidBase + "/image/" + QString::number(i + 1));
        img.instanceNumber = i + 1;
        img.rows = img.columns = plan.size;
        img.pixelSpacing = plan.pixelSpacing;
        img.sliceThickness = plan.thickness;
        // A single image carries no spacing between slices, and a negative step still gives a
        // positive spacing.
        img.spacingBetweenSlices = plan.count > 1 ? std::abs(plan.step) : 0;
        img.hasPosition = true;
        // The plane's origin and axes become Image Position and Image Orientation, so the written
        // geometry matches the sampled positions exactly.
        std::copy(plane.origin, plane.origin + 3, img.position);
        std::copy(plane.u, plane.u + 3, img.orientation);
        std::copy(plane.v, plane.v + 3, img.orientation + 3);
        img.hasSliceLocation = true;
        img.sliceLocation = loc;
        img.bitsStored = plan.ct ? 16 : plan.bitsStored;
        img.pixelSigned = plan.ct;
        img.windowCenter = plan.windowCenter;
        img.windowWidth = plan.windowWidth;
        if (plan.ct) {
            img.hasRescale = true;
            img.rescaleSlope = 1;
            img.rescaleIntercept = -1024;
            img.rescaleType = "HU";
        }
        img.grey.resize(values.size());
        for (size_t k = 0; k < values.size(); ++k) {
            double v = values[k];
            // Noise is added only where a value differs from the background. Pixels equal to air
            // stay flat, including an "air" shape inside the phantom. The seed changes with the
            // slice index, so each slice gets its own pattern.
            if (plan.noise > 0 && v != background)
                v += plan.noise * pixelNoise(plan.seed + uint32_t(i), int(k));
            if (plan.ct) {
                // CT values are clamped to -1024 to 3071 HU and shifted up by 1024, so 40 HU is
                // stored as 1064; the rescale intercept of -1024 maps it back.
                const long stored = std::lround(std::clamp(v, -1024.0, 3071.0) + 1024);
                img.grey[k] = uint16_t(int16_t(stored));
            } else {
                // Other contrasts store the rounded magnitude, clamped to the stored bit range, so
                // noise that takes a value below zero is folded back by abs.
                img.grey[k] = uint16_t(std::clamp<long>(std::lround(std::abs(v)), 0, maxStored));
            }
        }
        images.push_back(std::move(img));
    }
    return images;
}

// One ultrasound picture: where the vessel lies, how wide it is, how strong its flow shows,
// and its speckle (a persistent pattern, part of it changing with `driftSeed`).
struct UltrasoundScene {
    // Column of the vessel's centre in pixels; its row is fixed at 250 in ultrasoundPixels.
    double vesselX = 300;
    // Vertical semi-axis of the vessel ellipse in pixels; the horizontal one is fixed at 70.
    double vesselHalfHeight = 26;
    // Scales the colour strength: 1 gives full red or blue at the vessel centre.
    double flow = 1.0;
    uint32_t speckleSeed = 77;
    // Seed of the changing part of the speckle, used only when drift is above 0.
    uint32_t driftSeed = 0;
    double drift = 0;   // share of the speckle that changes
};

constexpr int kUltrasoundWidth = 640, kUltrasoundHeight = 480;

// A grey speckle sector with a vessel and its colour flow map, appended to `rgb`.
void ultrasoundPixels(const UltrasoundScene &scene, std::vector<uint8_t> &rgb)
{
    const int w = kUltrasoundWidth, h = kUltrasoundHeight;
    // Pixels are appended after whatever rgb already holds, so repeated calls build a multi-frame
    // buffer one frame after another.
    const size_t start = rgb.size();
    rgb.resize(start + size_t(w) * h * 3, 0);
    // The sector fans down from an apex at (320, 30) and covers radii 40 to 440 pixels. It spans
    // angles up to 0.62 radians either side of straight down, since atan2(dx, dy) measures from
    // the downward direction.
    const double apexX = 320, apexY = 30, maxAngle = 0.62;
    const double vx = scene.vesselX, vy = 250, va = 70, vb = scene.vesselHalfHeight;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double dx = x - apexX, dy = y - apexY;
            const double r = std::sqrt(dx * dx + dy * dy);
            const double angle = std::atan2(dx, dy);
            uint8_t *px = &rgb[start + (size_t(y) * w + x) * 3];
            if (r < 40 || r > 440 || std::abs(angle) > maxAngle) {
                // Outside the sector only the grey bar is drawn. Its grey falls linearly from 255
                // at row 60 to 0 at row 419.
                if (x >= 600 && x < 612 && y >= 60 && y < 420) {   // grey bar
                    const uint8_t g = uint8_t(255 - (y - 60) * 255 / 359);
                    px[0] = px[1] = px[2] = g;
                }
                continue;
            }
            // Echo brightness bands with depth and is 50 higher beyond radius 330. The vessel
            // lumen is nearly black at 8.
            double base = 70 + 40 * std::sin(r / 23.0) + (r > 330 ? 50 : 0);
            const double ex = (x - vx) / va, ey = (y - vy) / vb;
            const bool vessel = ex * ex + ey * ey <= 1.0;
            if (vessel)
                base = 8;
            double noise = pixelNoise(scene.speckleSeed, y * w + x);
            // Blends a fixed speckle pattern with a changing one: with drift 0.25, three quarters
            // of each pixel's noise stays the same from frame to frame.
            if (scene.drift > 0)
                noise = (1 - scene.drift) * noise + scene.drift * pixelNoise(scene.driftSeed, y * w + x);
            const double speckle = 0.55 + 0.45 * noise;
            // Speckle scales by 0.1 to 1 and depth attenuation by 1.2 - r/900 (e.g. 0.71 at r =
            // 440) before the value is clamped to a byte.
            const uint8_t g = uint8_t(std::clamp(base * speckle * (1.2 - r / 900.0), 0.0, 255.0));
            px[0] = px[1] = px[2] = g;
            // Colour covers only the inner part of the vessel, where the normalised radius squared
            // is at most 0.8, leaving a dark grey rim. Flow is strongest at the centre and falls
            // to 0.2 of scene.flow at that edge. The upper half is red and the lower half blue.
            if (vessel && ex * ex + ey * ey <= 0.8) {
                const double flow = scene.flow * (1.0 - (ex * ex + ey * ey));
                if (ey < 0) {
                    px[0] = uint8_t(120 + 135 * flow);
                    px[1] = uint8_t(40 * flow);
                    px[2] = 0;
                } else {
                    px[0] = 0;
                    px[1] = uint8_t(60 * flow);
                    px[2] = uint8_t(120 + 135 * flow);
                }
            }
        }
    }
}

// Shared header of every ultrasound image. Pixel spacing 0 keeps Pixel Spacing out of the file,
// and filling rgb makes writeDicom write 8-bit colour.
ImageInfo ultrasoundImage(int instance, const QString &uidBase)
{
    ImageInfo img;
    img.sopClass = UID_UltrasoundImageStorage;
    img.sopInstance = uidFor(uidBase + "/image/" + QString::number(instance));
    img.instanceNumber = instance;
    img.rows = kUltrasoundHeight;
    img.columns = kUltrasoundWidth;
    img.pixelSpacing = 0;
    img.photometric = "RGB";
    img.imageType = "ORIGINAL\\PRIMARY\\ABDOMINAL";
    return img;
}

// Still ultrasound image `frame` (from 0): the vessel a little further along each time.
ImageInfo ultrasoundFrame(int frame, const QString &uidBase)
{
    // Instance numbers start at 1. Each still moves the vessel 12 pixels right and has its own
    // speckle seed, so frames 0 to 3 place it at columns 300 to 336.
    ImageInfo img = ultrasoundImage(frame + 1, uidBase);
    UltrasoundScene scene;
    scene.vesselX = 300 + 12 * frame;
    scene.speckleSeed = uint32_t(77 + frame);
    ultrasoundPixels(scene, img.rgb);
    return img;
}

// A cine loop of one heart beat: the vessel widens and its flow brightens and fades, over a
// speckle that mostly stays, as a probe held still sees it.
ImageInfo ultrasoundCine(int instance, int frames, double frameTimeMs, const QString &uidBase)
{
    ImageInfo img = ultrasoundImage(instance, uidBase);
    img.sopClass = UID_UltrasoundMultiframeImageStorage;
    img.frames = frames;
    img.frameTime = frameTimeMs;
    for (int f = 0; f < frames; ++f) {
        // One sine period over the loop. Frame 0 is at rest. A quarter of the way through, the
        // vessel reaches half-height 32 and full flow; three quarters through, it narrows to 20
        // and flow drops to 0.2.
        const double beat = std::sin(2 * M_PI * f / frames);
        UltrasoundScene scene;
        scene.vesselX = 330;
        scene.vesselHalfHeight = 26 + 6 * beat;
        scene.flow = 0.6 + 0.4 * beat;
        // All frames share the speckle seed; only the drift seed changes per frame.
        scene.speckleSeed = 301;
        scene.driftSeed = uint32_t(400 + f);
        scene.drift = 0.25;
        ultrasoundPixels(scene, img.rgb);
    }
    return img;
}

// ---- studies --------------------------------------------------------------------------

struct Series {
    SeriesInfo info;
    std::vector<ImageInfo> images;
};

// The report holds the finished text written as report.txt; series keep their images in instance
// order.
struct Study {
    Patient patient;
    StudyInfo info;
    // Written into the manifest as the study's modalities and used in its document description.
    QString modalities;
    std::vector<Series> series;
    QString report;
};

// Every series of a study shares one frame of reference UID, derived from the study UID. MR series
// get repetition and echo times chosen by whether the description contains "T1": 550 and 12 if it
// does, 4000 and 98 otherwise.
SeriesInfo seriesInfo(const QString &uid, int number, const QString &modality, const QString &description,
                      const QString &bodyPart, const StudyInfo &study, const QString &time)
{
    SeriesInfo s;
    s.uid = uid;
    s.number = number;
    s.modality = modality;
    s.description = description;
    s.bodyPart = bodyPart;
    s.date = study.date;
    s.time = time;
    s.frameOfReference = uidFor(study.uid + "/frame");
    if (modality == "MR") {
        s.repetitionTime = description.contains("T1") ? "550" : "4000";
        s.echoTime = description.contains("T1") ? "12" : "98";
    }
    return s;
}

QString isoDate(const QString &yyyymmdd)
{
    // Expects YYYYMMDD: "20240312" becomes "2024-03-12".
    return yyyymmdd.left(4) + "-" + yyyymmdd.mid(4, 2) + "-" + yyyymmdd.mid(6, 2);
}

// Builds the XML manifest stored with a sample study: a patient element, then a study element
// whose empty Document and Series children each take their attributes right after being opened.
// The instance total is summed over all series first, because it is an attribute of Study and must
// be written before any child element.
QString manifestXml(const Study &study, const QString &origination)
{
    QString out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("ImageStudyManifest");
    xml.writeEmptyElement("PatientTrait");
    xml.writeAttribute("PatientId", study.patient.id);
    xml.writeAttribute("Sex", study.patient.sex);
    xml.writeAttribute("DateOfBirth", isoDate(study.patient.birthDate));
    xml.writeAttribute("Name", study.patient.name);
    xml.writeAttribute("OriginationId", origination);
    int instances = 0;
    for (const Series &s : study.series)
        instances += int(s.images.size());
    xml.writeStartElement("Study");
    xml.writeAttribute("InstanceUid", study.info.uid);
    xml.writeAttribute("ModalitiesInStudy", study.modalities);
    xml.writeAttribute("StudyDate", isoDate(study.info.date));
    xml.writeAttribute("OriginationId", study.info.institution);
    xml.writeAttribute("NumberStudyRelatedSeries", QString::number(study.series.size()));
    xml.writeAttribute("NumberStudyRelatedInstances", QString::number(instances));
    xml.writeAttribute("Description", study.info.description);
    xml.writeEmptyElement("Document");
    xml.writeAttribute("Title", study.info.description);
    xml.writeAttribute("Description", QStringLiteral("%1 - %2 series").arg(study.modalities).arg(study.series.size()));
    for (const Series &s : study.series) {
        xml.writeEmptyElement("Series");
        xml.writeAttribute("InstanceUid", s.info.uid);
        xml.writeAttribute("SeriesNumber", QString::number(s.info.number));
        xml.writeAttribute("Description", s.info.description);
        xml.writeAttribute("BodyPartExamined", s.info.bodyPart);
        xml.writeAttribute("Modality", s.info.modality);
        xml.writeAttribute("NumberSeriesRelatedInstances", QString::number(s.images.size()));
    }
    // These close Study and then the root; empty elements need no end call.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

QString reportText(const Study &study, const QString &findings, const QString &impression)
{
    QString name = study.patient.name;
    // DICOM separates name parts with ^, and the report shows them with spaces.
    name.replace('^', ' ');
    return QStringLiteral("RADIOLOGY REPORT\n\nPatient: %1\nPatient ID: %2\nDate of birth: %3\nExam: %4\n"
                          "Exam date: %5\nAccession: %6\nInstitution: %7\n\nFINDINGS:\n%8\n\nIMPRESSION:\n%9\n\n"
                          "Electronically signed.\n")
        .arg(name, study.patient.id, isoDate(study.patient.birthDate), study.info.description,
             isoDate(study.info.date), study.info.accession, study.info.institution, findings, impression);
}

StudyInfo studyInfo(const QString &key, const QString &date, const QString &accession, const QString &description,
                    const QString &institution)
{
    StudyInfo s;
    // The study UID depends only on the key, so the same key in another mode reproduces the same
    // study.
    s.uid = uidFor(key + "/study");
    s.date = date;
    s.time = "093000";
    s.accession = accession;
    s.description = description;
    s.institution = institution;
    s.referring = "HOUSE^GREGORY";
    // The study ID is the last four characters of the accession, e.g. "SMP0001" gives "0001".
    s.studyId = accession.right(4);
    return s;
}

// The three sample studies of the application.
std::vector<Study> sampleStudies()
{
    // Each block builds one study: patient, study, series from a stack plan or from ultrasound
    // frames, then a report made from the finished study so it sees its final fields.
    const QString institution = "Lumora Sample Data";
    std::vector<Study> studies;
    {
        Study s;
        s.patient = {"SAMPLE-0001", "SAMPLE^ROBERT^CT", "19620517", "M"};
        s.info = studyInfo("lumora/sample/1", "20240312", "SMP0001", "CT HEAD WITHOUT CONTRAST", institution);
        s.modalities = "CT";
        Series se;
        // The series UID is derived from a fixed key, and the image UIDs are derived in turn from
        // the series UID.
        se.info = seriesInfo(uidFor("lumora/sample/1/series/1"), 1, "CT", "AXIAL HEAD 3MM", "HEAD", s.info, "093512");
        StackPlan plan;
        plan.phantom = kHead;
        plan.tissues = kCT;
        // 512 pixels at 0.5 mm span 256 mm, and 40 slices 3 mm apart run from z = -60 to 57.
        plan.size = 512;
        plan.pixelSpacing = 0.5;
        plan.count = 40;
        plan.firstLocation = -60;
        plan.step = 3;
        plan.thickness = 3;
        plan.noise = 4;
        plan.seed = 11;
        plan.ct = true;
        plan.windowCenter = 40;
        plan.windowWidth = 80;
        se.images = makeStack(plan, UID_CTImageStorage, se.info.uid);
        s.series.push_back(std::move(se));
        s.report = reportText(s, "Synthetic head phantom. A 16 mm rounded hyperdensity in the right frontal lobe.\n"
                                 "Ventricles of normal size. No midline shift.",
                              "Sample study for demonstration only. Not for diagnostic use.");
        studies.push_back(std::move(s));
    }
    {
        Study s;
        s.patient = {"SAMPLE-0002", "SAMPLE^MARIA^MR", "19750823", "F"};
        s.info = studyInfo("lumora/sample/2", "20230907", "SMP0002", "MR BRAIN WITHOUT CONTRAST", institution);
        s.modalities = "MR";
        Series localizer;
        // These two series use fixed literal UIDs rather than uidFor.
        localizer.info = seriesInfo("1.3.232837888276762859481669379363784841634533559214", 1, "MR",
                                    "SAG T1 LOCALIZER", "HEAD", s.info, "101005");
        StackPlan loc;
        loc.phantom = kHead;
        loc.tissues = kT1;
        loc.orientation = Orientation::Sagittal;
        loc.size = 256;
        loc.pixelSpacing = 1.0;
        // The localizer is a single sagittal slice at x = 0, the phantom's mid-plane.
        loc.count = 1;
        loc.firstLocation = 0;
        loc.thickness = 5;
        loc.noise = 20;
        loc.seed = 21;
        localizer.images = makeStack(loc, UID_MRImageStorage, localizer.info.uid);
        Series axial;
        axial.info = seriesInfo("1.3.1090449958695552303951544689758617093140842305995", 2, "MR", "AX T2 FSE",
                                "HEAD", s.info, "101842");
        // Copies the localizer plan, so size 256, thickness 5 and noise 20 carry over. The fields
        // below change contrast, plane and geometry: 12 slices 6 mm apart from z = -30 to 36.
        StackPlan ax = loc;
        ax.tissues = kT2;
        ax.orientation = Orientation::Axial;
        ax.pixelSpacing = 0.9375;
        ax.count = 12;
        ax.firstLocation = -30;
        ax.step = 6;
        ax.seed = 22;
        axial.images = makeStack(ax, UID_MRImageStorage, axial.info.uid);
        s.series.push_back(std::move(localizer));
        s.series.push_back(std::move(axial));
        s.report = reportText(s, "Synthetic head phantom. Focal T2 hyperintensity in the right frontal white matter.\n"
                                 "Ventricles and sulci normal for age.",
                              "Sample study for demonstration only. Not for diagnostic use.");
        studies.push_back(std::move(s));
    }
    {
        Study s;
        s.patient = {"SAMPLE-0003", "SAMPLE^EMMA^US", "19900214", "F"};
        s.info = studyInfo("lumora/sample/3", "20250118", "SMP0003", "US ABDOMEN LIMITED", institution);
        s.modalities = "US";
        Series se;
        se.info = seriesInfo(uidFor("lumora/sample/3/series/1"), 1, "US", "RIGHT UPPER QUADRANT", "ABDOMEN",
                             s.info, "140210");
        // The stills take instances 1 to 4, and the cine after them takes instance 5.
        for (int f = 0; f < 4; ++f)
            se.images.push_back(ultrasoundFrame(f, se.info.uid));
        // A cine loop after the stills, as a scanner stores a clip: 30 frames at 30 per second.
        se.images.push_back(ultrasoundCine(5, 30, 33.33, se.info.uid));
        s.series.push_back(std::move(se));
        s.report = reportText(s, "Synthetic ultrasound frames with colour flow in a tubular structure,\n"
                                 "and a cine loop of 30 frames over one pulsation.",
                              "Sample study for demonstration only. Not for diagnostic use.");
        studies.push_back(std::move(s));
    }
    return studies;
}

// Writes the study's images as entries in instance order, series by series.
bool writeStudyFiles(const Study &study, const std::function<bool(const SeriesInfo &, const ImageInfo &)> &sink)
{
    // Keeps the series order and each series' image order, and returns false at the first image
    // the sink rejects.
    for (const Series &se : study.series)
        for (const ImageInfo &img : se.images)
            if (!sink(se.info, img))
                return false;
    return true;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // Returns an empty array when the file cannot be opened, the same as for an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the three sample studies either as folders DIR/1 to DIR/3 or, with archives, as one zip
// per study. In archive mode each study's DICOM files go into one temporary folder and are read
// back as zip entries, together with the manifest and the report.
int writeSamples(const QString &dir, bool archives)
{
    if (!QDir().mkpath(dir))
        return fail("cannot create " + dir);
    const std::vector<Study> studies = sampleStudies();
    QTemporaryDir work;   // archive images are written here first, then read back
    if (archives && !work.isValid())
        return fail("cannot create a temporary folder");
    const QString tmp = work.path();
    for (size_t n = 0; n < studies.size(); ++n) {
        const Study &study = studies[n];
        // In archive mode every study reuses the temporary folder, so the removal and mkpath below
        // empty it between studies. In folder mode a study folder from an earlier run is replaced.
        const QString studyDir = archives ? tmp : dir + "/" + QString::number(n + 1);
        QDir(studyDir).removeRecursively();
        QDir().mkpath(studyDir);
        QList<QPair<QString, QByteArray>> entries;
        int index = 0;
        QString error;
        writeStudyFiles(study, [&](const SeriesInfo &se, const ImageInfo &img) {
            // File names number the images across the whole study, not per series, starting at
            // IM0001.dcm.
            const QString name = QStringLiteral("IM%1.dcm").arg(++index, 4, 10, QChar('0'));
            const QString path = studyDir + "/" + name;
            error = writeDicom(path, study.patient, study.info, se, img);
            // Entries keep the order in which the files were written; the manifest and the report
            // are appended after all images.
            if (error.isEmpty() && archives)
                entries.append({name, readAll(path)});
            return error.isEmpty();
        });
        // The sink leaves the failing writeDicom message in error, which ends the whole run.
        if (!error.isEmpty())
            return fail(error);
        // The same manifest and report bytes go either into the zip or beside the images.
        const QByteArray manifest = manifestXml(study, "LUMORA-SAMPLES").toUtf8();
        const QByteArray report = study.report.toUtf8();
        if (archives) {
            entries.append({"manifest.xml", manifest});
            entries.append({"report.txt", report});
            // Written beside and renamed, so a failed run never leaves a partial archive.
            const QString target = QStringLiteral("%1/PictoraLocalSamples-%2.zip").arg(dir).arg(n + 1);
            error = writeZip(target + ".part", entries);
            if (!error.isEmpty())
                return fail(error);
            // QFile::rename does not overwrite, so an older archive is removed first.
            QFile::remove(target);
            if (!QFile::rename(target + ".part", target))
                return fail("cannot write " + target);
        } else if (!writeFile(studyDir + "/manifest.xml", manifest) || !writeFile(studyDir + "/report.txt", report)) {
            return fail("cannot write into " + studyDir);
        }
    }
    return 0;
}

// ---- demo library ---------------------------------------------------------------------

struct SeriesPlan {
    QString description;
    StackPlan stack;
};

// date is YYYYMMDD and also names the study folder, modality picks the SOP class, and findings and
// impression feed both report.txt and the archive's structured report.
struct StudyPlan {
    QString date, accession, description, modality, bodyPart, findings, impression;
    std::vector<SeriesPlan> series;
};

// Filled by position in libraryPlan, in this declaration order. An entry that ends after studies
// leaves the letter and care plan empty, which writeLibrary takes as no RTF and no DOCX.
struct PatientPlan {
    Patient patient;
    QString documentDate, documentTitle;
    QStringList documentLines;
    QString noteDate, noteTitle, noteText;
    std::vector<StudyPlan> studies;
    // A letter (RTF) and a care plan (DOCX), for some patients.
    QString letterDate, letterTitle;
    QStringList letterLines;
    QString planDate, planTitle;
    QStringList planLines;
};

// Library defaults: 256 pixels, and a thickness equal to the step's size but at least 1 mm. Noise
// and window depend on whether the stack is CT (noise 6, window 40/400) or not (noise 18, window
// 700/1400).
StackPlan stack(const std::vector<Part> &phantom, const Tissues &tissues, Orientation o, int count,
                double first, double step, double spacing, uint32_t seed, bool ct = false)
{
    StackPlan p;
    p.phantom = phantom;
    p.tissues = tissues;
    p.orientation = o;
    p.size = 256;
    p.pixelSpacing = spacing;
    p.count = count;
    p.firstLocation = first;
    p.step = step;
    p.thickness = std::max(1.0, std::abs(step));
    p.noise = ct ? 6 : 18;
    p.seed = seed;
    p.ct = ct;
    if (ct) {
        p.windowCenter = 40;
        p.windowWidth = 400;
    } else {
        p.windowCenter = 700;
        p.windowWidth = 1400;
    }
    return p;
}

// A single coronal slice at y = 0 with the radiograph contrast. A step of 0 gives thickness 1
// through stack, so thickness is reset to 0 to leave Slice Thickness out, and the window spans the
// full 12-bit range.
StackPlan radiograph(const std::vector<Part> &phantom, double spacing, uint32_t seed)
{
    StackPlan p = stack(phantom, kXR, Orientation::Coronal, 1, 0, 0, spacing, seed);
    p.thickness = 0;
    p.windowCenter = 2048;
    p.windowWidth = 4096;
    return p;
}

// Five patients. Each entry follows the PatientPlan order: patient; PDF document date, title and
// lines; text note date, title and text; studies; then an optional letter and care plan. Every
// series has its own seed, so no two series share a noise pattern.
std::vector<PatientPlan> libraryPlan()
{
    const Orientation A = Orientation::Axial, S = Orientation::Sagittal, C = Orientation::Coronal;
    std::vector<PatientPlan> plan;
    // Inline lambdas adjust a helper's plan; here the lateral chest view is turned sagittal.
    plan.push_back({{"MRN10001", "DOE^JANE^ANN", "19620517", "F"},
                    "2024-02-20", "Discharge Summary",
                    {"Admitted with cough and fever for three days.", "Chest imaging obtained.",
                     "Treated with oral antibiotics; discharged in good condition."},
                    "2024-03-05", "Follow-up Visit", "Patient reports resolution of cough. Lungs clear.\n",
                    {{"20240214", "ACC20001", "CT CHEST WITH CONTRAST", "CT", "CHEST",
                      "Small nodule in the left upper lobe measuring 18 mm. No effusion.",
                      "Left upper lobe nodule; follow-up CT in 3 months suggested.",
                      {{"AXIAL SOFT TISSUE", stack(kChest, kCT, A, 16, -120, 10, 1.4, 101, true)},
                       {"AXIAL LUNG", stack(kChest, kCT, A, 16, -118, 10, 1.4, 102, true)}}},
                     {"20221003", "ACC20002", "XR CHEST 2 VIEWS", "CR", "CHEST",
                      "Heart size normal. Lungs clear.", "No acute cardiopulmonary process.",
                      {{"PA", radiograph(kChest, 1.4, 103)},
                       {"LATERAL", [] { StackPlan p = radiograph(kChest, 1.4, 104); p.orientation = Orientation::Sagittal; return p; }()}}}},
                    "2024-02-16", "Referral Letter",
                    {"Dear colleague,", "Thank you for seeing this patient with a left upper lobe nodule of 18 mm.",
                     "Please advise on biopsy versus follow-up imaging.", "Kind regards, Dr. Weber"},
                    "2024-02-21", "Care Plan",
                    {"Goal: complete the antibiotic course.", "Medication: amoxicillin 500 mg three times daily.",
                     "Follow-up: chest CT in three months.", "Contact: pulmonary clinic, extension 4410."}});
    // The FLAIR series reuses the T2 table with csf set to 80, so fluid turns dark while the other
    // tissues keep their T2 values.
    plan.push_back({{"MRN10002", "SMITH^JOHN^ROBERT", "19750302", "M"},
                    "2023-11-02", "Neurology Consultation",
                    {"Referred for recurrent headaches.", "Neurological examination unremarkable.",
                     "MRI brain requested."},
                    "2023-11-20", "Clinic Note", "MRI reviewed with the patient. Conservative management.\n",
                    {{"20231110", "ACC20003", "MR BRAIN WITHOUT CONTRAST", "MR", "HEAD",
                      "Single 16 mm T2 hyperintense focus in the right frontal white matter.",
                      "Nonspecific white matter lesion; clinical correlation.",
                      {{"SAG T1", stack(kHead, kT1, S, 10, -45, 10, 1.0, 201)},
                       {"AX T2 FSE", stack(kHead, kT2, A, 14, -52, 8, 0.9375, 202)},
                       {"AX FLAIR", [] { Tissues t = kT2; t["csf"] = 80; return stack(kHead, t, A, 14, -52, 8, 0.9375, 203); }()}}}}});
    plan.push_back({{"MRN10003", "GARCIA^MARIA^ELENA", "19881121", "F"},
                    "2025-05-14", "Operative Note",
                    {"Arthroscopic partial meniscectomy, right knee.", "No complications.",
                     "Weight bearing as tolerated."},
                    "2025-04-02", "Orthopedic Clinic Note", "Right knee pain after a fall. MRI obtained.\n",
                    {{"20250328", "ACC20004", "MR KNEE RIGHT", "MR", "KNEE",
                      "Horizontal tear of the medial meniscus. Ligaments intact.",
                      "Medial meniscal tear.",
                      {{"COR PD FS", stack(kKnee, kT2, C, 12, -30, 5, 0.625, 301)},
                       {"SAG T1", stack(kKnee, kT1, S, 12, -30, 5, 0.625, 302)}}},
                     {"20210716", "ACC20005", "CT ABDOMEN PELVIS WITH CONTRAST", "CT", "ABDOMEN",
                      "Hypodense 28 mm lesion in the liver, likely a cyst. Kidneys enhance normally.",
                      "Probable hepatic cyst.",
                      {{"AXIAL 5MM", stack(kAbdomen, kCT, A, 20, -90, 10, 1.5, 303, true)},
                       {"CORONAL REFORMAT", stack(kAbdomen, kCT, C, 10, -50, 10, 1.5, 304, true)}}}},
                    "2025-04-05", "Physiotherapy Referral",
                    {"Please start knee rehabilitation after the meniscal tear.", "Range of motion and quadriceps strengthening.",
                     "Review in six weeks."},
                    "2025-05-20", "Rehabilitation Plan",
                    {"Week 1-2: crutches, weight bearing as tolerated.", "Week 3-6: strengthening, stationary bike.",
                     "Return to sport: after clinical review."}});
    // The oblique hand view lowers bone from 3300 to 3000 in that one image.
    plan.push_back({{"MRN10004", "NGUYEN^MINH^DUC", "19540809", "M"},
                    "2022-08-30", "Emergency Department Summary",
                    {"Fall from standing height.", "Head CT and hand radiographs obtained.",
                     "Discharged home with splint."},
                    "2022-09-12", "Hand Clinic Note", "Swelling improved. Splint continued two weeks.\n",
                    {{"20220830", "ACC20006", "CT HEAD WITHOUT CONTRAST", "CT", "HEAD",
                      "No intracranial hemorrhage. Hyperdense focus right frontal lobe, stable.",
                      "No acute intracranial abnormality.",
                      {{"AXIAL 5MM", stack(kHead, kCT, A, 16, -60, 8, 1.0, 401, true)}}},
                     {"20220830", "ACC20007", "XR HAND LEFT 3 VIEWS", "CR", "HAND",
                      "Nondisplaced fracture of the fourth metacarpal.",
                      "Fourth metacarpal fracture.",
                      {{"PA", radiograph(hand(), 0.8, 402)},
                       {"OBLIQUE", [] { StackPlan p = radiograph(hand(), 0.8, 403); p.tissues["bone"] = 3000; return p; }()}}}}});
    // The spine series run sagittal from x = -25 to 25 in 5 mm steps, and axial from z = -120 to
    // 100 in 20 mm steps.
    plan.push_back({{"MRN10005", "JOHNSON^EMILY^ROSE", "20010114", "F"},
                    "2026-01-09", "Physical Therapy Plan",
                    {"Low back pain for six weeks.", "Core strengthening program, twice weekly.",
                     "Reassess in eight weeks."},
                    "2025-12-15", "Primary Care Note", "Low back pain, no red flags. Imaging ordered.\n",
                    {{"20251218", "ACC20008", "MR LUMBAR SPINE WITHOUT CONTRAST", "MR", "LSPINE",
                      "Mild disc desiccation at L4-L5 without stenosis.",
                      "Mild degenerative disc disease.",
                      {{"SAG T2", stack(spine(), kT2, S, 11, -25, 5, 1.0, 501)},
                       {"AX T2", stack(spine(), kT2, A, 12, -120, 20, 0.75, 502)}}}}});
    return plan;
}

// Layout: DIR/ID/DATE_ACCESSION/seriesN/IMnnnn.dcm, with a report.txt per study. DIR/ID/documents
// holds a PDF and a text note for every patient, plus an RTF letter and a DOCX care plan where the
// plan has them. Each patient's folder is removed first, so a rerun leaves none of its older
// files.
int writeLibrary(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return fail("cannot create " + dir);
    for (const PatientPlan &pp : libraryPlan()) {
        const QString patientDir = dir + "/" + pp.patient.id;
        QDir(patientDir).removeRecursively();
        for (const StudyPlan &sp : pp.studies) {
            Study study;
            study.patient = pp.patient;
            // Uses the same key as writeArchiveDocuments, so both modes give an accession the same
            // study UID.
            study.info = studyInfo("lumora/library/" + sp.accession, sp.date, sp.accession, sp.description,
                                   "Lumora General Hospital");
            study.modalities = sp.modality;
            int number = 0;
            for (const SeriesPlan &plan : sp.series) {
                ++number;
                Series se;
                // Series numbers count from 1 within the study, and series UIDs derive from the
                // study UID plus that number.
                se.info = seriesInfo(uidFor(study.info.uid + "/series/" + QString::number(number)), number,
                                     sp.modality, plan.description, sp.bodyPart, study.info,
                                     QStringLiteral("09%100").arg(30 + number * 4, 2, 10, QChar('0')));
                // CT and MR map to their storage classes; any other modality, here CR, is written
                // as computed radiography.
                const char *sop = sp.modality == "CT" ? UID_CTImageStorage
                                : sp.modality == "MR" ? UID_MRImageStorage
                                                      : UID_ComputedRadiographyImageStorage;
                se.images = makeStack(plan.stack, sop, se.info.uid);
                study.series.push_back(std::move(se));
            }
            const QString studyDir = QStringLiteral("%1/%2_%3").arg(patientDir, sp.date, sp.accession);
            for (const Series &se : study.series) {
                // Folder names use the series number, and file names the instance number padded to
                // four digits.
                const QString seriesDir = QStringLiteral("%1/series%2").arg(studyDir).arg(se.info.number);
                QDir().mkpath(seriesDir);
                for (const ImageInfo &img : se.images) {
                    const QString error = writeDicom(QStringLiteral("%1/IM%2.dcm").arg(seriesDir).arg(img.instanceNumber, 4, 10, QChar('0')),
                                                     study.patient, study.info, se.info, img);
                    if (!error.isEmpty())
                        return fail(error);
                }
            }
            // One report per study, written after its images, from the plan's findings and
            // impression.
            if (!writeFile(studyDir + "/report.txt", reportText(study, sp.findings, sp.impression).toUtf8()))
                return fail("cannot write report in " + studyDir);
        }
        const QString docs = patientDir + "/documents";
        QDir().mkpath(docs);
        // QString::replace changes the string in place, so the title is copied out of the const
        // plan before its spaces become underscores for the file name. The document itself keeps
        // the spaced title.
        QString title = pp.documentTitle;
        QString name = pp.patient.name;
        name.replace('^', ' ');
        // The PDF lines start with patient, MRN and date, then a blank line, then the plan's own
        // lines.
        QStringList lines = {"Patient: " + name, "MRN: " + pp.patient.id, "Date: " + pp.documentDate, ""};
        lines += pp.documentLines;
        if (!writeFile(QStringLiteral("%1/%2_%3.pdf").arg(docs, pp.documentDate, title.replace(' ', '_')),
                       makePdf(pp.documentTitle, lines)))
            return fail("cannot write document in " + docs);
        title = pp.noteTitle;
        const QString note = QStringLiteral("%1\n\nPatient: %2\nMRN: %3\nDate: %4\n\n%5")
                                 .arg(pp.noteTitle, name, pp.patient.id, pp.noteDate, pp.noteText);
        if (!writeFile(QStringLiteral("%1/%2_%3.txt").arg(docs, pp.noteDate, title.replace(' ', '_')), note.toUtf8()))
            return fail("cannot write document in " + docs);
        const QStringList header = {"Patient: " + name, "MRN: " + pp.patient.id};
        // Only patients with a letter title get an RTF; its lines add the date and a blank line
        // after the shared header.
        if (!pp.letterTitle.isEmpty()) {
            title = pp.letterTitle;
            if (!writeFile(QStringLiteral("%1/%2_%3.rtf").arg(docs, pp.letterDate, title.replace(' ', '_')),
                           makeRtf(pp.letterTitle, header + QStringList{"Date: " + pp.letterDate, ""} + pp.letterLines)))
                return fail("cannot write document in " + docs);
        }
        // The care plan's date line is not followed by a blank line, unlike the letter's.
        if (!pp.planTitle.isEmpty()) {
            title = pp.planTitle;
            const QString error = writeDocx(QStringLiteral("%1/%2_%3.docx").arg(docs, pp.planDate, title.replace(' ', '_')),
                                            pp.planTitle, header + QStringList{"Date: " + pp.planDate} + pp.planLines);
            if (!error.isEmpty())
                return fail(error);
        }
    }
    return 0;
}

// What an archive holds beside the library's images: each study's report as a Structured
// Report in the study, each patient's PDF document as an Encapsulated PDF in a study of its
// own. The folder layout of writeLibrary() keeps these as report.txt and documents/*.pdf.
int writeArchiveDocuments(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return fail("cannot create " + dir);
    for (const PatientPlan &pp : libraryPlan()) {
        for (const StudyPlan &sp : pp.studies) {
            // Built with the same key and fields as in writeLibrary, so each report's study UID
            // matches the images of that accession.
            const StudyInfo info = studyInfo("lumora/library/" + sp.accession, sp.date, sp.accession, sp.description,
                                             "Lumora General Hospital");
            const QString error = writeReportSr(QStringLiteral("%1/%2_report.dcm").arg(dir, sp.accession), pp.patient, info,
                                                {{"Findings", sp.findings}, {"Impression", sp.impression}});
            if (!error.isEmpty())
                return fail(error);
        }
        // The document's study date drops the dashes ("2024-02-20" becomes "20240220"), and its
        // accession is DOC plus the ID's last five characters ("MRN10001" gives "DOC10001").
        const QString date = QString(pp.documentDate).remove('-');
        const StudyInfo info = studyInfo("lumora/library/" + pp.patient.id + "/document", date, "DOC" + pp.patient.id.right(5),
                                         pp.documentTitle, "Lumora General Hospital");
        QString name = pp.patient.name;
        name.replace('^', ' ');
        const QStringList lines = QStringList{"Patient: " + name, "MRN: " + pp.patient.id, "Date: " + pp.documentDate, ""}
                                  + pp.documentLines;
        const QString error = writePdfDocument(QStringLiteral("%1/%2_document.dcm").arg(dir, pp.patient.id), pp.patient, info,
                                               pp.documentTitle, makePdf(pp.documentTitle, lines));
        if (!error.isEmpty())
            return fail(error);
    }
    return 0;
}

// One axial CT series of `count` 512 x 512 slices through the chest, for benchmarks that
// need many full-size images.
int writeCtSeries(const QString &dir, int count)
{
    // A count below 1, including a non-numeric argument that toInt turns into 0, is reported
    // through the same message as a folder that cannot be created.
    if (count < 1 || !QDir().mkpath(dir))
        return fail("cannot create " + dir);
    const Patient patient{"MRN90001", "BENCH^CT", "19700101", "O"};
    const StudyInfo study = studyInfo("lumora/bench/ct", "20250101", "ACC90001", "CT CHEST BENCHMARK", "Lumora General Hospital");
    const SeriesInfo series = seriesInfo(uidFor(study.uid + "/series/1"), 1, "CT", "AXIAL 1MM", "CHEST", study, "093000");
    // The slices span 300 mm from z = -150 whatever the count: 100 slices lie 3 mm apart and end
    // at z = 147. The step also sets the thickness, never below 1 mm.
    StackPlan plan = stack(kChest, kCT, Orientation::Axial, count, -150, 300.0 / count, 0.7, 901, true);
    // 512 pixels at 0.7 mm cover 358.4 mm.
    plan.size = 512;
    for (const ImageInfo &img : makeStack(plan, UID_CTImageStorage, series.uid)) {
        const QString error = writeDicom(QStringLiteral("%1/IM%2.dcm").arg(dir).arg(img.instanceNumber, 4, 10, QChar('0')),
                                         patient, study, series, img);
        if (!error.isEmpty())
            return fail(error);
    }
    return 0;
}

// The reformat phantom of MprPhantom.h, one file per slice.
int writeMprPhantom(const QString &dir)
{
    using namespace mprphantom;
    if (!QDir().mkpath(dir))
        return fail("cannot create " + dir);
    const double az = TurnZDegrees * M_PI / 180, ax = TurnXDegrees * M_PI / 180;
    // R = Rz * Rx applied to the unit axes.
    auto turn = [&](double x, double y, double z) {
        // Rx is applied first: (y, z) is turned by the left-right angle, then (x, y1) by the
        // head-foot angle.
        const double y1 = y * std::cos(ax) - z * std::sin(ax), z1 = y * std::sin(ax) + z * std::cos(ax);
        return std::array<double, 3>{x * std::cos(az) - y1 * std::sin(az), x * std::sin(az) + y1 * std::cos(az), z1};
    };
    // The turned x and y axes are the row and column directions, and the turned z axis is the
    // direction along which slices are stacked.
    const auto row = turn(1, 0, 0), col = turn(0, 1, 0), normal = turn(0, 0, 1);
    const Patient patient{"MRN90002", "PHANTOM^MPR", "19700101", "O"};
    const StudyInfo study = studyInfo("lumora/phantom/mpr", "20250101", "ACC90002", "CT MPR PHANTOM", "Lumora General Hospital");
    const SeriesInfo series = seriesInfo(uidFor(study.uid + "/series/1"), 1, "CT", "OBLIQUE 2.5MM", "CHEST", study, "093000");
    for (int k = 0; k < Slices; ++k) {
        ImageInfo img;
        img.sopClass = UID_CTImageStorage;
        img.sopInstance = uidFor(series.uid + "/image/" + QString::number(k + 1));
        // Instance numbers run against the positions, so the order must come from them.
        img.instanceNumber = Slices - k;
        img.rows = Rows;
        img.columns = Columns;
        img.pixelSpacing = PixelSpacing;
        img.sliceThickness = 3.0;   // thicker than the step on purpose: spacing is read from positions
        img.hasPosition = true;
        // Centres every slice on Centre and stacks the slices symmetrically around it. The first
        // pixel sits 63.5 pixels (44.45 mm) back along both row and column, and slice k lies (k -
        // 23.5) * 2.5 mm along the normal, from -58.75 to 58.75 mm.
        const double offset[3] = {-(Columns - 1) / 2.0 * PixelSpacing, -(Rows - 1) / 2.0 * PixelSpacing,
                                  (k - (Slices - 1) / 2.0) * SliceStep};
        for (int a = 0; a < 3; ++a)
            img.position[a] = Centre[a] + offset[0] * row[a] + offset[1] * col[a] + offset[2] * normal[a];
        std::copy(row.begin(), row.end(), img.orientation);
        std::copy(col.begin(), col.end(), img.orientation + 3);
        img.bitsStored = 16;
        img.pixelSigned = true;
        img.hasRescale = true;
        img.rescaleIntercept = -1024;
        img.rescaleType = "HU";
        img.imageType = "ORIGINAL\\PRIMARY\\AXIAL";
        img.grey.resize(size_t(Rows) * Columns);
        for (int j = 0; j < Rows; ++j)
            for (int i = 0; i < Columns; ++i) {
                double p[3];
                for (int a = 0; a < 3; ++a)
                    p[a] = img.position[a] + i * PixelSpacing * row[a] + j * PixelSpacing * col[a];
                double hu = BackgroundHU;
                const double ds = std::hypot(p[0] - SphereCentre[0], p[1] - SphereCentre[1], p[2] - SphereCentre[2]);
                if (ds <= SphereRadius)
                    hu = SphereHU;
                // The rod is tested after the sphere, so where both cover a pixel the rod wins.
                // The z range cuts its ends flat.
                if (std::hypot(p[0] - RodX, p[1] - RodY) <= RodRadius && p[2] >= RodZFrom && p[2] <= RodZTo)
                    hu = RodHU;
                // The stored value is HU + 1024 as signed 16-bit: background 0 gives 1024, the
                // sphere 1324 and the rod 3024.
                img.grey[size_t(j) * Columns + i] = uint16_t(int16_t(std::lround(hu + 1024)));
            }
        // File names follow the slice index k + 1 while instance numbers run backwards, so
        // IM0001.dcm holds instance 48.
        const QString error = writeDicom(QStringLiteral("%1/IM%2.dcm").arg(dir).arg(k + 1, 4, 10, QChar('0')), patient, study,
                                         series, img);
        if (!error.isEmpty())
            return fail(error);
    }
    return 0;
}

} // namespace

// Picks a mode from the exact argument count and the first argument. A single argument that does
// not start with -- means archives, and anything unmatched prints the usage and exits with 2.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Only DCMTK log messages at error level or above reach the console.
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "--library")
        return writeLibrary(args[1]);
    if (args.size() == 2 && args[0] == "--studies")
        return writeSamples(args[1], false);
    if (args.size() == 2 && args[0] == "--archive-documents")
        return writeArchiveDocuments(args[1]);
    if (args.size() == 3 && args[0] == "--ct-series")
        return writeCtSeries(args[1], args[2].toInt());
    if (args.size() == 2 && args[0] == "--mpr-phantom")
        return writeMprPhantom(args[1]);
    if (args.size() == 2 && args[0] == "--codec-images")
        return writeCodecImages(args[1]);
    if (args.size() == 4 && args[0] == "--charset-name")
        return writeCharsetName(args[1], args[2], args[3]);
    // --wrap needs at least one codestream after its four fixed arguments.
    if (args.size() >= 6 && args[0] == "--wrap")
        return wrapCodestreams(args[1], args[2], args[3], args[4], args.mid(5));
    if (args.size() == 2 && args[0] == "--archives")
        return writeSamples(args[1], true);
    if (args.size() == 1 && !args[0].startsWith("--"))
        return writeSamples(args[0], true);
    std::fprintf(stderr, "usage: lumora-samplegen [--archives] DIR | --studies DIR | --library DIR | --archive-documents DIR"
                         " | --ct-series DIR N | --mpr-phantom DIR\n");
    return 2;
}
