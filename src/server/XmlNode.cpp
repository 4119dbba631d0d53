#include "server/XmlNode.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumora {

namespace {

QString fromXml(const xmlChar *text) { return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString(); }

// Copies a libxml2 tree into XmlNodes. Answers repeat the same few element names and the
// same indentation thousands of times: each distinct text of those is made into a QString
// once and shared (QString is implicitly shared), so the copy allocates little more than
// the node vectors and the real values.
class Converter {
public:
    XmlNode convert(xmlNode *node)
    {
        XmlNode out;
        switch (node->type) {
        case XML_ELEMENT_NODE: {
            out.type = XmlNode::Type::Element;
            out.name = name(node->name);  // libxml2 keeps the prefix apart, in node->ns
            for (xmlAttr *a = node->properties; a; a = a->next) {
                xmlChar *value = xmlNodeListGetString(node->doc, a->children, 1);
                out.attributes.emplace_back(name(a->name), fromXml(value));
                xmlFree(value);
            }
            size_t count = 0;
            for (xmlNode *c = node->children; c; c = c->next)
                ++count;
            out.children.reserve(count);
            for (xmlNode *c = node->children; c; c = c->next)
                out.children.push_back(convert(c));
            break;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            out.type = XmlNode::Type::Text;
            out.data = text(node->content);
            break;
        default:
            out.type = XmlNode::Type::Other;
            break;
        }
        return out;
    }

private:
    // Names come from the parser's dictionary: one pointer per distinct name.
    const QString &name(const xmlChar *n)
    {
        auto it = m_names.find(n);
        if (it == m_names.end())
            it = m_names.emplace(n, fromXml(n)).first;
        return it->second;
    }

    QString text(const xmlChar *content)
    {
        if (!content)
            return QString();
        const char *bytes = reinterpret_cast<const char *>(content);
        const size_t length = std::strlen(bytes);
        if (!std::all_of(bytes, bytes + length, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }))
            return QString::fromUtf8(bytes, qsizetype(length));
        auto it = m_blanks.find(std::string_view(bytes, length));
        if (it == m_blanks.end())
            it = m_blanks.emplace(std::string(bytes, length), QString::fromLatin1(bytes, qsizetype(length))).first;
        return it->second;
    }

    std::unordered_map<const xmlChar *, QString> m_names;
    std::map<std::string, QString, std::less<>> m_blanks;
};

void appendText(const XmlNode &node, QString &out)
{
    if (node.type == XmlNode::Type::Text)
        out += node.data;
    for (const XmlNode &c : node.children)
        appendText(c, out);
}

const XmlNode *findElement(const XmlNode &node, const QString &name)
{
    for (const XmlNode &c : node.children)
        if (c.isElement() && c.name == name)
            return &c;
    for (const XmlNode &c : node.children)
        if (c.isElement())
            if (const XmlNode *hit = findElement(c, name))
                return hit;
    return nullptr;
}

std::optional<QString> findValue(const XmlNode &node, const QString &name)
{
    for (const auto &[attr, value] : node.attributes)
        if (attr == name)
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    for (const XmlNode &c : node.children)
        if (c.isElement() && c.name == name) {
            QString text = c.text();
            return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
        }
    for (const XmlNode &c : node.children)
        if (c.isElement())
            if (auto hit = findValue(c, name))
                return hit;
    return std::nullopt;
}

}

QString XmlNode::text() const
{
    if (type == Type::Text)
        return data;
    QString out;
    appendText(*this, out);
    return out;
}

std::optional<QString> XmlNode::value(const QString &name) const
{
    if (!isElement() || name.contains(QLatin1Char(':')))
        return std::nullopt;
    return findValue(*this, name);
}

const XmlNode *XmlNode::element(const QString &name) const
{
    if (!isElement() || name.contains(QLatin1Char(':')))
        return nullptr;
    return findElement(*this, name);
}

std::optional<XmlNode> XmlNode::parse(const QByteArray &bytes, QString *error)
{
    if (bytes.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("The answer is empty.");
        return std::nullopt;
    }
    static const bool initialised = [] { xmlInitParser(); return true; }();
    (void)initialised;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        if (error)
            *error = QStringLiteral("The XML parser could not be made.");
        return std::nullopt;
    }
    // Neither answers nor manifests carry a document type declaration; one is refused as soon
    // as it begins, before any entity it declares is read, so nothing is expanded (billion
    // laughs) and nothing external is loaded.
    bool dtdRefused = false;
    ctxt->_private = &dtdRefused;
    ctxt->sax->internalSubset = [](void *context, const xmlChar *, const xmlChar *, const xmlChar *) {
        auto *c = static_cast<xmlParserCtxtPtr>(context);
        *static_cast<bool *>(c->_private) = true;
        xmlStopParser(c);
    };
    // No network, no entity substitution, no DTD loading.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDoc *doc = xmlCtxtReadMemory(ctxt, bytes.constData(), int(bytes.size()), "answer.xml", nullptr, options);
    xmlNode *root = doc && !dtdRefused ? xmlDocGetRootElement(doc) : nullptr;
    if (!root) {
        if (error) {
            const xmlError *e = xmlCtxtGetLastError(ctxt);
            *error = dtdRefused ? QStringLiteral("The answer declares a document type, which is refused.")
                                : QStringLiteral("The answer is not well-formed XML: %1")
                                      .arg(e && e->message ? QString::fromUtf8(e->message).trimmed()
                                                           : QStringLiteral("no root element"));
        }
        if (doc)
            xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        return std::nullopt;
    }
    XmlNode tree = Converter().convert(root);
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return tree;
}

}
