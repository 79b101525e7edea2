/*
 * Converts customer data into a generic Element tree and writes it as indented XML. root() builds
 * OV_RX with one COMP per company; each COMP holds an INFO and then one LOC per location, and each
 * LOC holds an INFO and then one PLACE per place. Every name goes into a NAME attribute. ToElement
 * for OVRX then adds one PHRASES child last, holding PR, PF and PM elements in that order.
 * EncodeIndented walks the finished tree recursively, with depth driving the indentation.
 */
#include "xmltree/xmltree.h"

namespace xmltree {
namespace {

// The only attribute key used: each element made by named() carries exactly this one attribute.
constexpr const char* kName = "NAME";

Element named(const char* element, const std::string& name) { return Element{element, {{kName, name}}, {}}; }

template <class Phrase>
void appendPhrases(Element& parent, const char* element, const std::vector<Phrase>& phrases) {
  // Adds one child per phrase in vector order; an empty vector adds nothing.
  for (const Phrase& phrase : phrases) parent.children.push_back(named(element, phrase.Name));
}

Element toElement(const Location& location) {
  Element element{"LOC", {}, {named("INFO", location.Info.Name)}};
  for (const Place& place : location.Places) element.children.push_back(named("PLACE", place.Name));
  return element;
}

Element toElement(const CompanyXML& company) {
  Element element{"COMP", {}, {named("INFO", company.Info.Name)}};
  for (const Location& location : company.Locations) element.children.push_back(toElement(location));
  return element;
}

Element root(const std::vector<CompanyXML>& companies) {
  Element element{"OV_RX", {}, {}};
  for (const CompanyXML& company : companies) element.children.push_back(toElement(company));
  return element;
}

void appendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Numeric references for both quote kinds, so a quote inside a value cannot end the
      // double-quoted attribute.
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

void encode(std::string& out, const Element& element, int depth) {
  out += '<';
  out += element.name;
  for (const auto& [name, value] : element.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    appendEscaped(out, value);
    out += '"';
  }
  out += '>';
  // Each child starts on a new line indented 2*(depth+1) spaces; a PLACE at depth 3 gets 8 spaces.
  for (const Element& child : element.children) {
    out += '\n';
    out.append(2 * (depth + 1), ' ');
    encode(out, child, depth + 1);
  }
  // The end tag gets its own line at this element's indentation only after children; a childless
  // element is written as <PLACE NAME="x"></PLACE>.
  if (!element.children.empty()) {
    out += '\n';
    out.append(2 * depth, ' ');
  }
  out += "</";
  out += element.name;
  out += '>';
}

}  // namespace

Element ToElement(const OVRX& ovrx) {
  Element element = root(ovrx.Companies);
  Element phrases{"PHRASES", {}, {}};
  appendPhrases(phrases, "PR", ovrx.Phrases.Replacements);
  appendPhrases(phrases, "PF", ovrx.Phrases.Failures);
  appendPhrases(phrases, "PM", ovrx.Phrases.Measures);
  // Pushed after the COMP children, so PHRASES is always the last child of OV_RX.
  element.children.push_back(std::move(phrases));
  return element;
}

Element ToElement(const OVRXNoPhrases& ovrx) { return root(ovrx.Companies); }

std::string EncodeIndented(const Element& root) {
  std::string out;
  // The root starts at depth 0 with no indentation, and nothing follows its end tag.
  encode(out, root, 0);
  return out;
}

}  // namespace xmltree
