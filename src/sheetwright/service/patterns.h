// The regular expressions of the template syntax, compiled once and only read afterwards.
#pragma once

#include <re2/re2.h>

namespace sheetwright::service {

struct TemplatePatterns {
  RE2 placeholder{R"((\{\{(.+?)\}\}))"};                  // every placeholder of a cell, left to right
  RE2 if_flag{R"(\{\{#if\W+(\w+)\}\})"};                  // the flag of a conditional
  RE2 name{R"(\{\{\W*(.+?)\W*\}\})"};                     // the name inside a placeholder
  RE2 list_name{R"(\{\{#\W*(.+?)\W*\}\})"};               // the list of an object-list placeholder
  RE2 whole_number{R"(^[+-]?(0|[1-9]\d*)?$)"};
  RE2 real_number{R"(^([+-]?\d+)?(\.\d*)?([eE][+-]?\d+)?$)"};
  RE2 marker{R"(\[\[[a-zA-ZäöüÄÖÜ\/\-]*\]\])"};           // row-template markers, removed after filling
};

inline const TemplatePatterns& Patterns() {
  static const TemplatePatterns patterns;
  return patterns;
}

}  // namespace sheetwright::service
