#pragma once
// JSON's parser and printer are compiled once, in json_instances*.cpp, instead of in
// every file that reads or writes JSON: each copy cost seconds of compile time and
// tens of kilobytes of object code. This header is part of the precompiled headers, so
// every file sees these declarations; a file compiled without them (the shell) simply
// makes its own copy.

#include <string>

#include <nlohmann/json.hpp>

// Declares (or, with `template` for EXTERN, defines) the parsing and printing classes
// of one JSON type for the inputs the program parses: std::string, and
// std::string_view or character arrays.
#define VORN_JSON_INSTANCES(EXTERN, JSON)                                                                          \
  EXTERN class nlohmann::detail::serializer<JSON>;                                                                 \
  EXTERN class nlohmann::detail::json_sax_dom_parser<JSON>;                                                        \
  EXTERN class nlohmann::detail::json_sax_dom_callback_parser<JSON>;                                               \
  EXTERN class nlohmann::detail::lexer<JSON, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  EXTERN class nlohmann::detail::parser<JSON, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  EXTERN class nlohmann::detail::lexer<JSON, nlohmann::detail::iterator_input_adapter<const char*>>;                \
  EXTERN class nlohmann::detail::parser<JSON, nlohmann::detail::iterator_input_adapter<const char*>>;

#define VORN_JSON_EXTERN extern template
VORN_JSON_INSTANCES(VORN_JSON_EXTERN, nlohmann::json)
VORN_JSON_INSTANCES(VORN_JSON_EXTERN, nlohmann::ordered_json)
#undef VORN_JSON_EXTERN
