// A program that reads standard input reads the lines after its own.
ReadLine()
first line for ReadLine
// expect: "first line for ReadLine"
_GetChar()
X
// expect: $X
// The rest of X's line is an empty input of the session.
"next"
// expect: "next"
