#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace lumora {

// A parsed answer or manifest as a plain tree (parsed with libxml2, which stays inside the
// server module).
// Names are local names: namespace prefixes of the answer are dropped.
struct XmlNode {
    enum class Type { Element, Text, Other };

    Type type = Type::Other;
    QString name;  // local name of an element
    QString data;  // the text of a text node
    std::vector<std::pair<QString, QString>> attributes;  // local name, value
    std::vector<XmlNode> children;  // every child node, white-space text included

    bool isElement() const { return type == Type::Element; }
    // All text inside an element (its text nodes, depth first), or the text of a text node.
    // Built on demand: storing it on every element would copy a large answer once per level.
    QString text() const;
    // The first child node of any kind, or null.
    const XmlNode *firstChild() const { return children.empty() ? nullptr : &children.front(); }

    // The lookup rule: the value named `name` is this element's attribute of that name;
    // otherwise the text of the first direct child element of that name; otherwise the first
    // match found searching each child in turn, depth first, by the same rule. Empty text
    // gives no value. A name carrying a prefix ("urn:x") never matches.
    std::optional<QString> value(const QString &name) const;
    // The element a nested message is read from: first direct child of that name, else depth
    // first through the children.
    const XmlNode *element(const QString &name) const;

    // Parses a document and returns its root element; nothing when the bytes are empty or not
    // well formed (`error` then says why). No network access, no entity expansion: a document
    // with a document type declaration is refused.
    static std::optional<XmlNode> parse(const QByteArray &bytes, QString *error = nullptr);
};

}
