#include "lib.hpp"

#include "app_dirs.hpp"
#include "logging.hpp"

namespace vorn {

int run(const std::vector<std::string>& /*args*/) {
  logging::install(app_dirs::log());
  logging::write_record("vorn_lib::app", logging::LogLevel::info, "run started (Vorn " VORN_VERSION ")");
  return 0;
}

}  // namespace vorn
