#include "base/sha1dc.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

// How the detection works.
//
// The practical collision attacks on SHA-1 are identical-prefix attacks made of
// near-collision blocks. Every near-collision block of such an attack follows a
// disturbance vector (DV): per step, the bits where the state of one message of the
// pair is perturbed. Each perturbation is cancelled again by a local collision over
// the next five steps, so the XOR difference of the two messages' expanded words is
// a fixed function of the DV. Only a few dozen DVs make attacks of practical cost.
//
// For each block and each of those DVs we ask: could this block be one half of a
// near-collision pair built on the DV? The other half would be the block XORed with
// the DV's message difference, and at a step where the DV leaves the state without
// any difference both halves share the same state. So we take our own state at that
// step, run the other block's steps backward to its chaining input and forward to
// its output. If the other block ends at exactly our chaining output, the block is
// the closing block of a colliding pair (its partner started from a different
// chaining value and arrives at ours), and the input is flagged.
//
// Recomputing for every DV would cost dozens of compressions per block. An attack
// block must however satisfy some message bit relations that follow from the DV
// alone: where a local collision's perturbation and its corrections stand alone
// in their step and bit, the additive signs of the message differences must agree,
// and those signs are message bits. A block that breaks one relation of a DV cannot
// be built on it. The relations are derived below at compile time from the DV
// itself; a cheap bit-sliced screen on a subset of them rules out nearly every DV
// for ordinary data, and only survivors get the full check and the recomputation.

