// The one compiled copy of the parser and printer of nlohmann::json.

#include "base/json_instances.hpp"

VORN_JSON_INSTANCES(template, nlohmann::json)
