// args: -H 4096
// The heap keeps its size: running out of it is the machine's report, and
// the session goes on with what it held before.
global small := [1, 2, 3];
global big := SetLength([], 2000);
// expect stderr: ResizeObject: GC done, still not enough memory
// expect stderr: 
// expect stderr: Function stack:
// expect stderr: 0: input (next PC = 0xB)
// Filling the heap to its last bytes: some global added on the way fails
// for want of memory, part way through, and the frame of globals must stay
// whole all the same.
global filler := [];
for i := 1 to 2000 do AddArraySlot(filler, i);
// expect stderr: ResizeObject: GC done, still not enough memory
// expect stderr: 
// expect stderr: Function stack:
// expect stderr: 0: input (next PC = 0xC)
global extra1 := 1; global extra2 := 2; global extra3 := 3; global extra4 := 4; global extra5 := 5;
// expect stderr: ResizeObject: GC done, still not enough memory
// expect stderr: 
// expect stderr: Function stack:
// expect stderr: 0: input (next PC = 0x4)
global extra6 := 6; global extra7 := 7; global extra8 := 8; global extra9 := 9; global extra10 := 10;
// expect stderr: ResizeObject: GC done, still not enough memory
// expect stderr: 
// expect stderr: Function stack:
// expect stderr: 0: input (next PC = 0x6)
filler := nil;
:gc
// expect match: heap 4096 bytes: \d+ in use, \d+ free \(\d+ free before the collection\)
small
// expect: [1, 2, 3]
global extra11 := 11;
[small[2], extra11]
// expect: [3, 11]
