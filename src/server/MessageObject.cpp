/*
 * Writes typed SOAP messages as XML text and reads them back from parsed XmlNode trees.
 * FieldMessage drives both directions from its table of FieldDefs, keeping text, number and child
 * slots that share one index per field; MessageList holds a sequence of items built by makeItem.
 * Writing recurses: serialize wraps serializeAttributes and serializeElements, and a nested field
 * calls its child's serialize with the field's element name. Equality and hashing both work on the
 * written text, so two messages match exactly when they serialize to the same characters.
 */
#include "server/MessageObject.h"

#include <QCryptographicHash>

#include <unordered_map>

namespace lumora {

namespace {
// The element name of a field as text, made once per thread and name rather than once per
// field of every message read or written (an answer holds thousands).
const QString &fieldElement(const char *element)
{
    // Keyed by the pointer, not the characters, which works because field tables pass string
    // literals with static storage; thread_local needs no lock, and the returned reference
    // survives later inserts because unordered_map keeps references valid across a rehash.
    thread_local std::unordered_map<const char *, QString> names;
    auto it = names.find(element);
    if (it == names.end())
        it = names.emplace(element, QString::fromLatin1(element)).first;
    return it->second;
}
}

// The reserve fits text with nothing to escape; each escape grows the output, so "a<b" becomes
// "a&lt;b", six characters from three.
QString xmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

QString MessageObject::serialize(const QString &elementName) const
{
    return QLatin1Char('<') + elementName + serializeAttributes() + QLatin1Char('>') + serializeElements()
        + QLatin1String("</") + elementName + QLatin1Char('>');
}

// Compares whole serializations, so the cost grows with message size, and two objects of different
// classes with the same element name and content compare equal.
bool MessageObject::operator==(const MessageObject &other) const { return serialize() == other.serialize(); }

size_t MessageObject::hash() const
{
    // Folds the first sizeof(size_t) bytes of the 16-byte digest big-endian: with an 8-byte
    // size_t, digest bytes d0..d7 give d0<<56 | ... | d7, and equal messages always give equal
    // hashes.
    const QByteArray digest = QCryptographicHash::hash(serialize().toUtf8(), QCryptographicHash::Md5);
    size_t h = 0;
    for (int i = 0; i < int(sizeof(size_t)) && i < digest.size(); ++i)
        h = (h << 8) | quint8(digest[i]);
    return h;
}

QString MessageList::serializeElements() const
{
    QString out;
    const QString name = itemElementName();
    for (const MessagePtr &item : m_items)
        out += item->serialize(name);
    return out;
}

void MessageList::initWithNode(const XmlNode &node)
{
    // Replaces any earlier items; text and whitespace children are skipped, and every element
    // child becomes one item whatever its name.
    m_items.clear();
    for (const XmlNode &child : node.children) {
        if (!child.isElement())
            continue;
        MessagePtr item = makeItem();
        item->initWithNode(child);
        m_items.push_back(std::move(item));
    }
}

// All three vectors get one slot per field so any field index addresses each of them; only the
// slot matching the field's kind is used. Fields with a make function start with a fresh empty
// child.
FieldMessage::FieldMessage(std::span<const FieldDef> fields)
    : m_fields(fields), m_texts(fields.size()), m_numbers(fields.size(), 0), m_children(fields.size())
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].make)
            m_children[i] = fields[i].make();
}

bool FieldMessage::hasValue(int field) const
{
    const size_t i = size_t(field);
    switch (m_fields[i].kind) {
    case FieldDef::Kind::Text: return m_texts[i].has_value();
    // Int32 has no absent state, so it always counts as a value.
    case FieldDef::Kind::Int32: return true;
    case FieldDef::Kind::Message: return m_children[i] != nullptr;
    case FieldDef::Kind::List: {
        // A child that is not a MessageList, or is null, fails the cast and counts as no value.
        auto list = std::dynamic_pointer_cast<MessageList>(m_children[i]);
        return list && !list->isEmpty();
    }
    }
    return false;
}

QString FieldMessage::text(int field) const
{
    const auto &v = m_texts[size_t(field)];
    return v ? *v : QString();
}

void FieldMessage::setText(int field, const QString &value)
{
    // A null QString clears the field; QString("") stores an empty value that is still written.
    if (value.isNull())
        m_texts[size_t(field)].reset();
    else
        m_texts[size_t(field)] = value;
}

QString FieldMessage::serializeElements() const
{
    QString out;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const FieldDef &f = m_fields[i];
        const QString &element = fieldElement(f.element);
        switch (f.kind) {
        case FieldDef::Kind::Text:
            if (m_texts[i]) {
                // An empty QString may be null-like; keep empty text an element pair.
                out += QLatin1Char('<') + element + QLatin1Char('>') + xmlEscape(*m_texts[i]) + QLatin1String("</")
                    + element + QLatin1Char('>');
            }
            break;
        case FieldDef::Kind::Int32:
            // Written even when zero, e.g. "<document_size>0</document_size>".
            out += QLatin1Char('<') + element + QLatin1Char('>') + QString::number(m_numbers[i]) + QLatin1String("</")
                + element + QLatin1Char('>');
            break;
        case FieldDef::Kind::Message:
            // Written whenever the pointer is set, even when the child itself holds no values.
            if (m_children[i])
                out += m_children[i]->serialize(element);
            break;
        case FieldDef::Kind::List:
            // Goes through hasValue so an empty list is left out entirely.
            if (hasValue(int(i)))
                out += m_children[i]->serialize(element);
            break;
        }
    }
    return out;
}

void FieldMessage::initWithNode(const XmlNode &node)
{
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const FieldDef &f = m_fields[i];
        const QString &element = fieldElement(f.element);
        switch (f.kind) {
        case FieldDef::Kind::Text:
            // Replaces the slot, so an element absent from this node clears a value read earlier.
            m_texts[i] = node.value(element);
            break;
        case FieldDef::Kind::Int32: {
            const auto v = node.value(element);
            // Surrounding spaces are dropped before parsing: " 42 " reads 42, while "abc" or a
            // missing element read 0.
            m_numbers[i] = v ? v->trimmed().toInt() : 0;
            break;
        }
        case FieldDef::Kind::Message:
        case FieldDef::Kind::List:
            // Unlike text fields, a missing element leaves the existing child untouched; a present
            // one is read into a fresh value from make, which must be set for these kinds.
            if (const XmlNode *e = node.element(element)) {
                MessagePtr value = f.make();
                value->initWithNode(*e);
                m_children[i] = std::move(value);
            }
            break;
        }
    }
}

}
