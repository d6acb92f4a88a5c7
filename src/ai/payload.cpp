#include "ai/payload.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "ai/compose.hpp"
#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/units/collect.hpp"
#include "git/units/patch_text.hpp"
#include "git/units/range_numstat.hpp"
#include "git/units/sections.hpp"

namespace vorn::ai::payload {

namespace {

constexpr std::string_view kHeaderOpener = "diff --git ";

git::cli::Args diff_args(const std::vector<std::string>& revisions, std::initializer_list<const char*> tail) {
  git::cli::Args args = {"diff", "-M", "--no-color", "--no-ext-diff", "--no-textconv", "--submodule=short"};
  args.insert(args.end(), revisions.begin(), revisions.end());
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

// A section's text, or none when it was dropped (or belongs to a file without text).
using Section = std::optional<std::string>;

// Which sections a streamed read may keep: those of files that take a text, and
// how far into the diff such a file can still come. A file whose counted lines alone
// pass the per-file limit (every line is at least its sign and its newline) would be
// dropped whatever its bytes, so once only such files are left, reading stops.
struct Plan {
  std::vector<bool> takes_text;
  std::size_t reach = 0;  // one past the last file whose text might be kept
};

Plan plan_for(const std::vector<PayloadFile>& files, const std::vector<bool>& takes_text) {
  Plan plan{takes_text, 0};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::uint64_t least = 2 * (std::uint64_t(files[i].added) + files[i].deleted);
    if (takes_text[i] && least <= kFileTextLimit) plan.reach = i + 1;
  }
  return plan;
}

// The file sections of a streamed -U3 diff, built line by line within the budgets.
class SectionStream {
 public:
  explicit SectionStream(const Plan& plan) : plan_(plan) {}

  bool line(std::string_view line) {
    if (line.size() >= kHeaderOpener.size() && line.starts_with(kHeaderOpener) &&
        !(seen_header_ && line == previous_header_)) {
      if (open_ && !close_current()) return false;
      const std::size_t index = sections_.size();
      // A section beyond the listed files cannot be matched: the whole read fails.
      if (index >= plan_.takes_text.size()) {
        overflow_ = true;
        return false;
      }
      previous_header_.assign(line);
      seen_header_ = open_ = true;
      current_ = index < plan_.takes_text.size() && plan_.takes_text[index] ? Section(std::string()) : std::nullopt;
    }
    if (open_ && current_) {
      current_->append(line);
      if (current_->size() > kFileTextLimit - 1) current_.reset();
      else current_->push_back('\n');
    }
    // Nothing this section or a later one holds can be kept any more: every file not
    // reached is shown without its text, as it would be after reading to the end.
    if (!current_ && sections_.size() + (open_ ? 1 : 0) >= plan_.reach) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  void finish() {
    if (open_ && !stopped_) close_current();
  }
  bool stopped() const { return stopped_; }
  bool overflow() const { return overflow_; }
  std::vector<Section> take() { return std::move(sections_); }

 private:
  // A section that would take the kept text over the budget is dropped, and reading
  // stops there: no more than the budget of text is ever kept.
  bool close_current() {
    const std::size_t length = current_ ? current_->size() : 0;
    open_ = false;
    if (kept_ + length > kStreamBudget) {
      sections_.emplace_back();
      stopped_ = true;
      return false;
    }
    kept_ += length;
    sections_.push_back(std::move(current_));
    current_.reset();
    return true;
  }

  const Plan& plan_;
  std::vector<Section> sections_;
  Section current_;
  std::string previous_header_;
  bool seen_header_ = false;
  bool open_ = false;
  bool stopped_ = false;
  bool overflow_ = false;
  std::size_t kept_ = 0;
};

struct ReadSections {
  std::vector<Section> sections;
  bool stopped = false;
  bool overflow = false;  // a streamed read met more sections than files
};

ReadSections whole_sections(const std::string& output) {
  ReadSections read;
  for (const auto& [start, end] : git::units::split_files(output))
    read.sections.emplace_back(output.substr(start, end - start));
  return read;
}

// The text run, started before the numstat run ends so that git works on both at
// once. A streamed read holds what git writes (up to twice its budget, then git
// waits on the pipe) until the plan, which needs the numstat and attribute answers,
// arrives; the sections then come out as if the read had begun with the plan.
class TextRun {
 public:
  TextRun(const std::filesystem::path& repo, git::cli::Args args, bool streamed)
      : repo_(repo), args_(std::move(args)), streamed_(streamed), thread_([this] { run(); }) {}
  TextRun(const TextRun&) = delete;
  TextRun& operator=(const TextRun&) = delete;
  ~TextRun() { abandon(); }

  // The numstat or attribute step failed: stop git, and drop whatever it answered.
  void abandon() {
    if (!thread_.joinable()) return;
    settle(std::nullopt);
    thread_.join();
  }

