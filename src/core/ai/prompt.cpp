/*
 * Puts together the system and context texts of a model request and answers lookups about roles.
 * One table, kRows, maps a role's id to its texts; the Persona methods, ParsePersona and Prompt
 * search it through row, so an unknown id ends in empty texts or no role section. Prompt renders
 * the overview first, because its length decides how many bytes the table descriptions may take.
 */
#include "core/ai/prompt.h"

#include "core/ai/fold.h"

namespace bexlune::ai {

namespace prompts {
extern const std::string_view kBi, kData, kDeveloper, kCeo, kCfo, kCoo;
}  // namespace prompts

namespace {

struct Row {
  std::string_view id, name, brief;
  // An address, followed only when a role's text is asked for: the table then does not depend on
  // whether the texts, defined in another source file, were initialised before it.
  const std::string_view* prompt;
};

const Row kRows[] = {
    {"bi", "BI analyst", "KPIs, trends and comparisons for reports", &prompts::kBi},
    {"data", "Data analyst", "Sound metrics, data quality, distributions", &prompts::kData},
    {"developer", "Developer", "Correct, fast SQL and how the schema fits", &prompts::kDeveloper},
    {"ceo", "CEO", "The state of the business and what to decide", &prompts::kCeo},
    {"cfo", "CFO", "Revenue, costs, margins, cash, unit economics", &prompts::kCfo},
    {"coo", "COO", "Throughput, cycle times, bottlenecks, SLAs", &prompts::kCoo},
};

const Row* row(std::string_view id) {
  for (const auto& r : kRows)
    if (r.id == id) return &r;
  return nullptr;
}

constexpr std::string_view kRelevantHeader = "\nRelevant tables:\n";

}  // namespace

std::string_view Persona::Name() const {
  const Row* r = row(id_);
  return r ? r->name : "";
}

std::string_view Persona::Brief() const {
  const Row* r = row(id_);
  return r ? r->brief : "";
}

std::string_view Persona::prompt() const {
  const Row* r = row(id_);
  return r ? *r->prompt : "";
}

const std::array<Persona, 6>& Personas() {
  // Copied from the header's constants on the first call and kept for the life of the program.
  static const std::array<Persona, 6> all = {PersonaBI,  PersonaData, PersonaDeveloper,
                                             PersonaCEO, PersonaCFO,  PersonaCOO};
  return all;
}

Persona ParsePersona(std::string_view text) {
  // Ids stand in the table in lower case, so " CFO " is looked up as "cfo"; blanks inside the text
  // stay and match nothing.
  std::string id = Lower(Trim(text));
  return row(id) ? Persona(std::move(id)) : Persona();
}

PromptTexts Prompt(const Context& c, std::string_view question) {
  PromptTexts out;
  std::string overview = c.Overview();
  out.Context = "<database>\n" + overview + "</database>\n";
  if (std::string_view rules = Trim(c.Rules); !rules.empty())
    out.Context += "\n<database_rules>\n" + std::string(rules) + "\n</database_rules>\n";
  // The difference is signed: an overview of 41,000 bytes leaves -1,000, where an unsigned
  // subtraction would wrap round to a huge budget.
  std::string details = c.Details(question, kContextBudget - static_cast<std::ptrdiff_t>(overview.size()));
  std::string_view d(details);
  if (d.starts_with(kRelevantHeader)) d.remove_prefix(kRelevantHeader.size());
  if (!d.empty()) out.Context += "\n<relevant_tables>\n" + std::string(d) + "</relevant_tables>\n";

  out.System = std::string(kSystemPrompt);
  // The id is matched as it stands, so "CFO" in upper case gets no role section.
  if (const Row* r = row(c.Persona.String())) {
    out.System += "\n\nYour role: ";
    out.System += r->name;
    out.System += ".\n";
    out.System += *r->prompt;
    out.System += "\n";
    out.System += kRoleClosingLine;
  }
  return out;
}

std::string RulesDraftPrompt(std::string_view rules) {
  rules = Trim(rules);
  if (rules.empty()) return std::string(kFirstDraftPrompt);
  std::string out(kFirstDraftPrompt);
  out +=
      "\n\nThe rules so far follow. The person wrote or accepted them, so they are right wherever the schema does not "
      "contradict them: keep everything they say, in their words where you can, and build the draft around them.";
  out += "\n\n<current_rules>\n";
  out += rules;
  out += "\n</current_rules>";
  return out;
}

}  // namespace bexlune::ai
