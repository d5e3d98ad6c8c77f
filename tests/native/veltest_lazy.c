/* A library with a function that calls a symbol nothing defines. The
   loader opens it only when functions are bound on first call (lazy
   binding); the other function runs without ever needing that symbol. */
#include <stdint.h>

uintptr_t vt_lazy_undefined_elsewhere(void);

uintptr_t vt_lazy_seven(void) { return 7; }
uintptr_t vt_lazy_needs_missing(void) { return vt_lazy_undefined_elsewhere(); }
