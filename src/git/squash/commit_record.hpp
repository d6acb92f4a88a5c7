#pragma once
// One commit as it is stored: read from the object's own bytes, changed, and written
// back in git's commit format. The header parser here is the one the commit details
// reader shares, so both agree on where the headers end and what each one holds.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "git/store/oid.hpp"

struct git_repository;

namespace vorn::git::squash {

// The header block of a commit, continuation lines folded back into their header's
// value, and the message after the blank line, both as stored.
struct CommitHeaders {
  std::vector<std::pair<std::string_view, std::string>> headers;
  std::string_view message;
};
// Fails only when the bytes hold no header line at all.
std::expected<CommitHeaders, std::string> parse_commit_headers(std::string_view bytes);

// "NAME <EMAIL> REST": the name before the first "<" (one space before it dropped),
// the e-mail up to the first ">" after it, and what follows the ">". None without both
// brackets.
struct SignatureParts {
  std::string_view name;
  std::string_view email;
  std::string_view rest;
};
std::optional<SignatureParts> split_signature(std::string_view value);

// git's raw time: seconds and an optional "+hhmm" or "-hhmm", blanks around them; an
// offset beyond 14 hours or 59 minutes reads as zero, as the Git library reads it.
std::optional<std::pair<std::int64_t, std::int32_t>> parse_raw_time(std::string_view text);

// The same time as git writes it: "<seconds> +hhmm" (a sign "-" only below zero;
// seconds left over in the offset dropped).
std::string raw_time(std::int64_t time, std::int32_t offset);

struct Signature {
  std::string name;   // bytes as stored
  std::string email;  // bytes as stored
  std::int64_t time = 0;
  std::int32_t offset = 0;  // seconds east of UTC
  bool operator==(const Signature&) const = default;
};
// A whole signature; the time part (after one optional space) must hold only digits,
// spaces, tabs, "+" and "-", and read as seconds and an optional "+hhmm" or "-hhmm".
std::optional<Signature> parse_signature(std::string_view value);

struct CommitRecord {
  ObjectId tree;
  std::vector<ObjectId> parents;
  Signature author;
  Signature committer;
  std::optional<std::string> encoding;
  std::string message;  // everything after the blank line, exactly as stored
  std::vector<std::pair<std::string, std::string>> extra_headers;  // in stored order, signatures included
  bool operator==(const CommitRecord&) const = default;
};

// The record of a commit object's bytes; the failure text names what is malformed.
std::expected<CommitRecord, std::string> parse_commit(std::string_view bytes);

// git's commit object bytes for the record; fails with the reason when a name or
// e-mail holds "<", ">" or a line feed.
std::expected<std::string, std::string> serialize_commit(const CommitRecord& record);

// The commit from the repository handle's own object database, which every read
// through the handle shares; `repoRead` when it is missing, no commit or malformed.
Result<CommitRecord> read_commit(git_repository* repo, const ObjectId& id);
// Each id in order; the first failure ends the reading.
Result<std::vector<std::pair<ObjectId, CommitRecord>>> read_commits(git_repository* repo,
                                                                     const std::vector<ObjectId>& ids);

// The first n ids (all of them when there are fewer).
std::vector<ObjectId> first_ids(const std::vector<ObjectId>& ids, std::size_t n);

// Removes the "gpgsig" and "gpgsig-sha256" headers; the others keep their order.
void drop_signature_headers(CommitRecord& record);

// Serialises and stores the record unsigned; an object already present is not written
// again. The failure is the reason text.
std::expected<ObjectId, std::string> write_commit_object(git_repository* repo, const CommitRecord& record);
// The `io` error of a failed write.
CommandError write_error(std::string reason);

}  // namespace vorn::git::squash
