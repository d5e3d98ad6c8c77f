// A compile error shows as velc shows it, and the session goes on.
if x then 1; else 2
// expect stderr: <input>:1:12: ';' ends the 'if' here, so the 'else' after it has no 'if'; remove the ';'
// expect stderr: if x then 1; else 2
// expect stderr:            ^
global kept := "still here";
kept
// expect: "still here"
// A fatal error writes the machine's report; globals stay.
global Divide(a, b) a div b;
Divide(1, 0)
// expect stderr: FqfnDiv: division by zero
// expect stderr: 
// expect stderr: Function stack:
// expect stderr: 0: input (next PC = 0x4)
// expect stderr: 1: Divide (next PC = 0x5)
kept & "!"
// expect: "still here!"
Divide(9, 3)
// expect: 3
missing + 1
// expect stderr: InstructionLoop: find-var failed for missing
// expect stderr: 
// expect stderr: Function stack:
// expect stderr: 0: input (next PC = 0x1)
// The machine's limits hold: 16 entries on the function stack.
global Deep(n) if n = 0 then 0 else 1 + Deep(n - 1);
Deep(14)
// expect: 14
Deep(15)
// expect stderr: PushFunction: function stack size limit reached
// expect stderr: 
// expect stderr: Function stack:
// expect stderr: 0: input (next PC = 0x5)
// expect stderr: 1: Deep (next PC = 0xE)
// expect stderr: 2: Deep (next PC = 0xE)
// expect stderr: 3: Deep (next PC = 0xE)
// expect stderr: 4: Deep (next PC = 0xE)
// expect stderr: 5: Deep (next PC = 0xE)
// expect stderr: 6: Deep (next PC = 0xE)
// expect stderr: 7: Deep (next PC = 0xE)
// expect stderr: 8: Deep (next PC = 0xE)
// expect stderr: 9: Deep (next PC = 0xE)
// expect stderr: 10: Deep (next PC = 0xE)
// expect stderr: 11: Deep (next PC = 0xE)
// expect stderr: 12: Deep (next PC = 0xE)
// expect stderr: 13: Deep (next PC = 0xE)
// expect stderr: 14: Deep (next PC = 0xE)
// expect stderr: 15: Deep (next PC = 0xE)
Deep(3)
// expect: 3
// An input of a session has no remove script.
onremove Print(1)
// expect stderr: <input>:1:1: an input of the session has no remove script
// expect stderr: onremove Print(1)
// expect stderr: ^
// Output written before an error is kept.
begin Print("before"); 1 / 0 end
// expect: "before"
// expect stderr: FqfnDivide: integer division by zero
// expect stderr: 
// expect stderr: Function stack:
// expect stderr: 0: input (next PC = 0x9)
kept
// expect: "still here"
