// The one compiled copy of the parser and printer of nlohmann::ordered_json, apart
// from json's so that neither file is slow to compile.

#include "base/json_instances.hpp"

VORN_JSON_INSTANCES(template, nlohmann::ordered_json)
