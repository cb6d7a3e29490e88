#include "search_module/byte_scan.hpp"

#include <immintrin.h>

#include <cstring>

namespace velto {
namespace {

// Rank of each byte by how often it appears in a mixed corpus of prose and source code.
constexpr std::uint8_t kCommonness[256] = {
    150, 222, 197, 182, 171, 179, 166, 155, 169, 207, 245, 158, 162, 159, 141, 160,  //
    146, 133, 132, 136, 135, 128, 124, 125, 129, 130, 119, 117, 115, 113, 114, 122,  //
    255, 139, 227, 200, 183, 134, 148, 221, 220, 225, 196, 153, 231, 224, 234, 235,  //
    229, 219, 214, 199, 193, 188, 192, 184, 189, 190, 223, 191, 226, 215, 230, 123,  //
    161, 216, 180, 211, 198, 217, 195, 175, 187, 212, 126, 142, 206, 185, 205, 201,  //
    194, 104, 204, 213, 218, 173, 154, 163, 144, 157, 143, 174, 168, 176, 95,  240,  //
    178, 249, 232, 242, 243, 254, 236, 233, 239, 248, 186, 203, 244, 237, 246, 247,  //
    241, 152, 251, 250, 252, 238, 210, 209, 208, 228, 170, 165, 181, 172, 116, 67,   //
    145, 72,  79,  89,  118, 92,  30,  69,  149, 127, 80,  105, 110, 90,  43,  82,   //
    137, 85,  73,  120, 99,  68,  63,  112, 121, 71,  58,  59,  91,  76,  26,  87,   //
    164, 56,  53,  19,  78,  74,  147, 57,  108, 83,  33,  150, 81,  47,  18,  38,   //
    98,  37,  32,  22,  62,  40,  44,  34,  97,  54,  45,  29,  65,  50,  51,  52,   //
    96,  55,  131, 84,  64,  39,  24,  66,  60,  14,  6,   2,   4,   3,   46,  21,   //
    167, 140, 106, 1,   151, 15,  11,  100, 156, 10,  177, 20,  0,   103, 5,   42,   //
    111, 49,  93,  41,  7,   70,  9,   28,  102, 94,  23,  48,  25,  16,  8,   61,   //
    202, 107, 12,  109, 86,  75,  36,  35,  101, 17,  88,  27,  13,  31,  77,  138,  //
};

bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

// What the vector loops compare: two needle bytes at fixed offsets, letters folded by OR 0x20.
struct Probe {
  std::size_t length;
  std::size_t off1, off2;
  unsigned char byte1, byte2;
  unsigned char fold1, fold2;
};

template <class Verify>
__attribute__((target("avx2"))) std::size_t probe_avx2(const Probe& p, const unsigned char* hay, std::size_t& pos,
                                                       std::size_t last, const Verify& verify) {
  const __m256i want1 = _mm256_set1_epi8(static_cast<char>(p.byte1));
  const __m256i want2 = _mm256_set1_epi8(static_cast<char>(p.byte2));
  const __m256i fold1 = _mm256_set1_epi8(static_cast<char>(p.fold1));
  const __m256i fold2 = _mm256_set1_epi8(static_cast<char>(p.fold2));
  for (; pos + 32 <= last + 1; pos += 32) {
    __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + pos + p.off1)), fold1);
    __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + pos + p.off2)), fold2);
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, want1), _mm256_cmpeq_epi8(b, want2))));
    while (mask) {
      std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
      if (verify(hay + at)) return at;
      mask &= mask - 1;
    }
  }
  return LiteralFinder::npos;
}

template <class Verify>
std::size_t probe_sse2(const Probe& p, const unsigned char* hay, std::size_t& pos, std::size_t last,
                       const Verify& verify) {
  const __m128i want1 = _mm_set1_epi8(static_cast<char>(p.byte1));
  const __m128i want2 = _mm_set1_epi8(static_cast<char>(p.byte2));
  const __m128i fold1 = _mm_set1_epi8(static_cast<char>(p.fold1));
  const __m128i fold2 = _mm_set1_epi8(static_cast<char>(p.fold2));
  for (; pos + 16 <= last + 1; pos += 16) {
    __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos + p.off1)), fold1);
    __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos + p.off2)), fold2);
    auto mask = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want1), _mm_cmpeq_epi8(b, want2))));
    while (mask) {
      std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
      if (verify(hay + at)) return at;
      mask &= mask - 1;
    }
  }
  return LiteralFinder::npos;
}