  Result<ReadSections> sections(Plan plan) {
    settle(std::move(plan));
    thread_.join();
    return std::move(result_);
  }

 private:
  void settle(std::optional<Plan> plan) {
    {
      std::lock_guard lock(mutex_);
      if (settled_) return;
      settled_ = true;
      plan_ = std::move(plan);
    }
    changed_.notify_all();
  }

  // False when the run was abandoned.
  bool wait_for_plan() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return settled_; });
    return plan_.has_value();
  }

  void run() {
    if (!streamed_) {
      auto output = git::cli::collect({.folder = repo_, .args = args_, .failure = git::cli::exit_failure});
      if (!wait_for_plan()) return;
      if (!output) result_ = std::unexpected(std::move(output.error()));
      else result_ = whole_sections(output->out);
      return;
    }
    std::optional<SectionStream> stream;
    LineSplitter lines(kStreamLineCap);
    const auto sink = [&](std::string_view line) { return stream->line(line); };
    std::string held;
    bool abandoned = false;
    // Feeds what was held back once the plan is known; false to stop reading.
    const auto start = [&]() {
      if (!wait_for_plan()) {
        abandoned = true;
        return false;
      }
      stream.emplace(*plan_);
      const bool go_on = lines.feed(held, sink);
      held.clear();
      held.shrink_to_fit();
      return go_on;
    };
    auto read = git::cli::stream(
        {.folder = repo_, .args = args_, .failure = git::cli::git_failure, .record_end = std::nullopt},
        [&](std::string_view chunk) {
      if (stream) return lines.feed(chunk, sink);
      held.append(chunk);
      if (held.size() < 2 * kStreamBudget) return true;
      return start();
    });
    if (abandoned) return;
    // git ended before the plan came: all it wrote is held.
    if (!stream && !start() && abandoned) return;
    // A stop within what git wrote comes before anything that went wrong after it.
    if (!stream->stopped() && !stream->overflow()) {
      if (!read) {
        result_ = std::unexpected(std::move(read.error()));
        return;
      }
      if (lines.finish(sink)) stream->finish();
    }
    result_ = ReadSections{stream->take(), stream->stopped(), stream->overflow()};
  }

  std::filesystem::path repo_;
  git::cli::Args args_;
  bool streamed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool settled_ = false;
  std::optional<Plan> plan_;
  Result<ReadSections> result_ = ReadSections{};
  std::thread thread_;
};

// Lines split at "\n" with a "\r" before it removed, without an empty last line.
std::vector<std::string_view> lines_of(std::string_view rest) {
  std::vector<std::string_view> lines;
  while (!rest.empty()) lines.push_back(text::take_line(rest));
  return lines;
}

std::string_view without_ref_prefix(std::string_view label) {
  for (std::string_view prefix : {"refs/heads/", "refs/remotes/", "refs/tags/"})
    if (label.starts_with(prefix)) return label.substr(prefix.size());
  return label;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A commit message as payloads show it: trailing white space removed, at most 2000 bytes.
std::string_view shown_message(std::string_view message) {
  return text::cut_bytes(text::trim_end(message), kMessageBytes);
}

std::vector<std::string> paths_of(const std::vector<PayloadFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.push_back(file.path);
  return paths;
}

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

bool LineSplitter::feed(std::string_view chunk, const Sink& sink) {
  while (!chunk.empty()) {
    const std::size_t nl = chunk.find('\n');
    const std::string_view piece = chunk.substr(0, nl);
    if (nl != std::string_view::npos && !pending_) {
      // A whole line inside the chunk goes out without a copy.
      if (!sink(piece.substr(0, cap_))) return false;
    } else {
      if (line_.size() < cap_) line_.append(piece.substr(0, cap_ - line_.size()));
      pending_ = true;
      if (nl == std::string_view::npos) return true;
      pending_ = false;
      const bool go_on = sink(line_);
      line_.clear();
      if (!go_on) return false;
    }
    chunk.remove_prefix(nl + 1);
  }
  return true;
}

bool LineSplitter::finish(const Sink& sink) {
  if (!pending_) return true;
  pending_ = false;
  const bool go_on = sink(line_);
  line_.clear();
  return go_on;
}

namespace {

// diff(), calling `listed` once the list of changed files is known not to be empty,
// so that runs which need only that can go on beside the rest of the reading.
Result<std::vector<PayloadFile>> listed_diff(const std::filesystem::path& repo,
                                             const std::vector<std::string>& revisions, bool streamed,
                                             const std::function<void()>& listed) {
  TextRun text(repo, diff_args(revisions, {"-U3"}), streamed);
  // The attributes need only the paths: they are read while git still counts lines.
  std::vector<std::string> listed_paths;
  std::future<Result<git::units::AttrMap>> listed_attrs;
  auto counted = git::units::range_numstat(repo, diff_args(revisions, {}), [&](const std::vector<std::string>& paths) {
    listed_paths = paths;
    listed_attrs = std::async(std::launch::async, [&] { return git::units::check_attrs(repo, listed_paths); });
    if (listed) listed();
  });
  if (!counted) {
    if (listed_attrs.valid()) listed_attrs.wait();
    return std::unexpected(std::move(counted.error()));
  }
  std::vector<PayloadFile> files = std::move(*counted);
  std::vector<std::optional<std::string>> notes(files.size());
  if (!files.empty()) {
    const std::vector<std::string> paths = paths_of(files);
    if (!listed_attrs.valid() && listed) listed();
    auto attrs = listed_attrs.valid() && paths == listed_paths ? listed_attrs.get()
                                                               : git::units::check_attrs(repo, paths);
    if (!attrs) return std::unexpected(std::move(attrs.error()));
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto found = attrs->find(files[i].path);
      const git::units::PathAttrs flags = found == attrs->end() ? git::units::PathAttrs{} : found->second;
      notes[i] = git::units::classify(files[i].path, files[i].note == "binary", flags.generated, flags.no_diff);
    }
  }
  std::vector<bool> takes_text(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) takes_text[i] = !notes[i];

  auto read = text.sections(plan_for(files, takes_text));
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->overflow || read->sections.size() > files.size() ||
      (read->sections.size() < files.size() && !read->stopped))
    return std::unexpected(CommandError::io("the diff could not be read"));

  for (std::size_t i = 0; i < files.size(); ++i) {
    PayloadFile& file = files[i];
    file.text.reset();
    file.note.reset();
    if (i < read->sections.size() && read->sections[i] && takes_text[i]) file.text = std::move(read->sections[i]);
    else file.note = notes[i] ? std::move(notes[i]) : std::optional<std::string>("large");
  }
  return files;
}

}  // namespace

