// Element and attribute names resolved by namespace. Writers of .xlsx files differ in how they
// spell the same name: one declares the namespaces on the root, another on each element that
// uses them, a third under prefixes of its own (x:, ns1:). What a name means is its namespace
// URI in scope together with its local part, never its prefix.
#include <cstring>

#include "xlsx/workbook_impl.h"

namespace xlsx {
namespace {

constexpr std::string_view kXmlPrefix = "xml";
constexpr std::string_view kXmlnsAttribute = "xmlns";

// Names are short, and cells many: these read them in place, without measuring them first.
std::size_t PrefixLength(const char* name) {
  for (const char* at = name; *at; ++at)
    if (*at == ':') return static_cast<std::size_t>(at - name);
  return 0;
}

std::string_view PrefixOf(const char* name) { return {name, PrefixLength(name)}; }

// The prefix that a namespace declaration binds ("" for the default namespace), or nullopt
// when the attribute declares nothing. Most attributes are told apart by their first letter.
std::optional<std::string_view> DeclaredPrefix(const char* attribute) {
  if (attribute[0] != 'x' || std::strncmp(attribute, "xmlns", kXmlnsAttribute.size()) != 0) return std::nullopt;
  const char* rest = attribute + kXmlnsAttribute.size();
  if (*rest == '\0') return std::string_view();
  if (*rest != ':') return std::nullopt;
  return std::string_view(rest + 1);
}

bool DeclaresNamespaces(pugi::xml_node element) {
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
    if (DeclaredPrefix(a.name())) return true;
  return false;
}


bool HasLocalName(const char* name, std::string_view local) {
  std::size_t prefix = PrefixLength(name);
  const char* own = prefix == 0 ? name : name + prefix + 1;
  return std::strncmp(own, local.data(), local.size()) == 0 && own[local.size()] == '\0';
}

bool SamePrefix(const char* name, const char* other) {
  std::size_t prefix = PrefixLength(name);
  return PrefixLength(other) == prefix && std::strncmp(name, other, prefix) == 0;
}

// The URI bound to `prefix` ("" for the default namespace) at the element: the nearest
// declaration on it or its ancestors; "" when unbound.
std::string_view NamespaceUri(pugi::xml_node node, std::string_view prefix) {
  if (prefix == kXmlPrefix) return ns::kXml;
  for (; node.type() == pugi::node_element; node = node.parent()) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      auto declared = DeclaredPrefix(a.name());
      if (declared && *declared == prefix) return a.value();
    }
  }
  return {};  // unbound: no namespace
}

std::string_view NamespaceOf(pugi::xml_node element) { return NamespaceUri(element, PrefixOf(element.name())); }

// A prefix that stands for the namespace at the element, if any does.
std::optional<std::string> PrefixBoundTo(pugi::xml_node element, std::string_view uri) {
  for (pugi::xml_node node = element; node.type() == pugi::node_element; node = node.parent()) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      auto declared = DeclaredPrefix(a.name());
      // A nearer declaration of the same prefix may bind it to another namespace.
      if (declared && !declared->empty() && a.value() == uri && NamespaceUri(element, *declared) == uri)
        return std::string(*declared);
    }
  }
  return std::nullopt;
}

}  // namespace

bool IsElement(pugi::xml_node node, std::string_view uri, std::string_view local) {
  return node.type() == pugi::node_element && HasLocalName(node.name(), local) && NamespaceOf(node) == uri;
}

pugi::xml_node Child(pugi::xml_node parent, std::string_view uri, std::string_view local) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    if (IsElement(child, uri, local)) return child;
  return {};
}

bool SharesParentSpelling(pugi::xml_node element) {
  return SamePrefix(element.name(), element.parent().name()) && !DeclaresNamespaces(element);
}

bool IsChildElement(pugi::xml_node child, std::string_view uri, std::string_view local) {
  if (child.type() != pugi::node_element || !HasLocalName(child.name(), local)) return false;
  return SharesParentSpelling(child) || NamespaceOf(child) == uri;
}

pugi::xml_node ChildOfElementIn(pugi::xml_node parent, std::string_view uri, std::string_view local) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    if (IsChildElement(child, uri, local)) return child;
  return {};
}

pugi::xml_attribute QualifiedAttribute(pugi::xml_node element, std::string_view uri, std::string_view local) {
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    std::string_view prefix = PrefixOf(name);
    // Attributes without a prefix are in no namespace, whatever the default one is.
    if (prefix.empty() || prefix == kXmlnsAttribute || !HasLocalName(name, local)) continue;
    if (NamespaceUri(element, prefix) == uri) return a;
  }
  return {};
}

std::string ChildName(pugi::xml_node parent, std::string_view local) {
  std::string name(PrefixOf(parent.name()));
  if (!name.empty()) name += ':';
  return name.append(local);
}

std::string DeclareNamespace(pugi::xml_node element, std::string_view uri, const std::string& preferred) {
  if (auto bound = PrefixBoundTo(element, uri)) return *bound;
  // Declared on the element itself, where no other declaration can clash with it; only its own
  // name's prefix must stay as it is.
  std::string prefix = preferred;
  for (int n = 1; prefix == PrefixOf(element.name()) || element.attribute(("xmlns:" + prefix).c_str()); ++n)
    prefix = preferred + std::to_string(n);
  element.append_attribute(("xmlns:" + prefix).c_str()) = std::string(uri).c_str();
  return prefix;
}

}  // namespace xlsx
