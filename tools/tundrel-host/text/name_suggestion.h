#pragma once
// Finds the names a misspelt rule-file key most likely meant.

#include <string>
#include <vector>

class NameSuggester {
public:
    explicit NameSuggester(std::vector<std::string> names);

    // Whether the text is one of the names, byte for byte.
    bool knows(const std::string& name) const;

    // The names the text most likely meant, best first: those equal to it
    // once blanks and full-width forms are evened out, else those within a
    // small edit distance counted in characters. Empty when none is close.
    std::vector<std::string> suggest(const std::string& text) const;

private:
    struct Known {
        std::string name;
        std::u32string folded;
    };
    std::vector<Known> known_;
};

// "A", "A or B", "A, B or C".
std::string either(const std::vector<std::string>& names);

// "did you mean "A"?", "did you mean "A" or "B"?"; empty for no names.
std::string did_you_mean(const std::vector<std::string>& names);