namespace vorn::sha1dc {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u32 rotl(u32 x, int n) { return std::rotl(x, n); }
constexpr u32 bit_word(int b) { return u32(1) << (((b % 32) + 32) % 32); }

// ---------------------------------------------------------------------------
// Disturbance vectors

// Local collisions reach five steps back from step 0, so DVs start at step -5.
constexpr int kDvFirst = -5;
constexpr int kDvWords = 80 - kDvFirst;

// Class I(K,b): words K..K+15 are zero except word K+15 = 2^b.
// Class II(K,b): words K+1 and K+3 are 2^(b-1), word K+15 = 2^b, the rest zero.
// Sixteen consecutive words and the message expansion (run both ways) give the rest.
struct DvName {
  bool class_two;
  int k;
  int b;
};

constexpr std::array kDvNames = {
    DvName{false, 43, 0}, DvName{false, 44, 0}, DvName{false, 44, 2}, DvName{false, 45, 0},
    DvName{false, 45, 2}, DvName{false, 46, 0}, DvName{false, 46, 2}, DvName{false, 47, 0},
    DvName{false, 47, 2}, DvName{false, 48, 0}, DvName{false, 48, 2}, DvName{false, 49, 0},
    DvName{false, 49, 2}, DvName{false, 50, 0}, DvName{false, 50, 2}, DvName{false, 51, 0},
    DvName{false, 51, 2}, DvName{false, 52, 0},
    DvName{true, 45, 0},  DvName{true, 46, 0},  DvName{true, 46, 2},  DvName{true, 47, 0},
    DvName{true, 47, 2},  DvName{true, 48, 0},  DvName{true, 48, 2},  DvName{true, 49, 0},
    DvName{true, 49, 2},  DvName{true, 50, 0},  DvName{true, 50, 2},  DvName{true, 51, 0},
    DvName{true, 51, 2},  DvName{true, 52, 0},  DvName{true, 53, 0},  DvName{true, 54, 0},
    DvName{true, 55, 0},  DvName{true, 56, 0},
};
constexpr int kDvCount = int(kDvNames.size());
static_assert(kDvCount <= 64, "one bit per DV in the screen's mask");
constexpr u64 kAllDvs = kDvCount == 64 ? ~u64(0) : (u64(1) << kDvCount) - 1;

struct Dv {
  std::array<u32, kDvWords> words{};
  constexpr u32 operator[](int step) const { return words[std::size_t(step - kDvFirst)]; }
  constexpr u32& at(int step) { return words[std::size_t(step - kDvFirst)]; }
};

constexpr Dv build_dv(DvName name) {
  Dv dv;
  dv.at(name.k + 15) = bit_word(name.b);
  if (name.class_two) {
    dv.at(name.k + 1) = bit_word(name.b - 1);
    dv.at(name.k + 3) = bit_word(name.b - 1);
  }
  for (int i = name.k + 16; i < 80; ++i) dv.at(i) = rotl(dv[i - 3] ^ dv[i - 8] ^ dv[i - 14] ^ dv[i - 16], 1);
  for (int i = name.k + 15; i - 16 >= kDvFirst; --i)
    dv.at(i - 16) = rotl(dv[i], 31) ^ dv[i - 3] ^ dv[i - 8] ^ dv[i - 14];
  return dv;
}

// The XOR difference of the expanded message words at step j: the perturbation
// itself and the corrections of the local collisions started in the five steps before.
constexpr u32 message_difference(const Dv& dv, int j) {
  return dv[j] ^ rotl(dv[j - 1], 5) ^ dv[j - 2] ^ rotl(dv[j - 3] ^ dv[j - 4] ^ dv[j - 5], 30);
}

// ---------------------------------------------------------------------------
// Message bit relations

// Bit `abit` of W[a] XOR bit `bbit` of W[b] must equal `value`.
struct Relation {
  std::uint8_t a, abit, b, bbit, value;
  constexpr bool operator==(const Relation&) const = default;
};

// Up to here the attack's own nonlinear path runs; from here on the state
// differences are those of the DV's local collisions.
constexpr int kFirstIdealStep = 20;

// Where a step's additive differences come from: the rotated A, the three inputs
// of the boolean function, E, the step's own perturbation (its output) and W.
enum Source : int { fromA, fromB, fromC, fromD, fromE, fromOut, fromW, kSources };

constexpr std::array<u32, kSources> step_sources(const Dv& dv, int j) {
  return {rotl(dv[j - 1], 5), dv[j - 2], rotl(dv[j - 3], 30), rotl(dv[j - 4], 30),
          rotl(dv[j - 5], 30), dv[j], message_difference(dv, j)};
}

constexpr bool xor_round(int j) { return (j >= 20 && j < 40) || j >= 60; }

// True when, at step j and bit `bit`, the only differences are the one from `mine`
// and W's, and nothing lower in the word can carry into that bit. Then the two must
// cancel exactly, which fixes the sign of W's difference, that is the message bit.
constexpr bool lone_slot(const Dv& dv, int j, int bit, Source mine) {
  if (j - 5 < kFirstIdealStep || j > 79 || bit == 31) return false;  // 2^31 has no sign
  const auto src = step_sources(dv, j);
  auto count = [&](int k) {
    int n = 0;
    for (u32 w : src) n += int((w >> k) & 1);
    return n;
  };
  if (count(bit) != 2 || !((src[mine] >> bit) & 1) || !((src[fromW] >> bit) & 1)) return false;
  // With at most two differences per bit below, every carry would leave an odd
  // number of differences in the next bit, which cannot sum to zero.
  for (int k = 0; k < bit; ++k)
    if (count(k) > 2) return false;
  // Outside the XOR rounds the boolean function may swallow a difference; then a
  // carry from our bit could stand in for it, so no function difference may be near.
  if (!xor_round(j)) {
    const u32 near = bit + 2 >= 32 ? ~u32(0) : (u32(1) << (bit + 2)) - 1;
    if ((src[fromB] | src[fromC] | src[fromD]) & near) return false;
  }
  return true;
}

constexpr int kMaxRelations = 64;
struct DvRelations {
  std::array<Relation, kMaxRelations> items{};
  int count = 0;
  constexpr void add(Relation r) { items[std::size_t(count++)] = r; }
};

// Perturbation at step i, bit b: the state word Q(i+1) flips bit b with the sign of
// W[i]'s difference there. The next step adds it rotated by 5 and step i+5 adds it
// rotated by 30 (as E); W[i+1] and W[i+5] must cancel both with the opposite sign.
// Sign +1 means the bit goes 0 -> 1, so every cancelling pair is a bit relation.
// At bit 31 the perturbation's sign is free, but both corrections still share it.
constexpr DvRelations derive_relations(const Dv& dv) {
  DvRelations out;
  for (int i = kFirstIdealStep; i + 5 <= 79; ++i) {
    for (int b = 0; b < 32; ++b) {
      if (!((dv[i] >> b) & 1)) continue;
      const bool own = lone_slot(dv, i, b, fromOut);
      const int cj[2] = {i + 1, i + 5};
      const int cb[2] = {(b + 5) % 32, (b + 30) % 32};
      const bool ok[2] = {lone_slot(dv, cj[0], cb[0], fromA), lone_slot(dv, cj[1], cb[1], fromE)};
      if (own) {
        for (int t = 0; t < 2; ++t)
          if (ok[t])
            out.add({std::uint8_t(i), std::uint8_t(b), std::uint8_t(cj[t]), std::uint8_t(cb[t]), 1});
      } else if (ok[0] && ok[1]) {
        out.add({std::uint8_t(cj[0]), std::uint8_t(cb[0]), std::uint8_t(cj[1]), std::uint8_t(cb[1]), 0});
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Per-DV tables

// Steps whose state the compression keeps for the recomputation.
constexpr std::array<int, 2> kSavedSteps = {58, 65};

// A step t where the DV leaves the whole state (Q(t-4) .. Q(t)) without difference.
constexpr int saved_slot(const Dv& dv) {
  for (std::size_t s = 0; s < kSavedSteps.size(); ++s) {
    const int t = kSavedSteps[s];
    bool quiet = true;
    for (int i = t - 5; i < t; ++i) quiet = quiet && dv[i] == 0;
    if (quiet) return int(s);
  }
  return -1;
}

struct DvTable {
  std::array<std::array<u32, 80>, kDvCount> difference{};
  std::array<int, kDvCount> slot{};
  std::array<DvRelations, kDvCount> relations{};
};

constexpr DvTable build_table() {
  DvTable t;
  for (int d = 0; d < kDvCount; ++d) {
    const Dv dv = build_dv(kDvNames[std::size_t(d)]);
    for (int j = 0; j < 80; ++j) t.difference[std::size_t(d)][std::size_t(j)] = message_difference(dv, j);
    t.slot[std::size_t(d)] = saved_slot(dv);
    t.relations[std::size_t(d)] = derive_relations(dv);
  }
  return t;
}

constexpr DvTable kTable = build_table();

constexpr bool table_sound() {
  for (int d = 0; d < kDvCount; ++d) {
    const auto& dw = kTable.difference[std::size_t(d)];
    // The message difference must itself obey the message expansion.
    for (int j = 16; j < 80; ++j)
      if (dw[std::size_t(j)] != rotl(dw[std::size_t(j - 3)] ^ dw[std::size_t(j - 8)] ^
                                         dw[std::size_t(j - 14)] ^ dw[std::size_t(j - 16)], 1))
        return false;
    if (kTable.slot[std::size_t(d)] < 0) return false;
    if (kTable.relations[std::size_t(d)].count < 8) return false;
  }
  return true;
}
static_assert(table_sound());

// The screen: a set of relations that gives every DV several of its own (each one
// halves the chance that ordinary data keeps the DV alive), chosen greedily so that
// relations shared by many DVs come first.
constexpr int kScreenPerDv = 8;

struct ScreenRelation {
  Relation relation;
  u64 dvs = 0;  // DVs that this relation rules out when broken
};

struct Screen {
  std::array<ScreenRelation, kDvCount * kMaxRelations> items{};
  int count = 0;
};

constexpr Screen build_screen() {
  Screen all;
  for (int d = 0; d < kDvCount; ++d) {
    const auto& rel = kTable.relations[std::size_t(d)];
    for (int r = 0; r < rel.count; ++r) {
      int found = -1;
      for (int k = 0; k < all.count && found < 0; ++k)
        if (all.items[std::size_t(k)].relation == rel.items[std::size_t(r)]) found = k;
      if (found < 0) {
        found = all.count++;
        all.items[std::size_t(found)].relation = rel.items[std::size_t(r)];
      }
      all.items[std::size_t(found)].dvs |= u64(1) << d;
    }
  }
  std::array<int, kDvCount> need{};
  for (int d = 0; d < kDvCount; ++d) need[std::size_t(d)] = std::min(kScreenPerDv, kTable.relations[std::size_t(d)].count);
  std::array<bool, kDvCount * kMaxRelations> taken{};
  Screen chosen;
  for (;;) {
    u64 wanting = 0;
    for (int d = 0; d < kDvCount; ++d)
      if (need[std::size_t(d)] > 0) wanting |= u64(1) << d;
    int best = -1, best_gain = 0;
    for (int k = 0; k < all.count; ++k) {
      const int gain = taken[std::size_t(k)] ? 0 : std::popcount(all.items[std::size_t(k)].dvs & wanting);
      if (gain > best_gain) best = k, best_gain = gain;
    }
    if (best < 0) break;
    taken[std::size_t(best)] = true;
    chosen.items[std::size_t(chosen.count++)] = all.items[std::size_t(best)];
    for (int d = 0; d < kDvCount; ++d)
      if ((all.items[std::size_t(best)].dvs >> d) & 1) --need[std::size_t(d)];
  }
  return chosen;
}

constexpr Screen kScreenAll = build_screen();
constexpr int kScreenCount = kScreenAll.count;
constexpr auto kScreen = [] {
  std::array<ScreenRelation, std::size_t(kScreenCount)> s{};
  for (int k = 0; k < kScreenCount; ++k) s[std::size_t(k)] = kScreenAll.items[std::size_t(k)];
  return s;
}();

// All ones when the relation is broken.
inline u64 broken(const u32* w, const Relation& r) {
  const u32 x = (w[r.a] >> r.abit) ^ (w[r.b] >> r.bbit) ^ r.value;
  return u64(0) - u64(x & 1);
}

template <std::size_t... I>
inline u64 screen(const u32* w, std::index_sequence<I...>) {
  u64 alive = kAllDvs;
  ((alive &= ~(kScreen[I].dvs & broken(w, kScreen[I].relation))), ...);
  return alive;
}

bool relations_hold(const u32* w, const DvRelations& rel) {
  for (int r = 0; r < rel.count; ++r)
    if (broken(w, rel.items[std::size_t(r)])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The compression function

struct State {
  u32 a, b, c, d, e;
};

constexpr u32 kRoundConstant[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

template <int Round>
inline u32 boolean(u32 b, u32 c, u32 d) {
  if constexpr (Round == 0) return d ^ (b & (c ^ d));
  else if constexpr (Round == 2) return (b & c) | (d & (b | c));
  else return b ^ c ^ d;
}

inline u32 boolean_at(int j, u32 b, u32 c, u32 d) {
  switch (j / 20) {
    case 0: return boolean<0>(b, c, d);
    case 2: return boolean<2>(b, c, d);
    default: return boolean<1>(b, c, d);
  }
}

// Steps 20*Round .. 20*Round+19, keeping the state in front of each saved step.
// The message expansion runs inside the steps: a separate expansion loop gets
// vectorised into overlapping stores and loads that stall on store forwarding.
template <int Round>
inline void run_round(State& s, u32* w, std::array<State, kSavedSteps.size()>& saved) {
#pragma GCC unroll 20
  for (int j = 20 * Round; j < 20 * Round + 20; ++j) {
    if (j >= 16) w[j] = rotl(w[j - 3] ^ w[j - 8] ^ w[j - 14] ^ w[j - 16], 1);
    for (std::size_t k = 0; k < kSavedSteps.size(); ++k)
      if (j == kSavedSteps[k]) saved[k] = s;
    const u32 t = rotl(s.a, 5) + boolean<Round>(s.b, s.c, s.d) + s.e + kRoundConstant[Round] + w[j];
    s = {t, s.a, rotl(s.b, 30), s.c, s.d};
  }
}

// The partner block (w) of a near-collision pair from the shared state in front of
// step t: backward to its chaining input, forward to its output.
std::array<u32, 5> recompress(const u32* w, State at, int t) {
  State s = at;
  for (int j = t - 1; j >= 0; --j) {
    const u32 a = s.b, b = rotl(s.c, 2), c = s.d, d = s.e;
    const u32 e = s.a - rotl(a, 5) - boolean_at(j, b, c, d) - kRoundConstant[j / 20] - w[j];
    s = {a, b, c, d, e};
  }
  const State in = s;
  s = at;
  for (int j = t; j < 80; ++j) {
    const u32 n = rotl(s.a, 5) + boolean_at(j, s.b, s.c, s.d) + s.e + kRoundConstant[j / 20] + w[j];
    s = {n, s.a, rotl(s.b, 30), s.c, s.d};
  }
  return {in.a + s.a, in.b + s.b, in.c + s.c, in.d + s.d, in.e + s.e};
}

inline u32 load_be(const std::uint8_t* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

}  // namespace

Hasher::Hasher() noexcept : ihv_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Hasher::process(const std::uint8_t* block) noexcept {
  u32 w[80];
  for (int j = 0; j < 16; ++j) w[j] = load_be(block + 4 * j);

  std::array<State, kSavedSteps.size()> saved{};
  State s{ihv_[0], ihv_[1], ihv_[2], ihv_[3], ihv_[4]};
  run_round<0>(s, w, saved);
  run_round<1>(s, w, saved);
  run_round<2>(s, w, saved);
  run_round<3>(s, w, saved);
  const std::array<u32, 5> out{ihv_[0] + s.a, ihv_[1] + s.b, ihv_[2] + s.c, ihv_[3] + s.d, ihv_[4] + s.e};

  u64 alive = screen(w, std::make_index_sequence<std::size_t(kScreenCount)>{});
  while (alive != 0) {
    const int d = std::countr_zero(alive);
    alive &= alive - 1;
    if (!relations_hold(w, kTable.relations[std::size_t(d)])) continue;
    u32 partner[80];
    const auto& dw = kTable.difference[std::size_t(d)];
    for (int j = 0; j < 80; ++j) partner[j] = w[j] ^ dw[std::size_t(j)];
    const int slot = kTable.slot[std::size_t(d)];
    if (recompress(partner, saved[std::size_t(slot)], kSavedSteps[std::size_t(slot)]) == out) collision_ = true;
  }
  ihv_ = out;
}

void Hasher::update(const void* data, std::size_t size) noexcept {
  auto p = static_cast<const std::uint8_t*>(data);
  std::size_t fill = std::size_t(total_ % 64);
  total_ += size;
  if (fill != 0) {
    const std::size_t take = std::min(size, 64 - fill);
    std::memcpy(buffer_.data() + fill, p, take);
    p += take;
    size -= take;
    if (fill + take < 64) return;
    process(buffer_.data());
  }
  for (; size >= 64; p += 64, size -= 64) process(p);
  if (size != 0) std::memcpy(buffer_.data(), p, size);
}

Outcome Hasher::finish() noexcept {
  const u64 bits = total_ * 8;
  std::size_t fill = std::size_t(total_ % 64);
  buffer_[fill++] = 0x80;
  if (fill > 56) {
    std::fill(buffer_.begin() + std::ptrdiff_t(fill), buffer_.end(), std::uint8_t(0));
    process(buffer_.data());
    fill = 0;
  }
  std::fill(buffer_.begin() + std::ptrdiff_t(fill), buffer_.begin() + 56, std::uint8_t(0));
  for (int k = 0; k < 8; ++k) buffer_[std::size_t(56 + k)] = std::uint8_t(bits >> (56 - 8 * k));
  process(buffer_.data());

  Outcome o;
  for (int i = 0; i < 5; ++i)
    for (int k = 0; k < 4; ++k) o.digest[std::size_t(4 * i + k)] = std::uint8_t(ihv_[std::size_t(i)] >> (24 - 8 * k));
  o.collision = collision_;
  return o;
}

std::string to_hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(40, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    s[2 * i] = kDigits[digest[i] >> 4];
    s[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return s;
}

}  // namespace vorn::sha1dc
