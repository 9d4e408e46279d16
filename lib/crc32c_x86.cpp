// CRC-32C by SSE 4.2's crc32 instruction: three independent streams keep the instruction's
// three-cycle latency covered (one per cycle instead of one per three), and the shift tables join
// them: about 8 bytes a cycle against 2 for the tables (21 GB/s in cache on an AMD EPYC). Where
// AVX-512 has VPCLMULQDQ, stretches of 1 KiB and more are folded 64 bytes per instruction instead
// (45-60 GB/s in cache, from 4 KiB on).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crc32c_tables.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#include <nmmintrin.h>

namespace rlegolomb::crc32c {

bool HasInstruction() {
  // Asked once per process: the answer never changes.
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 20)) != 0;
  }();
  return has;
}

__attribute__((target("sse4.2"))) std::uint32_t UpdateByInstruction(std::uint32_t crc,
                                                                    const std::uint8_t* p,
                                                                    std::size_t size) {
  std::uint64_t c = crc;
  const auto word = [](const std::uint8_t* at) {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;  // little-endian: stream order, as the instruction takes it
  };
  while (size >= 3 * kStreamBytes) {
    std::uint64_t c1 = 0;
    std::uint64_t c2 = 0;
    for (std::size_t at = 0; at < kStreamBytes; at += 8) {
      c = _mm_crc32_u64(c, word(p + at));
      c1 = _mm_crc32_u64(c1, word(p + kStreamBytes + at));
      c2 = _mm_crc32_u64(c2, word(p + 2 * kStreamBytes + at));
    }
    c = Shift(kShiftTwo, static_cast<std::uint32_t>(c)) ^
        Shift(kShiftOne, static_cast<std::uint32_t>(c1)) ^ static_cast<std::uint32_t>(c2);
    p += 3 * kStreamBytes;
    size -= 3 * kStreamBytes;
  }
  for (; size >= 8; size -= 8, p += 8) {
    c = _mm_crc32_u64(c, word(p));
  }
  auto c32 = static_cast<std::uint32_t>(c);
  for (; size > 0; --size, ++p) {
    c32 = _mm_crc32_u8(c32, *p);
  }
  return c32;
}

bool HasFolding() {
  // AVX-512 Foundation and VPCLMULQDQ, with the operating system saving the 512-bit registers;
  // asked once per process.
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!HasInstruction() || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 ||
        (ecx & (1u << 27)) == 0) {  // OSXSAVE
      return false;
    }
    unsigned xcr0Low = 0;
    unsigned xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0xE6u) != 0xE6u) {  // SSE, AVX, opmask and both halves of the ZMM state
      return false;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
      return false;
    }
    return (ebx & (1u << 16)) != 0 && (ecx & (1u << 10)) != 0;  // AVX512F, VPCLMULQDQ
  }();
  return has;
}

namespace {

constexpr std::size_t kStepBytes = 256;  // four 512-bit registers of four 128-bit stretches

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i Fold(__m512i x, __m512i k) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00),
                          _mm512_clmulepi64_epi128(x, k, 0x11));
}

__attribute__((target("pclmul"))) inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The two constants of a fold over `bits`, made while compiling: made at run time, bit by bit,
// they took microseconds, more than folding 4 KiB.
struct FoldConstants {
  long long first;
  long long second;
};
constexpr FoldConstants ConstantsFor(std::size_t bits) {
  return {static_cast<long long>(FoldFirstHalf(bits)),
          static_cast<long long>(FoldSecondHalf(bits))};
}
constexpr FoldConstants kFoldStep = ConstantsFor(8 * kStepBytes);
constexpr FoldConstants kFoldRegister = ConstantsFor(512);
constexpr FoldConstants kFoldStretch = ConstantsFor(128);

__attribute__((target("avx512f"))) inline __m512i Constants(FoldConstants c) {
  return _mm512_set_epi64(c.second, c.first, c.second, c.first, c.second, c.first, c.second,
                          c.first);
}

}  // namespace

// Sixteen 128-bit stretches in flight, folded 2048 bits ahead each step; then the four registers
// into one (512 bits apart), its four stretches into one (128 bits apart), whose 16 bytes the
// crc32 instruction reduces: their CRC from 0 is the CRC of all that was folded, the state given
// having been added to the first 32 bits.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2"))) std::uint32_t UpdateByFolding(
    std::uint32_t crc, const std::uint8_t* p, std::size_t size) {
  __m512i x0 = _mm512_loadu_si512(p);
  __m512i x1 = _mm512_loadu_si512(p + 64);
  __m512i x2 = _mm512_loadu_si512(p + 128);
  __m512i x3 = _mm512_loadu_si512(p + 192);
  x0 = _mm512_xor_si512(x0, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  p += kStepBytes;
  size -= kStepBytes;
  const __m512i step = Constants(kFoldStep);
  while (size >= kStepBytes) {
    x0 = _mm512_xor_si512(Fold(x0, step), _mm512_loadu_si512(p));
    x1 = _mm512_xor_si512(Fold(x1, step), _mm512_loadu_si512(p + 64));
    x2 = _mm512_xor_si512(Fold(x2, step), _mm512_loadu_si512(p + 128));
    x3 = _mm512_xor_si512(Fold(x3, step), _mm512_loadu_si512(p + 192));
    p += kStepBytes;
    size -= kStepBytes;
  }
  const __m512i register512 = Constants(kFoldRegister);
  __m512i x = _mm512_xor_si512(Fold(x0, register512), x1);
  x = _mm512_xor_si512(Fold(x, register512), x2);
  x = _mm512_xor_si512(Fold(x, register512), x3);
  const __m128i stretch = _mm_set_epi64x(kFoldStretch.second, kFoldStretch.first);
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, x);
  __m128i r = lanes[0];
  r = _mm_xor_si128(Fold(r, stretch), lanes[1]);
  r = _mm_xor_si128(Fold(r, stretch), lanes[2]);
  r = _mm_xor_si128(Fold(r, stretch), lanes[3]);
  std::uint64_t c = _mm_crc32_u64(0, static_cast<std::uint64_t>(_mm_cvtsi128_si64(r)));
  c = _mm_crc32_u64(c, static_cast<std::uint64_t>(_mm_extract_epi64(r, 1)));
  return UpdateByInstruction(static_cast<std::uint32_t>(c), p, size);
}

}  // namespace rlegolomb::crc32c

#else

namespace rlegolomb::crc32c {

bool HasInstruction() {
  return false;
}

std::uint32_t UpdateByInstruction(std::uint32_t crc, const std::uint8_t* p, std::size_t size) {
  return UpdateByTable(crc, p, size);
}

bool HasFolding() {
  return false;
}

std::uint32_t UpdateByFolding(std::uint32_t crc, const std::uint8_t* p, std::size_t size) {
  return UpdateByTable(crc, p, size);
}

}  // namespace rlegolomb::crc32c

#endif
