// Rules about directives used in a document.
#include "graphql/validation/rules.h"

namespace graphql::validation {

namespace {

// Reports each directive the schema does not define, and each defined one placed where its
// definition does not allow it; a directive gets at most one of the two messages.
class KnownDirectives : public Rule {
 public:
  using Rule::Rule;
  // `location` names the kind of place the directives stand on; it is only passed to allowedAt and
  // printed in the message as given.
  void enterDirectives(const std::vector<Directive>& directives, std::string_view location) override {
    for (const auto& directive : directives) {
      const DirectiveDef* definition = context_.schema().directive(directive.name);
      // An unknown name ends here with one report, since there is no definition whose allowed
      // locations could be checked.
      if (!definition)
        context_.report("Unknown directive " + quoted("@" + directive.name) + ".", directive.position);
      else if (!definition->allowedAt(location))
        context_.report(
            "Directive " + quoted("@" + directive.name) + " may not be used on " + std::string(location) + ".",
            directive.position);
    }
  }
};

// A directive that is not repeatable appears at most once on a node; unknown directives are
// left to KnownDirectives.
class UniqueDirectivesPerLocation : public Rule {
 public:
  using Rule::Rule;
  void enterDirectives(const std::vector<Directive>& directives, std::string_view) override {
    std::vector<std::pair<std::string_view, Position>> given;
    for (const auto& directive : directives) {
      const DirectiveDef* definition = context_.schema().directive(directive.name);
      // Unknown and repeatable directives are left out, so only non-repeatable ones can count as
      // repeats, and an unknown name is not reported a second time by this rule.
      if (definition && !definition->repeatable) given.emplace_back(directive.name, directive.position);
    }
    reportRepeats(context_, given, [](std::string_view name) {
      return "The directive " + quoted("@" + std::string(name)) + " can only be used once at this location.";
    });
  }
};

}  // namespace

// Pairs each rule's name with make<T> for its class, in the order listed.
std::vector<RuleEntry> directiveRules() {
  return {
      {"KnownDirectives", make<KnownDirectives>},
      {"UniqueDirectivesPerLocation", make<UniqueDirectivesPerLocation>},
  };
}

}  // namespace graphql::validation
