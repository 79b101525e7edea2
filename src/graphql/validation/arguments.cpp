// Rules about the arguments of fields and directives.
#include "graphql/validation/rules.h"

namespace graphql::validation {

namespace {

// Names the site for messages: a field as its parent type and name, e.g. field "Query.user",
// otherwise a directive as "@name".
std::string siteName(const ArgumentSite& site) {
  if (site.fieldNode) return "field " + quoted(site.parentType->name + "." + site.field->name);
  return "directive " + quoted("@" + site.directiveNode->name);
}

class KnownArgumentNames : public Rule {
 public:
  using Rule::Rule;
  void enterArguments(const ArgumentSite& site) override {
    const auto* definitions = site.definitions();
    // Unknown definitions mean an unknown field or directive, so no argument on it is reported
    // here.
    if (!definitions) return;
    for (const auto& argument : site.arguments()) {
      if (site.definition(argument.name)) continue;
      // Each unmatched argument gets its own error at its own position, with suggestions drawn
      // from the defined names.
      context_.report("Unknown argument " + quoted(argument.name) + " on " + siteName(site) + "." +
                          didYouMean(argument.name, namesOf(*definitions)),
                      argument.position);
    }
  }
};

class UniqueArgumentNames : public Rule {
 public:
  using Rule::Rule;
  void enterArguments(const ArgumentSite& site) override {
    // Fewer than two arguments cannot repeat; otherwise f(a: 1, a: 2) gives one error listing both
    // positions.
    if (site.arguments().size() < 2) return;
    std::vector<std::pair<std::string_view, Position>> given;
    for (const auto& argument : site.arguments()) given.emplace_back(argument.name, argument.position);
    for (const auto& repeated : repeatedNames(given))
      context_.report("There can be only one argument named " + quoted(repeated.name) + ".", repeated.positions);
  }
};

class ProvidedRequiredArguments : public Rule {
 public:
  using Rule::Rule;
  void enterArguments(const ArgumentSite& site) override {
    const auto* definitions = site.definitions();
    if (!definitions) return;
    for (const auto& definition : *definitions) {
      // Only a non-null argument without a default is required; given() checks the name alone, so
      // an explicit null still counts as provided here.
      if (!definition.type.isNonNull() || definition.defaultValue || given(site, definition.name)) continue;
      const std::string owner =
          site.fieldNode ? "Field " + quoted(site.field->name) : "Directive " + quoted("@" + site.directiveNode->name);
      // There is no argument node to point at, so the error sits at the field or directive itself.
      context_.report(owner + " argument " + quoted(definition.name) + " of type " +
                          quoted(definition.type.toString()) + " is required, but it was not provided.",
                      site.position());
    }
  }

 private:
  static bool given(const ArgumentSite& site, std::string_view name) {
    for (const auto& argument : site.arguments())
      if (argument.name == name) return true;
    return false;
  }
};

}  // namespace

std::vector<RuleEntry> argumentRules() {
  // make<R> records which hooks each rule overrides, so the walk calls enterArguments on these
  // rules only.
  return {
      {"KnownArgumentNames", make<KnownArgumentNames>},
      {"UniqueArgumentNames", make<UniqueArgumentNames>},
      {"ProvidedRequiredArguments", make<ProvidedRequiredArguments>},
  };
}

}  // namespace graphql::validation
