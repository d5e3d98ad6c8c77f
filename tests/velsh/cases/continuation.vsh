// An input runs when it is complete at the end of a line: an open begin,
// bracket or comment, or an operator without its operand, reads on.
global Fact(n)
begin
  if n <= 1 then 1
  else n * Fact(n - 1)
end;
Fact(10)
// expect: 3628800
[1,
 2,
 3]
// expect: [1, 2, 3]
{a: 1,
 b: 2 +
    3}
// expect: {a: 1, b: 5}
/* a comment
   over lines */ 42
// expect: 42
Fact(
  5)
// expect: 120
// In a script, an `if` whose `else` is on the next line is one input,
// blank lines between or not.
if nil then "then"

else "else"
// expect: "else"
if true then "alone"
// expect: "alone"
// A string ends on its line: velc refuses one that does not.
"open
string"
// expect stderr: <input>:1:1: unterminated string
// expect stderr: "open
// expect stderr: ^
// expect stderr: <input>:1:7: unterminated string
// expect stderr: string"
// expect stderr:       ^
"after"
// expect: "after"
// At the end of input, what is left gets its compile error.
begin 1 +
// expect stderr: <input>:1:10: expected an expression, found the end of the file
// expect stderr: begin 1 +
// expect stderr:          ^
