// Vector lanes: SSE2 on every x86-64 processor; eight-lane AVX2 code is
// compiled for that instruction set alone (function attributes) and run only
// where the processor has it, as checked at run time.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PELORIN_AVX2_LANES 1
#include <immintrin.h>
#endif
