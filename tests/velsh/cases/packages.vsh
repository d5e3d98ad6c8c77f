// args: {examples}/fib.pkg {examples}/counter.pkg
// Packages given on the command line run as vel runs them, and the
// session can use what they defined.
// expect: Fib(0) = 0
// expect: Fib(1) = 1
// expect: Fib(2) = 1
// expect: Fib(3) = 2
// expect: Fib(4) = 3
// expect: Fib(5) = 5
// expect: Fib(6) = 8
// expect: Fib(7) = 13
// expect: Fib(8) = 21
// expect: Fib(9) = 34
// expect: Fib(10) = 55
// expect: 610
// expect: 610
// expect: 102334155
// expect: 3
// expect: 102
// expect: 1
// expect: 15
// expect: 1
// expect: 4
// expect: 9
FastFib(20)
// expect: 6765
local c := MakeCounter(41);
c:Next()
// expect: 42