Result<std::vector<PayloadFile>> diff(const std::filesystem::path& repo, const std::vector<std::string>& revisions,
                                      bool streamed) {
  return listed_diff(repo, revisions, streamed, {});
}

void write_file_stat(const PayloadFile& file, std::string& out) {
  if (file.text) out += *file.text;
  else out += git::units::stat_line(file);
}

std::size_t fit(std::vector<PayloadFile>& files, std::size_t before) {
  const auto rendered = [](const PayloadFile& file) {
    return file.text ? file.text->size() : git::units::stat_line(file).size();
  };
  const auto drop_text = [](PayloadFile& file) {
    file.text.reset();
    file.note = "large";
  };
  for (auto& file : files)
    if (file.text && file.text->size() > kFileTextLimit) drop_text(file);
  std::size_t total = before;
  for (const auto& file : files) total += rendered(file);
  if (total <= kPayloadLimit) return 0;

  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].text) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::size_t la = files[a].text->size(), lb = files[b].text->size();
    return la != lb ? la > lb : a > b;
  });
  for (std::size_t i : order) {
    if (total <= kPayloadLimit) break;
    total -= files[i].text->size();
    drop_text(files[i]);
    total += rendered(files[i]);
  }
  if (total <= kPayloadLimit) return 0;

  std::size_t removed = 0;
  while (!files.empty() && total > kPayloadLimit - kRemovalReserve) {
    total -= rendered(files.back());
    files.pop_back();
    ++removed;
  }
  return removed;
}

void write_changes(std::string& out, std::vector<PayloadFile>& files) {
  out += "Changes:\n";
  const std::size_t removed = fit(files, out.size());
  for (const auto& file : files) write_file_stat(file, out);
  if (removed > 0) out += "stat: " + std::to_string(removed) + " more files not shown\n";
}

Result<ChangePayload> branch(const std::filesystem::path& repo, std::string_view label, std::string_view base,
                             std::string_view tip) {
  const std::string range = std::string(base) + ".." + std::string(tip);
  // The range's log and count need only to know that the range changes something: git
  // answers them while the attributes are read and the text run goes on.
  std::future<Result<git::cli::GitOutput>> log, counted;
  auto files = listed_diff(repo, {std::string(base), std::string(tip)}, true, [&] {
    log = std::async(std::launch::async, [&] {
      return git::cli::collect({.folder = repo,
                                .args = {"log", "--no-show-signature", "--no-color", "-n",
                                         std::to_string(kRangeCommits), "--format=%h %s", range},
                                .failure = git::cli::exit_failure,
                                .text = true});
    });
    counted = std::async(std::launch::async, [&] {
      return git::cli::collect(
          {.folder = repo, .args = {"rev-list", "--count", range}, .failure = git::cli::exit_failure, .text = true});
    });
  });
  if (!files) return std::unexpected(std::move(files.error()));
  if (files->empty()) return std::unexpected(CommandError::refused(ErrorCode::nothingToReview));
  ChangePayload payload{{}, paths_of(*files)};
  auto logged = log.get();
  if (!logged) return std::unexpected(std::move(logged.error()));
  auto count_out = counted.get();
  if (!count_out) return std::unexpected(std::move(count_out.error()));
  const auto count = parse_count(text::trim(count_out->out));
  if (!count) return std::unexpected(CommandError::io("the commits could not be counted"));

  std::string& out = payload.text;
  out.append("Branch: ").append(text::first_chars(without_ref_prefix(label), kLineChars)).append("\nCommits:\n");
  for (std::string_view line : lines_of(logged->out)) out.append(text::first_chars(line, kLineChars)).append("\n");
  if (*count > kRangeCommits) out += "… and " + std::to_string(*count - kRangeCommits) + " more commits\n";
  write_changes(out, *files);
  return payload;
}

