// velto-gen-ts: writes the page's command client (argument types and one call per command) from
// the commands' declarations, and the keys the native half words its failures by, each with the
// parameters it sends (ipc/fault.hpp), which the page's message tables are checked against. `velto-gen-ts FILE`
// rewrites FILE only when its text changes, so the web build that reads it runs again only then; `velto-gen-ts --check
// FILE` fails when FILE is not what the declarations make.
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/dispatcher.hpp"
#include "ipc/declare.hpp"
#include "ipc/fault.hpp"
#include "ipc/json.hpp"

namespace {

using velto::MemberInfo;
using velto::Presence;
using velto::RecordInfo;

std::string pascal(std::string_view command) {
  std::string out;
  bool upper = true;
  for (char c : command) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

std::string quoted_key(const std::string& key) {
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return "'" + key + "'";
  return key;
}

std::string members_text(const RecordInfo& record) {
  std::string out = "{\n";
  for (const MemberInfo& m : record.members) {
    out += "  " + quoted_key(m.key);
    switch (m.presence) {
      case Presence::Required:
        out += ": " + m.ts_type;
        break;
      case Presence::Optional:
      case Presence::Default:
        out += "?: " + m.ts_type + " | null";
        break;
      case Presence::DefaultNullRefused:
        out += "?: " + m.ts_type;
        break;
    }
    out += "\n";
  }
  return out + "}";
}

// The names a type text refers to that this file does not make: imported from the hand-kept types.
void note_names(const std::string& type, const std::set<std::string>& made, std::set<std::string>& imported) {
  static const std::set<std::string> builtin = {"Record", "Partial", "Array", "Promise"};
  for (std::size_t i = 0; i < type.size();) {
    if (std::isupper(static_cast<unsigned char>(type[i])) && (i == 0 || !std::isalnum(type[i - 1]))) {
      std::size_t j = i;
      while (j < type.size() && (std::isalnum(static_cast<unsigned char>(type[j])) || type[j] == '_')) ++j;
      std::string name = type.substr(i, j - i);
      if (!builtin.count(name) && !made.count(name)) imported.insert(name);
      i = j;
    } else {
      ++i;
    }
  }
}

void collect_nested(const RecordInfo& record, std::map<std::string, std::string>& nested) {
  for (const MemberInfo& m : record.members)
    for (const RecordInfo& inner : m.nested) {
      nested.emplace(inner.name, members_text(inner));
      collect_nested(inner, nested);
    }
}

// JSON, a key a line, so that the native suite can read it back.
std::string native_error_params() {
  std::string out = "{\n";
  const auto catalog = velto::error_catalog();
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    out += "  " + velto::Json(std::string(catalog[i].key)).dump() + ": " +
           velto::Json(velto::error_key_params(catalog[i])).dump();
    out += i + 1 < catalog.size() ? ",\n" : "\n";
  }
  return out + "}";
}

std::string generate() {
  std::map<std::string, std::string> nested;  // declared records held in members, by name
  struct Call {
    std::string command, type, answer;
    bool takes_args;
  };
  std::vector<Call> calls;
  std::vector<std::pair<std::string, std::string>> records;
  for (const velto::CommandSpec& spec : velto::all_commands()) {
    if (!spec.args) continue;  // read in a way of its own: the page calls it by hand
    RecordInfo info = spec.args();
    Call call{std::string(spec.name), pascal(spec.name) + "Args", std::string(spec.answer), info.declared};
    if (info.declared) {
      collect_nested(info, nested);
      records.emplace_back(call.type, members_text(info));
    }
    calls.push_back(std::move(call));
  }

  std::set<std::string> made;
  for (const auto& [name, text] : nested) made.insert(name);
  for (const auto& [name, text] : records) made.insert(name);
  std::set<std::string> imported = {"CommandResponse"};
  for (const auto& [name, text] : nested) note_names(text, made, imported);
  for (const auto& [name, text] : records) note_names(text, made, imported);
  for (const Call& c : calls) note_names(c.answer, made, imported);

  std::ostringstream out;
  out << "// Made by velto-gen-ts from the commands' declarations and the failures' keys in the native half;\n"
         "// the build writes it. Change a declaration there, not this file.\n";
  out << "import type {\n";
  for (const auto& name : imported) out << "  " << name << ",\n";
  out << "} from './types'\n";
  for (const auto& [name, text] : nested) out << "\nexport type " << name << " = " << text << "\n";
  for (const auto& [name, text] : records) out << "\nexport type " << name << " = " << text << "\n";
  out << "\ntype Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<CommandResponse<T>>\n"
         "\n// One call per command, each taking the command's own argument record.\n"
         "export function commandCalls(invoke: Invoke) {\n"
         "  return {\n";
  for (const Call& c : calls) {
    if (c.takes_args)
      out << "    " << c.command << ": (args: " << c.type << ") => invoke<" << c.answer << ">('" << c.command
          << "', args),\n";
    else
      out << "    " << c.command << ": () => invoke<" << c.answer << ">('" << c.command << "'),\n";
  }
  out << "  }\n}\n";
  out << "\n// Every key the native half words a failure by, with the parameters it sends; the page's message\n"
         "// tables hold a text for each.\n"
         "export const nativeErrorParams = "
      << native_error_params() << "\n";
  return out.str();
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: velto-gen-ts [--check] FILE\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string text = generate();
  if (read_all(path) == text) return 0;
  if (check) {
    std::cerr << path << " is not what the commands' declarations make: build again to rewrite it\n";
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
