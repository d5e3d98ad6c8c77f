// Indexes of large map chains: for a chain whose first map has many tags,
// a hash table of every name of the chain, built by one walk in search
// order (the first tag of each name wins), answers a lookup in the time of
// the name's length. The lookup cache (frames/frame.cpp) remembers single
// answers; the index keeps a frame of many thousands of slots fast when
// more of its names are looked up than the cache holds.
//
// An index holds like a cache entry: for the whole run when the chain
// lies in packages, until SlotCacheDrop otherwise. The tables live in one
// pool taken from the arena at start-up; when it is full, every index is
// dropped and the pool starts over.
#pragma once
#include "memory/ref.h"

void ChainIndexSetUp();
void ChainIndexReset();

struct ChainAnswer {
  int32_t need;     // the frame must have at least this many slots
  int32_t fromEnd;  // the slot is N - fromEnd; -1: no such slot
  bool inHeap;      // the chain has heap maps
};
// False when the chain has no index (its first map is small, the chain is
// malformed, or the pool cannot hold it): the caller searches the chain.
bool ChainIndexFind(Ref map, Ref name, ChainAnswer* out);

// The collector's part: ChainIndexCarry, during a compaction, after every
// survivor's new place is known and before any moves (forward gives a
// heap Ref's new value, or 0 for a dead object); ChainIndexCarried once
// the lookup cache has been dropped for the moves.
void ChainIndexCarry(Ref (*forward)(Ref));
void ChainIndexCarried();