__attribute__((target("avx2"))) std::size_t count_newlines_avx2(const unsigned char* data, std::size_t size,
                                                                std::size_t& i) {
  const __m256i newline = _mm256_set1_epi8('\n');
  std::size_t total = 0;
  while (i + 32 <= size) {
    // Byte counters overflow after 255 rounds; fold them into 64-bit sums before that.
    __m256i counts = _mm256_setzero_si256();
    std::size_t rounds = (size - i) / 32;
    if (rounds > 255) rounds = 255;
    for (std::size_t r = 0; r < rounds; ++r, i += 32) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(v, newline));
    }
    __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    total += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                      _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
  }
  return total;
}

std::size_t count_newlines_sse2(const unsigned char* data, std::size_t size, std::size_t& i) {
  const __m128i newline = _mm_set1_epi8('\n');
  std::size_t total = 0;
  while (i + 16 <= size) {
    __m128i counts = _mm_setzero_si128();
    std::size_t rounds = (size - i) / 16;
    if (rounds > 255) rounds = 255;
    for (std::size_t r = 0; r < rounds; ++r, i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, newline));
    }
    __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    total += static_cast<std::size_t>(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  return total;
}

}  // namespace

std::uint8_t byte_commonness(unsigned char byte) { return kCommonness[byte]; }

LiteralFinder::LiteralFinder(std::string needle, bool ascii_caseless)
    : needle_(std::move(needle)), caseless_(ascii_caseless) {
  if (caseless_)
    for (char& c : needle_) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  if (needle_.empty()) return;
  // Probe the two rarest bytes (a letter counts as its more common case when case is ignored).
  auto weight = [&](std::size_t i) {
    auto c = static_cast<unsigned char>(needle_[i]);
    unsigned w = kCommonness[c];
    if (caseless_ && is_ascii_letter(c)) w = std::max<unsigned>(w, kCommonness[c & ~0x20u]) + 1;
    return w;
  };
  rare1_ = 0;
  for (std::size_t i = 1; i < needle_.size(); ++i)
    if (weight(i) < weight(rare1_)) rare1_ = i;
  rare2_ = rare1_;
  for (std::size_t i = 0; i < needle_.size(); ++i)
    if (i != rare1_ && (rare2_ == rare1_ || weight(i) < weight(rare2_))) rare2_ = i;
}

bool LiteralFinder::matches_at(const unsigned char* at) const {
  const auto* n = reinterpret_cast<const unsigned char*>(needle_.data());
  if (!caseless_) return std::memcmp(at, n, needle_.size()) == 0;
  for (std::size_t i = 0; i < needle_.size(); ++i)
    if (ascii_lower(at[i]) != n[i]) return false;
  return true;
}

std::size_t LiteralFinder::find(std::string_view haystack, std::size_t from) const {
  const std::size_t len = needle_.size();
  if (len == 0) return from <= haystack.size() ? from : npos;
  if (haystack.size() < len || from > haystack.size() - len) return npos;
  const auto* hay = reinterpret_cast<const unsigned char*>(haystack.data());
  const std::size_t last = haystack.size() - len;

  auto fold = [&](std::size_t i) -> unsigned char {
    return caseless_ && is_ascii_letter(static_cast<unsigned char>(needle_[i])) ? 0x20 : 0;
  };
  const Probe probe{len,
                    rare1_,
                    rare2_,
                    static_cast<unsigned char>(needle_[rare1_]),
                    static_cast<unsigned char>(needle_[rare2_]),
                    fold(rare1_),
                    fold(rare2_)};
  auto verify = [this](const unsigned char* at) { return matches_at(at); };

  std::size_t pos = from;
  std::size_t hit = kHasAvx2 ? probe_avx2(probe, hay, pos, last, verify) : probe_sse2(probe, hay, pos, last, verify);
  if (hit != npos) return hit;
  for (; pos <= last; ++pos)
    if (matches_at(hay + pos)) return pos;
  return npos;
}

std::size_t count_newlines(const char* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  std::size_t total = kHasAvx2 ? count_newlines_avx2(bytes, size, i) : count_newlines_sse2(bytes, size, i);
  for (; i < size; ++i) total += bytes[i] == '\n';
  return total;
}

std::size_t count_line_ends(const char* data, std::size_t size) {
  std::size_t total = count_newlines(data, size);
  const char* end = data + size;
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p))));
       ++p)
    if (p + 1 == end || p[1] != '\n') ++total;
  return total;
}

}  // namespace velto
