#include "rule_file_check/rule_file_reader.h"

#include "text/bounded_file.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <optional>

namespace {

bool ends_with(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// --- YAML ---

int line_of(const YAML::Mark& mark) { return mark.is_null() ? 0 : mark.line + 1; }

const char* kind_of(const YAML::Node& node)
{
    switch (node.Type()) {
    case YAML::NodeType::Map: return "a mapping";
    case YAML::NodeType::Sequence: return "a sequence";
    case YAML::NodeType::Scalar: return "a text";
    default: return "empty";
    }
}

// A key or value as the plug-in takes it with as<std::string>(), which stops
// on mappings and sequences and reads an empty node as the text "null".
// An empty node has no place of its own, so it is reported on the entry's line.
std::optional<std::string> text_of(const YAML::Node& node, const std::string& what, int line,
                                   std::vector<Finding>& findings)
{
    // The empty result tells the caller to leave the whole entry out. An empty node is only warned
    // about and still comes back as text.
    if (node.IsMap() || node.IsSequence()) {
        findings.push_back(
            error_at(line_of(node.Mark()),
                     what + " is " + kind_of(node) + ", not a text; the plug-in stops on it"));
        return std::nullopt;
    }
    if (node.IsNull())
        findings.push_back(warning_at(line, what + " is empty; the plug-in reads it as \"null\""));
    return node.as<std::string>();
}

void read_yaml_entries(const YAML::Node& section, const std::string& name,
                       RuleFileContents& contents)
{
    std::vector<RuleEntry>& entries = contents.sections[name];
    std::map<std::string, int> first_lines;
    for (const auto& entry : section) {
        const int line = line_of(entry.first.Mark());
        const std::optional<std::string> key =
            text_of(entry.first, "a key in " + name, line, contents.findings);
        if (!key)
            continue;
        const std::optional<std::string> value = text_of(
            entry.second, "value of " + quoted(*key) + " in " + name, line, contents.findings);
        if (!value)
            continue;
        // emplace leaves an existing line in place, so a third copy of a key is also reported
        // against the first. Each copy still becomes an entry, in file order, so the overridden
        // ones are checked as well.
        const auto first = first_lines.emplace(*key, line);
        if (!first.second)
            contents.findings.push_back(warning_at(
                line, quoted(*key) + " appears again in " + name + " (first on line " +
                          std::to_string(first.first->second) + "); the later value wins"));
        entries.push_back({*key, *value, line});
    }
}

void read_yaml(const std::string& text, const std::vector<std::string>& section_names,
               RuleFileContents& contents)
{
    YAML::Node document;
    try {
        // DeepRecursion derives from YAML::Exception, so its handler has to come first or it would
        // not be reached.
        document = YAML::Load(text);
    } catch (const YAML::DeepRecursion& e) {
        // The reader's own words are "bad file"; it stops at or after the
        // line where the nesting went too deep.
        contents.findings.push_back(error_at(
            line_of(e.mark),
            "YAML: nested too deep (" + std::to_string(e.depth()) + " levels by this line)"));
        return;
    } catch (const YAML::Exception& e) {
        contents.findings.push_back(error_at(line_of(e.mark), "YAML: " + e.msg));
        return;
    }
    // An empty document passes: it simply has none of the sections and gives no finding.
    if (!document.IsMap() && !document.IsNull()) {
        contents.findings.push_back(error_at(
            line_of(document.Mark()),
            std::string("the top level is ") + kind_of(document) + ", not a mapping of sections"));
        return;
    }
    // The const lookup, like the plug-in's, adds no member for a missing section.
    const YAML::Node& sections = document;
    for (const std::string& name : section_names) {
        const YAML::Node section = sections[name];
        // A section missing from a YAML file is skipped in silence, while read_ini reports one as
        // an error.
        if (!section.IsDefined())
            continue;
        // An empty section is neither of these two and goes on to read_yaml_entries, where the
        // loop finds nothing to read.
        if (section.IsScalar() || section.IsSequence()) {
            contents.findings.push_back(
                error_at(line_of(section.Mark()), "section " + name + " is " + kind_of(section) +
                                                      ", not a mapping of keys to values"));
            continue;
        }
        read_yaml_entries(section, name, contents);
    }
}

// --- INI ---

// Trimmed as the INI reader trims, by the default locale's blanks.
std::string trim(const std::string& text)
{
    // isspace is undefined for negative values, which plain char can give for bytes above 0x7f;
    // hence the cast.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Where each section header and key stands; the INI reader keeps no lines.
// Only used on files the reader has accepted, so every line is well formed.
struct IniLines {
    std::map<std::string, int> headers;
    // Keyed by section and key together, since the same key may stand in two sections.
    std::map<std::pair<std::string, std::string>, int> keys;
};

IniLines scan_ini_lines(const std::string& text)
{
    IniLines lines;
    std::istringstream in(text);
    std::string section;
    std::string raw;
    // The count goes up in the loop header, so blank and comment lines skipped by continue are
    // counted as well and the numbers match the file.
    for (int number = 1; std::getline(in, raw); ++number) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // The position of ']' less one is the length of the name: in "[ab]" it stands at 3, so
            // two characters are taken from position 1.
            section = trim(line.substr(1, line.find(']') - 1));
            lines.headers[section] = number;
        } else {
            // Cut at the first '=', so a value may contain more of them: "a = b=c" is filed under
            // "a". Trimming has to match the INI reader's, or the lookup by its key would miss.
            lines.keys[{section, trim(line.substr(0, line.find('=')))}] = number;
        }
    }
    return lines;
}

void read_ini(const std::string& text, const std::vector<std::string>& section_names,
              RuleFileContents& contents)
{
    boost::property_tree::ptree tree;
    try {
        std::istringstream in(text);
        boost::property_tree::ini_parser::read_ini(in, tree);
    } catch (const boost::property_tree::ini_parser_error& e) {
        contents.findings.push_back(error_at(static_cast<int>(e.line()), "INI: " + e.message()));
        return;
    }
    // Scanned only after the reader has accepted the text; the cutting at ']' and '=' counts on
    // both being there.
    const IniLines lines = scan_ini_lines(text);
    for (const std::string& name : section_names) {
        const auto section = tree.get_child_optional(name);
        if (!section) {
            // The tree looks the same for a missing section and an empty one. The header scan
            // tells them apart, and gives the empty one a line to report.
            const auto header = lines.headers.find(name);
            contents.findings.push_back(
                header == lines.headers.end()
                    ? error_at(
                          0, "no section [" + name + "], which the plug-in needs in this rule mode")
                    : error_at(header->second,
                               "section [" + name +
                                   "] is empty, which the INI reader counts as no section;"
                                   " the plug-in needs it in this rule mode"));
            continue;
        }
        std::vector<RuleEntry>& entries = contents.sections[name];
        for (const auto& entry : *section) {
            const auto line = lines.keys.find({name, entry.first});
            entries.push_back(
                {entry.first, entry.second.data(), line == lines.keys.end() ? 0 : line->second});
        }
    }
}

}  // namespace

RuleFileContents read_rule_file(const std::string& path,
                                const std::vector<std::string>& section_names)
{
    RuleFileContents contents;
    // The comparison is exact, case included: "rules.yml" and "rules.INI" are both refused, before
    // the file is opened.
    const bool yaml = ends_with(path, ".yaml");
    if (!yaml && !ends_with(path, ".ini")) {
        contents.findings.push_back(error_at(0,
                                             "not a rule file: the plug-in reads \".yaml\" files "
                                             "as YAML and \".ini\" files as INI"));
        return contents;
    }
    std::string text;
    try {
        // A file that cannot be read becomes a finding like the others, so the caller gets one
        // list and need not catch this error.
        text = read_bounded(path, max_site_file_bytes, "cannot read: ");
    } catch (const std::runtime_error& e) {
        contents.findings.push_back(error_at(0, e.what()));
        return contents;
    }
    if (yaml)
        read_yaml(text, section_names, contents);
    else
        read_ini(text, section_names, contents);
    return contents;
}
