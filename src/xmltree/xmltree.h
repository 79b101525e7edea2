#pragma once
// The elements of the leak detector's customer-data file and the XML encoder that writes them.
// All data sits in NAME attributes; no element has text content.
//
//   OV_RX            the root: COMP elements, then one PHRASES (left out when it has none)
//     COMP           a company: INFO, then LOC elements
//       LOC          a building: INFO, then PLACE elements
//         PLACE      a place
//     PHRASES        PR (replacements), then PF (failures), then PM (measures)
#include <string>
#include <utility>
#include <vector>

namespace xmltree {

// A generic element, as the encoder sees it.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Element> children;
};

struct Info {
  std::string Name;
};
struct Place {
  std::string Name;
};
struct Location {
  xmltree::Info Info;
  std::vector<Place> Places;
};
struct CompanyXML {
  xmltree::Info Info;
  std::vector<Location> Locations;
};
struct Replacement {
  std::string Name;
};
struct Failure {
  std::string Name;
};
struct Measure {
  std::string Name;
};
struct Phrases {
  std::vector<Replacement> Replacements;
  std::vector<Failure> Failures;
  std::vector<Measure> Measures;
};
struct OVRX {
  std::vector<CompanyXML> Companies;
  xmltree::Phrases Phrases;
};
// The root of a file without phrases.
struct OVRXNoPhrases {
  std::vector<CompanyXML> Companies;
};

Element ToElement(const OVRX& root);
Element ToElement(const OVRXNoPhrases& root);

// The element as indented XML: no declaration, two spaces per level, each element on a line
// of its own, no line break after the root's end tag. An element without children is written
// as a start tag directly followed by its end tag. Attribute values are quoted with double
// quotes and & < > " ' written as &amp; &lt; &gt; &#34; &#39;.
std::string EncodeIndented(const Element& root);

}  // namespace xmltree
