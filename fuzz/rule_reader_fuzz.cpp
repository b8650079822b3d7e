// Arbitrary rule files through check-rules' reader, as YAML and as INI.
#include "fuzz_input.h"

#include "tools/tundrel-host/rule_file_check/rule_file_reader.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const std::string& scratch()
{
    // Made once per process and shared by later inputs. The pattern is a writable array because
    // mkdtemp replaces its X characters in place.
    static const std::string dir = [] {
        char pattern[] = "/tmp/tundrel-rule-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        return std::string(pattern);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::string path = scratch() + (in.flag() ? "/rules.yaml" : "/rules.ini");
    // The unnamed stream closes at the end of this statement, so the content is on file before
    // read_rule_file opens it; truncation removes the tail of a longer earlier input.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << in.rest();
    const RuleFileContents contents = read_rule_file(path, {"AI", "ALARM", "thresholdSetting"});
    for (const auto& section : contents.sections)
        for (const RuleEntry& entry : section.second)
            if (entry.line < 0)
                std::abort();
    return 0;
}
