// The diff view's previews of one side: images, SVG drawings and Markdown documents
// as data the page draws itself. Read-only, so it takes no repository lock.

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "media/preview_request.hpp"

namespace vorn::commands {

void add_preview_commands(TableBuilder& table) {
  table.add("get_preview", Mode::blocking, needs(Need::open), keys("path", "req"),
            check_first([](const Repo&, const media::preview::PreviewRequest& req) {
                          return media::preview::check_request(req);
                        },
                        [](Repo& repo, media::preview::PreviewRequest req) -> Result<JsonText> {
                          auto preview = media::preview::get_preview(repo.handle, req);
                          if (!preview) return std::unexpected(preview.error());
                          return JsonText{media::preview::to_json_text(*preview)};
                        }));
}

}  // namespace vorn::commands
