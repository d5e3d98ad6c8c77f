// The check build (VEL_FAST_CHECK): the specified algorithms run beside the
// fast paths and the run ends (abort) at the first disagreement.
// - Intern: the heap walk beside the symbol index (memory/symbol.cpp);
// - GetSlot: the map chain search beside the lookup cache (frames/frame.cpp);
// - growth: the heap as it would lie without hidden room (objects end to
//   end, each Ref pointing into that layout, the roots likewise) is built
//   before a resize, the specified resize is applied to it, and it must
//   equal the same picture of the heap after the real resize, except the
//   bytes the resize adds (whatever lay there; callers fill them). A
//   squeeze must leave the picture unchanged; after a collection it must
//   agree with the counted free bytes.
#pragma once
#include "memory/ref.h"

#ifdef VEL_FAST_CHECK
extern bool FastCheckImagesReady;
void FastCheckSetUp();
void FastCheckBeforeResize(ObjHeader* obj, uint32_t newSizeWord);
void FastCheckAfterResize();
void FastCheckTakeImage();
void FastCheckSameImage(const char* who);
void FastCheckLayout(const char* who);
#endif
