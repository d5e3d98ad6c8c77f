/* A shared library for the native-call tests: functions of 0 to 16 word
   arguments whose results show what arrived, and result words chosen to
   exercise every conversion. */
#include <stdint.h>
#include <string.h>

typedef uintptr_t word;

word vt_zero(void) { return 0; }
word vt_const42(void) { return 42; }
word vt_echo1(word a) { return a; }
word vt_second(word a, word b) { (void)a; return b; }
word vt_sub(word a, word b) { return a - b; }

/* The position-weighted sum of 16 arguments: every argument and its place
   matter, so a swapped or dropped one changes the result. */
word vt_sum16(word a0, word a1, word a2, word a3, word a4, word a5, word a6, word a7,
              word a8, word a9, word a10, word a11, word a12, word a13, word a14, word a15) {
  word a[16] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
  word s = 0;
  for (int i = 0; i < 16; i++) s += (word)(i + 1) * a[i];
  return s;
}
/* The n-th of 16 arguments (n is the first). */
word vt_pick16(word n, word a1, word a2, word a3, word a4, word a5, word a6, word a7,
               word a8, word a9, word a10, word a11, word a12, word a13, word a14, word a15) {
  word a[16] = {n, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
  return n < 16 ? a[n] : (word)-1;
}

word vt_word_ff(void) { return 0xFF; }
word vt_word_1ff(void) { return 0x1FF; }
word vt_word_141(void) { return 0x141; }
word vt_word_bit31_bit0(void) { return 0x80000001u; }
/* A full 64-bit word: integer results take only its low 32 bits. */
word vt_word_high_garbage(void) { return (word)0xDEADBEEF00000007ull; }

/* Pointers: one call hands out a pointer, another takes it back. */
static char cell[16] = "cell";
word vt_pointer(void) { return (word)cell; }
word vt_is_cell(word p) { return p == (word)cell; }
word vt_is_null(word p) { return p == 0; }

/* Binary arguments: read and write the payload bytes. */
word vt_byte_sum(const uint8_t* p, word n) {
  word s = 0;
  for (word i = 0; i < n; i++) s += p[i];
  return s;
}
word vt_fill(uint8_t* p, word n, word value) {
  for (word i = 0; i < n; i++) p[i] = (uint8_t)value;
  return n;
}
