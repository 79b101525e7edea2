// Every validation rule against a small schema: for each rule documents it refuses, with the
// exact messages, and documents it lets through.
#include <gtest/gtest.h>

#include "validation_helpers.h"

namespace graphql {
namespace {

using testing::sorted;
using testing::validationMessages;

// Each part gives a rule something to catch. Dog and Cat both implement Being and Pet, so a field
// missing on Pet or CatOrDog is met with inline fragment suggestions. Filter nests itself, so
// input errors can sit one object deep, and Date is a custom scalar that takes any literal.
// @onQuery is allowed on QUERY and @tag repeats on FIELD. count's step is Int! with a default of
// 1, which lets the nullable $s: Int in VariablesInAllowedPositions pass where Int! is expected.
constexpr const char* kTestSchema = R"GRAPHQL(
interface Being { name: String }
interface Pet { name: String }
enum DogCommand { SIT HEEL DOWN }
type Dog implements Being & Pet {
  name: String
  nickname: String
  barkVolume: Int
  doesKnowCommand(dogCommand: DogCommand!): Boolean!
  isHouseTrained(atOtherHomes: Boolean = true): Boolean
  owner: Human
}
type Cat implements Being & Pet { name: String nickname: String meowVolume: Int }
union CatOrDog = Cat | Dog
type Human implements Being { name: String pets: [Pet] iq: Int }
scalar Date
input Filter { name: String! tags: [String!] limit: Int = 10 minScore: Float nested: Filter since: Date }
type Query {
  dog: Dog
  pet: Pet
  catOrDog: CatOrDog
  human(id: ID!): Human
  dogs(filter: Filter, ids: [ID!], first: Int): [Dog!]!
  when(date: Date): String
  count(step: Int! = 1): Int
}
type Mutation { renameDog(name: String!): Dog }
type Subscription { barked: Dog nextDog: Dog }
directive @onQuery on QUERY
directive @tag(name: String) repeatable on FIELD
)GRAPHQL";

// Loads the schema on the first call only: a function-local static is initialised once,
// thread-safely, and lives until the program ends, so every row of kCases validates against the
// same Schema and the returned reference stays valid.
const Schema& testSchema() {
  // loadSchema takes pairs of a file name and its SDL, here a single pair; the result is
  // dereferenced below, so it has to hold a schema.
  static const auto schema = loadSchema({{"test.graphqls", kTestSchema}});
  return *schema;
}

// A row of the table: the document to validate, the exact messages validation must give for it,
// and a name used to report the row.
struct Case {
  // Becomes the parameter name through the generator passed to INSTANTIATE_TEST_SUITE_P and is
  // what PrintTo shows, so each name must be unique in kCases and use only letters, digits and
  // underscores, as gtest requires of parameter names.
  const char* name;
  // Raw GraphQL text, which validationMessages parses and validates against testSchema; it may
  // hold several operations and fragments.
  const char* query;
  // The order written here is free because the test sorts the list before comparing;
  // UnknownDirectiveArgument, for instance, lists its unknown-argument message ahead of the
  // required-argument one. The text must match exactly, punctuation and suggestions included.
  std::vector<std::string> messages;  // empty: the document is valid
};

// gtest finds a PrintTo overload for a parameter type through argument-dependent lookup in that
// type's namespace, so with this one a failing or listed case shows its name rather than a dump of
// the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// An empty fixture: TestWithParam<Case> only supplies GetParam, and the single TEST_P below runs
// once for every row handed to it by the instantiation at the end.
class Rules : public ::testing::TestWithParam<Case> {};

// One body serves every row, so a new case is a new row in kCases and needs no test of its own.
TEST_P(Rules, ReportExactlyTheExpectedMessages) {
  const Case& c = GetParam();
  // EXPECT_EQ compares whole vectors, so a missing or extra message fails as surely as a wrong
  // one: VariableOfOutputType passes only if both the non-input-type message and the never-used
  // message appear. The query is streamed after a failure to show which document caused it, since
  // the row name alone does not show the text.
  EXPECT_EQ(validationMessages(testSchema(), c.query), sorted(c.messages)) << c.query;
}

// The sentence that closes each conflict message of the field-merging rows, with its leading space
// so a row can append it straight after the reason's full stop. It is a std::string so that a
// string literal plus kAliasHint yields a std::string for the messages vector, since two const
// char* operands cannot be added.
const std::string kAliasHint = " Use different aliases on the fields to fetch both if this was intentional.";

// Rows are grouped by rule, and every group except leaf field selections ends with at least one
// document expected to be valid, so each rule is shown both to refuse and to pass. Documents
// spread their fragments and use their variables so that only the named rule reports. Where a
// second rule also fires, its message is listed too, as the never-used variable in
// VariableOfOutputType and the missing required if in UnknownDirectiveArgument.
const Case kCases[] = {
    // Executable definitions
    {"TypeDefinitionIsNotExecutable",
     "{ dog { name } } type Extra { a: Int }",
     {"The \"Extra\" definition is not executable."}},
    {"SchemaDefinitionIsNotExecutable",
     "{ dog { name } } schema { query: Query }",
     {"The schema definition is not executable."}},
    {"OperationsAndFragmentsAreExecutable", "query A { dog { ...F } } fragment F on Dog { name }", {}},
    // Operation names
    {"OperationNamesRepeat",
     "query A { dog { name } } query A { pet { name } }",
     {"There can be only one operation named \"A\"."}},
    {"OperationNamesDiffer", "query A { dog { name } } mutation B { renameDog(name: \"x\") { name } }", {}},
    {"AnonymousOperationBesideAnother",
     "{ dog { name } } query B { dog { name } }",
     {"This anonymous operation must be the only defined operation."}},
    {"AnonymousOperationAlone", "{ dog { name } }", {}},
    // Subscriptions: one root field by name; aliases and @skip are left to execution
    {"SubscriptionWithTwoRootFields",
     "subscription S { barked { name } nextDog { name } }",
     {"Subscription \"S\" must select only one top level field."}},
    {"SubscriptionWithTwoRootFieldsThroughFragment",
     "subscription { ...F } fragment F on Subscription { barked { name } nextDog { name } }",
     {"Anonymous Subscription must select only one top level field."}},
    {"SubscriptionOfTypename",
     "subscription { __typename }",
     {"Anonymous Subscription must not select an introspection top level field."}},
    {"SubscriptionOfOneFieldUnderTwoAliases", "subscription { a: barked { name } b: barked { nickname } }", {}},
    {"SubscriptionOfSkippedField", "subscription { barked @skip(if: true) { name } }", {}},
    // Fields on correct type
    {"FieldMissingOnObject",
     "{ dog { meowVolume } }",
     {"Cannot query field \"meowVolume\" on type \"Dog\". Did you mean \"barkVolume\"?"}},
    {"FieldMissingOnInterfaceButOnImplementors",
     "{ pet { nickname } }",
     {"Cannot query field \"nickname\" on type \"Pet\". Did you mean to use an inline fragment on \"Cat\" or "
      "\"Dog\"?"}},
    {"FieldMissingOnUnion",
     "{ catOrDog { name } }",
     {"Cannot query field \"name\" on type \"CatOrDog\". Did you mean to use an inline fragment on \"Being\", "
      "\"Pet\", \"Cat\", or \"Dog\"?"}},
    {"FieldMissingOnRoot",
     "{ dogg { name } }",
     {"Cannot query field \"dogg\" on type \"Query\". Did you mean \"dog\" or \"dogs\"?"}},
    {"FieldMissingWithoutSuggestion", "{ nope }", {"Cannot query field \"nope\" on type \"Query\"."}},
    {"FieldsOnTheirTypes", "{ __typename dog { __typename name } pet { name ... on Dog { barkVolume } } }", {}},
    // Leaf field selections
    {"LeafWithSelection",
     "{ dog { name { length } } }",
     {"Field \"name\" must not have a selection since type \"String\" has no subfields."}},
    {"ObjectWithoutSelection",
     "{ dog }",
     {"Field \"dog\" of type \"Dog\" must have a selection of subfields. Did you mean \"dog { ... }\"?"}},
    {"ListWithoutSelection",
     "{ dogs }",
     {"Field \"dogs\" of type \"[Dog!]!\" must have a selection of subfields. Did you mean \"dogs { ... }\"?"}},
    // Field selection merging
    {"SameKeyDifferentFields",
     "{ dog { name: nickname name } }",
     {"Fields \"name\" conflict because \"nickname\" and \"name\" are different fields." + kAliasHint}},
    {"SameKeyDifferentArguments",
     "{ dog { doesKnowCommand(dogCommand: SIT) doesKnowCommand(dogCommand: HEEL) } }",
     {"Fields \"doesKnowCommand\" conflict because they have differing arguments." + kAliasHint}},
    {"SameKeyConflictingTypesOnExclusiveParents",
     "{ pet { ... on Dog { x: barkVolume } ... on Cat { x: name } } }",
     {"Fields \"x\" conflict because they return conflicting types \"Int\" and \"String\"." + kAliasHint}},
    {"NestedConflict",
     "{ dog { owner { n: name } } dog { owner { n: iq } } }",
     {"Fields \"dog\" conflict because subfields \"owner\" conflict because subfields \"n\" conflict because "
      "\"name\" and \"iq\" are different fields." +
      kAliasHint}},
    {"ConflictAcrossFragments",
     "{ dog { ...A ...B } } fragment A on Dog { x: name } fragment B on Dog { x: nickname }",
     {"Fields \"x\" conflict because \"name\" and \"nickname\" are different fields." + kAliasHint}},
    {"ConflictThroughNestedFragments",
     "{ dog { ...A ...B } } fragment A on Dog { ...C } fragment B on Dog { x: nickname } fragment C on Dog { x: name }",
     {"Fields \"x\" conflict because \"name\" and \"nickname\" are different fields." + kAliasHint}},
    {"ConflictOfFieldWithFragmentOneLevelDown",
     "{ dog { owner { ...H } } dog { owner { n: iq } } } fragment H on Human { n: name }",
     {"Fields \"dog\" conflict because subfields \"owner\" conflict because subfields \"n\" conflict because "
      "\"iq\" and \"name\" are different fields." +
      kAliasHint}},
    {"SameFieldsMerge",
     "{ dog { name name n: nickname ...F owner { name } owner { iq } } "
     "pet { ... on Dog { x: barkVolume } ... on Cat { x: meowVolume } } } fragment F on Dog { n: nickname }",
     {}},
    // Argument names and uniqueness, required arguments
    {"UnknownFieldArgument",
     "{ dog { isHouseTrained(atOtherHome: true) } }",
     {"Unknown argument \"atOtherHome\" on field \"Dog.isHouseTrained\". Did you mean \"atOtherHomes\"?"}},
    {"UnknownDirectiveArgument",
     "{ dog @skip(iff: true) { name } }",
     {"Unknown argument \"iff\" on directive \"@skip\". Did you mean \"if\"?",
      "Directive \"@skip\" argument \"if\" of type \"Boolean!\" is required, but it was not provided."}},
    {"RepeatedArgument",
     "{ dog { isHouseTrained(atOtherHomes: true, atOtherHomes: false) } }",
     {"There can be only one argument named \"atOtherHomes\"."}},
    {"MissingRequiredArgument",
     "{ human { name } }",
     {"Field \"human\" argument \"id\" of type \"ID!\" is required, but it was not provided."}},
    {"ArgumentsKnownUniqueAndGiven", "{ human(id: 1) { name } dog { isHouseTrained } count }", {}},
    // Fragments
    {"FragmentNamesRepeat",
     "{ dog { ...F } } fragment F on Dog { name } fragment F on Dog { nickname }",
     {"There can be only one fragment named \"F\"."}},
    {"FragmentOnUnknownType",
     "{ dog { ...F } } fragment F on Doggo { name }",
     {"Unknown type \"Doggo\". Did you mean \"Dog\"?"}},
    {"InlineFragmentOnUnknownType",
     "{ dog { ... on Kat { name } } }",
     {"Unknown type \"Kat\". Did you mean \"Cat\", \"Date\", \"Int\", or \"Pet\"?"}},
    {"FragmentOnScalar",
     "{ dog { ...F } } fragment F on DogCommand { name }",
     {"Fragment \"F\" cannot condition on non composite type \"DogCommand\"."}},
    {"InlineFragmentOnScalar",
     "{ dog { ... on Int { name } } }",
     {"Fragment cannot condition on non composite type \"Int\"."}},
    {"UnknownFragment", "{ dog { ...Missing } }", {"Unknown fragment \"Missing\"."}},
    {"UnusedFragment", "{ dog { name } } fragment F on Dog { name }", {"Fragment \"F\" is never used."}},
    {"FragmentSpreadsItself",
     "{ dog { ...A } } fragment A on Dog { name ...A }",
     {"Cannot spread fragment \"A\" within itself."}},
    {"FragmentCycleThroughFields",
     "{ dog { ...A } } fragment A on Dog { ...B } fragment B on Dog { owner { pets { ... on Dog { ...A } } } }",
     {"Cannot spread fragment \"A\" within itself via \"B\"."}},
    {"InlineFragmentImpossible",
     "{ dog { ... on Cat { meowVolume } } }",
     {"Fragment cannot be spread here as objects of type \"Dog\" can never be of type \"Cat\"."}},
    {"FragmentSpreadImpossible",
     "{ dog { ...C } } fragment C on Cat { meowVolume }",
     {"Fragment \"C\" cannot be spread here as objects of type \"Dog\" can never be of type \"Cat\"."}},
    {"FragmentsPossibleOnAbstractTypes",
     "{ pet { ... on Dog { name } ...C } catOrDog { ... on Pet { name } ... on Being { name } } } "
     "fragment C on Cat { name }",
     {}},
    // Values of correct type, input object fields
    {"IntFromString", "{ dogs(first: \"10\") { name } }", {"Int cannot represent non-integer value: \"10\""}},
    // Int is a 64-bit whole number; its range is the coercion's to check, as for a variable.
    {"IntBeyond32Bits", "{ dogs(first: 3000000000) { name } }", {}},
    {"IntBeyond64Bits", "{ dogs(first: 30000000000000000000) { name } }", {}},
    {"FloatFromBoolean",
     "{ dogs(filter: {name: \"a\", minScore: true}) { name } }",
     {"Float cannot represent non numeric value: true"}},
    {"StringFromInt", "mutation { renameDog(name: 5) { name } }", {"String cannot represent a non string value: 5"}},
    {"BooleanFromInt",
     "{ dog { isHouseTrained(atOtherHomes: 1) } }",
     {"Boolean cannot represent a non boolean value: 1"}},
    {"IdFromFloat", "{ human(id: 1.5) { name } }", {"ID cannot represent a non-string and non-integer value: 1.5"}},
    {"EnumValueUnknown",
     "{ dog { doesKnowCommand(dogCommand: sit) } }",
     {"Value \"sit\" does not exist in \"DogCommand\" enum. Did you mean the enum value \"SIT\"?"}},
    {"EnumFromString",
     "{ dog { doesKnowCommand(dogCommand: \"SIT\") } }",
     {"Enum \"DogCommand\" cannot represent non-enum value: \"SIT\". Did you mean the enum value \"SIT\"?"}},
    {"NullForNonNull", "{ human(id: null) { name } }", {"Expected value of type \"ID!\", found null."}},
    {"NullListItemForNonNull", "{ dogs(ids: [1, null]) { name } }", {"Expected value of type \"ID!\", found null."}},
    {"ScalarForInputObject", "{ dogs(filter: \"x\") { name } }", {"Expected value of type \"Filter\", found \"x\"."}},
    {"ListForScalar", "{ dogs(first: [1]) { name } }", {"Int cannot represent non-integer value: [1]"}},
    {"UnknownInputField",
     "{ dogs(filter: {name: \"a\", nam: \"b\"}) { name } }",
     {"Field \"nam\" is not defined by type \"Filter\". Did you mean \"name\"?"}},
    {"MissingRequiredInputField",
     "{ dogs(filter: {limit: 1}) { name } }",
     {"Field \"Filter.name\" of required type \"String!\" was not provided."}},
    {"NestedInputProblems",
     "{ dogs(filter: {name: \"a\", nested: {tags: [\"x\", 1]}}) { name } }",
     {"Field \"Filter.name\" of required type \"String!\" was not provided.",
      "String cannot represent a non string value: 1"}},
    {"RepeatedInputField",
     "{ dogs(filter: {name: \"a\", name: \"b\"}) { name } }",
     {"There can be only one input field named \"name\"."}},
    {"BadVariableDefault",
     "query ($n: Int = \"ten\") { dogs(first: $n) { name } }",
     {"Int cannot represent non-integer value: \"ten\""}},
    {"ValuesOfTheirTypes",
     "query ($n: Int = 3) { dogs(filter: {name: \"a\", tags: \"one\", minScore: 1, nested: {name: \"b\"}}, "
     "ids: \"single\", first: $n) { doesKnowCommand(dogCommand: HEEL) } human(id: \"7\") { name } }",
     {}},
    {"AnyLiteralForCustomScalar",
     "{ a: when(date: 5) b: when(date: 2.5) c: when(date: true) d: when(date: {y: 1}) e: when(date: \"2024-01-01\") "
     "f: when(date: [1]) dogs(filter: {name: \"a\", since: 7}) { name } }",
     {}},
    // Directives
    {"UnknownDirective", "{ dog @unknown { name } }", {"Unknown directive \"@unknown\"."}},
    {"DirectiveInWrongLocation",
     "query @skip(if: true) { dog { name } }",
     {"Directive \"@skip\" may not be used on QUERY."}},
    {"DirectiveRepeated",
     "{ dog @skip(if: true) @skip(if: false) { name } }",
     {"The directive \"@skip\" can only be used once at this location."}},
    {"DirectivesKnownPlacedAndRepeatable",
     "query @onQuery { dog @include(if: true) @tag(name: \"a\") @tag(name: \"b\") { name } }",
     {}},
    // Variables
    {"VariableNamesRepeat",
     "query ($a: Int, $a: Int) { dogs(first: $a) { name } }",
     {"There can be only one variable named \"$a\"."}},
    {"VariableOfOutputType",
     "query ($d: Dog) { dog { name } }",
     {"Variable \"$d\" cannot be non-input type \"Dog\".", "Variable \"$d\" is never used."}},
    {"VariableOfUnknownType",
     "query ($x: Strin) { dogs(first: $x) { name } }",
     {"Unknown type \"Strin\". Did you mean \"String\"?"}},
    {"VariableUndefined",
     "query Q { dogs(first: $n) { name } }",
     {"Variable \"$n\" is not defined by operation \"Q\"."}},
    {"VariableUndefinedInFragment",
     "query Q { dog { ...F } } fragment F on Dog { isHouseTrained(atOtherHomes: $home) }",
     {"Variable \"$home\" is not defined by operation \"Q\"."}},
    {"VariableUndefinedInAnonymousOperation", "{ dogs(first: $n) { name } }", {"Variable \"$n\" is not defined."}},
    {"VariableUnused", "query Q($n: Int) { dog { name } }", {"Variable \"$n\" is never used in operation \"Q\"."}},
    {"VariableUsedInOneOperationOnly",
     "query A($h: Boolean) { dog { ...F } } query B($h: Boolean) { dog { name } } "
     "fragment F on Dog { isHouseTrained(atOtherHomes: $h) }",
     {"Variable \"$h\" is never used in operation \"B\"."}},
    {"VariableOfWrongType",
     "query ($n: String) { dogs(first: $n) { name } }",
     {"Variable \"$n\" of type \"String\" used in position expecting type \"Int\"."}},
    {"NullableVariableForNonNull",
     "query ($id: ID) { human(id: $id) { name } }",
     {"Variable \"$id\" of type \"ID\" used in position expecting type \"ID!\"."}},
    {"ListVariableWithNullableItems",
     "query ($ids: [ID]) { dogs(ids: $ids) { name } }",
     {"Variable \"$ids\" of type \"[ID]\" used in position expecting type \"[ID!]\"."}},
    {"VariableInInputObject",
     "query ($t: [Int]) { dogs(filter: {name: \"a\", tags: $t}) { name } }",
     {"Variable \"$t\" of type \"[Int]\" used in position expecting type \"[String!]\"."}},
    {"VariablesInAllowedPositions",
     "query ($id: ID = \"1\", $h: Boolean, $s: Int, $ids: [ID!]!, $tag: String!, $skip: Boolean!) { "
     "human(id: $id) { name } dog @skip(if: $skip) { isHouseTrained(atOtherHomes: $h) } count(step: $s) "
     "dogs(ids: $ids, filter: {name: $tag, tags: [$tag]}) { name } }",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Validation, Rules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace graphql
