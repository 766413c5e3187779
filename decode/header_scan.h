// SPDX-License-Identifier: GPL-3.0-or-later
// Where a record header may start, 16 bytes at a time: the one test both the
// ingest's line scan and the look for a header after other text make.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include "frame_format.h"

namespace orvalt {

// Bit k set where text[k] is a 'C' (either case) followed by the 'A' or a
// blank, itself followed by the 'S' or a blank, for k in 0..15; reads 18
// bytes. OR 0x20 maps 'C', and only 'C', onto 'c', so one compare finds the
// letter in either case, and so for the next two. Chatter is full of C's
// (CQ, calls: N0CALL), and this turns nearly all of them away before the
// header is matched.
inline unsigned HeaderStartMask(const char* text) {
    static_assert(RecordHeader.substr(0, 3) == "CAS");
    const auto load = [text](int from) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
    };
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i first = load(0);
    const __m128i second = load(1);
    const __m128i third = load(2);
    const __m128i isFirst = _mm_cmpeq_epi8(_mm_or_si128(first, caseBit), _mm_set1_epi8('c'));
    const __m128i isSecond = _mm_cmpeq_epi8(_mm_or_si128(second, caseBit), _mm_set1_epi8('a'));
    const __m128i thirdFits = _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(third, caseBit), _mm_set1_epi8('s')),
                                           _mm_cmpeq_epi8(third, blank));
    const __m128i secondFits =
        _mm_or_si128(_mm_and_si128(isSecond, thirdFits), _mm_cmpeq_epi8(second, blank));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(isFirst, secondFits)));
}

}  // namespace orvalt
#endif