Result<ChangePayload> commit(const std::filesystem::path& repo, std::string_view sha) {
  auto base = parent_or_empty_tree(repo, sha);
  if (!base) return std::unexpected(std::move(base.error()));
  auto files = diff(repo, {*base, std::string(sha)}, false);
  if (!files) return std::unexpected(std::move(files.error()));
  ChangePayload payload{{}, paths_of(*files)};
  auto message = git::cli::collect({.folder = repo,
                                    .args = {"show", "-s", "--no-show-signature", "--format=%B", std::string(sha)},
                                    .failure = git::cli::exit_failure,
                                    .text = true});
  if (!message) return std::unexpected(std::move(message.error()));
  auto context = compose::repo_context(repo);
  if (!context) return std::unexpected(std::move(context.error()));
  payload.text = std::move(*context);
  payload.text.append("Message:\n").append(shown_message(message->out)).append("\n");
  write_changes(payload.text, *files);
  return payload;
}

Result<std::string> squash(const std::filesystem::path& repo, const std::vector<std::string>& shas,
                           std::string_view squashed) {
  auto base = parent_or_empty_tree(repo, squashed);
  if (!base) return std::unexpected(std::move(base.error()));
  auto files = diff(repo, {*base, std::string(squashed)}, false);
  if (!files) return std::unexpected(std::move(files.error()));
  auto context = compose::repo_context(repo);
  if (!context) return std::unexpected(std::move(context.error()));
  std::string out = std::move(*context);
  out += "Commits being squashed, oldest first:\n";

  std::string ids;
  for (const auto& sha : shas) ids.append(sha).append("\n");
  std::size_t used = 0, shown = 0;
  auto read =
      git::cli::stream({.folder = repo,
                        .args = {"log", "--no-walk=unsorted", "--no-show-signature", "-z", "--format=%B", "--stdin"},
                        .input = std::move(ids),
                        .failure = git::cli::git_failure},
                       [&](std::string_view record) {
                         const std::string message = text::utf8_lossy(record);
                         const std::string_view cut = shown_message(message);
                         used += cut.size() + 5;
                         if (used > kSquashMessageBudget) return false;
                         out.append("---\n").append(cut).append("\n");
                         ++shown;
                         return true;
                       });
  if (!read) return std::unexpected(std::move(read.error()));
  out += "---\n";
  if (shown < shas.size()) out += std::to_string(shas.size() - shown) + " more commits not shown\n";
  write_changes(out, *files);
  return out;
}

Result<std::string> parent_or_empty_tree(const std::filesystem::path& repo, std::string_view sha) {
  if (auto parent = git::cli::collect({.folder = repo,
                                       .args = {"rev-parse", "--verify", "-q", std::string(sha) + "^"},
                                       .failure = git::cli::exit_failure,
                                       .text = true}))
    return std::string(text::trim(parent->out));
  auto tree = git::cli::collect(
      {.folder = repo, .args = {"hash-object", "-t", "tree", "--stdin"}, .input = "", .accepted = {.any = true}});
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (tree->status != 0) return std::unexpected(CommandError::io("the empty tree could not be named"));
  return std::string(text::trim(git::cli::to_text(tree->out)));
}

Result<std::string> resolve_commit(const std::filesystem::path& repo, std::string_view sha) {
  if ((sha.size() != 40 && sha.size() != 64) || !is_hex(sha))
    return std::unexpected(CommandError::refused(ErrorCode::malformedSha));
  auto resolved = git::cli::collect({.folder = repo,
                                     .args = {"rev-parse", "--verify", "-q", std::string(sha) + "^{commit}"},
                                     .failure = git::cli::exit_failure,
                                     .text = true});
  if (!resolved) {
    if (resolved.error().is(ErrorKind::git)) return std::unexpected(CommandError::refused(ErrorCode::noSuchCommit));
    return std::unexpected(std::move(resolved.error()));
  }
  return std::string(text::trim(resolved->out));
}

}  // namespace vorn::ai::payload
