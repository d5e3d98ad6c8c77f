// Globals, top-level locals and functions live as long as the session.
global total := 10;
total + 1
// expect: 11
local base := 100;
base + total
// expect: 110
// A function made later sees a session variable, and its changes.
global AddBase(n) n + base;
AddBase(1)
// expect: 101
base := 200;
AddBase(1)
// expect: 201
// A name assigned without `local` becomes a session variable too.
count := 0;
for i := 1 to 5 do count := count + i;
count
// expect: 15
i
// expect: 6
// Closures made by one input and called by the next.
local counter := begin local n := 0; func() n := n + 1 end;
call counter with ();
call counter with ()
// expect: 2
// Redefining a function: the next call runs the new one.
global Greet(who) "Hello, " & who;
Greet("Ada")
// expect: "Hello, Ada"
global Greet(who) "Goodbye, " & who;
Greet("Ada")
// expect: "Goodbye, Ada"
// `local x;` again makes x nil.
local base;
base
// Constants stay defined.
constant kLimit := 3;
kLimit * 2
// expect: 6
// Loop temporaries of earlier inputs are used again.
foreach x in [1, 2] collect x * kLimit
// expect: [3, 6]
foreach k, v in {a: 1, b: 2} collect k
// expect: [a, b]
self
