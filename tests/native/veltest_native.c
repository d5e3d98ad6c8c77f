/* A shared library for the native-call tests: functions of 0 to 16 word
   arguments whose results show what arrived, result words chosen to
   exercise every conversion, functions that read and write the bytes of a
   binary argument, and state kept between calls (the arguments of the last
   call, a call counter, lines on standard output) so that a test can see
   that a native function has run. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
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
/* A full 64-bit word: integer results take only its low 32 bits (a
   32-bit host has only those). */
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

/* vt_keep keeps the address it is given; vt_poke writes a byte at an
   offset from it in a later call, as a C library that keeps a caller's
   buffer does. */
static uint8_t* kept;
word vt_keep(uint8_t* p) {
  kept = p;
  return 0;
}
word vt_poke(word offset, word value) {
  kept[offset] = (uint8_t)value;
  return 0;
}

/* Every vt_argsN takes N words (0 to 16), keeps them so that later calls
   can echo them by position, counts the call and returns the
   position-weighted sum of its arguments: sum of (i + 1) * a[i]. */
static word seen[16];
static word seen_n;
static word calls;

static word record(word n, const word* a) {
  word sum = 0;
  calls++;
  seen_n = n;
  for (word i = 0; i < n; i++) {
    seen[i] = a[i];
    sum += (i + 1) * a[i];
  }
  return sum;
}

word vt_args0(void) { return record(0, 0); }
word vt_args1(word a0) {
  word a[] = {a0};
  return record(1, a);
}
word vt_args2(word a0, word a1) {
  word a[] = {a0, a1};
  return record(2, a);
}
word vt_args3(word a0, word a1, word a2) {
  word a[] = {a0, a1, a2};
  return record(3, a);
}
word vt_args4(word a0, word a1, word a2, word a3) {
  word a[] = {a0, a1, a2, a3};
  return record(4, a);
}
word vt_args5(word a0, word a1, word a2, word a3, word a4) {
  word a[] = {a0, a1, a2, a3, a4};
  return record(5, a);
}
word vt_args6(word a0, word a1, word a2, word a3, word a4, word a5) {
  word a[] = {a0, a1, a2, a3, a4, a5};
  return record(6, a);
}
word vt_args7(word a0, word a1, word a2, word a3, word a4, word a5, word a6) {
  word a[] = {a0, a1, a2, a3, a4, a5, a6};
  return record(7, a);
}
word vt_args8(word a0, word a1, word a2, word a3, word a4, word a5, word a6, word a7) {
  word a[] = {a0, a1, a2, a3, a4, a5, a6, a7};
  return record(8, a);
}
word vt_args9(word a0, word a1, word a2, word a3, word a4, word a5, word a6, word a7, word a8) {
  word a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8};
  return record(9, a);
}
word vt_args10(word a0, word a1, word a2, word a3, word a4, word a5, word a6, word a7, word a8,
               word a9) {
  word a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
  return record(10, a);
}
word vt_args11(word a0, word a1, word a2, word a3, word a4, word a5, word a6, word a7, word a8,
               word a9, word a10) {
  word a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
  return record(11, a);
}
word vt_args12(word a0, word a1, word a2, word a3, word a4, word a5, word a6, word a7, word a8,
               word a9, word a10, word a11) {
  word a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
  return record(12, a);
}
word vt_args13(word a0, word a1, word a2, word a3, word a4, word a5, word a6, word a7, word a8,
               word a9, word a10, word a11, word a12) {
  word a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
  return record(13, a);
}
word vt_args14(word a0, word a1, word a2, word a3, word a4, word a5, word a6, word a7, word a8,
               word a9, word a10, word a11, word a12, word a13) {
  word a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13};
  return record(14, a);
}
word vt_args15(word a0, word a1, word a2, word a3, word a4, word a5, word a6, word a7, word a8,
               word a9, word a10, word a11, word a12, word a13, word a14) {
  word a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14};
  return record(15, a);
}
word vt_args16(word a0, word a1, word a2, word a3, word a4, word a5, word a6, word a7, word a8,
               word a9, word a10, word a11, word a12, word a13, word a14, word a15) {
  word a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
  return record(16, a);
}

/* What the last vt_argsN call got. */
word vt_seen_count(void) { return seen_n; }
word vt_seen(word i) { return i < 16 ? seen[i] : (word)-1; }
word vt_calls(void) { return calls; }
/* Writes the argument count and every full word of the last vt_argsN call
   in hexadecimal on standard output, so that sign- and zero-extension to
   the whole word can be seen. */
word vt_print_seen(void) {
  printf("%u:", (unsigned)seen_n);
  for (word i = 0; i < seen_n; i++) printf(" 0x%llx", (unsigned long long)seen[i]);
  putchar('\n');
  fflush(stdout);
  return seen_n;
}

/* A visible side effect: a line on standard output, written at once. */
word vt_say(word n) {
  printf("vt_say %lld\n", (long long)n);
  fflush(stdout);
  return n;
}

/* More result words: the low half of the 16-bit range, a word that every
   integer result reads as 0 although it is no null pointer (on a 64-bit
   host bit 32 alone, above the 32 bits integer results take; on a 32-bit
   host bit 31 alone, above the 30 bits of an integer), and functions that
   compare a word with a result word. */
#if UINTPTR_MAX > 0xFFFFFFFFu
#define HIGH_ONLY ((word)1 << 32)
#else
#define HIGH_ONLY ((word)1 << 31)
#endif
word vt_word_ffff8000(void) { return 0xFFFF8000u; }
word vt_word_high_only(void) { return HIGH_ONLY; }
word vt_is_high_only(word p) { return p == HIGH_ONLY; }
word vt_is_high_garbage(word p) { return p == (word)0xDEADBEEF00000007ull; }

/* The loader's handle of this library, as another dlopen of it gives it
   (the loader returns the same handle for a library already open). */
word vt_is_own_handle(word h) {
  void* self = dlopen("./libveltest_native.so", RTLD_LAZY | RTLD_NOLOAD);
  word same = self != 0 && h == (word)self;
  if (self) dlclose(self);
  return same;
}
