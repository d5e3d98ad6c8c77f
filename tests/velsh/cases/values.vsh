// The value of every input is printed: numbers, strings, symbols and
// characters as Print writes them, frames and arrays with their slots a
// few levels deep, nothing for nil or after a final ';'.
1 + 2
// expect: 3
7 / 2
// expect: 3.5
"text"
// expect: "text"
'sym
// expect: sym
$a
// expect: $a
true
// expect: TRUE
nil
1 = 2
-5 div 2;
[1, "a", $b, 'c, 2.5, nil, true]
// expect: [1, "a", $b, c, 2.5, NIL, TRUE]
[point: 1, 2]
// expect: [point: 1, 2]
[[1, [2, [3, [4, [5]]]]]]
// expect: [[1, [2, [3, [...]]]]]
{}
// expect: {}
{name: "Ada", age: 36, tags: ['math, 'code], nested: {a: {b: {c: {d: 1}}}}}
// expect: {name: "Ada", age: 36, tags: [math, code], nested: {a: {b: {c: {...}}}}}
func(x, y) x + y
// expect: <function, 2 arguments>
global Square(x) x * x
// expect: <function, 1 argument>
{proto: 1, _proto: {shared: "yes"}}
// expect: {proto: 1, _proto: {shared: "yes"}}
// Several expressions in one input: the last one's value.
1; 2; 3
// expect: 3
// A long value is cut short: about a hundred elements, then ", ...",
// in every array or frame that has more.
local long := [];
for i := 1 to 150 do AddArraySlot(long, i);
long
// expect match: \[1, 2, 3, (\d+, )+100, \.\.\.\]
[long]
// expect match: \[\[1, 2, 3, (\d+, )+100, \.\.\.\]\]
[long, 'after]
// expect match: \[\[1, 2, 3, (\d+, )+100, \.\.\.\], \.\.\.\]
