// Parse, and parse + validate, of the documents clients send most: the front end's company page
// and the playground's introspection query. The documents are written for the other parser, and
// ours is timed on them from text to syntax tree (and its validation against the service's
// schema), many times in each timed run, so that a run is long enough to time.
#include <stdexcept>

#include "executor/company_page_query.h"
#include "graph/generated/parsed_schema.h"
#include "graphql/introspection.h"
#include "graphql/parser.h"
#include "graphql/validation/validate.h"
#include "ours.h"

namespace peers {
namespace {

struct NamedDocument {
  const char* name;
  const char* text;
};

const NamedDocument kDocuments[] = {
    {"company_page", benchquery::kCompanyPage},
    {"introspection", graphql::introspection::kIntrospectionQuery},
};

// The outline both sides print of what they parsed, for the agreement check: definitions
// (operations first, then fragments), every selection with its alias, its arguments' names and
// its directives' names, nested as in the document.
void outlineDirectives(const std::vector<graphql::Directive>& directives, std::string& out) {
  for (const auto& directive : directives) out += "@" + directive.name;
}

void outlineSelections(const graphql::SelectionSet& selections, std::string& out) {
  if (selections.empty()) return;
  out += '{';
  for (std::size_t i = 0; i < selections.size(); ++i) {
    const graphql::Selection& selection = selections[i];
    if (i) out += ',';
    switch (selection.kind) {
      case graphql::SelectionKind::Field:
        if (!selection.alias.empty()) out += selection.alias + ":";
        out += selection.name;
        if (!selection.arguments.empty()) {
          out += '(';
          for (std::size_t a = 0; a < selection.arguments.size(); ++a)
            out += (a ? "," : "") + selection.arguments[a].name;
          out += ')';
        }
        break;
      case graphql::SelectionKind::FragmentSpread:
        out += "..." + selection.name;
        break;
      case graphql::SelectionKind::InlineFragment:
        out += "...";
        if (!selection.typeCondition.empty()) out += "on " + selection.typeCondition;
        break;
    }
    outlineDirectives(selection.directives, out);
    outlineSelections(selection.selectionSet, out);
  }
  out += '}';
}

std::string outline(const graphql::Document& document) {
  std::string out;
  for (const auto& operation : document.operations) {
    out += graphql::operationTypeName(operation.operation);
    if (!operation.name.empty()) out += " " + operation.name;
    if (!operation.variableDefinitions.empty()) {
      out += '(';
      for (std::size_t v = 0; v < operation.variableDefinitions.size(); ++v)
        out += (v ? ",$" : "$") + operation.variableDefinitions[v].name + ":" +
               operation.variableDefinitions[v].type.toString();
      out += ')';
    }
    outlineDirectives(operation.directives, out);
    outlineSelections(operation.selectionSet, out);
    out += '\n';
  }
  for (const auto& fragment : document.fragments) {
    out += "fragment " + fragment.name + " on " + fragment.typeCondition;
    outlineDirectives(fragment.directives, out);
    outlineSelections(fragment.selectionSet, out);
    out += '\n';
  }
  return out;
}

}  // namespace

void writeGraphqlInputs(const fs::path& folder) {
  for (const auto& document : kDocuments) writeFile(folder / (std::string(document.name) + ".graphql"), document.text);
}

void runGraphql(const fs::path& folder, bool validate, const Runs& runs) {
  const std::string text = readFile(folder / (runs.document + ".graphql"));
  const auto schema = generated::loadParsedSchema();
  std::size_t errors = 0;
  measure(runs, [&] {
    for (int i = 0; i < runs.iterations; ++i) {
      const graphql::Document document = graphql::parseQuery(text);
      if (validate) errors = graphql::validate(*schema, document).size();
    }
  });
  writeFile(runs.output, outline(graphql::parseQuery(text)) + "errors: " + std::to_string(errors) + "\n");
}

}  // namespace peers
