#pragma once
// Compact JSON text appended to a caller's buffer, byte for byte what
// jsoncpp's stream writer gives with no indentation, 17 significant digits
// and UTF-8 emitted as it is: the event log writes hundreds of lines a round,
// and the library's writer, behind an ostream, costs more than the plug-in's
// whole round. Comments attached to values are not written (no value the
// tool writes carries any).

#include <json/value.h>

#include <string>

namespace json_text {

void append(std::string& out, const Json::Value& value);
// A string, quoted and escaped.
void append_quoted(std::string& out, const char* begin, const char* end);
// Numbers as the library writes values of their type.
void append_integer(std::string& out, Json::Int64 value);
void append_integer(std::string& out, Json::UInt64 value);
void append_real(std::string& out, double value);

}  // namespace json_text
